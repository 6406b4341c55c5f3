// The match key under which two addresses count as the same page.
#include <algorithm>
#include <string>
#include <string_view>

#include "orvane/base/text.h"
#include "orvane/browser_shell/browser_shell.h"

namespace orvane::browser_shell {

std::string url_match_key(std::string_view url) {
    auto text = base::trim_white_space(url);
    text = text.substr(0, text.find('#'));
    if (text.ends_with('/')) text.remove_suffix(1);
    const auto separator = text.find("://");
    if (separator == std::string_view::npos) return std::string(text);
    const auto rest = text.substr(separator + 3);
    const auto host_end = std::min(rest.find_first_of("/?"), rest.size());
    return base::ascii_lower(text.substr(0, separator)) + "://" + base::ascii_lower(rest.substr(0, host_end)) +
           std::string(rest.substr(host_end));
}

}  // namespace orvane::browser_shell
