#pragma once
// Whether this thread is inside a delegate's take_web_message_now: such a
// delegate runs on the engine's reader, which carries the answers of the web
// view's commands, so nothing it calls may wait for one.

namespace orvane::webview {

bool taking_web_message_now() noexcept;

}  // namespace orvane::webview
