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
        // An apostrophe or a double quote inside an address is part of it
        // (a file name, a quoted query value) ...
        RedactCase{"ApostropheInThePath", "Failed to open http://h:1/Schindler's%20List.mp4?access_token=SECRET.",
                   "Failed to open http://h:1/\u2026"},
        RedactCase{"QuotesInTheQuery", "open http://h/a.mp4?x=\"SECRET\"&y=1 now", "open http://h/\u2026 now"},
        // ... one that follows a quote ends at it, whatever follows ...
        RedactCase{"QuotedAddress", "Opening 'https://cdn/seg 1.ts?sig=SECRET' for reading",
                   "Opening 'https://cdn/\u2026' for reading"},
        // ... and one inside a quoted text ends where that text closes.
        RedactCase{"QuoteAroundTheText", "Err(\"cannot open https://h/x?token=SECRET\")",
                   "Err(\"cannot open https://h/\u2026\")"},
        RedactCase{"TwoAddresses", "two http://a/1 and ftp://b/2", "two http://a/\u2026 and ftp://b/\u2026"},
        RedactCase{"TabAndNoBreakSpace", "tab\thttp://a/x\u00a0rest", "tab\thttp://a/\u2026\u00a0rest"},
        RedactCase{"EmptyMagnet", "end magnet:?", "end magnet:\u2026"},
        // The scheme in any letter case, as a browser takes it.
        RedactCase{"UpperCaseMagnet", "Failed to open MAGNET:?xt=urn:btih:abc&tr=udp://t:1/a?pk=SECRET.",
                   "Failed to open magnet:\u2026"},
        RedactCase{"MixedCaseMagnetFirst", "'MaGnEt:?tr=http%3A%2F%2Ft%2FSECRET' before http://a/1",
                   "'magnet:\u2026' before http://a/\u2026"},
        RedactCase{"NotQuiteAMagnet", "magnet:x and MAGNET: y", "magnet:x and MAGNET: y"}),
    [](const auto& info) { return std::string(info.param.name); });

// A loaded address with a space in it cannot be told from the text after
// it, unless it was noted.
TEST(RedactNoted, ANotedAddressIsCutWholeWhereverItShows) {
  const std::string url = "http://user:SECRET@127.0.0.1:9/my film's.mp4?q=\"a b\"&token=SECRET#SECRET";
  const std::string line = "stream: Failed to open " + url + ".";
  EXPECT_NE(redact_addresses(line).find("SECRET"), std::string::npos);
  note_loaded_address(url);
  EXPECT_EQ(redact_addresses(line), "stream: Failed to open http://127.0.0.1:9/\u2026");
  EXPECT_EQ(redact_addresses("'" + url + "' and " + url), "'http://127.0.0.1:9/\u2026' and http://127.0.0.1:9/\u2026");
  // The same address with a longer path is cut whole too, not at the end
  // of the shorter one.
  note_loaded_address(url + " 2");
  EXPECT_EQ(redact_addresses(url + " 2 x"), "http://127.0.0.1:9/\u2026 x");
}

// Two noted addresses that overlap in one text are cut as one span: the
// first one's cut must not let the other's tail through.
TEST(RedactNoted, OverlappingNotedAddressesAreCutTogether) {
  note_loaded_address("http://h/dir a b SECRET");
  note_loaded_address("xhttp://h/d");
  EXPECT_EQ(redact_addresses("xhttp://h/dir a b SECRET"), "xhttp://h/\u2026");
  EXPECT_EQ(redact_addresses("see xhttp://h/dir a b SECRET then"), "see xhttp://h/\u2026 then");
  // A third that overlaps only the second joins the same span.
  note_loaded_address("SECRET then http://k/x SECRET2");
  EXPECT_EQ(redact_addresses("xhttp://h/dir a b SECRET then http://k/x SECRET2 end"), "xhttp://h/\u2026 end");
  // Apart, each is cut on its own.
  EXPECT_EQ(redact_addresses("xhttp://h/d and http://h/dir a b SECRET"), "xhttp://h/\u2026 and http://h/\u2026");
}

