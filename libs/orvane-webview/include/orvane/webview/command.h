#pragma once
// WebViewCommand: one operation on one web view, as it travels to the web-view
// UI thread; and WebViewCommandQueue, the per-web-view FIFO the UI thread drains.
//
// Every kind but Close carries the sending end of a fresh reply channel. The
// engine that carries the command out answers through it exactly once, at once
// or later; a command dropped unanswered closes the channel, which its caller
// sees as "no reply".
#include <orvane/webview/browser_display.h>
#include <orvane/webview/types.h>

#include <orvane/messaging/channel.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::webview {

class EngineController;

// One live frame of a page: its picture, base64 text of an encoded image
// (PNG or JPEG), decoded by the receiver off the engine's thread. The engine
// acknowledges each frame to the browser as it arrives, so a frame is never
// held back by a receiver that has not drawn the one before; a receiver keeps
// the newest frame and drops the ones it had no time for. The browser encodes
// frames side by side and may send a later one first: `captured` (when the
// browser took the picture, in seconds since 1970 on the system clock; 0 when
// it did not say) orders them. On a browser display (browser_display.h) a
// frame is the window's pixels instead, and `data` is empty.
struct ScreencastFrame {
    std::string data;
    double captured = 0;
    std::shared_ptr<DisplayFrame> pixels;
};
// Where a web view's live frames go. The engine calls it on its own threads;
// it must not block.
// A popup the browser shows for a page (a select list, a menu, a tooltip),
// at a place relative to the page's top-left, in the page's pixels. Input
// meant for it goes through `input`, at points in the popup's pixels.
class PopupInput {
public:
    virtual ~PopupInput() = default;
    // The pointer moved to (x, y); a button (1 left, 2 middle, 3 right; 0 none)
    // pressed or released there.
    virtual void pointer(std::int32_t x, std::int32_t y, int button, bool press) = 0;
    virtual void key(std::uint32_t keysym, bool press) = 0;  // an X keysym
};
struct ScreencastPopup {
    std::uint32_t id = 0;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    bool shown = false;  // false: it went
    // One picture for every sink the popup goes to: read, and taken only by
    // its last holder (a use count of 1), which needs no copy of it.
    std::shared_ptr<DisplayFrame> pixels;
    std::shared_ptr<PopupInput> input;
};
// A drag the page began (its selected text, a link, an image) that the
// browser leaves to the host to carry: the items (MIME type, data) as the
// browser gave them, and the operations the page allows (1 copy, 2 link, 16
// move). The page stays in the drag until it is dropped or cancelled through
// the engine's drag events.
struct ScreencastDrag {
    std::vector<std::pair<std::string, std::string>> items;
    std::uint32_t operations = 1;
};
class ScreencastSink {
public:
    virtual ~ScreencastSink() = default;
    virtual void frame(ScreencastFrame frame) = 0;
    // A popup of the page came, changed or went; the engine's threads, as frame().
    virtual void popup(ScreencastPopup popup) { (void)popup; }
    // The page began a drag on a browser display; the engine's threads, as frame().
    virtual void drag(ScreencastDrag drag) { (void)drag; }
};

// The sending end of a command's reply channel.
template <class T>
using ReplySender = messaging::OneshotSender<T>;
using UnitReply = ReplySender<UnitResult>;
template <class T>
using ResultReply = ReplySender<std::expected<T, WebViewError>>;

// Receives a document-bound message together with the live web view, only while
// the document it was bound to is current. Called on the UI thread with the web
// view's navigation normaliser locked: it must not touch the normaliser.
class DocumentMessageTarget {
public:
    virtual ~DocumentMessageTarget() = default;
    virtual UnitResult deliver(std::string_view message, EngineController& web_view) = 0;
};

