#include <malloc.h>

#include <string>
#include <vector>

#include "base/folders.h"
#include "shell/startup.h"

int main(int argc, char** argv) {
  // First of all: libraries read the folder variables as they stand.
  vorla::clear_relative_folder_variables();
  // Fixed thresholds instead of glibc's moving ones: once libmpv has freed
  // a few large frames, the moving thresholds let every per-thread arena
  // keep megabytes of freed memory at its top for good, and each player
  // made and destroyed left the process bigger. Large blocks now come from
  // and go back to the system, and arenas give back what they do not use.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  vorla::run(arguments);
}
