// The record jar reader and every typed accessor: the input is read as a
// jar, then every property of every record (and a few that are missing) is
// decoded in every way, and the jar is written out and read back.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "utils/log/log.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/recordjar.h"
#include "utils/unicode/unicode.h"

namespace {

using namespace tarnhold;

void decodeEverything(const recordjar::Record& r) {
  std::vector<std::string> names;
  for (const auto& [name, value] : r) names.push_back(name);
  names.insert(names.end(), {"", "missing", std::string(recordjar::kData)});
  const recordjar::Decoder d(r);
  for (const std::string& name : names) {
    (void)d.Has(name);
    (void)d.String(name);
    (void)d.Keyword(name);
    (void)d.KeywordList(name);
    (void)d.PairList(name);
    (void)d.Int(name);
    (void)d.Duration(name);
    (void)d.Time(name);
  }
  (void)format::Format("%s %#v", {recordjar::FormatValue(r), recordjar::FormatValue(r)});
}

bool asciiNames(const recordjar::Record& r) {
  for (const auto& [name, value] : r) {
    for (const char c : name) {
      if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
  }
  return true;
}

// What Write gives, read back, keeps of a jar that Read made: every record,
// and the header properties of each (a value may lose white space at its
// ends). Not compared: the data block, which comes back changed in ways
// of its own; a record with a property of empty name, which comes back as a
// continuation line; and names beyond ASCII, whose title case may not lower
// back to the same text.
void checkReadBack(const recordjar::RecordJar& jar, const recordjar::RecordJar& back) {
  if (back.size() != jar.size()) __builtin_trap();
  for (std::size_t i = 0; i < jar.size(); ++i) {
    const recordjar::Record& r = jar[i];
    if (r.Has("") || !asciiNames(r)) continue;
    const recordjar::Record& b = back[i];
    if (b.size() != r.size() || b.Has(recordjar::kData) != r.Has(recordjar::kData)) {
      __builtin_trap();
    }
    for (const auto& [name, value] : r) {
      if (name == recordjar::kData) continue;
      const std::string* got = b.Find(name);
      if (got == nullptr || unicode::TrimSpace(*got) != unicode::TrimSpace(value)) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const log::CaptureForTesting quiet;  // the decoders log every default
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  const recordjar::ReadResult read = recordjar::Read(in);
  if (!read.err.ok()) __builtin_trap();  // a string stream never fails
  for (const recordjar::Record& r : read.jar) {
    if (r.empty()) __builtin_trap();  // records without properties are dropped
    decodeEverything(r);
  }
  std::stringstream written;
  if (!recordjar::Write(written, read.jar).ok()) __builtin_trap();
  const recordjar::ReadResult back = recordjar::Read(written);
  if (!back.err.ok()) __builtin_trap();
  checkReadBack(read.jar, back.jar);
  return 0;
}
