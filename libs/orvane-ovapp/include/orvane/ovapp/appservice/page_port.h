#pragma once
// A page as its app's logic reaches it: the page's bridge session (the current
// session work and its route, the ready flag), the page's marks, its outbound
// lock and the page-bound sending of records and scripts. Page hosting
// implements it over the page and its bridge endpoint; the logic side never
// sees those.
//
// Threads: any thread. The session reads take the page's bridge session lock
// for one read each.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <orvane/ovapp/appservice/page_bridge_state.h>
#include <orvane/ovapp/common/error.h>

namespace orvane::ovapp::appservice {

// What a batch or an answer is sent for: the page's current session work and
// its reply route, or none and none when the page has no session work.
struct PatchScope {
    std::optional<bridge::SessionWorkId> binding;
    std::optional<bridge::BridgeRoute> route;
};

class PagePort {
public:
    virtual ~PagePort() = default;

    virtual const std::string& instance_id() const = 0;
    virtual const std::string& app_id() const = 0;
    virtual const std::string& path() const = 0;

    // Read under the page's bridge session lock.
    virtual PatchScope patch_scope() const = 0;
    // Whether a hello completed for the current session work.
    virtual bool session_ready() const = 0;

    // Whether the page has departed (unloaded, or its lifecycle ended).
    virtual bool departed() const = 0;
    // The page's view-ready mark; none when the page's state cannot be read.
    // The mark is the current document's: it reads false once that document
    // ends (its session work is revoked or replaced).
    virtual std::optional<bool> view_ready() const = 0;
    // Marks the page's current document view-ready; the first time for a
    // document it also emits the page's pending lifecycle events.
    virtual void mark_view_ready() = 0;

    // The page's outbound lock: a plain lock that serialises posts to the page.
    virtual std::unique_lock<std::mutex> lock_outbound() = 0;

    // Sends one outbound record of kind position `kind_position` (the
    // version-3 kind table) with `members` (name, JSON text) in order, when the
    // page document is still bound to `binding`; otherwise sends nothing and
    // succeeds. Version 3 through a route with a session id, else version 2.
    virtual std::expected<void, OvAppError> send_record(std::optional<bridge::SessionWorkId> binding,
                                                        const std::optional<bridge::BridgeRoute>& route,
                                                        std::uint8_t kind_position,
                                                        std::vector<std::pair<std::string, std::string>> members) = 0;

    // Runs `script` in the page's current document and returns once the web
    // view has taken it; nothing when the page has no web view. Errors are
    // ignored.
    virtual void push_script(std::string script) = 0;
};

// Kind positions of the version-3 outbound kind table used by the logic side.
inline constexpr std::uint8_t kKindRes = 3;
inline constexpr std::uint8_t kKindStateSnapshot = 5;
inline constexpr std::uint8_t kKindStatePatch = 6;

// Files `port` for the page instance `page_instance_id`, replacing an older
// one; the entry goes with the port. Page hosting files the port of every
// page endpoint it makes (tests file their own).
void register_page_port(const std::string& page_instance_id, const std::shared_ptr<PagePort>& port);
// The port of a page instance, or null.
std::shared_ptr<PagePort> find_page_port(std::string_view page_instance_id);

}  // namespace orvane::ovapp::appservice
