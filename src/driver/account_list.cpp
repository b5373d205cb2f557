#include "driver/account_list.h"

#include "utils/sync/no_destructor.h"

namespace tarnhold::driver {

accountList::shared& accountList::theSet() {
  // Never destroyed: connection threads may log out while the process ends.
  static sync::NoDestructor<shared> s;
  return *s;
}

accountList accountList::take() { return accountList(theSet()); }

bool accountList::contains(const std::string& digest) const { return digests_.contains(digest); }

void accountList::add(const std::string& digest) { digests_.insert(digest); }

void accountList::remove(const std::string& digest) { digests_.erase(digest); }

}  // namespace tarnhold::driver