namespace command {

struct LoadUrl {
    std::string url;
    UnitReply reply;
};
struct LoadHtml {
    std::string html;
    std::string base_url;
    std::optional<std::string> document_url;  // absent: base_url
    std::optional<std::string> content_security_policy;  // see LoadHtmlRequest
    UnitReply reply;
};
struct LoadTrustedData {
    std::string html;
    std::string base_url;
    std::optional<std::string> document_url;
    std::uint64_t token = 0;  // bound to this load by the navigation normaliser
    UnitReply reply;
};
struct ExecuteScript {
    std::string script;
    UnitReply reply;  // sent when the script has finished
};
struct EvaluateScript {
    std::string expression;
    ReplySender<EvalResult> reply;
};
struct PostMessage {
    std::string message;
    UnitReply reply;
};
struct PostDocumentMessage {
    std::string message;
    std::shared_ptr<DocumentMessageTarget> target;
    std::uint64_t document_generation = 0;
    UnitReply reply;
};
struct SetUserAgent {
    std::optional<std::string> user_agent;  // absent: restore the default
    UnitReply reply;
};
struct SetColorScheme {
    std::uint8_t scheme = kColorSchemeAuto;
    UnitReply reply;
};
struct ClearAllBrowsingData {
    UnitReply reply;
};
struct ClearBrowsingData {
    std::optional<std::uint64_t> since_ms;  // milliseconds since the Unix epoch
    bool site_data = false;
    UnitReply reply;
};
struct ReadUrl {
    ResultReply<std::optional<std::string>> reply;
};
struct Reload {
    UnitReply reply;
};
struct GoBack {
    UnitReply reply;
};
struct GoForward {
    UnitReply reply;
};
struct CaptureScreenshot {
    ResultReply<std::vector<std::uint8_t>> reply;  // PNG bytes
};
// Sends the page's live frames to `sink` (`live`), or stops sending them
// there; sized to the view's bounds at its scale, while the view lives. A view
// has any number of sinks (each content that draws it); the browser casts
// while one is there and the view has a size.
struct Screencast {
    std::shared_ptr<ScreencastSink> sink;
    bool live = true;
    UnitReply reply;
};
struct ListCookies {
    ResultReply<std::vector<WebViewCookie>> reply;
};
struct SetCookie {
    WebViewCookieSetRequest request;
    UnitReply reply;
};
struct DeleteCookies {
    std::string name;
    std::string domain;
    std::string path;
    UnitReply reply;
};
struct DeleteAllCookies {
    UnitReply reply;
};
struct StartNetworkCapture {
    UnitReply reply;
};
struct StopNetworkCapture {
    UnitReply reply;
};
struct ReadNetworkCapture {
    ResultReply<NetworkCaptureSnapshot> reply;
};
struct ClearNetworkCapture {
    UnitReply reply;
};
struct CallDevToolsMethod {
    std::string method;
    std::string params;  // JSON text
    ResultReply<std::string> reply;  // the result's JSON text
    // A move of the person's own pointer with no button held: where the
    // display's pointer brings it to the page, the method is not sent too, so
    // the page has the move once, as a bare window has it.
    bool person_move = false;
};
// Without corners: the bounds of a set-bounds command; with them: of a
// set-bounds-with-corners command.
struct SetBounds {
    WebViewBounds bounds;
    std::optional<CornerStyle> corners;
    UnitReply reply;
};
struct SetVisible {
    bool visible = false;
    UnitReply reply;
};
struct Focus {
    UnitReply reply;
};
struct Show {
    UnitReply reply;
};
struct SetParent {
    WindowHandle parent = WindowHandle::Null;
    UnitReply reply;
};
struct Park {
    WindowHandle expected_parent = WindowHandle::Null;
    WindowHandle parking_parent = WindowHandle::Null;
    ResultReply<ParkOutcome> reply;
};
struct NotifyParentMoved {
    UnitReply reply;  // always success
};
struct SetRasterizationScale {
    double scale = 1.0;
    UnitReply reply;
};
struct Close {};
// A key the browser's own window acts on (find, zoom, print, developer
// tools), pressed in the view's window on a browser display as a person's
// key there; refused without a display. `vk` is the window system's key.
struct PressWindowKey {
    std::uint32_t vk = 0;
    bool ctrl = false, shift = false, alt = false;
    UnitReply reply;
};

}  // namespace command

