#include <gtest/gtest.h>

#include "base/redact.h"

namespace vorla {
namespace {

struct RedactCase {
  const char* name;
  const char* in;
  const char* out;
};

class Redact : public ::testing::TestWithParam<RedactCase> {};

TEST_P(Redact, KeepsOnlyTheServerOfAnAddress) { EXPECT_EQ(redact_addresses(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Table, Redact,
    ::testing::Values(
        RedactCase{"NoAddress", "no address here", "no address here"},
        RedactCase{"LoopbackStreamUrl", "load http://127.0.0.1:4321/tok/hash/0/file.mkv now",
                   "load http://127.0.0.1:4321/\u2026 now"},
        RedactCase{"BareOrigin", "see https://example.org", "see https://example.org"},
        RedactCase{"FragmentRightAfterHost", "https://h#token=SECRET stays", "https://h/\u2026 stays"},
        RedactCase{"QueryRightAfterHost", "q https://h?x=1 y", "q https://h/\u2026 y"},
        RedactCase{"UserInformation", "stream: Failed to open http://user:pw@127.0.0.1:8080/x.mp4?access_token=t.",
                   "stream: Failed to open http://127.0.0.1:8080/\u2026"},
        RedactCase{"UserNameOnly", "ftp://me@host", "ftp://host"},
        RedactCase{"AtSignInTheQuery", "http://h:1/p?mail=me@example.org", "http://h:1/\u2026"},
        RedactCase{"BackslashStartsThePath", "http://h\\secret", "http://h/\u2026"},
        // The link is found first, so its tracker addresses go with it.
        RedactCase{"MagnetWithTrackers", "open \"magnet:?xt=urn:btih:abc&tr=udp://t.example:1/a\" ok",
                   "open \"magnet:\u2026\" ok"},
        RedactCase{"MagnetInsideAWord", "xmagnet:?abc def", "xmagnet:\u2026 def"},
        RedactCase{"QuoteEndsThePath", "a://b/c'd", "a://b/\u2026'd"},
        RedactCase{"TwoAddresses", "two http://a/1 and ftp://b/2", "two http://a/\u2026 and ftp://b/\u2026"},
        RedactCase{"TabAndNoBreakSpace", "tab\thttp://a/x\u00a0rest", "tab\thttp://a/\u2026\u00a0rest"},
        RedactCase{"EmptyMagnet", "end magnet:?", "end magnet:\u2026"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorla
