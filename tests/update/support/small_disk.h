// A small tmpfs mounted at a fresh folder, for tests that fill a disk.
// Mounting needs the right to mount (root in the test run); where it is
// missing, `mounted()` is false and `why_not()` says why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorla::testing {

class SmallDisk {
 public:
  explicit SmallDisk(std::uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace vorla::testing
