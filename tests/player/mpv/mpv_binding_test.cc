/*
 * Checks how libmpv is found and how its handle reports failures. The loader tests pass candidate
 * lists and read the error text, which must tell what was tried; the handle tests create a real
 * instance with null outputs and expect bad options, properties and commands to come back as texts
 * that start with the offending name.
 */
#include <gtest/gtest.h>

#include "player/mpv/mpv.h"
#include "test_support.h"

namespace vorla::player {
namespace {

// Steps on by one character, so overlapping matches count too: "aa" is in "aaa" twice.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(MpvLoader, ListsEveryCandidateThatFailedToOpen) {
  auto r = load_mpv_from({"/nonexistent/libmpv.so.2", "libvorla-missing.so.2"});
  ASSERT_FALSE(r);
  // rfind() with position 0 matches only at the start, so this tests the prefix.
  EXPECT_EQ(r.error().rfind("libmpv not found (/nonexistent/libmpv.so.2: ", 0), 0u) << r.error();
  EXPECT_NE(r.error().find("; libvorla-missing.so.2: "), std::string::npos) << r.error();
  EXPECT_EQ(r.error().back(), ')');
  // Each candidate is named once: the system's text already carries it.
  EXPECT_EQ(occurrences(r.error(), "/nonexistent/libmpv.so.2"), 1u) << r.error();
  EXPECT_EQ(occurrences(r.error(), "libvorla-missing.so.2"), 1u) << r.error();
}

TEST(MpvLoader, ALibraryWithoutTheEntryPointsEndsTheSearch) {
  // libz opens but is not libmpv: the search stops there, libmpv itself is
  // not tried afterwards.
  auto r = load_mpv_from({"libz.so.1", "libmpv.so.2"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("mpv_client_api_version"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("libmpv.so.2"), std::string::npos) << r.error();
  // Named once, where the bare name resolved to.
  EXPECT_EQ(occurrences(r.error(), "libz.so.1"), 1u) << r.error();
  EXPECT_NE(r.error().find("libz.so.1: "), std::string::npos) << r.error();
}

TEST(MpvLoader, CandidatesTryTheExecutablesFolderFirst) {
  // Each name gives two entries, the folder's path and then the bare name, so two names make four.
  auto c = mpv_library_candidates({"libmpv.so.2", "libmpv.so"});
  ASSERT_EQ(c.size(), 4u);
  EXPECT_TRUE(c[0].ends_with("/libmpv.so.2"));
  EXPECT_EQ(c[1], "libmpv.so.2");
  EXPECT_TRUE(c[2].ends_with("/libmpv.so"));
  EXPECT_EQ(c[3], "libmpv.so");
}

TEST(MpvLoader, RefusesAnotherClientApiMajorVersion) {
  testing::test_home();
  auto api = load_mpv_library();
  ASSERT_TRUE(api) << api.error();
  // A copy of the function table, so the replaced entry stays out of the loaded library's own.
  MpvApi other = **api;
  // The major version is in the upper 16 bits: 3 << 16 | 1 reads as 3.1.
  other.client_api_version = [] { return (3ul << 16) | 1; };
  auto r = MpvHandle::create_with(other, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unsupported libmpv client API 3.1");
}

TEST(MpvHandle, OptionsPropertiesAndCommandsReportFailuresAsTexts) {
  testing::test_home();
  testing::LogCapture log;
  // The explicit length 3 keeps the NUL inside the title. Neither bad option stops the creation;
  // both are only logged.
  auto h = MpvHandle::create({{"vo", "null"}, {"ao", "null"}, {"no-such-option", "1"}, {"title", std::string("a\0b", 3)}});
  ASSERT_TRUE(h) << h.error();
  std::string text = log.text();
  EXPECT_NE(text.find("mpv: option no-such-option=1: no-such-option: "), std::string::npos) << text;
  EXPECT_NE(text.find("NUL byte in a"), std::string::npos) << text;

  EXPECT_FALSE(h->get_property("no-such-property"));
  EXPECT_EQ(h->get_property("vo"), "null");
  auto bad = h->set_property("volume", "loud");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("volume: ", 0), 0u) << bad.error();
  EXPECT_TRUE(h->set_property("volume", "42.5"));
  // libmpv gives the number back in its own format, with six decimals, not as the text that was
  // set.
  EXPECT_EQ(h->get_property("volume"), "42.500000");
  EXPECT_TRUE(h->command({"stop"}));
  auto unknown = h->command({"no-such-command", "x"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().rfind("no-such-command: ", 0), 0u) << unknown.error();
  auto nul = h->command({"show-text", std::string("x\0y", 3)});
  ASSERT_FALSE(nul);
  // The 12 characters of "NUL byte in " and the 3 of the argument make 15; without the length the
  // text would end at the NUL.
  EXPECT_EQ(nul.error(), std::string("NUL byte in x\0y", 15));
}

}  // namespace
}  // namespace vorla::player
