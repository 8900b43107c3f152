// Starting other programs. A started program gets this process's
// environment and its standard input, output and error, and no other
// descriptor: whatever else is open here (listening sockets, files being
// downloaded into, descriptors this process inherited) would otherwise stay
// open, and bound, in that program for as long as it runs. It begins as if
// started from a terminal: no signal blocked, every signal at its default
// action, and the open-file limit this process was started with.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace vorla {

// How the program, the first of the arguments, is found.
enum class ProgramLookup {
  SearchPath,  // a name without a '/' is looked for in PATH
  AsGiven,     // a path, taken as it is
};

// Starts the program `argv[0]` with `argv` as its whole argument list (its
// own name first) and returns its process id, for the caller to wait for.
// Fails with the system's text, or with "nul byte found in provided data"
// when an argument holds a NUL byte, which no program can be handed; then
// nothing is started.
ErrorOr<pid_t> spawn_program(const std::vector<std::string>& argv, ProgramLookup lookup);

// The same for a program nobody waits for: a thread of its own reaps it
// when it ends, so it never lingers as a zombie.
ErrorOr<void> spawn_detached(const std::vector<std::string>& argv, ProgramLookup lookup);

}  // namespace vorla
