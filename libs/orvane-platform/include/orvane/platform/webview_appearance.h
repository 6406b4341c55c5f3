#pragma once
// Web-view appearance: the colour scheme every page of a mini-app renders in.
//
// The web-view layer keeps one table of preferred colour schemes by app id;
// it gives a new web view the entry of the app id part of its webtag (the text
// before the first ":"), so pages opened later follow the app too.
//
// Threads: any thread. The table's write lock is held only while the entry
// changes; the commands to live web views are posted without waiting.
#include <string_view>

namespace orvane::platform {

// Records light or dark for `app_id` (replacing an earlier entry) and sends
// it to every live web view whose webtag's app id part is exactly `app_id`
// ("a" leaves the web views of "ab" alone). Never fails.
void apply_appearance_to_webviews(std::string_view app_id, bool dark);

// Removes the app's entry when its pages are torn down.
void forget_webview_appearance(std::string_view app_id);

}  // namespace orvane::platform
