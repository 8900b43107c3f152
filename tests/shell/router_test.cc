/*
 * Drives route_command and open_url without windows or a web page, and checks the exact text that
 * callers get back. The fixture builds one application and shares it among the tests of a suite.
 * Each call is built by hand with a sink that turns the reply into a future, so a test can send a
 * command, wait for its answer and compare status and body. No media is loaded, so a player
 * command whose arguments are accepted ends in a known error. The open_url tests need no
 * application and mostly replace the program start with a recorder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "case_name.h"
#include "config/assets.h"
#include "platform/acl.h"
#include "player/player.h"
#include "shell/args.h"
#include "shell/inline_commands.h"
#include "shell/router.h"
#include "torrent/torrents.h"

namespace vorla {
namespace {

using nlohmann::json;

// What a command's reply delivered. The body is JSON text, so a plain error message arrives in
// quotes and has to be parsed before it is compared.
struct Answer {
  int status = 0;
  std::string body;
};

// Hands the one reply of a call to the test. A promise can be set only once, so a second deliver
// on the same sink would throw std::future_error instead of passing unnoticed.
class CaptureSink : public weft::ReplySink {
 public:
  // The promise is shared because the call that owns the sink is gone by the time the test reads
  // the future.
  explicit CaptureSink(std::shared_ptr<std::promise<Answer>> p) : promise_(std::move(p)) {}
  void deliver(int status, const std::string&, std::string body) override {
    promise_->set_value(Answer{status, std::move(body)});
  }

 private:
  std::shared_ptr<std::promise<Answer>> promise_;
};

// One application without windows, with the shared state of a real start.
class Router : public ::testing::Test {
 protected:
  // gtest runs this once before the first test of a suite, and again for the parameterised suite
  // derived from this one, which then puts a new application in app_. State that a command changes
  // is therefore seen by later tests of the same suite.
  static void SetUpTestSuite() {
    weft::AppBuilder builder;
    builder.manage(std::make_shared<player::Player>());
    builder.manage(std::make_shared<torrent::Torrents>());
    Args args;
    // JSON has no infinity, so this value lets the shell_args test see how a number that can't be
    // written comes out. Changing these arguments changes the text that test expects.
    args.zoom = INFINITY;
    args.autoplay = "http://a/b";
    builder.manage(std::make_shared<Args>(args));
    weft::AppContext context;
    context.assets = std::make_unique<config::AssetTable>(config::AssetTable::embedded());
    context.authority = std::make_shared<weft::AccessAuthority>(weft::PermissionTable{}, weft::ResolvedPermissions{});
    auto built = builder.build(std::move(context));
    ASSERT_TRUE(built) << built.error();
    app_ = *built;
  }

  // Keeps the result of route_command apart from the reply, because an unhandled call still gets
  // an answer.
  struct Sent {
    bool handled;
    std::future<Answer> answer;
  };

  // Sends one command. The call object is local and is destroyed on return, so a reply that nobody
  // took is dropped here and its sink is told so before the caller looks at the future.
  Sent call(const std::string& name, json args, std::string payload = {}) {
    auto promise = std::make_shared<std::promise<Answer>>();
    weft::CommandCall c;
    c.name = name;
    c.args = std::make_unique<json>(std::move(args));
    c.payload = std::move(payload);
    c.app = *app_;
    c.reply = weft::Reply(std::make_unique<CaptureSink>(promise));
    // The future can be fetched after this even if the reply has already been delivered, since the
    // promise keeps the value.
    bool handled = route_command(c);
    return Sent{handled, promise->get_future()};
  }

  // For commands that must be handled. The wait leaves room for a reply that comes after
  // route_command has returned.
  Answer answer(const std::string& name, json args) {
    auto sent = call(name, std::move(args));
    EXPECT_TRUE(sent.handled) << name;
    EXPECT_EQ(sent.answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    return sent.answer.get();
  }

  // For commands that must fail: any status but 200 will do, and the body must be a JSON string,
  // or the get throws and fails the test.
  std::string error(const std::string& name, json args) {
    Answer a = answer(name, std::move(args));
    EXPECT_NE(a.status, 200) << a.body;
    return json::parse(a.body).get<std::string>();
  }

  // A call as the bridge hands it on: the parsed arguments and their text.
  std::string error_for_text(const std::string& name, const std::string& text) {
    // The text goes along as the payload because parsing has already merged repeated keys, and
    // only the text still shows them.
    auto sent = call(name, json::parse(text), text);
    EXPECT_TRUE(sent.handled) << name;
    EXPECT_EQ(sent.answer.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    Answer a = sent.answer.get();
    EXPECT_NE(a.status, 200) << a.body;
    return json::parse(a.body).get<std::string>();
  }

  // Optional because there is no handle until SetUpTestSuite has built the application.
  static std::optional<weft::AppHandle> app_;
};

std::optional<weft::AppHandle> Router::app_;

// Names must match exactly: another case, a trailing space, a bare prefix and the empty name are
// all left unhandled.
TEST_F(Router, UnknownNamesAreNotHandledAndGetNoReply) {
  for (const char* name : {"UI_LOG", "ui_log ", "player_", "", "plugin:window|close"}) {
    auto sent = call(name, json::object());
    EXPECT_FALSE(sent.handled) << name;
    // The only reply is the one the dropped call gets from its sink.
    Answer a = sent.answer.get();
    EXPECT_EQ(a.status, 500) << name;
  }
}

// One call and the whole error text expected for it. The arguments are written as JSON text and
// parsed in the test.
struct ArgCase {
  const char* command;
  const char* args;
  const char* error;
};

class RouterArgs : public Router, public ::testing::WithParamInterface<ArgCase> {};

// Every row ends in an error, also those with good arguments. "no player: load something first"
// and "not a magnet URI" come from the command itself, so they show that the arguments got
// through.
TEST_P(RouterArgs, RejectsOrRunsWithTheExactText) {
  EXPECT_EQ(error(GetParam().command, json::parse(GetParam().args)), GetParam().error);
}

// The rows pin which kind of error each value gives. For a u32, 320.5 is an invalid type but -1 is
// an invalid value. A null is refused for the required `seconds` yet accepted for `mode` and `id`,
// and an unknown key such as `extra` is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, RouterArgs,
    ::testing::Values(
        ArgCase{"player_set_volume", R"({"volume":"50"})",
                "invalid args `volume` for command `player_set_volume`: invalid type: string \"50\", expected f64"},
        ArgCase{"player_set_volume", R"({"volume":50})", "no player: load something first"},
        ArgCase{"player_seek", R"({})",
                "invalid args `seconds` for command `player_seek`: command player_seek missing required key seconds"},
        ArgCase{"player_seek", R"({"seconds":null})",
                "invalid args `seconds` for command `player_seek`: invalid type: null, expected f64"},
        ArgCase{"player_seek", R"({"seconds":1})", "no player: load something first"},
        ArgCase{"player_seek", R"({"seconds":1,"mode":null})", "no player: load something first"},
        ArgCase{"player_thumbnail", R"({"time":1,"width":320.5})",
                "invalid args `width` for command `player_thumbnail`: invalid type: floating point `320.5`, "
                "expected u32"},
        ArgCase{"player_thumbnail", R"({"time":1,"width":-1})",
                "invalid args `width` for command `player_thumbnail`: invalid value: integer `-1`, expected u32"},
        ArgCase{"player_select_track", R"({"type":"audio","id":2.5})",
                "invalid args `id` for command `player_select_track`: invalid type: floating point `2.5`, "
                "expected i64"},
        ArgCase{"player_select_track", R"({"type":"audio","id":null})", "no player: load something first"},
        ArgCase{"torrent_open", R"({})",
                "invalid args `magnet` for command `torrent_open`: command torrent_open missing required key magnet"},
        ArgCase{"torrent_open", R"({"magnet":"http://x","extra":1})", "not a magnet URI"},
        ArgCase{"open_url", R"({"url":"HTTPS://x"})", "only https pages"},
        ArgCase{"ui_log", R"({"line":5})",
                "invalid args `line` for command `ui_log`: invalid type: integer `5`, expected a string"}),
    [](const auto& info) {
      // Several rows share a command, so the arguments are part of the case name as well.
      return testing::case_name(info.index, std::string(info.param.command) + " " + info.param.args);
    });

// A release record names each key once; the parsed arguments would keep
// only the last of two, so a repeated key must not slip through. A release
// from elsewhere is refused before anything is touched, which shows the
// record was read.
TEST_F(Router, UpdateDownloadRefusesARepeatedKeyOfItsRelease) {
  // The fields that all the releases share. It closes no brace, so each payload adds the two that
  // end the release and the outer object.
  const std::string rest = R"("size":1,"sha256":"00","signature":"AA==")";
  const std::string refused = "update: unexpected download origin";
  struct {
    std::string payload;
    std::string error;
  } cases[] = {
      {R"({"release":{"version":"0.1.39","url":"https://elsewhere.example/a.zip","url":"https://x.example/b.zip",)" +
           rest + "}}",
       "invalid args `release` for command `update_download`: duplicate field `url`"},
      {R"({"release":{"version":"0.1.39","version":"0.1.40","notes":null,"url":"https://e.example/a",)" + rest + "}}",
       "invalid args `release` for command `update_download`: duplicate field `version`"},
      {R"({"release":{"extra":1,"extra":2,"version":"0.1.39","url":"https://e.example/a",)" + rest + "}}",
       "invalid args `release` for command `update_download`: duplicate field `extra`"},
      {R"({"release":{"version":"0.1.39","url":"https://e.example/a",)" + rest + "}}", refused},
      {R"({"other":{"a":1,"a":2},"release":{"version":"0.1.39","url":"https://e.example/a",)" + rest + "}}", refused},
      {R"({"release":{"inner":{"k":1,"k":2},"version":"0.1.39","url":"https://e.example/a",)" + rest + "}}", refused},
  };
  // Only keys directly in the release count. `url`, `version` and even the unknown `extra` are
  // refused when repeated, while repeats inside `other` or the nested `inner` pass and the call
  // gets as far as the origin check.
  for (const auto& c : cases) EXPECT_EQ(error_for_text("update_download", c.payload), c.error) << c.payload;
}

// A call can carry raw bytes in place of JSON arguments. A command that reads no argument runs as
// usual, and one that needs a key names the key it could not get.
TEST_F(Router, RawBytesRunCommandsWithoutArgumentsOnly) {
  auto bytes_call = [&](const char* name) {
    auto promise = std::make_shared<std::promise<Answer>>();
    weft::CommandCall c;
    c.name = name;
    c.args = std::make_unique<json>(nullptr);
    c.bytes = std::vector<std::uint8_t>{1, 2, 3};
    c.app = *app_;
    c.reply = weft::Reply(std::make_unique<CaptureSink>(promise));
    EXPECT_TRUE(route_command(c));
    return json::parse(promise->get_future().get().body);
  };
  // This error comes from the player, so the bytes did not stop the command.
  EXPECT_EQ(bytes_call("player_play"), "no player: load something first");
  EXPECT_EQ(bytes_call("ui_log"),
            "invalid args `line` for command `ui_log`: command ui_log expected a value for key line but the IPC "
            "call used a bytes payload");
}

// The limit counts characters, not bytes. The 400 accented letters take 800 bytes in UTF-8 and
// must all stay, with only the "x" after them cut. A limit in bytes would stop after 200 letters.
TEST_F(Router, UiLogCutsAtFourHundredCharacters) {
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "\u00e9";
  struct Case {
    std::string line, logged;
  } cases[] = {{std::string(401, 'a'), std::string(400, 'a')}, {wide + "x", wide}, {"", ""}};
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // The answer has to be in before the capture ends, or the log line could be missed.
    Answer a = answer("ui_log", json{{"line", c.line}});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(a.body, "null");
    EXPECT_NE(err.find("] ui: " + c.logged + "\n"), std::string::npos) << err.substr(0, 80);
  }
}

// The body is compared as text, so the order of the members counts too. The infinite zoom set by
// the fixture becomes null, like the start and panscan it leaves alone.
TEST_F(Router, ShellArgsWritesNonFiniteNumbersAsNull) {
  Answer a = answer("shell_args", json::object());
  EXPECT_EQ(a.body, R"({"autoplay":"http://a/b","start":null,"panscan":null,"zoom":null})");
}

// A release or status request for a torrent when none was opened is no error: the reply is null.
TEST_F(Router, TorrentCommandsBeforeAnyEngineReplyNull) {
  EXPECT_EQ(answer("torrent_release", json{{"infoHash", "ABC"}}).body, "null");
  EXPECT_EQ(answer("torrent_status", json{{"infoHash", "abc"}}).body, "null");
}

// The version is compared with a literal, so a change of the reported version has to be made here
// too.
TEST_F(Router, FeedbackContextHasItsThreeMembers) {
  json reply = json::parse(answer("feedback_context", json::object()).body);
  EXPECT_EQ(reply["version"], "0.1.38");
  EXPECT_EQ(reply["os"].get<std::string>().rfind("linux", 0), 0u);
  EXPECT_TRUE(reply["log"].is_string());
}

struct UrlCase {
  const char* url;
  bool accepted;
};

TEST(OpenUrl, OnlyPlainHttpsPagesReachTheBrowser) {
  UrlCase cases[] = {{"https://example.org/a?b=c", true}, {"https://", true}, {"https://a/\tb", true},
                     {"https://a/\rb", true},              {"http://example.org", false},
                     {"HTTPS://example.org", false},      {"https://a b", false},
                     {"https://a\"b", false},              {"https://a'b", false},
                     {"https://a\nb", false},              {"https:/", false},
                     {"file:///etc/passwd", false}};
  for (const auto& c : cases) {
    std::vector<std::string> started;
    // Stands in for the program start, so that no browser opens, and records what would have run.
    auto starter = [&](const std::string& program, const std::string& arg) -> ErrorOr<void> {
      started.push_back(program + " " + arg);
      return {};
    };
    auto r = open_url(c.url, starter);
    EXPECT_EQ(bool(r), c.accepted) << c.url;
    if (c.accepted) {
      // Exactly one start, with the address passed on unchanged.
      EXPECT_EQ(started, std::vector<std::string>{std::string("xdg-open ") + c.url});
    } else {
      EXPECT_EQ(r.error(), "only https pages");
      EXPECT_TRUE(started.empty());
    }
  }
}

// These use the real start. The address with the NUL byte gets past the page check, so its error
// is the one from starting the program. The char is appended to a std::string because a plain
// literal would end at the NUL.
TEST(OpenUrl, NulByteAndMissingProgramFailWithTheStartError) {
  std::string with_nul = std::string("https://a") + '\0' + "b";
  auto r = open_url(with_nul);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "nul byte found in provided data");
  // A program that can't be run must be reported to the caller as the system's error, not lost in
  // the detached process.
  auto missing = start_detached("/nonexistent/program", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vorla
