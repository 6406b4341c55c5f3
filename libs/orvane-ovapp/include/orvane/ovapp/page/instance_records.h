#pragma once
// The page instance table of an app and the one way an instance's lifecycle
// state changes: notify_page_instance. It checks the event against the state
// (the transition table below), stores the new state, writes one log line and
// carries out the event's consequences: the page's view state, its last
// activity, and the keep-alive policy that disposes a hidden instance at once,
// after a delay, or not at all (page/page_disposal.h).
//
//   state \ event  Mounted   Visible   Hidden    Disposed  Resized
//   Created        Mounted   refused   refused   Disposed  Created
//   Mounted        Mounted   Visible   Hidden    Disposed  Mounted
//   Visible        Visible   Visible   Hidden    Disposed  Visible
//   Hidden         Hidden    Visible   Hidden    Disposed  Hidden
//   Disposed       refused   refused   refused   refused   refused
//
// Threads: any thread. The check and the state change run under the
// page-session lock; the log line and the consequences run after it was
// released. A delayed disposal runs on the shared runtime.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>

#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/page_instance_record.h"

namespace orvane::ovapp {

class OvApp;
class PageInstance;

// A page instance id from outside: trimmed; 32 hex digits, the hyphenated
// form, the hyphenated form in braces, or "urn:uuid:" and the hyphenated form
// (hex digits in either case) give the lower-case hyphenated form; anything
// else, empty text included, gives none.
std::optional<std::string> parse_page_instance_id(std::string_view text);

// "created", "mounted", "visible", "hidden", "disposed".
std::string_view page_instance_state_name(PageInstanceState state);
// "Window", "Panel", "Overlay".
std::string_view page_surface_kind_name(PageSurfaceKind kind);
// Scene("…"), Page("…") or Host.
std::string page_instance_owner_debug(const PageInstanceOwner& owner);

struct PageInstanceEvent {
    enum class Kind : std::uint8_t { Mounted = 0, Visible = 1, Hidden = 2, Disposed = 3, Resized = 4 };
    Kind kind = Kind::Mounted;
    LifecycleReason reason = LifecycleReason::Unknown;  // Hidden and Disposed
    double width = 0;                                   // Resized
    double height = 0;

    static PageInstanceEvent mounted() { return {Kind::Mounted}; }
    static PageInstanceEvent visible() { return {Kind::Visible}; }
    static PageInstanceEvent hidden(LifecycleReason reason) { return {Kind::Hidden, reason}; }
    static PageInstanceEvent disposed(LifecycleReason reason) { return {Kind::Disposed, reason}; }
    static PageInstanceEvent resized(double width, double height) {
        return {Kind::Resized, LifecycleReason::Unknown, width, height};
    }
};
// Mounted, Visible, Hidden { reason: User }, Disposed { reason: AppClosed },
// Resized { width: 1.0, height: 2.0 }.
std::string page_instance_event_debug(const PageInstanceEvent& event);

// The state after `event`, or UnsupportedOperation with the refusal's message
// (the table above).
std::expected<PageInstanceState, OvAppError> page_instance_transition(PageInstanceState state,
                                                                      const PageInstanceEvent& event);

// The definition of the app's page at `path`: the path, the name of the
// manifest entry with that path, the page's configuration (the default when it
// cannot be read).
PageDefinition page_definition_for_path(const OvApp& app, std::string_view path);

// Files the record of instance `id` (cancelling its pending delayed disposal),
// replacing an earlier one; it starts Created whatever `record` says. Then the
// hidden tab-page web-view check runs.
void register_page_instance(OvApp& app, const std::string& id, PageInstanceRecord record);

// Files the record of a page the app session opened itself: owner the
// session's scene, kind Window, no keep-alive, the page's path and `query`.
void register_session_page(OvApp& app, const PageInstance& page, std::string query);

// A copy of the instance's record, or none.
std::optional<PageInstanceRecord> page_instance_record(const OvApp& app, std::string_view id);

// Changes the instance's state by `event` (see the file comment) and carries
// out its consequences:
//  - Mounted: a pending delayed disposal is cancelled;
//  - Visible: that, the visible view state, the last activity now;
//  - Hidden: the hidden view state; reason AppClosed disposes now; otherwise
//    no keep-alive keeps the instance, a zero one disposes now (Reclaimed), a
//    longer one schedules a delayed disposal (Reclaimed) and returns at once;
//  - Disposed: disposes now with the hidden step;
//  - Resized: nothing.
// A page without a record gets an implicit one first (owner Host, no query,
// no keep-alive, kind Window). Errors: ResourceNotFound "page instance id:
// {id}" when page hosting does not know the page; UnsupportedOperation with
// the table's message for a refused event (nothing else happens); the
// disposal's error when the event disposed.
std::expected<void, OvAppError> notify_page_instance(const std::shared_ptr<OvApp>& app, std::string_view id,
                                                     const PageInstanceEvent& event);

// notify_page_instance for an id from outside: parsed as above (none:
// ResourceNotFound "page instance id: {text}") and sent to the running app
// that holds the instance (none: the same error).
std::expected<void, OvAppError> notify_page_instance_by_id(std::string_view id_text, const PageInstanceEvent& event);

// Removes the instance's pending delayed disposal, if any, and fires its
// cancel signal; the waiting task then ends without disposing.
void cancel_delayed_dispose(OvApp& app, std::string_view id);

// Replaces the instance's pending delayed disposal by a new one that disposes
// it (Reclaimed) after `delay` unless cancelled first.
void schedule_delayed_dispose(const std::shared_ptr<OvApp>& app, const std::string& id, std::chrono::nanoseconds delay,
                              asio::any_io_executor executor = shared_runtime());

// Whether a delayed disposal of the instance is pending.
bool delayed_dispose_pending(const OvApp& app, std::string_view id);

}  // namespace orvane::ovapp
