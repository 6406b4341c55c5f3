#pragma once
// Desktop banners: the queue that keeps at most one banner visible and the
// others waiting, limits each mini-app to three, replaces banners that reuse an
// id, runs the time-outs and delivers exactly one outcome to each waiter; and
// the presenter that draws the visible one as a layered, non-activating window
// at the top-right corner of the host window.
//
// Threads: request_desktop_banner, finish_banner and the queue's members work
// from any thread and never block on the user; await_banner_choice blocks its
// caller (a blocking worker, never a UI thread). The queue lock is never held
// while a banner is presented, a thread started or an outcome awaited.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

enum class BannerActionKind : std::uint8_t { Default = 0, Primary = 1, Destructive = 2 };

struct BannerAction {
    std::string id;
    std::string label;
    BannerActionKind kind = BannerActionKind::Default;
};

struct BannerBackground {
    enum class Kind : std::uint8_t { System = 0, Light = 1, Dark = 2, Custom = 3 };
    Kind kind = Kind::System;
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;  // Custom only
};

struct DesktopBannerRequest {
    std::optional<std::uint64_t> timeout_ms;  // none: 5 s without actions, else none
    std::string id;                           // 1 to 64 characters
    std::string title;
    std::string body;
    std::vector<BannerAction> actions;  // at most two
    BannerBackground background;
};

// The mini-app a banner is shown for; none for host banners.
struct BannerOwner {
    std::string app_id;
    std::string display_name;  // the label line
    std::optional<std::filesystem::path> icon_path;
};

struct BannerEvent {
    enum class Kind : std::uint8_t { Action, Dismissed, Timeout, Replaced, Failed };
    Kind kind = Kind::Dismissed;
    std::string banner_id;
    std::string action_id;  // Action
    PlatformError error{};  // Failed

    static BannerEvent action(std::string banner, std::string action) {
        return {Kind::Action, std::move(banner), std::move(action), {}};
    }
    static BannerEvent dismissed(std::string banner) { return {Kind::Dismissed, std::move(banner), {}, {}}; }
    static BannerEvent timeout(std::string banner) { return {Kind::Timeout, std::move(banner), {}, {}}; }
    static BannerEvent replaced(std::string banner) { return {Kind::Replaced, std::move(banner), {}, {}}; }
    static BannerEvent failed(PlatformError e) { return {Kind::Failed, {}, {}, std::move(e)}; }
    friend bool operator==(const BannerEvent&, const BannerEvent&) = default;
};

// "action", "dismissed", "timeout", "replaced", "failed".
std::string_view banner_event_reason(BannerEvent::Kind kind);

// The receiving end of one banner's outcome.
class BannerReceiver {
public:
    struct Channel;
    explicit BannerReceiver(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    // The outcome when it has arrived (Failed "banner waiter dropped" once the
    // sender is gone without one); none while it is still open.
    std::optional<BannerEvent> try_take() const;

private:
    friend BannerEvent await_banner_choice(const BannerReceiver& receiver);
    std::shared_ptr<Channel> channel_;
};

// Blocks until the banner's outcome arrives.
BannerEvent await_banner_choice(const BannerReceiver& receiver);

// What the presenter is given: copies, owned by the presenter.
struct BannerShowing {
    DesktopBannerRequest request;
    std::optional<BannerOwner> owner;
    std::uint64_t serial = 0;
};

// Draws banners. present() runs after the queue lock is released; close_current()
// runs under it and must only post (the current window fades and goes).
class BannerPresenter {
public:
    virtual ~BannerPresenter() = default;
    // Starts the banner's window; an error when it could not be started.
    virtual std::expected<void, PlatformError> present(BannerShowing showing) = 0;
    virtual void close_current() = 0;
};

// Runs `task` once `delay` has passed on the host's clock.
class BannerScheduler {
public:
    virtual ~BannerScheduler() = default;
    virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

// The time-out a banner gets, if any: a mini-app banner never stays longer
// than 60 s, a host banner with actions and no time-out stays until answered.
std::optional<std::chrono::milliseconds> banner_timeout(const DesktopBannerRequest& request, bool has_owner);

class BannerQueue {
public:
    BannerQueue(std::shared_ptr<BannerPresenter> presenter, std::shared_ptr<BannerScheduler> scheduler);
    ~BannerQueue();

    // Checks the request, then shows it or lets it wait. Errors: InvalidParameter
    // for a bad request; Platform "this ovapp already has 3 banners showing or
    // waiting; dismiss one first".
    std::expected<BannerReceiver, PlatformError> request(const DesktopBannerRequest& request,
                                                         std::optional<BannerOwner> owner);
    // Ends the visible or waiting banner with this id; nothing when none.
    void finish(std::string_view id, BannerEvent event);
    // Ends the banner of this serial only while it is the visible one.
    void finish_visible_serial(std::uint64_t serial, BannerEvent event);

    struct Snapshot {
        std::optional<std::string> visible;
        std::vector<std::string> waiting;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };
    Snapshot snapshot() const;

private:
    struct Entry;
    void present(BannerShowing showing);
    // Queue lock held: ends the visible entry; the next one to present, if any.
    std::optional<BannerShowing> end_visible(BannerEvent event);

    std::shared_ptr<BannerPresenter> presenter_;
    std::shared_ptr<BannerScheduler> scheduler_;
    mutable std::mutex mutex_;
    std::unique_ptr<Entry> visible_;
    std::deque<std::unique_ptr<Entry>> waiting_;
    std::atomic<std::uint64_t> next_serial_{0};
};

// The process's queue, on the window presenter and the window system's clock:
// the registered PlatformServices' (platform_services.h), valid while it lives.
BannerQueue& banner_queue();

std::expected<BannerReceiver, PlatformError> request_desktop_banner(const DesktopBannerRequest& request,
                                                                    std::optional<BannerOwner> owner);
// A host banner (no owner).
std::expected<BannerReceiver, PlatformError> show_desktop_banner(const DesktopBannerRequest& request);
void finish_banner(std::string_view id, BannerEvent event);

// The host's dark-theme flag, read when a System banner is drawn; false until
// the chrome sets it.
std::atomic<bool>& host_dark_theme();

}  // namespace orvane::platform
