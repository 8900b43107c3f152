/*
 * Checks what parse_args makes of an argument list. A table pairs each list with the fmt_debug
 * text of the result, so one string comparison covers the fields that were left alone as well as
 * the ones that were set. Number spellings, including infinities and NaN, go through a separate
 * test that reads the zoom field directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "case_name.h"
#include "shell/args.h"

namespace vorla {
namespace {

struct ArgsCase {
  // Options only, with no program name in front: the first element is already parsed, as "--start"
  // followed by "1e3" giving 1000.0 shows.
  std::vector<std::string> argv;
  std::string debug;
};

class ParseArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(ParseArgs, DebugTextShowsWhatWasRead) {
  EXPECT_EQ(parse_args(GetParam().argv).fmt_debug(), GetParam().debug);
}

// Expected for an empty list and also for input that reads as nothing: a bad value or an unknown
// option leaves its field at None or false.
const char* kEmpty =
    "Args { autoplay: None, start: None, panscan: None, zoom: None, ctl: None, log: None, "
    "transparent_window: false, framed: false, proto: false }";

// Flags must match exactly, so "--Proto" and "--proto=1" set nothing. Numbers are not trimmed, so
// " 5" leaves start absent, and a repeated option replaces the earlier value: 1.5 and then 2 gives
// 2.0.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseArgs,
    ::testing::Values(
        ArgsCase{{}, kEmpty},
        // A number that does not read leaves the field absent ...
        ArgsCase{{"--zoom", "abc"}, kEmpty},
        // ... and so does a value option given last, even after a good one.
        ArgsCase{{"--zoom", "1.5", "--zoom"}, kEmpty},
        ArgsCase{{"--zoom", "1.5", "--zoom", "2"},
                 "Args { autoplay: None, start: None, panscan: None, zoom: Some(2.0), ctl: None, log: None, "
                 "transparent_window: false, framed: false, proto: false }"},
        ArgsCase{{"--start", "1e3"},
                 "Args { autoplay: None, start: Some(1000.0), panscan: None, zoom: None, ctl: None, log: None, "
                 "transparent_window: false, framed: false, proto: false }"},
        ArgsCase{{"--start", " 5"}, kEmpty},
        // The value of a value option is taken whatever it looks like.
        ArgsCase{{"--ctl", "--proto"},
                 "Args { autoplay: None, start: None, panscan: None, zoom: None, ctl: Some(\"--proto\"), log: "
                 "None, transparent_window: false, framed: false, proto: false }"},
        ArgsCase{{"--Proto", "--proto=1", "-p"}, kEmpty},
        ArgsCase{{"--autoplay", "a\"b\\c\n", "--framed", "--transparent-window", "--proto"},
                 "Args { autoplay: Some(\"a\\\"b\\\\c\\n\"), start: None, panscan: None, zoom: None, ctl: None, "
                 "log: None, transparent_window: true, framed: true, proto: true }"},
        // An address shows only its server, as in every other log line.
        ArgsCase{{"--autoplay", "http://al:pw@127.0.0.1:8080/my film.mp4?token=SECRET#x"},
                 "Args { autoplay: Some(\"http://127.0.0.1:8080/\u2026\"), start: None, panscan: None, zoom: None, "
                 "ctl: None, log: None, transparent_window: false, framed: false, proto: false }"},
        // A magnet link goes whole, its trackers with it.
        ArgsCase{{"--autoplay", "magnet:?xt=urn:btih:abc&tr=udp://t.example:1/a?pk=SECRET"},
                 "Args { autoplay: Some(\"magnet:\u2026\"), start: None, panscan: None, zoom: None, "
                 "ctl: None, log: None, transparent_window: false, framed: false, proto: false }"},
        ArgsCase{{"--panscan", "-0.25", "--log", "/tmp/x.log"},
                 "Args { autoplay: None, start: None, panscan: Some(-0.25), zoom: None, ctl: None, log: "
                 "Some(\"/tmp/x.log\"), transparent_window: false, framed: false, proto: false }"}),
    // Named by their arguments.
    [](const auto& info) {
      // An empty list would join to an empty text, so it gets a name of its own.
      std::string line;
      for (const auto& arg : info.param.argv) line += arg + " ";
      return testing::case_name(info.index, info.param.argv.empty() ? "no arguments" : line);
    });

TEST(ParseArgsNumbers, WordsAndSigns) {
  EXPECT_TRUE(std::isinf(*parse_args({"--zoom", "inf"}).zoom));
  EXPECT_TRUE(std::isinf(*parse_args({"--zoom", "-Infinity"}).zoom));
  // NaN compares unequal even to itself, so only isnan can check it.
  EXPECT_TRUE(std::isnan(*parse_args({"--zoom", "NaN"}).zoom));
  EXPECT_EQ(*parse_args({"--zoom", "+.5"}).zoom, 0.5);
  EXPECT_EQ(*parse_args({"--zoom", "5."}).zoom, 5.0);
  // The whole text has to be a number: "1e" is not cut down to 1, nor "0x10" to 0.
  EXPECT_FALSE(parse_args({"--zoom", "."}).zoom);
  EXPECT_FALSE(parse_args({"--zoom", "1e"}).zoom);
  EXPECT_FALSE(parse_args({"--zoom", "0x10"}).zoom);
}

}  // namespace
}  // namespace vorla
