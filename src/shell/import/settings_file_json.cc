/*
 * Turns the imported settings files into a JSON reply, in the order given.
 */
#include "shell/import/settings_file_json.h"

namespace vorla::import {

nlohmann::ordered_json settings_files_to_json(const std::optional<std::vector<SettingsFile>>& files) {
  if (!files) return nullptr;
  // Starts as an array, so an empty list gives [] and not null.
  auto out = nlohmann::ordered_json::array();
  for (const auto& f : *files) {
    nlohmann::ordered_json item;
    item["name"] = f.name;
    item["text"] = f.text;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace vorla::import
