#pragma once
// App Links: https URLs on a configured App Link host that open a mini-app,
//
//   https://<host>/ovapp/open?appId=<id>&path=<page path>&channel=<release|draft>&...
//   https://<host>/ovapp/<id>[/<page path>]?channel=<release|draft>&...
//
// their parsing, and the process-wide App Link handler slot that opens them.
//
// Threads: any thread. Parsing reads only the installed host configuration
// and the environment; the handler is called without any lock held.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/ovapp/common/error.h"
#include "orvane/service/navigation_target.h"
#include "orvane/update/channel.h"

namespace orvane::service {

// A parsed App Link, fields in this order.
struct AppLink {
    std::string url;                    // the link as received, trimmed
    std::optional<std::string> app_id;  // `appId` (or `appid`), percent-decoded; the last one wins
    std::string path;                   // `path`, percent-decoded; empty when absent
    std::string query;                  // the other parameters, still encoded, joined with "&"
    std::optional<update::ReleaseType> channel;  // `channel`
    // False for another path on an App Link host: a plain link, whose query
    // is the raw query text and which names no app.
    bool is_ovapp_link = true;
    friend bool operator==(const AppLink&, const AppLink&) = default;
};

struct AppLinkParseError {
    enum class Kind : std::uint8_t {
        NotAppLink,  // not https, not on an App Link host, or another path
        Malformed,   // an App Link that cannot be read; `message` says why
    };
    Kind kind = Kind::NotAppLink;
    std::string message;
    friend bool operator==(const AppLinkParseError&, const AppLinkParseError&) = default;
};
// "not an App Link" for NotAppLink, else the message.
std::string to_string(const AppLinkParseError& error);

// Parses `text` (trimmed first):
//  - it must begin with "https://" (case matters); the host is the authority
//    without user information and port; an empty host is Malformed "missing
//    host";
//  - with a host configuration installed, the host must equal one of
//    app_link_hosts() ignoring ASCII case; with no hosts configured any host
//    passes when ORVANE_RUNNER is set and not blank, else none does; without
//    a configuration every host passes;
//    otherwise, with `extra_origin` given, a link to exactly "/ovapp/open"
//    passes when both are https on the same host (ASCII case ignored) and
//    effective port, neither with user information;
//  - a path (before "?" and "#") that does not begin with "/ovapp/" is a
//    plain link (is_ovapp_link false, the raw query kept);
//    "/ovapp/open/..." is Malformed "unsupported /ovapp/open subpath";
//  - any path but "/ovapp/open" is the path form: its first segment after
//    "/ovapp/", percent-decoded, is the app id (empty: Malformed "missing
//    ovapp appId"), the non-empty rest after the next "/", percent-decoded,
//    the page path;
//  - query segments (split at "&", empty ones skipped): in the open form
//    `appId`/`appid` and `path` are percent-decoded into their fields (in the
//    path form they are kept like any other segment), `channel` must be
//    "release" or "draft" after decoding and trimming (else Malformed
//    "invalid channel: {value}"), every other segment is kept unchanged.
// A bad percent escape or a decoded text that is not UTF-8 is Malformed
// "invalid percent encoding in \"{component}\"".
std::expected<AppLink, AppLinkParseError> parse_app_link(std::string_view text,
                                                         std::optional<std::string_view> extra_origin = std::nullopt);

// What the handler did with a link.
enum class AppLinkOutcome : std::uint8_t { NotHandled = 0, Handled = 1 };

// Opens a parsed App Link; must not block (the host's handler starts a task).
using AppLinkHandler = std::function<AppLinkOutcome(const AppLink&)>;

// Fills the App Link handler slot unless it is filled (first wins); true when
// this call filled it.
bool install_app_link_handler(AppLinkHandler handler);

// Hands `link` to the installed handler and gives its outcome; Unavailable
// "no App Link handler is installed" while the slot is empty.
std::expected<AppLinkOutcome, NavigationError> open_app_link(const AppLink& link);

// The App Link verdict on `text` as a code, for callers that pass numbers: 0
// when it is not an App Link (or, `scanned`, a plain link: scanned codes open
// only mini-app links); -1 when it is malformed or no handler is installed;
// else the handler's outcome (1: handled). A scanned code may also be a link
// to the cloud server of the active service environment.
int handle_app_link(std::string_view text, bool scanned);
// handle_app_link(text, false): activations and the control channel.
int open_app_link_url(std::string_view text);

// A link's app id (already percent-decoded) names a folder of the app store:
// it must be one ordinary path component, checked before any path is joined
// with it. InvalidParameter "App Link appId is not a single path component:
// {id double-quoted, escaped}" for an empty id, one holding "/", "\", ":" or a NUL
// byte, and for "." and "..".
std::expected<void, ovapp::OvAppError> check_app_link_app_id(std::string_view app_id);

}  // namespace orvane::service
