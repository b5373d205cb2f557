#pragma once

// printf-style formatting over a run-time list of values: the one formatter
// behind every message sent to a user and every log line.
//
// Verbs: %s and %v (a text, an integer or a value's text form), %d (a
// decimal integer), %q (a text in double quotes with escapes), %#v (a
// value's complete notation; a text is quoted as by %q), %T (the name of a
// value's type) and %%. Flags "-" (pad on the right), "+" (always a sign),
// " " (a space for the plus sign), "0" (pad with zeros), a width ("%4d",
// "%-2s", "%+5d") and a precision (the most code points of a text, the
// fewest digits of an integer: "%.3s", "%.2d"). Widths and precisions of
// texts count code points, not bytes.
//
// A format may come from data, so nothing in it throws or reads past its
// arguments: a verb that does not fit its value, a missing value, a surplus
// value and a lone "%" at the end each leave a visible marker in the text
// ("%!d(string=x)", "%!s(MISSING)", "%!(EXTRA int64=3)", "%!(NOVERB)").
//
// Thread safety: every function here is pure and may be called from any
// thread at once.

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tarnhold::format {

// A value with a text form of its own: an error prints its message, a client
// its peer's address, a location its exits line, a duration "5m0s".
struct Object {
  std::string type;      // what %T prints, as package.Type
  std::string text;      // what %s and %v print
  std::string notation;  // what %#v prints; empty means text
};

// Types outside this package become values through an ADL-found
// `format::Object FormatValue(const T&)` in their own namespace.
template <typename T>
concept Formattable = requires(const T& t) {
  { FormatValue(t) } -> std::same_as<Object>;
};

// One value to format: a text, a signed or unsigned integer, or an Object.
class Value {
 public:
  using Data = std::variant<std::string, int64_t, uint64_t, Object>;

  Value(const char* s) : data_(std::string(s ? s : "")) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, char>) Value(T i) : data_(static_cast<int64_t>(i)) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Value(T u) : data_(static_cast<uint64_t>(u)) {}
  Value(Object o) : data_(std::move(o)) {}
  template <Formattable T>
  Value(const T& t) : data_(FormatValue(t)) {}
  // Nothing formats these; a pointer would otherwise become a bool.
  Value(bool) = delete;
  Value(char) = delete;
  Value(double) = delete;

  [[nodiscard]] const Data& data() const { return data_; }
  // The name %T prints: "string", "int64", "uint64" or the object's own type.
  [[nodiscard]] std::string TypeName() const;

 private:
  Data data_;
};

using Values = std::vector<Value>;

// Formats `format` with `values`, printf-style, always.
[[nodiscard]] std::string Sprintf(std::string_view format, const Values& values);

// The system's rule for messages: formats only when there is at least one
// value, so a "%" in a text sent without values stays as it is.
[[nodiscard]] std::string Format(std::string_view format, const Values& values);

// A value as the plain verbs take it, by reference: a text, or a signed or
// unsigned integer, exactly as Value would hold it. It refers to its
// argument and lives no longer than it.
template <typename T>
concept PlainType =
    std::same_as<T, std::string> || std::same_as<T, std::string_view> ||
    std::same_as<T, const char*> || std::same_as<T, char*> ||
    (std::is_array_v<T>&& std::same_as<std::remove_cv_t<std::remove_extent_t<T>>, char>) ||
    (std::signed_integral<T> && !std::same_as<T, char>) ||
    (std::unsigned_integral<T> && !std::same_as<T, bool>);

struct PlainValue {
  enum class Kind { kText, kSigned, kUnsigned };
  PlainValue(const char* s) : text(s ? s : "") {}
  PlainValue(std::string_view s) : text(s) {}
  PlainValue(const std::string& s) : text(s) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, char>) PlainValue(T i)
      : kind(Kind::kSigned), integer(static_cast<uint64_t>(static_cast<int64_t>(i))) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) PlainValue(T u)
      : kind(Kind::kUnsigned), integer(static_cast<uint64_t>(u)) {}

  Kind kind = Kind::kText;
  std::string_view text;
  uint64_t integer = 0;  // a signed value in two's complement
};

// Appends what Sprintf(format, values) makes, when `format` uses no verbs
// but %s and %v of texts, %d and %v of integers and %%, all without flags,
// width or precision, with exactly one value per verb: the common log line,
// formatted without a Values vector or a string of its own. Returns false,
// with `out` holding a part of the text after its former size, for any
// other format; Sprintf then makes the text.
[[nodiscard]] bool AppendPlain(std::string& out, std::string_view format,
                               std::span<const PlainValue> values);

// A text in double quotes, with backslash escapes for quotes, backslashes,
// non-printable characters and bytes that are not UTF-8 (what %q prints).
[[nodiscard]] std::string Quote(std::string_view text);

}  // namespace tarnhold::format
