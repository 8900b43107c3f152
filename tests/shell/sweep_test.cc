/*
 * Runs the sweep on a temporary folder and checks by name which entries are gone and which remain.
 */
#include <gtest/gtest.h>

#include "shell/sweep.h"
#include "temp_dir.h"

namespace vorla {
namespace {

using testing::TempDir;
using testing::write_file;

// The ending is matched with its dot and in lower case, and ".old" alone is enough.
TEST(SweepOldFiles, OnlyFilesEndingInDotOldGo) {
  TempDir dir;
  for (const char* name : {"a.old", "Vorla.exe.old", ".old", "a.OLD", "old", "a.old.txt", "vorla"})
    write_file(dir / name, "x");
  // A folder with the ending stays, and so does the matching file inside it.
  std::filesystem::create_directories(dir / "b.old");
  write_file(dir / "b.old" / "inside.old", "x");

  sweep_old_files_in(dir.path());

  for (const char* gone : {"a.old", "Vorla.exe.old", ".old"})
    EXPECT_FALSE(std::filesystem::exists(dir / gone)) << gone;
  for (const char* kept : {"a.OLD", "old", "a.old.txt", "vorla", "b.old", "b.old/inside.old"})
    EXPECT_TRUE(std::filesystem::exists(dir / kept)) << kept;
}

TEST(SweepOldFiles, MissingFolderIsIgnored) {
  TempDir dir;
  sweep_old_files_in(dir / "not-there");
}

}  // namespace
}  // namespace vorla
