// The one lock over the staging folder: a download holds it while it
// writes there; applying refuses to run while it is held.
#pragma once

#include <mutex>

namespace vorla::update {

std::mutex& staging_folder_mutex();

}  // namespace vorla::update
