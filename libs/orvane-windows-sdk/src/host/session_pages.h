#pragma once
// Which page each app session's main shows. Every page of a page stack has a
// host window of its own, and on Linux that window is what shows the page, so
// a page its session's main no longer shows (gone back from, redirected or
// switched away from) must not keep its window up over the app window.
//
// Pages are page webtags ("app:path#instance-id#session"); a session is the
// app id and the webtag's instance number. Only pages noted as a session's
// main are tracked: floats and asides never are.
//
// Threads: any thread; one lock for each call.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::windows {

// The session's main shows `webtag` now. Ignored for a text that is no page webtag.
void note_session_main_page(std::string_view webtag);
// Whether `webtag` was its session's main page and another page is now.
bool session_page_left(std::string_view webtag);
// The other pages the session of `webtag` showed as its main, when `webtag` is
// the one it shows now; none otherwise.
std::vector<std::string> pages_left_behind(std::string_view webtag);
// The page the session of `webtag` shows now, when the session is tracked.
std::optional<std::string> session_current_page(std::string_view webtag);
// Forgets a page whose window is gone; a session goes with its last page.
void forget_session_page(std::string_view webtag);

}  // namespace orvane::windows
