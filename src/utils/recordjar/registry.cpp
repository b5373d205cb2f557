/*
 * Keeps one prototype object per upper-cased type name and turns a record into an object by
 * looking its type up there. UnmarshalRecord reads the type, asks the matching prototype for a new
 * instance and lets that instance fill itself through the same Decoder. A failed lookup comes back
 * as a null object with an Error and, if ScopedDiagnostics::Current() gives a collector, is added
 * there too.
 */
#include "utils/recordjar/registry.h"

#include <cstdlib>

#include "utils/log/log.h"
#include "utils/recordjar/diagnostics.h"
#include "utils/sync/no_destructor.h"
#include "utils/unicode/unicode.h"

namespace tarnhold::recordjar {

namespace {

// Never destroyed; filled before the entry point runs, read-only afterwards.
std::map<std::string, std::shared_ptr<Unmarshaler>>& unmarshalers() {
  static sync::NoDestructor<std::map<std::string, std::shared_ptr<Unmarshaler>>> registry;
  return *registry;
}

format::Object TypeOf(const Unmarshaler& u) {
  return format::Object{u.TypeName(), u.TypeName(), ""};
}

}  // namespace

void RegisterUnmarshaler(std::string_view name, std::shared_ptr<Unmarshaler> u) {
  const std::string upper = unicode::ToUpper(name);
  auto& registry = unmarshalers();
  if (registry.count(upper) != 0) {
    TLOG("Tried to register duplicate unmarshaler: " + upper);
    log::Flush();
    std::abort();
  }
  // The type is taken while `u` still holds the object; the move into the map leaves `u` null.
  const format::Object type = TypeOf(*u);
  registry.emplace(upper, std::move(u));
  TLOG("Unmarshaler registered: %T (%s)", type, upper);
}

std::vector<std::string> RegisteredTypes() {
  std::vector<std::string> names;
  for (const auto& [name, prototype] : unmarshalers()) names.push_back(name);
  return names;
}

UnmarshalResult UnmarshalRecord(Record& r, std::string* type, std::string* ref) {
  Decoder d(r);
  std::string local;
  // Writing through this reference gives the caller the type on the failure paths too, while `ref`
  // is left untouched there.
  std::string& t = type != nullptr ? *type : local;
  t = d.Keyword("type");
  if (t.empty()) {
    if (ScopedDiagnostics* s = ScopedDiagnostics::Current()) {
      s->Add({Diagnostic::Kind::kNoType, &r, {}, {}, {}, {}});
    }
    return {nullptr, Error(format::Sprintf("No type specified: %#v", {format::Value(r)}))};
  }
  const auto& registry = unmarshalers();
  const auto it = registry.find(t);
  if (it == registry.end()) {
    if (ScopedDiagnostics* s = ScopedDiagnostics::Current()) {
      s->Add({Diagnostic::Kind::kUnknownType, &r, {}, t, {}, {}});
    }
    return {nullptr, Error(format::Sprintf("Unknow type, unmarshaler not registered: %s", {t}))};
  }
  std::shared_ptr<Unmarshaler> u = it->second->New();
  u->Unmarshal(d);
  std::string keyword = d.Keyword("ref");
  TLOG("Loaded: %s (%s)", t, keyword);
  if (ref != nullptr) *ref = std::move(keyword);
  return {std::move(u), Error()};
}

}  // namespace tarnhold::recordjar
