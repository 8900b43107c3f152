/*
 * Cuts the name to 15 bytes because Linux's pthread_setname_np refuses longer ones.
 */
#include "base/thread_name.h"

#include <pthread.h>

#include <cstring>
#include <string>

namespace vorla {

void set_thread_name(const char* name) {
  std::string cut(name, strnlen(name, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace vorla
