/*
 * Writes a version as text, such as 1.2.0-rc.1+5; an empty part drops its mark too.
 */
#include <string>

#include "platform/context.h"

namespace weft {

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

}  // namespace weft
