#pragma once

// printf-style formatting over a run-time list of values: the one formatter
// behind every message sent to a user and every log line.
//
// Verbs: %s %v %d %q %x %#v %T %%, with the flags "-", "+", " ", "0", "#", a
// width ("%4d", "%-2s", "%+5d") and a precision ("%.3s", "%.2f"). Widths and
// precisions of texts count code points, not bytes. Also understood: %t for
// bools; %b %o %O %X %c %U for integers; %e %E %f %F %g %G %b %x %X for
// floats; %X for texts; "*" for a width or precision taken from the values
// and "[n]" to pick the n-th value.
//
// A verb that does not fit its value, a missing value and a surplus value
// each leave a visible marker in the text ("%!d(string=x)", "%!s(MISSING)",
// "%!(EXTRA int=3)", "%!(NOVERB)" for a lone "%" at the end); formatting
// never throws and never reads past its arguments.
//
// Thread safety: every function here is pure and may be called from any
// thread at once.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnhold::format {

// A value with a text form of its own: an error prints its message, a client
// its peer's address, a location its exits line, a duration "5m0s".
struct Object {
  std::string type;  // what %T prints, as package.Type
  std::string text;  // what %s and %v print
  std::string go;    // what %#v prints; empty means text
};

class Value;

// Types outside this package become values through an ADL-found
// `format::Object FormatValue(const T&)` in their own namespace.
template <typename T>
concept Formattable = requires(const T& t) {
  { FormatValue(t) } -> std::same_as<Object>;
};

class Value {
 public:
  enum class Kind { kString, kInt, kUint, kBool, kFloat, kObject };

  Value(const char* s) : kind_(Kind::kString), text_(s ? s : "") {}
  Value(std::string s) : kind_(Kind::kString), text_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::kString), text_(s) {}
  Value(bool b) : kind_(Kind::kBool), uint_(b ? 1 : 0) {}
  // A character is its code, as for %c and %q; without this it would
  // convert to bool.
  Value(char c) : kind_(Kind::kInt), int_(static_cast<unsigned char>(c)) {}
  template <std::signed_integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T i) : kind_(Kind::kInt), int_(static_cast<int64_t>(i)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Value(T u) : kind_(Kind::kUint), uint_(static_cast<uint64_t>(u)) {}
  Value(double f) : kind_(Kind::kFloat), float_(f) {}
  Value(Object o)
      : kind_(Kind::kObject),
        text_(std::move(o.text)),
        go_(std::move(o.go)),
        type_(std::move(o.type)) {}
  template <Formattable T>
  Value(const T& t) : Value(FormatValue(t)) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] const std::string& go() const { return go_.empty() ? text_ : go_; }
  [[nodiscard]] int64_t int_value() const { return int_; }
  [[nodiscard]] uint64_t uint_value() const { return uint_; }
  [[nodiscard]] double float_value() const { return float_; }
  [[nodiscard]] bool bool_value() const { return uint_ != 0; }
  // The name %T prints: "string", "int", "uint64", "bool", "float64" or the
  // object's own type.
  [[nodiscard]] std::string TypeName() const;

 private:
  Kind kind_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  std::string text_;
  std::string go_;
  std::string type_;
};

using Values = std::vector<Value>;

// Formats `format` with `values`, printf-style, always.
[[nodiscard]] std::string Sprintf(std::string_view format, const Values& values);

// The system's rule for messages: formats only when there is at least one
// value, so a "%" in a text sent without values stays as it is.
[[nodiscard]] std::string Format(std::string_view format, const Values& values);

// A text in double quotes with Go-style escapes for quotes, backslashes and
// non-printable characters (what %q prints).
[[nodiscard]] std::string Quote(std::string_view text);

}  // namespace tarnhold::format
