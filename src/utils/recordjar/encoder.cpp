/*
 * Turns each value into its stored text and hands it to Record::Set; a value of white space alone
 * is still stored, as empty text, so the property then exists.
 */
#include "utils/recordjar/encoder.h"

#include <string>

#include "utils/timefmt/timefmt.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::recordjar {

void Encoder::String(std::string_view name, std::string_view value) const {
  record_->Set(name, std::string(unicode::TrimSpace(value)));
}

void Encoder::Keyword(std::string_view name, std::string_view value) const {
  record_->Set(name, unicode::ToUpper(unicode::TrimSpace(value)));
}

void Encoder::Time(std::string_view name, std::chrono::system_clock::time_point t) const {
  record_->Set(name, timefmt::FormatRFC1123(t));
}

}  // namespace tarnhold::recordjar
