/*
 * Walks the front-end folder recursively, loads its regular files into memory and returns them
 * sorted by key. The first entry that cannot be taken ends the walk with an error, so a caller
 * does not get a partial list. The check for the index page comes last, once the whole list is
 * there.
 */
#include "tools/assetgen/dist_reader.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vorla::assetgen {
namespace fs = std::filesystem;
namespace {

ErrorOr<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path.string() + ": " + os_error_text(errno));
  std::ostringstream buf;
  buf << in.rdbuf();
  // An empty file sets failbit on buf, not on in, so it passes as an empty string.
  if (in.bad()) return fail("cannot read " + path.string() + ": " + os_error_text(errno));
  return std::move(buf).str();
}

}  // namespace

ErrorOr<std::vector<DistFile>> read_dist(const fs::path& dist) {
  std::error_code ec;
  if (!fs::is_directory(dist, ec))
    return fail("the front-end folder " + dist.string() + " does not exist or is not a folder");

  std::vector<DistFile> files;
  fs::recursive_directory_iterator it(dist, ec), end;
  if (ec) return fail("cannot list " + dist.string() + ": " + ec.message());
  // A failed increment makes the iterator equal to end, which is why ec is looked at again after
  // the loop; a successful one clears whatever the type checks left in ec.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    const fs::path& path = entry.path();
    // is_directory follows links and is_symlink does not, so both are needed to tell a linked
    // folder from a real one.
    const bool link = entry.is_symlink(ec);
    if (entry.is_directory(ec)) {
      // A linked folder would not be walked; refuse rather than leave its
      // files out of the table.
      if (link) return fail(path.string() + " is a linked folder, which is not supported");
      continue;
    }
    if (!entry.is_regular_file(ec))
      return fail(path.string() + " is not a regular file (a dangling link or a special file)");
    std::string bytes = TRY(read_file(path));
    std::string key = "/";
    key += path.lexically_relative(dist).generic_string();
    files.push_back({std::move(key), std::move(bytes)});
  }
  if (ec) return fail("cannot list " + dist.string() + ": " + ec.message());

  // Directory iteration has no specified order; sorting gives the same table for the same folder.
  std::sort(files.begin(), files.end(),
            [](const DistFile& a, const DistFile& b) { return a.key < b.key; });
  const bool has_index = std::any_of(files.begin(), files.end(),
                                     [](const DistFile& f) { return f.key == "/index.html"; });
  if (!has_index) return fail(dist.string() + " has no index.html (is the front end built?)");
  return files;
}

}  // namespace vorla::assetgen
