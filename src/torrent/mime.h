// The table of MIME types by file extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorla::torrent {

// The first type listed for an extension (any letter case), if any.
std::optional<std::string_view> mime_for_extension(std::string_view ext);

// The "mime" of a stream reply: the extension is the text after the last "."
// when the name has a "." that is not its first character.
std::optional<std::string> mime_for_file_name(std::string_view file_name);

// The streaming server's Content-Type: the text after the last "." (the whole
// name when it has none); none for an empty or unknown extension.
std::optional<std::string_view> content_type_for_name(std::string_view name);

}  // namespace vorla::torrent
