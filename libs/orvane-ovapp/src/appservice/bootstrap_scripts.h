#pragma once
// The bootstrap scripts every logic context evaluates, stored as script text.
#include <string_view>

namespace orvane::ovapp::appservice {

std::string_view app_script_source();
std::string_view page_script_source();
std::string_view plugin_script_source();

}  // namespace orvane::ovapp::appservice
