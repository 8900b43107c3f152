// Access control for the built-in operations of the webview layer: the
// permission table of every area, the resolved grants of a capability,
// and the admission rule that the command bridge applies to every call.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace weft {

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint32_t> version;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct AreaPermissions {
  std::optional<PermissionGroup> default_set;
  std::map<std::string, PermissionEntry> permissions;
  std::map<std::string, PermissionGroup> named_sets;
};

// Entry key ("core", "core:window", ...) to its area's permissions.
using PermissionTable = std::map<std::string, AreaPermissions>;

// Where the calling page came from: the application's own assets, or a
// remote URL.
struct Origin {
  bool local = true;
  std::string url;  // remote only
  static Origin Local() { return {}; }
  static Origin Remote(std::string u) { return {false, std::move(u)}; }
};

struct CommandGrant {
  bool local = true;
  std::string remote_url_pattern;  // remote grants only
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::uint64_t> scope_id;
};

struct ResolvedPermissions {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
};

// A capability: which windows, which origins, which permission references
// ("core:default", "core:window:allow-close").
struct Capability {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> permissions;
};

// Expands a reference ("entry:identifier") into command keys, appending
// to `allowed` and `denied` ("plugin:area|command").
void expand_reference(const PermissionTable& table, std::string_view reference,
                      std::vector<std::string>& allowed, std::vector<std::string>& denied);

// Resolves capabilities into grants, one grant per (key, permission).
ResolvedPermissions resolve(const PermissionTable& table, const std::vector<Capability>& caps);

// Whole-text shell-style wildcard match ("*", "?").
bool label_matches(std::string_view pattern, std::string_view label);

class AccessAuthority {
 public:
  AccessAuthority(PermissionTable table, ResolvedPermissions resolved);

  // Grants of `command` that match the calling page; empty when none.
  std::vector<CommandGrant> grants_for(std::string_view command, std::string_view window_label,
                                       std::string_view webview_label, const Origin& origin) const;

  enum class Decision { Router, Builtin, Refused };
  // The admission rule: own commands from local pages go to the router,
  // built-ins with a matching grant run, everything else is refused.
  Decision admit(std::string_view command, std::string_view window_label,
                 std::string_view webview_label, const Origin& origin) const;

  const PermissionTable& table() const { return table_; }
  const ResolvedPermissions& resolved() const { return resolved_; }

 private:
  mutable std::mutex mutex_;
  PermissionTable table_;
  ResolvedPermissions resolved_;
};

}  // namespace weft
