#pragma once
// Chrome-event dispatch: every click, scroll or menu request of a window's
// chrome reaches dispatch_chrome_event through the handler installed for the
// window's webtag, which holds the app id of the window's mini-app.
//
// The owner of an event: the "group" of a tab-bar event when it has one, the
// window's app for the five mini-app events (tab bar and navigation), the
// home control mini-app for every other event; an owner that is not running
// drops the event. Names are matched exactly, in table order; an unknown name
// logs a warning and an error. Failures are logged and dropped; the chrome
// never receives an answer.
//
// Threads: the window thread that reported the event. No lock of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/windows/chrome.h>
#include <orvane/windows/host_backend.h>

namespace orvane::shell::runtime {

using windows::ChromeEvent;

// The 52 event names the dispatcher answers, in comparison order.
const std::vector<std::string_view>& chrome_event_names();

// ---- payload readers ----------------------------------------------------------
// A missing payload, a payload that is not an object and a missing member all
// count as absent. The warnings go to the runtime's log target.

// A string member; else warning "Windows shell chrome command {event} missing
// string field {field}".
std::optional<std::string> chrome_payload_string(const ChromeEvent& event, std::string_view field);
// A non-negative integer member; else "... missing u64 field {field}".
std::optional<std::uint64_t> chrome_payload_u64(const ChromeEvent& event, std::string_view field);
// An integer member in the signed 32-bit range; else "... missing i32 field {field}".
std::optional<std::int32_t> chrome_payload_i32(const ChromeEvent& event, std::string_view field);
// The integer member "source_window" when it names a live window of the
// window system; none (no log) otherwise: an unknown handle counts as absent.
std::optional<windows::WindowHandle> chrome_payload_source_window(const ChromeEvent& event);
// True only when "compact_group" is the JSON literal true.
bool event_compact_group(const ChromeEvent& event);
// The string elements of an array member (other elements skipped); else empty.
std::vector<std::string> chrome_event_string_list(const ChromeEvent& event, std::string_view field);

// ---- dispatch -----------------------------------------------------------------

void dispatch_chrome_event(std::string_view window_app_id, ChromeEvent event);

// The handler a window's chrome calls: holds the owner app id and passes each
// event with it to dispatch_chrome_event.
std::function<void(ChromeEvent)> make_chrome_event_handler(std::string owner_app_id);

// Advances the browser presentation generation (stopping any presentation
// under way) and clears the presented tab; true when a browser tab was being
// presented in a main surface (a presented tab is recorded, or the main
// window shows a web view of "app.orvane.browser").
bool dismiss_browser_presentation();

// ---- sidebar ------------------------------------------------------------------

// The home control mini-app's id when it is running, else the argument.
std::string sidebar_state_key(std::string_view app_id);

// Toggles the owner's sidebar by the home control mini-app's sidebar mode (2
// without a presentation): 0 nothing; 1 opens or closes it on demand, nothing
// persisted; 2 flips `collapsed` and saves the sidebar chrome ("could not
// persist the sidebar mode: {error}" when that fails). Then relayouts the owner.
void toggle_sidebar_mode(std::string_view owner_app_id);

// ---- aside-panel events -------------------------------------------------------

struct AsidePanelEvent {
    std::uint8_t kind = 0;  // 0 to 10
    std::string panel_id;
    std::int32_t index = 0;                 // the tab-bar index of tab-bar events
    std::optional<std::string> surface_id;  // tab events
    friend bool operator==(const AsidePanelEvent&, const AsidePanelEvent&) = default;
};
using AsidePanelHandler = std::function<void(AsidePanelEvent)>;

// The window host's handler of aside-panel events (null removes it).
void install_aside_panel_handler(std::shared_ptr<const AsidePanelHandler> handler);
// Calls the installed handler after its lock is let go; without one the event
// is dropped with the warning "aside panel event dropped: no handler installed".
void send_aside_panel_event(AsidePanelEvent event);

}  // namespace orvane::shell::runtime
