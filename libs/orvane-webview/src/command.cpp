/*
 * Names web-view commands, answers them with an error, and queues them for the UI thread in the
 * order they were pushed. A popped command counts as running until finished() is called, and the
 * direct lane is used only while nothing is queued or running, so it cannot overtake. One mutex
 * guards the deque, the running mark and the lane.
 */
#include <orvane/webview/command.h>

#include <array>
#include <utility>
#include <nlohmann/json.hpp>

namespace orvane::webview {

std::string_view to_string(WebViewCommandKind kind) noexcept {
    // Indexed by the kind's value, so the order must follow the enumerators. Too few names would
    // still compile and leave empty ones at the end.
    static constexpr std::array<std::string_view, std::variant_size_v<WebViewCommand>> names = {
        "LoadUrl", "LoadHtml", "LoadTrustedData", "ExecuteScript", "EvaluateScript", "PostMessage",
        "PostDocumentMessage", "SetUserAgent", "SetColorScheme", "ClearAllBrowsingData", "ClearBrowsingData",
        "ReadUrl", "Reload", "GoBack", "GoForward", "CaptureScreenshot", "ListCookies", "SetCookie",
        "DeleteCookies", "DeleteAllCookies", "StartNetworkCapture", "StopNetworkCapture", "ReadNetworkCapture",
        "ClearNetworkCapture", "CallDevToolsMethod", "SetBounds", "SetVisible", "Focus", "Show", "SetParent",
        "Park", "NotifyParentMoved", "SetRasterizationScale", "Screencast", "Close", "PressWindowKey",
    };
    const auto i = static_cast<std::size_t>(kind);
    return i < names.size() ? names[i] : std::string_view("Unknown");
}

void reply_with_error(WebViewCommand& command, const WebViewError& error) {
    std::visit(
        [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            // Close has no reply to answer, and EvaluateScript replies with its own error type, so
            // only the text is carried over to it.
            if constexpr (std::is_same_v<C, command::Close>) {
                return;
            } else if constexpr (std::is_same_v<C, command::EvaluateScript>) {
                c.reply.send(std::unexpected(WebViewEvalError{WebViewEvalError::Kind::Platform, error.text}));
            } else {
                c.reply.send(std::unexpected(error));
            }
        },
        command);
}

void WebViewCommandQueue::push(WebViewCommand command) {
    std::lock_guard lock(mutex_);
    commands_.push_back(std::move(command));
}

std::optional<WebViewCommand> WebViewCommandQueue::pop() {
    std::lock_guard lock(mutex_);
    if (commands_.empty()) return std::nullopt;
    WebViewCommand c = std::move(commands_.front());
    commands_.pop_front();
    // Set under the same lock as the removal: otherwise try_direct could see an empty queue in
    // between and run ahead of this command.
    running_ = true;
    return c;
}

void WebViewCommandQueue::finished() {
    std::lock_guard lock(mutex_);
    running_ = false;
}

void WebViewCommandQueue::set_direct_lane(std::shared_ptr<DirectCommandLane> lane) {
    // Declared before the lock, so it is destroyed after it: a lane whose last owner was this
    // queue ends with the mutex released.
    std::shared_ptr<DirectCommandLane> previous;
    std::lock_guard lock(mutex_);
    previous = std::exchange(lane_, std::move(lane));
}

bool WebViewCommandQueue::try_direct(WebViewCommand& command) {
    // Held while the lane executes, so no push or pop can slip in between the check and the run.
    // On false the caller still has to queue the command.
    std::lock_guard lock(mutex_);
    if (!lane_ || running_ || !commands_.empty()) return false;
    return lane_->try_execute(command);
}

void WebViewCommandQueue::clear() {
    std::deque<WebViewCommand> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(commands_);
    }
    // Dropped outside the lock: closing their reply channels wakes their callers.
}

std::size_t WebViewCommandQueue::size() const {
    std::lock_guard lock(mutex_);
    return commands_.size();
}

}  // namespace orvane::webview
