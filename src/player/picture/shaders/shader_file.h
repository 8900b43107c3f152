// User-shader files for libmpv's "glsl-shaders" list. Each text lives in a
// file named after its hash, in the per-user "shaders" folder of the
// host's data folder. Not in the shared temporary folder: a predictable
// name there lets another user plant a file that libmpv would then run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vorla::shaders {

// "vorla-" + name + "-" + FNV-1a of the text as 16 hex digits + ".glsl".
std::string shader_file_name(std::string_view name, std::string_view text);

// The "shaders" folder inside vorla_data_folder(); fails when the host has
// no per-user data folder.
ErrorOr<std::filesystem::path> shader_folder();

// Makes sure `folder` (created when missing) holds the text under its file
// name and returns the file's path. A file already there is read back and
// kept when its content hashes to the name; otherwise (or when it is not a
// plain file) it is replaced. New content goes to a temporary file in the
// same folder that is then renamed over the name, so a reader never sees a
// partly written shader. Failure: "writing {path}: {system error}".
ErrorOr<std::filesystem::path> write_shader_file_in(const std::filesystem::path& folder,
                                                    std::string_view name, std::string_view text);

// write_shader_file_in() with shader_folder().
ErrorOr<std::filesystem::path> write_shader_file(std::string_view name, std::string_view text);

}  // namespace vorla::shaders
