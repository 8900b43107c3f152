/*
 * Gives every caller the same mutex, constructed on first use.
 */
#include "shell/update/staging_lock.h"

namespace vorla::update {

std::mutex& staging_folder_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace vorla::update
