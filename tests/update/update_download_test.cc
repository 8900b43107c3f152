/*
 * Checks update_download from request to unpacked files, and ProgressGate on its own. Most tests
 * publish an archive on a local service, get a matching signed record back, spoil one thing in the
 * record, the archive or the server, and then look at the error and the staging folder. The
 * "version" file is the marker to watch: it may exist only after a download that succeeded, since
 * update_apply goes by it. Further tests cover hostile archives, servers that flood or stall, and
 * the rule that one job at a time holds the staging folder.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "optional_capability.h"
#include "release_service.h"
#include "shell/update/progress_gate.h"
#include "zip_builder.h"

namespace vorla::update {
namespace {

namespace fs = std::filesystem;
using testing::ZipEntry;

// Lists files and folders below `root` as sorted relative paths. The iterator throws if `root`
// does not exist, so callers need the folder to be there.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Keeps the service, a signing key whose public half goes into the config, and two temporary
// folders. Archives are built in `work`, so that `root` holds only what the update wrote.
class UpdateDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { config.public_key = key.public_key_base64(); }

  // Serves `entries` as the release archive and returns its record.
  Release publish(const std::vector<ZipEntry>& entries) {
    archive = testing::build_zip(work / "archive.zip", entries);
    return publish_bytes(archive);
  }

  // Serves any bytes, valid archive or not, at one path and answers 404 elsewhere. The record
  // returned is correct for these bytes, so a test that breaks one field knows the cause of the
  // failure.
  Release publish_bytes(const std::string& bytes) {
    archive = bytes;
    // The handler keeps its own copy of the bytes, because it runs after this function has
    // returned.
    service.answer([bytes](const testing::HttpRequest& r) {
      if (r.target == "/releases/app.zip") return reply(200, bytes);
      return reply(404, "");
    });
    Release rel;
    rel.version = "0.1.39";
    rel.url = service.origin() + "/releases/app.zip";
    rel.size = bytes.size();
    rel.sha256 = testing::sha256_hex(bytes);
    // The signature covers the 32 raw bytes of the SHA-256 digest, not the archive and not the
    // digest's hex text.
    rel.signature = key.sign_base64(testing::sha256(bytes));
    return rel;
  }

  // Adds each progress value to `events`, which is not cleared between downloads in one test.
  ErrorOr<void> download(const Release& rel) { return update_download(config, rel, [this](double f) { events.push_back(f); }); }

  fs::path staging() const { return root.path() / "data" / "update"; }

  ReleaseService service;
  testing::SigningKey key;
  testing::TempDir root;
  testing::TempDir work;
  UpdaterConfig config = service.config(root.path());
  std::string archive;
  std::vector<double> events;
};

TEST_F(UpdateDownloadTest, DownloadsVerifiesAndUnpacksFlat) {
  std::string big(300000, 'x');
  // 7919 leaves 15 when divided by 26, so the text runs a, p, e, t and so on through all 26
  // letters before it repeats. A misplaced piece would therefore show in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
  auto rel = publish({{"vorla", big, ZipEntry::Method::Deflate}, {"lib/libextra.so", "stored bytes", ZipEntry::Method::Store}});
  auto r = download(rel);
  ASSERT_TRUE(r) << r.error();
  // "lib/libextra.so" lands directly in "files", since folders inside the archive are dropped. The
  // downloaded archive stays beside it.
  EXPECT_EQ(tree(staging()), (std::vector<std::string>{"files", "files/libextra.so", "files/vorla", "release.zip", "version"}));
  EXPECT_EQ(testing::read_file(staging() / "release.zip"), archive);
  EXPECT_EQ(testing::read_file(staging() / "files" / "vorla"), big);
  EXPECT_EQ(testing::read_file(staging() / "files" / "libextra.so"), "stored bytes");
  EXPECT_EQ(testing::read_file(staging() / "version"), "0.1.39");
  ASSERT_FALSE(events.empty());
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_GT(events[i], 0.0);
    EXPECT_LE(events[i], 1.0);
    if (i > 0) {
      // Reports come only on growth above one percent, so neighbouring values must differ by more
      // than 0.01.
      EXPECT_GT(events[i] - events[i - 1], 0.01);
    }
  }
  // Not 1.0, because a last step of one percent or less is not reported.
  EXPECT_GE(events.back(), 0.99);
}

TEST_F(UpdateDownloadTest, UpperCaseDigestMatches) {
  auto rel = publish({{"a.txt", "a"}});
  // The record's hex digest is compared without regard to case.
  for (char& c : rel.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto r = download(rel);
  EXPECT_TRUE(r) << r.error();
}

TEST_F(UpdateDownloadTest, OriginMustBeFollowedBySlash) {
  auto rel = publish({{"a.txt", "a"}});
  fs::create_directories(staging());
  testing::write_file(staging() / "keep", "earlier");
  const std::string origin = service.origin();
  // Each address looks like the service's origin or comes close to it: the port runs on into
  // letters, a second port follows, the origin becomes the user part before "@", the host is
  // another, the slash is missing, or the last digit of the port is cut off. A plain prefix test
  // would accept the first three.
  for (std::string url : {origin + "evil/releases/app.zip", origin + ":443/releases/app.zip",
                          origin + "@evil.example/releases/app.zip", std::string("https://other.example/releases/app.zip"),
                          origin, origin.substr(0, origin.size() - 1) + "/releases/app.zip"}) {
    rel.url = url;
    auto r = download(rel);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), "update: unexpected download origin") << url;
  }
  // The refusal comes before staging is cleared and before any request is sent, so the earlier
  // file is still there.
  EXPECT_EQ(tree(staging()), std::vector<std::string>{"keep"});
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(UpdateDownloadTest, RefusedStatusLeavesAnEmptyStagingFolder) {
  auto rel = publish({{"a.txt", "a"}});
  fs::create_directories(staging() / "files");
  // Leftovers of an earlier download. They must go even though the new request fails, or
  // update_apply could install the old files.
  testing::write_file(staging() / "version", "0.1.30");
  rel.url = service.origin() + "/releases/missing.zip";
  auto r = download(rel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "update download: HTTP 404 Not Found");
  EXPECT_TRUE(fs::is_directory(staging()));
  EXPECT_TRUE(tree(staging()).empty());
}

// `spoil` changes the record after publishing, while the server goes on sending the unchanged
// archive.
struct VerifyCase {
  const char* name;
  std::function<void(Release&, const std::string& archive, const testing::SigningKey& key)> spoil;
  const char* error;
};

class UpdateVerifyTest : public UpdateDownloadTest, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(UpdateVerifyTest, FailsAndLeavesNothingToApply) {
  auto rel = publish({{"vorla", "new program"}});
  GetParam().spoil(rel, archive, key);
  auto r = download(rel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), GetParam().error);
  EXPECT_FALSE(fs::exists(staging() / "version"));
  // No "files" folder means that the checks ran before anything was unpacked.
  EXPECT_FALSE(fs::exists(staging() / "files"));
}

// Three kinds of failure, each with its own text. A digest that differs in any character other
// than case is a checksum mismatch. A signature that is not strict base64 of exactly 64 bytes is
// "bad". One that is well formed but made over the wrong bytes or with another key "does not
// verify".
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateVerifyTest,
    ::testing::Values(
        VerifyCase{"digest_with_space", [](Release& r, auto&, auto&) { r.sha256 = " " + r.sha256; },
                   "update: checksum mismatch"},
        VerifyCase{"digest_of_other_bytes", [](Release& r, auto&, auto&) { r.sha256 = testing::sha256_hex("x"); },
                   "update: checksum mismatch"},
        VerifyCase{"signature_63_bytes",
                   [](Release& r, auto&, auto&) { r.signature = testing::base64(std::string(63, 'a')); },
                   "update: bad signature"},
        VerifyCase{"signature_65_bytes",
                   [](Release& r, auto&, auto&) { r.signature = testing::base64(std::string(65, 'a')); },
                   "update: bad signature"},
        VerifyCase{"signature_unpadded",
                   [](Release& r, auto&, auto&) { r.signature = r.signature.substr(0, r.signature.size() - 2); },
                   "update: bad signature"},
        VerifyCase{"signature_with_newline", [](Release& r, auto&, auto&) { r.signature += "\n"; },
                   "update: bad signature"},
        VerifyCase{"signature_over_hex_text",
                   [](Release& r, const std::string& a, const testing::SigningKey& k) {
                     // Signs the 64 hex characters, a likely mix-up with the 32 digest bytes they
                     // stand for.
                     const std::string hex = testing::sha256_hex(a);
                     r.signature = k.sign_base64({reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size()});
                   },
                   "update: signature does not verify"},
        VerifyCase{"signature_over_archive",
                   [](Release& r, const std::string& a, const testing::SigningKey& k) {
                     r.signature = k.sign_base64({reinterpret_cast<const std::uint8_t*>(a.data()), a.size()});
                   },
                   "update: signature does not verify"},
        VerifyCase{"signature_by_other_key",
                   [](Release& r, const std::string& a, auto&) {
                     testing::SigningKey other;
                     // The right digest signed with a key that the config does not hold.
                     r.signature = other.sign_base64(testing::sha256(a));
                   },
                   "update: signature does not verify"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateDownloadTest, BuiltInKeyMustDecodeToACurvePoint) {
  auto rel = publish({{"a.txt", "a"}});
  // 32 key bytes make 44 base64 characters, so cutting to 43 breaks the encoding, and 31 bytes
  // decode well but are too few. Both count as having no key. The last case has the right length,
  // so it gets past that check and fails as a key.
  struct {
    std::string key;
    const char* error;
  } cases[] = {
      {"", "update: no public key in this build"},
      {key.public_key_base64().substr(0, 43), "update: no public key in this build"},
      {testing::base64(std::string(31, 'k')), "update: no public key in this build"},
      // y = 2 lies on no point of the curve.
      {testing::base64(std::string("\x02") + std::string(31, '\0')), "update: the public key in this build is no Ed25519 key"},
  };
  for (const auto& c : cases) {
    config.public_key = c.key;
    auto r = download(rel);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error(), c.error) << c.key;
    EXPECT_FALSE(fs::exists(staging() / "version"));
  }
}

TEST_F(UpdateDownloadTest, HostileEntriesAreSkippedAndNothingLandsOutside) {
  // Names that climb out, start at the root or carry a drive letter are skipped without an error.
  // "dir/" is a folder and gives no file. The backslash counts as a separator, so "a\b" becomes
  // "b", and "sub/../z" never leaves the archive's root, so "z" is kept.
  auto rel = publish({{"../x", "up"},
                      {"/abs", "root"},
                      {"C:/x", "drive"},
                      {"a\\b", "backslash"},
                      {"dir/", ""},
                      {"sub/../../y", "climb"},
                      {"sub/../z", "stays inside"},
                      {"one/same.txt", "first"},
                      {"two/same.txt", "second"}});
  auto r = download(rel);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(tree(staging() / "files"), (std::vector<std::string>{"b", "same.txt", "z"}));
  EXPECT_EQ(testing::read_file(staging() / "files" / "b"), "backslash");
  // Both entries flatten to the same name, and the later one wins.
  EXPECT_EQ(testing::read_file(staging() / "files" / "same.txt"), "second");
  // Lists the whole root, not just "files", to show that no entry was written elsewhere below it.
  EXPECT_EQ(tree(root.path()),
            (std::vector<std::string>{"data", "data/update", "data/update/files", "data/update/files/b",
                                      "data/update/files/same.txt", "data/update/files/z", "data/update/release.zip",
                                      "data/update/version"}));
}

// Folder entries create nothing, so "files" is never made, yet the download counts as finished and
// gets its marker.
TEST_F(UpdateDownloadTest, ArchiveOfFoldersOnlySucceedsWithoutFilesFolder) {
  auto rel = publish({{"a/", ""}, {"a/b/", ""}});
  auto r = download(rel);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(staging() / "files"));
  EXPECT_TRUE(fs::exists(staging() / "version"));
}

TEST_F(UpdateDownloadTest, DamagedArchivesFailWithTheZipReadersText) {
  std::string zip = testing::build_zip(work / "crc.zip", {{"first.txt", "fine"}, {"x.bin", "MARKER-CONTENT", ZipEntry::Method::Store}});
  // The entry is stored, not compressed, so its text can be found in the archive as it stands. The
  // record is made from the changed bytes, so digest and signature match and only the CRC fails.
  zip[zip.find("MARKER-CONTENT")] = 'N';  // the stored data no longer matches its CRC
  auto r = download(publish_bytes(zip));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid checksum");
  // The first entry was intact, but one damaged entry is enough to withhold the marker.
  EXPECT_FALSE(fs::exists(staging() / "version"));

  r = download(publish_bytes("this is no zip archive at all"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid Zip archive: Not a zip archive");
  EXPECT_FALSE(fs::exists(staging() / "version"));
}

// A signed archive whose entries all point at one run of zeros is refused
// before anything is unpacked, and nothing of it is left to apply.
TEST_F(UpdateDownloadTest, ASignedZipBombLeavesNoPartialStaging) {
  std::string zip = testing::build_zip(work / "one.zip", {{"vorla", "new program"}, {"zeros.bin", std::string(1 << 20, '\0')}});
  auto records = testing::central_records(zip);
  for (char c = '0'; c < '8'; ++c) {
    // Each copy keeps the local header offset of "zeros.bin", so nine records in all lead to the
    // same compressed data.
    records.push_back(records[1]);
    // The name starts at byte 46 of a record, and 8 more reach its last letter. The copies become
    // "zeros.bi0" to "zeros.bi7", so they do not share a name.
    records.back()[46 + std::string("zeros.bi").size()] = c;
  }
  auto r = download(publish_bytes(testing::with_central_records(zip, records)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid Zip archive: entries overlap");
  // Only the archive itself is left: no "files" folder and no marker.
  EXPECT_EQ(tree(staging()), std::vector<std::string>{"release.zip"});
}

TEST_F(UpdateDownloadTest, UnsupportedMethodEndsTheJob) {
  if (!testing::zip_can_bzip2()) SKIP_FOR_OPTIONAL_CAPABILITY() << "libzip without bzip2";
  auto r = download(publish({{"a.txt", "a"}, {"b.txt", "bbbbbbbbbbbbbbbb", ZipEntry::Method::Bzip2}}));
  ASSERT_FALSE(r);
  // The first entry uses a supported method; the second one still fails the whole job.
  EXPECT_EQ(r.error(), "unsupported Zip archive: Compression method not supported");
  EXPECT_FALSE(fs::exists(staging() / "version"));
}

TEST_F(UpdateDownloadTest, OneDownloadAtATime) {
  // Two signals put the test in step with the server: `requested` tells that the first download
  // has reached it, and `release_body` lets its answer go out.
  std::promise<void> release_body;
  std::shared_future<void> go = release_body.get_future().share();
  std::promise<void> requested;
  auto rel = publish({{"vorla", "new"}});
  const std::string bytes = archive;
  service.answer([&, go](const testing::HttpRequest&) {
    // A promise can be set only once, so this handler is good for a single request. The count at
    // the end of the test confirms that there was just one.
    requested.set_value();
    go.wait();
    return reply(200, bytes);
  });
  auto first = std::async(std::launch::async, [&] { return update_download(config, rel, nullptr); });
  requested.get_future().wait();  // the first holds the staging folder now

  // Returns with an error at once instead of waiting for the first download to finish.
  auto second = update_download(config, rel, nullptr);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kDownloadRunning);
  // update_apply also refuses when no restart action is set, so one is given here to leave the
  // running download as the only reason.
  config.restart = [] {};
  auto apply = update_apply(config);
  ASSERT_FALSE(apply);
  EXPECT_EQ(apply.error(), "update: a download is running");

  release_body.set_value();
  auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testing::read_file(staging() / "files" / "vorla"), "new");
  EXPECT_EQ(service.requests().size(), 1u);
}

// A server that sends more than the record's size is cut off at that size,
// with or without announcing its length.
TEST_F(UpdateDownloadTest, AFloodingServerIsCutOffAtTheDeclaredSize) {
  auto rel = publish({{"vorla", "new program"}});
  // The declared size is the limit here. Digest and signature do not matter, because the transfer
  // is cut off before they could be checked.
  rel.size = 248;
  for (bool announced : {false, true}) {
    service.answer([announced](const testing::HttpRequest&) { return flood(announced); });
    const std::uint64_t sent_before = service.server().streamed_bytes();
    auto r = download(rel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kDownloadTooLarge);
    // Bytes beyond the declared size must not reach the disk either.
    EXPECT_LE(fs::file_size(staging() / "release.zip"), 248u);
    EXPECT_FALSE(fs::exists(staging() / "files"));
    EXPECT_FALSE(fs::exists(staging() / "version"));
    // Only what socket buffers hold was ever sent.
    EXPECT_LT(service.server().streamed_bytes() - sent_before, std::uint64_t(256) << 20);
  }
}

// A server that stops sending without closing gives the download up after
// the stall time-out, and the next download can run.
TEST_F(UpdateDownloadTest, AStalledServerFreesTheDownloadSlot) {
  auto rel = publish({{"vorla", "new program"}});
  const std::string bytes = archive;
  // Short, so that the test need not wait out the default, which the next line checks separately.
  config.download_stall_timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(UpdaterConfig{}.download_stall_timeout, std::chrono::seconds(60));
  for (const char* how : {"before the answer", "inside the body"}) {
    const bool in_body = std::string(how) == "inside the body";
    service.answer([&, in_body](const testing::HttpRequest&) {
      testing::HttpReply r;
      if (!in_body) {
        r.hang = true;
        return r;
      }
      // Sends 10 bytes but announces the full length and leaves the connection open, so the client
      // goes on waiting for the rest.
      r.body = bytes.substr(0, 10);
      r.add_content_length = false;
      r.headers.emplace_back("Content-Length", std::to_string(bytes.size()));
      return r;
    });
    auto r = download(rel);
    ASSERT_FALSE(r) << how;
    EXPECT_EQ(r.error(), "stalled: nothing received for 0.3 s for url (" + rel.url + ")") << how;
    EXPECT_FALSE(fs::exists(staging() / "version")) << how;
  }
  // Puts the working answer back in place of the stalling one. The returned record is not needed,
  // since `rel` still fits the same bytes.
  publish_bytes(bytes);
  // The short time-out served the stalls; a loaded machine may pause this
  // download longer than that.
  config.download_stall_timeout = kDownloadStallTimeout;
  // Succeeds only if both stalled downloads gave up their hold on the staging folder.
  auto r = download(rel);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(testing::read_file(staging() / "files" / "vorla"), "new program");
}

// `payloads` has one entry for each chunk: the fraction reported after it, or none when the gate
// stays silent.
struct GateCase {
  const char* name;
  std::uint64_t size;
  std::vector<std::uint64_t> chunks;
  std::vector<std::optional<double>> payloads;
};

class ProgressGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(ProgressGateTest, EmitsOnGrowthAboveOnePercent) {
  ProgressGate gate(GetParam().size);
  std::vector<std::optional<double>> got;
  for (auto c : GetParam().chunks) got.push_back(gate.add(c));
  // Checked first, because the loop uses the same index for both lists.
  ASSERT_EQ(got.size(), GetParam().payloads.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].has_value(), GetParam().payloads[i].has_value()) << "chunk " << i;
    if (got[i]) {
      EXPECT_DOUBLE_EQ(*got[i], *GetParam().payloads[i]) << "chunk " << i;
    }
  }
}

// With size 1000, 10 bytes are exactly 0.01 and stay silent, one more gives 0.011, and 5 more add
// only 0.005. Growth is measured before the cap at 1.0: 1100 bytes report 1.0, 1105 add 0.005 and
// are silent, and 1125 add 0.025 since the last report, so 1.0 comes again. Size 0 is taken as 1,
// so each further byte is large growth. In the last case 995 of 1000 is reported and the final 5
// bytes are not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressGateTest,
    ::testing::Values(
        GateCase{"exactly_one_percent_is_not_enough", 1000, {10, 1, 5}, {std::nullopt, 0.011, std::nullopt}},
        GateCase{"size_zero_counts_as_one", 0, {1, 1, 5}, {1.0, 1.0, 1.0}},
        GateCase{"size_too_small_stays_capped", 1000, {500, 600, 5, 20}, {0.5, 1.0, std::nullopt, 1.0}},
        GateCase{"no_final_event_forced", 1000, {500, 495, 5}, {0.5, 0.995, std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vorla::update
