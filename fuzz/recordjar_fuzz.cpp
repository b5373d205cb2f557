// The record jar reader and every typed accessor: the input is read as a
// jar, then every property of every record (and a few that are missing) is
// decoded in every way, and the jar is written out again.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "utils/log/log.h"
#include "utils/recordjar/decoder.h"
#include "utils/recordjar/recordjar.h"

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
  (void)recordjar::GoString(r);
  (void)format::Format("%s %#v", {recordjar::FormatValue(r), recordjar::FormatValue(r)});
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
  std::ostringstream out;
  if (!recordjar::Write(out, read.jar).ok()) __builtin_trap();
  return 0;
}
