#include "base/error.h"

#include <cstring>

namespace vorla {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message pointer (maybe not buf).
  const char* msg = strerror_r(err, buf, sizeof buf);
  std::string text = msg ? msg : "unknown error";
  text += " (os error ";
  text += std::to_string(err);
  text += ")";
  return text;
}

}  // namespace vorla