// The kinds, in declaration order.
using WebViewCommand =
    std::variant<command::LoadUrl, command::LoadHtml, command::LoadTrustedData, command::ExecuteScript,
                 command::EvaluateScript, command::PostMessage, command::PostDocumentMessage,
                 command::SetUserAgent, command::SetColorScheme, command::ClearAllBrowsingData,
                 command::ClearBrowsingData, command::ReadUrl, command::Reload, command::GoBack,
                 command::GoForward, command::CaptureScreenshot, command::ListCookies,
                 command::SetCookie, command::DeleteCookies, command::DeleteAllCookies,
                 command::StartNetworkCapture, command::StopNetworkCapture,
                 command::ReadNetworkCapture, command::ClearNetworkCapture,
                 command::CallDevToolsMethod, command::SetBounds, command::SetVisible,
                 command::Focus, command::Show, command::SetParent, command::Park,
                 command::NotifyParentMoved, command::SetRasterizationScale, command::Screencast, command::Close,
                 command::PressWindowKey>;

enum class WebViewCommandKind : std::uint8_t {
    LoadUrl, LoadHtml, LoadTrustedData, ExecuteScript, EvaluateScript, PostMessage,
    PostDocumentMessage, SetUserAgent, SetColorScheme, ClearAllBrowsingData, ClearBrowsingData,
    ReadUrl, Reload, GoBack, GoForward, CaptureScreenshot, ListCookies, SetCookie, DeleteCookies,
    DeleteAllCookies, StartNetworkCapture, StopNetworkCapture, ReadNetworkCapture,
    ClearNetworkCapture, CallDevToolsMethod, SetBounds, SetVisible, Focus, Show, SetParent, Park,
    NotifyParentMoved, SetRasterizationScale, Screencast, Close, PressWindowKey,
};

inline WebViewCommandKind command_kind(const WebViewCommand& c) noexcept {
    return static_cast<WebViewCommandKind>(c.index());
}

// The kind's name as written above ("LoadUrl", ...).
std::string_view to_string(WebViewCommandKind kind) noexcept;

// Answers the command with `error` (an EvaluateScript gets it as its Platform
// evaluation error). Close has no reply and is left as it is. For engines.
void reply_with_error(WebViewCommand& command, const WebViewError& error);

// An engine's way to carry some commands out on the caller's own thread, past
// the UI thread (and the two thread hand-offs of a trip through it).
class DirectCommandLane {
public:
    virtual ~DirectCommandLane() = default;
    // A thread other than the UI thread, with the web view's queue locked (one
    // call at a time per web view), while nothing is queued or running there:
    // carries `command` out and answers it as the engine's execute would, and
    // returns true; or returns false and leaves the command untouched. Must
    // not block, and must not touch the queue.
    virtual bool try_execute(WebViewCommand& command) = 0;
};

// A FIFO of commands behind a mutex, shared by every handle of one web view and
// by each pending drain. The mutex is held only to append or take one command,
// or while the direct lane takes one.
class WebViewCommandQueue {
public:
    void push(WebViewCommand command);
    // Takes the oldest command; the queue counts it as running until finished().
    std::optional<WebViewCommand> pop();
    void finished();
    // Drops every queued command; their reply channels close.
    void clear();
    std::size_t size() const;

    // UI thread: the engine's direct lane of this web view (null: none).
    void set_direct_lane(std::shared_ptr<DirectCommandLane> lane);
    // Not on the UI thread: hands `command` to the direct lane when there is
    // one and no command is queued or running, so that it cannot overtake one.
    // True when the lane took it.
    bool try_direct(WebViewCommand& command);

    // Host messages handed over without waiting whose answer has not come yet.
    std::atomic<std::size_t>& unanswered_messages() { return unanswered_messages_; }

private:
    mutable std::mutex mutex_;
    std::deque<WebViewCommand> commands_;
    bool running_ = false;
    std::shared_ptr<DirectCommandLane> lane_;
    std::atomic<std::size_t> unanswered_messages_{0};
};

}  // namespace orvane::webview
