#pragma once
// The in-app browser's chrome events: the tab strip, the toolbar of a browser
// main and the browser panel beside it. The dispatcher runs them with the
// home control mini-app as owner; most act on the presented browser tab and
// do nothing without one.
//
// Threads: the reporting window's thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "orvane/shell/runtime/chrome_events.h"

namespace orvane::shell::runtime {

// What the browser page menu hands to its handler: the chosen command (0 add
// or remove bookmark, 1 Pin, 2 copy link, 3 system browser, 5 manage
// bookmarks, 6 history, 7 settings, 8 clear site data), the owner and the tab.
struct PageMenuChoice {
    std::uint8_t command = 0;
    std::string owner;
    std::string tab_id;
    std::string title;  // the tab's display title
    std::optional<std::string> url;
    friend bool operator==(const PageMenuChoice&, const PageMenuChoice&) = default;
};
using PageMenuHandler = std::function<void(PageMenuChoice)>;

// The handler of the page menu's commands (null removes it); without one a
// choice is dropped with the warning "browser page menu command dropped: no
// handler installed".
void install_page_menu_handler(std::shared_ptr<const PageMenuHandler> handler);

// The browser tab whose page web view has the event's "webtag_key"; none with
// the warning "browser aside webtag has no tab: {key}".
std::optional<std::string> browser_aside_tab_id(const ChromeEvent& event);

// Whether `url` is an http or https address (case-sensitive, untrimmed).
bool is_web_url(std::string_view url);

// Whether the page menu may copy `url`: not empty after trimming, and, lower
// cased, neither an "ov:", "data:", "javascript:" or "blob:" address, nor
// about:blank, nor the new-tab page (scheme orvane with an empty or "newtab" host).
bool page_url_copyable(const std::optional<std::string>& url);

}  // namespace orvane::shell::runtime
