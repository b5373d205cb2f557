// Placeholder until the formatter lands.
#include "utils/format/format.h"
namespace tarnhold::format {
std::string Value::TypeName() const { return type_; }
std::string Sprintf(std::string_view format, const Values&) { return std::string(format); }
std::string Format(std::string_view format, const Values& v) { return v.empty() ? std::string(format) : Sprintf(format, v); }
std::string Quote(std::string_view text) { return "\"" + std::string(text) + "\""; }
}
