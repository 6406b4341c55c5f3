#pragma once
// The native-component host: real controls (text input, text area) laid over a
// page's web view at the rectangles the page reports, kept in step with the
// page's mount, update and unmount messages, their events sent back to the page.
//
// The window host installs one host at start-up (install_native_component_host).
// The page's web-view delegate hands every native-component message to
// handle_component_message; page disposal and page show or hide reach it as the
// two other operations. What the host needs of the rest of the program (where a
// page's web view sits, whether a page is current, posting to a page) comes
// through ComponentServices.
//
// Threads: the three operations may be called from any thread. A page's
// requests (its messages, its disposal, its showing and hiding) go through one
// queue per page and take effect in the order they arrived, on the thread of
// the page's host window (drained there at once when the caller is that
// thread, else in a posted window task): an unmount sent right after a mount
// undoes it even before the mount ran. Component events are delivered to each page in the order they were
// raised, by one worker per page that is running only while that page has
// events to deliver; raising an event never waits for the page.
#include <ostrel/winsys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/windows/components/component_error.h"

namespace orvane::windows::components {

// The page a component belongs to.
struct NativeComponentPage {
    std::string webtag;
    std::string app_id;
    std::string page_path;
    std::string instance_id;
    friend bool operator==(const NativeComponentPage&, const NativeComponentPage&) = default;
};

// The webtag, U+0001, the component id.
std::string component_key(std::string_view webtag, std::string_view id);
// Whether `key` is one of the page's keys (the webtag followed by U+0001).
bool key_belongs_to(std::string_view key, std::string_view webtag);

// Where a page's web view sits: its host window, the window's DPI scale and the
// web view's rectangle in the window's client pixels.
struct PageGeometry {
    ostrel::winsys::Hwnd window = ostrel::winsys::Hwnd::Null;
    double scale = 1.0;
    ostrel::winsys::Rect rect;
};

enum class PostOutcome : std::uint8_t { Posted, PageGone };

class ComponentServices {
public:
    virtual ~ComponentServices() = default;
    // The page's geometry when the window host knows its webtag.
    virtual std::optional<PageGeometry> page_geometry(std::string_view webtag) = 0;
    // Whether the page's app runs and its current page instance is this page.
    virtual bool page_is_current(const NativeComponentPage& page) = 0;
    // Posts `message` to the page's web view and waits until it is carried out.
    // PageGone when the app, the page instance or its web view no longer exists;
    // an error text when the post failed.
    virtual std::expected<PostOutcome, ComponentError> post_to_page(const NativeComponentPage& page,
                                                                 std::string message) = 0;
    // A local media source of the app (a path, an ov:// URI, or a "file://" URL
    // inside the app's own locations) as a file; an error text when refused.
    // Any thread. The default refuses every source.
    virtual std::expected<std::filesystem::path, ComponentError> resolve_media_file(std::string_view app_id,
                                                                                   std::string_view source) {
        (void)app_id, (void)source;
        return std::unexpected(ComponentError{ComponentError::Kind::Refused, "no media access"});
    }
    // Whether the app's network access policy lets it reach the host of the
    // http(s) `url`. Any thread. The default refuses.
    virtual bool media_url_allowed(std::string_view app_id, std::string_view url) {
        (void)app_id, (void)url;
        return false;
    }
    // A player event of the app's video `component_id` for the script API's
    // video contexts, as JSON text {"event": name, "detail": {...}}: "unmount"
    // when the video goes. The window thread; must not wait. The default
    // drops it.
    virtual void video_player_event(std::string_view app_id, std::string_view component_id, std::string event_json) {
        (void)app_id, (void)component_id, (void)event_json;
    }
};

class NativeComponentHost {
public:
    virtual ~NativeComponentHost() = default;
    // One native-component message (UTF-8 JSON) from the page.
    virtual void handle_component_message(const NativeComponentPage& page, std::string_view message) = 0;
    // The page is gone: its components are destroyed and its records dropped.
    virtual void dispose_page_components(std::string_view webtag) = 0;
    // The page was shown (true) or hidden or unloaded (false).
    virtual void set_page_components_visible(std::string_view webtag, bool visible) = 0;
};

std::shared_ptr<NativeComponentHost> make_native_component_host(std::shared_ptr<ComponentServices> services);

// Installs the process's host once; a second installation is refused (false)
// with the warning "a native-component host was already registered; Windows
// manager inactive".
bool install_native_component_host(std::shared_ptr<NativeComponentHost> host);
std::shared_ptr<NativeComponentHost> installed_native_component_host();

// The host an http(s) media URL connects to, as the host's HTTP client reads
// it (IPv6 in brackets); none when the URL has none or cannot be read.
std::optional<std::string> media_url_host(std::string_view url);

// The native-component message inside a page's web message: the text of
// "payload" when the message is a JSON object whose "__orvane_native_component__"
// is true and whose "payload" is a string; none otherwise.
std::optional<std::string> native_component_payload(std::string_view web_message);

}  // namespace orvane::windows::components
