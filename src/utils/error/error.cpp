#include "utils/error/error.h"

#include <cstring>

#include "utils/sync/no_destructor.h"

namespace tarnhold {

Error Error::FromErrno(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return Error(text);
}

const std::string& Error::message() const {
  static const sync::NoDestructor<std::string> empty;
  return detail_ ? detail_->message : *empty;
}

}  // namespace tarnhold
