#include "platform/acl.h"

#include <algorithm>
#include <set>

namespace weft {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kCorePrefix = "core:";
// Set members may refer to other sets; a chain this deep can only be a
// loop in the table.
constexpr int kMaxDepth = 16;

// "core:window" -> "window"; an entry outside "core" is its own area.
std::string_view area_of(std::string_view entry_key) {
  if (entry_key.starts_with(kCorePrefix)) return entry_key.substr(kCorePrefix.size());
  return entry_key;
}

void expand(const PermissionTable& table, std::string_view reference, int depth,
            std::vector<std::string>& allowed, std::vector<std::string>& denied) {
  if (depth > kMaxDepth) return;
  // The entry key may itself hold colons ("core:window"); the identifier
  // is what follows the last one.
  const std::size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos) return;
  const std::string_view entry_key = reference.substr(0, colon);
  const std::string_view id = reference.substr(colon + 1);
  const auto entry = table.find(std::string(entry_key));
  if (entry == table.end()) return;
  const AreaPermissions& area = entry->second;

  const PermissionGroup* group = nullptr;
  if (area.default_set && area.default_set->identifier == id) {
    group = &*area.default_set;
  } else if (auto named = area.named_sets.find(std::string(id)); named != area.named_sets.end()) {
    group = &named->second;
  }
  if (group) {
    for (const std::string& member : group->members) {
      // A member with a colon names another entry's set or permission;
      // a plain one is a permission of this entry.
      if (member.find(':') != std::string::npos) {
        expand(table, member, depth + 1, allowed, denied);
      } else {
        expand(table, std::string(entry_key) + ":" + member, depth + 1, allowed, denied);
      }
    }
    return;
  }

  const auto perm = area.permissions.find(std::string(id));
  if (perm == area.permissions.end()) return;
  const std::string prefix = std::string(kPluginPrefix) + std::string(area_of(entry_key)) + "|";
  for (const std::string& c : perm->second.allowed_commands) allowed.push_back(prefix + c);
  for (const std::string& c : perm->second.denied_commands) denied.push_back(prefix + c);
}

void add_grants(std::map<std::string, std::vector<CommandGrant>>& into,
                std::vector<std::string> keys, const CommandGrant& grant) {
  // One grant per key and permission, however often the permission's sets
  // reach the key.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (std::string& key : keys) into[std::move(key)].push_back(grant);
}

bool origin_matches(const CommandGrant& grant, const Origin& origin) {
  if (grant.local != origin.local) return false;
  return grant.local || label_matches(grant.remote_url_pattern, origin.url);
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return label_matches(p, label); });
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xf0 && lead < 0xf8) return 4;
  if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
  if (lead >= 0xc0) return 2;
  return 1;
}

}  // namespace

void expand_reference(const PermissionTable& table, std::string_view reference,
                      std::vector<std::string>& allowed, std::vector<std::string>& denied) {
  expand(table, reference, 0, allowed, denied);
}

ResolvedPermissions resolve(const PermissionTable& table, const std::vector<Capability>& caps) {
  ResolvedPermissions out;
  for (const Capability& cap : caps) {
    CommandGrant grant;
    grant.local = cap.local;
    grant.windows = cap.windows;
    grant.webviews = cap.webviews;
    for (const std::string& reference : cap.permissions) {
      std::vector<std::string> allowed, denied;
      expand_reference(table, reference, allowed, denied);
      add_grants(out.allowed, std::move(allowed), grant);
      add_grants(out.denied, std::move(denied), grant);
    }
  }
  return out;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative wildcard match with one backtrack point: the last "*" seen.
  std::size_t p = 0, l = 0;
  std::size_t star = std::string_view::npos, star_label = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_label = l;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      l += std::min(utf8_length(static_cast<unsigned char>(label[l])), label.size() - l);
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      star_label += utf8_length(static_cast<unsigned char>(label[star_label]));
      l = std::min(star_label, label.size());
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

AccessAuthority::AccessAuthority(PermissionTable table, ResolvedPermissions resolved)
    : table_(std::move(table)), resolved_(std::move(resolved)) {}

std::vector<CommandGrant> AccessAuthority::grants_for(std::string_view command,
                                                      std::string_view window_label,
                                                      std::string_view webview_label,
                                                      const Origin& origin) const {
  std::lock_guard lock(mutex_);
  const std::string key(command);
  if (auto denied = resolved_.denied.find(key); denied != resolved_.denied.end()) {
    // Labels play no part in a denial.
    for (const CommandGrant& g : denied->second) {
      if (origin_matches(g, origin)) return {};
    }
  }
  std::vector<CommandGrant> out;
  const auto allowed = resolved_.allowed.find(key);
  if (allowed == resolved_.allowed.end()) return out;
  for (const CommandGrant& g : allowed->second) {
    if (!origin_matches(g, origin)) continue;
    if (any_matches(g.webviews, webview_label) || any_matches(g.windows, window_label))
      out.push_back(g);
  }
  return out;
}

AccessAuthority::Decision AccessAuthority::admit(std::string_view command,
                                                 std::string_view window_label,
                                                 std::string_view webview_label,
                                                 const Origin& origin) const {
  const bool builtin = command.starts_with(kPluginPrefix);
  const bool granted = !grants_for(command, window_label, webview_label, origin).empty();
  // The program declares no permissions for its own commands: any of them
  // from an own page goes to the router.
  if (!builtin && origin.local) return Decision::Router;
  if (granted) return builtin ? Decision::Builtin : Decision::Router;
  return Decision::Refused;
}

}  // namespace weft
