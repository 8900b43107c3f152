// Data that one thread gives to a GLib source and that the source's
// callbacks use on the main thread. GLib orders the two with a lock of its
// own that ThreadSanitizer cannot see (GLib is not instrumented); these
// calls tell it, and are nothing in any other build.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace weft::detail {

// Before the source is added, on the giving thread.
inline void handed_to_source(void* data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(data);
#else
  (void)data;
#endif
}

// First thing in each callback that receives the data.
inline void taken_by_source(void* data) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(data);
#else
  (void)data;
#endif
}

}  // namespace weft::detail
