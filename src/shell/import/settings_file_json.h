// The settings import's reply: null, or an array of {"name", "text"}.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

#include "shell/import/pavix_settings.h"

namespace vorla::import {

nlohmann::ordered_json settings_files_to_json(const std::optional<std::vector<SettingsFile>>& files);

}  // namespace vorla::import