// A noted address can be the start of a longer one: what the pattern
// would cut of the longer one goes too.
TEST(RedactNoted, ALongerAddressThatStartsWithANotedOneIsCutToItsEnd) {
  note_loaded_address("magnet:?xt=urn:btih:feed");
  note_loaded_address("http://h:1/film.mp4");
  EXPECT_EQ(redact_addresses("js invoke('torrent_open', {magnet: 'magnet:?xt=urn:btih:feed&tr=udp%3A%2F%2Ft%2FSECRET'})"),
            "js invoke('torrent_open', {magnet: 'magnet:\u2026'})");
  EXPECT_EQ(redact_addresses("MAGNET:?xt=urn:btih:feed&tr=udp://t/SECRET"), "magnet:\u2026");
  EXPECT_EQ(redact_addresses("open http://h:1/film.mp4?token=SECRET now"), "open http://h:1/\u2026 now");
  EXPECT_EQ(redact_addresses("\"http://h:1/film.mp4?t=SECRET\" ok"), "\"http://h:1/\u2026\" ok");
  // What follows the address is kept.
  EXPECT_EQ(redact_addresses("[magnet:?xt=urn:btih:feed] next"), "[magnet:\u2026 next");
  EXPECT_EQ(redact_addresses("'magnet:?xt=urn:btih:feed' next"), "'magnet:\u2026' next");
}

TEST(RedactNoted, TheLatestSixtyFourAreKept) {
  auto url = [](int i) { return "http://h/" + std::to_string(i) + " SECRET"; };
  for (int i = 0; i < 65; ++i) note_loaded_address(url(i));
  EXPECT_EQ(redact_addresses(url(64)), "http://h/\u2026");
  EXPECT_EQ(redact_addresses(url(1)), "http://h/\u2026");
  EXPECT_EQ(redact_addresses(url(0)), "http://h/\u2026 SECRET");
}

TEST(RedactAddress, OneWholeAddress) {
  EXPECT_EQ(redact_address("http://u:p@h:1/a b'c?d=\"e\"#f"), "http://h:1/\u2026");
  EXPECT_EQ(redact_address("https://h"), "https://h");
  EXPECT_EQ(redact_address("/home/me/film.mp4"), "/home/me/film.mp4");
}

// A magnet link's trackers are addresses with their own paths and keys:
// one whole link goes as redact_addresses cuts it in a line.
class RedactMagnet : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactMagnet, OneWholeLinkIsCutToItsScheme) {
  EXPECT_EQ(redact_address(GetParam().in), GetParam().out);
  EXPECT_EQ(redact_addresses(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RedactMagnet,
    ::testing::Values(
        RedactCase{"PlainTracker", "magnet:?xt=urn:btih:abc&tr=udp://t.example:1/a?pk=SECRET", "magnet:\u2026"},
        RedactCase{"EncodedTracker", "magnet:?xt=urn:btih:abc&tr=udp%3a%2f%2ft.example%3a1%2fa%3fpk%3dSECRET",
                   "magnet:\u2026"},
        RedactCase{"UpperCaseEncoding", "magnet:?xt=urn:btih:abc&tr=UDP%3A%2F%2Ft.example%3A1%2Fa%3Fpk%3DSECRET",
                   "magnet:\u2026"},
        RedactCase{"PeerAddress", "magnet:?xt=urn:btih:abc&x.pe=127.0.0.1:6881", "magnet:\u2026"},
        RedactCase{"TrackerFirst", "magnet:?tr=http://t.example/announce?SECRET&xt=urn:btih:abc", "magnet:\u2026"},
        RedactCase{"Bare", "magnet:?", "magnet:\u2026"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RedactMagnetAddress, ALinkWithSpacesIsOneAddress) {
  // A name with a space in it does not end the link, and neither does a
  // quote: the whole text is the one address.
  EXPECT_EQ(redact_address("magnet:?dn=my film's cut&tr=udp%3a%2f%2ft%3a1%2fa%3fpk%3dSECRET"), "magnet:\u2026");
  // Whatever comes before the link stays, as before a scheme.
  EXPECT_EQ(redact_address("  magnet:?tr=udp://t:1/SECRET"), "  magnet:\u2026");
  // A link inside an address's query is that address's path.
  EXPECT_EQ(redact_address("http://h:1/open?u=magnet:?tr=SECRET"), "http://h:1/\u2026");
}

// libmpv repeats a loaded link whole, spaces included; noted, the link is
// cut whole wherever it shows.
TEST(RedactMagnetAddress, ANotedLinkWithSpacesIsCutWhole) {
  const std::string link = "magnet:?xt=urn:btih:abc&dn=my film&tr=udp%3a%2f%2ft%3a1%2fa%3fpk%3dSECRET";
  const std::string line = "Playing: " + link;
  note_loaded_address(link);
  EXPECT_EQ(redact_addresses(line), "Playing: magnet:\u2026");
  EXPECT_EQ(redact_addresses("'" + link + "' then"), "'magnet:\u2026' then");
}

}  // namespace
}  // namespace vorla
