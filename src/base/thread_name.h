#pragma once

namespace vorla {

// Names the calling thread (shown by debuggers, top -H and /proc); names
// longer than 15 bytes are cut by the system.
void set_thread_name(const char* name);

}  // namespace vorla
