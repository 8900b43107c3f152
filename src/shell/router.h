// The command router: finds one of the host's 34 commands by name, runs it
// inline, synchronously on the main thread or as a task on the run time,
// and makes sure exactly one reply goes back.
#pragma once

#include "platform/app.h"

namespace vorla {

// Called by the bridge on the main thread. False when the name is not one
// of the commands (the bridge then answers "Command {} not found").
bool route_command(weft::CommandCall& call);

}  // namespace vorla
