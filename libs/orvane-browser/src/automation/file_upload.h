#pragma once
// The set_files step of the page actions (see file_upload.cpp).
#include <string>
#include <string_view>
#include <vector>

#include "orvane/browser/automation.h"

namespace orvane::browser {

std::expected<JsonValue, BrowserError> set_files(std::string_view tab_id, const ElementTarget& target,
                                                 const std::vector<std::string>& paths, WaitBudget budget);

}  // namespace orvane::browser
