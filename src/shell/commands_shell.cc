// The shell's own commands: log lines from the page, web links, the start
// options and the feedback report.
#include "shell/args.h"
#include "shell/command_args.h"
#include "shell/commands.h"
#include "shell/feedback.h"
#include "shell/inline_commands.h"

namespace vorla {

ErrorOr<ReplyValue> cmd_ui_log(weft::CommandCall& call) {
  ArgReader args(call);
  ui_log(TRY(args.text("line")));
  return ReplyValue{};
}

ErrorOr<ReplyValue> cmd_open_url(weft::CommandCall& call) {
  ArgReader args(call);
  return null_reply(open_url(TRY(args.text("url"))));
}

ErrorOr<ReplyValue> cmd_shell_args(weft::CommandCall& call) {
  auto state = TRY(managed<Args>(call, "args"));
  return ReplyValue{shell_args_reply(*state)};
}

ErrorOr<ReplyValue> cmd_feedback_context(weft::CommandCall&) {
  FeedbackContext report = feedback_context();
  // Members in name order: log, os, version.
  return ReplyValue{nlohmann::json{{"version", report.version}, {"os", report.os}, {"log", report.log}}};
}

}  // namespace vorla
