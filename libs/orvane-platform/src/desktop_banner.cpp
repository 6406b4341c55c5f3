/*
 * Queues desktop banners so that one is current at a time, and gives each accepted request a
 * receiver for its single outcome. A request becomes current at once if nothing is showing or it
 * reuses the current id; otherwise it waits, and the front of the list moves up when the current
 * banner ends. The queue's mutex guards the current entry, the waiting list and the serial
 * counter, and is released before a banner is presented. An entry owns the sending end of its
 * channel, so destroying it also wakes the waiter. The free functions at the end forward to the
 * queue in the process state.
 */
#include "orvane/platform/desktop_banner.h"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include <fmt/format.h>

#include "banner_window.h"
#include "orvane/log/logging.h"
#include "process_state.h"

namespace orvane::platform {

constexpr std::string_view kBannerLog = "orvane::platform::banner";
constexpr std::size_t kMaxBannerIdChars = 64;
constexpr std::size_t kMaxBannersPerApp = 3;
constexpr std::chrono::milliseconds kDefaultBannerTimeout{5000};
constexpr std::chrono::milliseconds kOwnedBannerTimeoutCap{60000};

// Closed with an event means an outcome arrived; closed without one means the sender was dropped.
// Once closed is set, neither field changes again.
struct BannerReceiver::Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<BannerEvent> event;
    bool closed = false;
};

// The sending end: sends once; closing it unsent lets the waiter see it dropped.
class BannerSender {
public:
    explicit BannerSender(std::shared_ptr<BannerReceiver::Channel> channel) : channel_(std::move(channel)) {}
    BannerSender(const BannerSender&) = delete;
    BannerSender& operator=(const BannerSender&) = delete;
    ~BannerSender() { close(std::nullopt); }
    void send(BannerEvent event) { close(std::move(event)); }

private:
    // Only the first call has an effect: it releases the channel, so the destructor after a send()
    // finds nothing to do. Setting closed under the lock keeps a waiter from missing the wake-up
    // between its check and its sleep.
    void close(std::optional<BannerEvent> event) {
        if (!channel_) return;
        {
            std::lock_guard lock(channel_->mutex);
            if (!channel_->closed && event) channel_->event = std::move(event);
            channel_->closed = true;
        }
        channel_->ready.notify_all();
        channel_.reset();
    }
    std::shared_ptr<BannerReceiver::Channel> channel_;
};

namespace {

// Counts the bytes that aren't UTF-8 continuation bytes (10xxxxxx), so a two-byte é counts once.
// This makes the id limit one of characters, not bytes.
std::size_t scalar_count(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

std::expected<void, PlatformError> check_request(const DesktopBannerRequest& r) {
    const std::size_t id_chars = scalar_count(r.id);
    if (id_chars < 1 || id_chars > kMaxBannerIdChars)
        return std::unexpected(
            PlatformError::invalid_parameter(fmt::format("banner id must be 1\u2013{} characters", kMaxBannerIdChars)));
    if (r.title.empty()) return std::unexpected(PlatformError::invalid_parameter("banner title must not be empty"));
    if (r.actions.size() > 2)
        return std::unexpected(PlatformError::invalid_parameter("banner accepts at most two actions"));
    for (const auto& a : r.actions)
        if (a.id.empty() || a.label.empty())
            return std::unexpected(PlatformError::invalid_parameter("banner action id and label must not be empty"));
    return {};
}

BannerEvent waiter_dropped() { return BannerEvent::failed(PlatformError::platform("banner waiter dropped")); }

}  // namespace

// The serial tells two entries with the same id apart, which is how a late timeout recognises that
// its banner has been replaced.
struct BannerQueue::Entry {
    DesktopBannerRequest request;
    std::optional<BannerOwner> owner;
    BannerSender sender;
    std::uint64_t serial = 0;
};

std::string_view banner_event_reason(BannerEvent::Kind kind) {
    switch (kind) {
        case BannerEvent::Kind::Action: return "action";
        case BannerEvent::Kind::Dismissed: return "dismissed";
        case BannerEvent::Kind::Timeout: return "timeout";
        case BannerEvent::Kind::Replaced: return "replaced";
        case BannerEvent::Kind::Failed: break;
    }
    return "failed";
}

// Never blocks; nullopt means still pending. The event is copied and stays in the channel, so
// repeated calls give the same answer.
std::optional<BannerEvent> BannerReceiver::try_take() const {
    if (!channel_) return waiter_dropped();
    std::lock_guard lock(channel_->mutex);
    if (channel_->event) return channel_->event;
    if (channel_->closed) return waiter_dropped();
    return std::nullopt;
}

// Waits for closed rather than for an event, so a dropped sender ends the wait too. The predicate
// also covers an outcome that came before the call. There is no time limit here.
BannerEvent await_banner_choice(const BannerReceiver& receiver) {
    const auto& channel = receiver.channel_;
    if (!channel) return waiter_dropped();
    std::unique_lock lock(channel->mutex);
    channel->ready.wait(lock, [&] { return channel->closed; });
    if (channel->event) return *channel->event;
    return waiter_dropped();
}

// An explicit 0 means no automatic timeout, and an unset value means 5000 ms only when there are
// no actions. An owned banner always gets a limit of at most 60000: unset with actions gives
// 60000, and 90000 is cut to 60000. A host banner with actions and no value gets none and stays
// until something ends it.
std::optional<std::chrono::milliseconds> banner_timeout(const DesktopBannerRequest& request, bool has_owner) {
    const bool automatic = request.timeout_ms ? *request.timeout_ms != 0 : request.actions.empty();
    const std::chrono::milliseconds value =
        request.timeout_ms ? std::chrono::milliseconds(*request.timeout_ms) : kDefaultBannerTimeout;
    if (!has_owner) return automatic ? std::optional(value) : std::nullopt;
    return automatic ? std::min(value, kOwnedBannerTimeoutCap) : kOwnedBannerTimeoutCap;
}

BannerQueue::BannerQueue(std::shared_ptr<BannerPresenter> presenter, std::shared_ptr<BannerScheduler> scheduler)
    : presenter_(std::move(presenter)), scheduler_(std::move(scheduler)) {}

BannerQueue::~BannerQueue() = default;

std::expected<BannerReceiver, PlatformError> BannerQueue::request(const DesktopBannerRequest& request,
                                                                  std::optional<BannerOwner> owner) {
    if (auto checked = check_request(request); !checked) return std::unexpected(std::move(checked.error()));
    auto channel = std::make_shared<BannerReceiver::Channel>();
    std::optional<BannerShowing> to_present;
    {
        std::lock_guard lock(mutex_);
        // The limit applies to owned banners only and is checked before anything is replaced, so a
        // refusal leaves the queue untouched. Entries with the requested id aren't counted, as
        // this request would take their place: with three showing or waiting, a fourth id is
        // refused but reusing one of the three is accepted.
        if (owner) {
            std::size_t same_app = 0;
            auto counts = [&](const std::unique_ptr<Entry>& e) {
                return e && e->request.id != request.id && e->owner && e->owner->app_id == owner->app_id;
            };
            same_app += counts(visible_);
            for (const auto& e : waiting_) same_app += counts(e);
            if (same_app >= kMaxBannersPerApp)
                return std::unexpected(PlatformError::platform(fmt::format(
                    "this ovapp already has {} banners showing or waiting; dismiss one first", kMaxBannersPerApp)));
        }
        std::unique_ptr<Entry> entry(new Entry{request, owner, BannerSender(channel), next_serial_++});
        // A waiting banner with this id is told it was replaced. The new one doesn't inherit its
        // position but is queued afresh below.
        if (auto w = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& e) { return e->request.id == request.id; });
            w != waiting_.end()) {
            (*w)->sender.send(BannerEvent::replaced(request.id));
            waiting_.erase(w);
        }
        if (!visible_ || visible_->request.id == request.id) {
            if (visible_) {
                presenter_->close_current();
                visible_->sender.send(BannerEvent::replaced(request.id));
            }
            visible_ = std::move(entry);
            // A copy, because once the lock is released another thread may end or replace the
            // current entry.
            to_present = BannerShowing{visible_->request, visible_->owner, visible_->serial};
        } else if (entry->owner) {
            waiting_.push_back(std::move(entry));
        } else {
            // Host banners wait ahead of mini-app banners, behind earlier host banners.
            auto first_owned = std::find_if(waiting_.begin(), waiting_.end(), [](const auto& e) { return e->owner.has_value(); });
            // With H1, A1, A2 waiting, where H is a host banner, a new H2 gives H1, H2, A1, A2. If
            // no owned banner waits, the iterator is the end and this appends.
            waiting_.insert(first_owned, std::move(entry));
        }
    }
    // Must come after the lock is released, since present() takes the same mutex and would
    // deadlock.
    if (to_present) present(std::move(*to_present));
    return BannerReceiver(std::move(channel));
}

// Call without the mutex held. The serial is checked again because the banner may have ended
// between the caller's unlock and this point.
void BannerQueue::present(BannerShowing showing) {
    const std::uint64_t serial = showing.serial;
    {
        std::lock_guard lock(mutex_);
        if (!visible_ || visible_->serial != serial) return;
    }
    const auto timeout = banner_timeout(showing.request, showing.owner.has_value());
    // Copied now because showing is moved into the presenter before the log line and the timer
    // need them.
    std::string id = showing.request.id;
    const std::string showing_title = showing.request.title, showing_body = showing.request.body;
    if (auto started = presenter_->present(std::move(showing)); !started) {
        // Ending the failed banner presents the next one, so if the presenter keeps failing, the
        // waiting list drains with each waiter told of the failure.
        finish_visible_serial(serial, BannerEvent::failed(PlatformError::platform("failed to present banner")));
        return;
    }
    // Logged with or without a display: headless this is all there is of it.
    log::info(kBannerLog, "desktop banner shown: {} | {} | {}", id, showing_title, showing_body);
    // Timers aren't cancelled when a banner ends early; the serial check makes a stale one do
    // nothing. The callback holds a bare this, so the queue has to outlive it. Without a scheduler
    // no timeout fires.
    if (timeout && scheduler_)
        scheduler_->after(*timeout, [this, serial, id = std::move(id)] { finish_visible_serial(serial, BannerEvent::timeout(id)); });
}

// Needs the mutex held and a current banner present. It closes the display, informs the waiter and
// moves the front of the list up, but leaves presenting the returned banner to the caller, after
// unlocking.
std::optional<BannerShowing> BannerQueue::end_visible(BannerEvent event) {
    const std::unique_ptr<Entry> ended = std::move(visible_);
    presenter_->close_current();
    log::info(kBannerLog, "desktop banner ended: {} ({})", ended->request.id, banner_event_reason(event.kind));
    ended->sender.send(std::move(event));
    if (waiting_.empty()) return std::nullopt;
    visible_ = std::move(waiting_.front());
    waiting_.pop_front();
    return BannerShowing{visible_->request, visible_->owner, visible_->serial};
}

// Ending a waiting banner only informs its waiter and removes it, leaving the display alone. An id
// that is neither current nor waiting is ignored.
void BannerQueue::finish(std::string_view id, BannerEvent event) {
    std::optional<BannerShowing> next;
    {
        std::lock_guard lock(mutex_);
        if (visible_ && visible_->request.id == id) {
            next = end_visible(std::move(event));
        } else if (auto w = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& e) { return e->request.id == id; });
                   w != waiting_.end()) {
            (*w)->sender.send(std::move(event));
            waiting_.erase(w);
        }
    }
    if (next) present(std::move(*next));
}

void BannerQueue::finish_visible_serial(std::uint64_t serial, BannerEvent event) {
    std::optional<BannerShowing> next;
    {
        // Checked under the lock: a replacement that took the same id keeps going.
        std::lock_guard lock(mutex_);
        if (!visible_ || visible_->serial != serial) return;
        next = end_visible(std::move(event));
    }
    if (next) present(std::move(*next));
}

// Copies the ids under one lock, so the current banner and the waiting order belong to the same
// moment.
BannerQueue::Snapshot BannerQueue::snapshot() const {
    std::lock_guard lock(mutex_);
    Snapshot s;
    if (visible_) s.visible = visible_->request.id;
    for (const auto& e : waiting_) s.waiting.push_back(e->request.id);
    return s;
}

// Unleased: the registered owner outlives the blocking jobs that use it.
BannerQueue& banner_queue() { return detail::StateRef()->banners; }

std::expected<BannerReceiver, PlatformError> request_desktop_banner(const DesktopBannerRequest& request,
                                                                    std::optional<BannerOwner> owner) {
    return detail::StateRef()->banners.request(request, std::move(owner));
}

std::expected<BannerReceiver, PlatformError> show_desktop_banner(const DesktopBannerRequest& request) {
    return detail::StateRef()->banners.request(request, std::nullopt);
}

void finish_banner(std::string_view id, BannerEvent event) { detail::StateRef()->banners.finish(id, std::move(event)); }

std::atomic<bool>& host_dark_theme() { return detail::StateRef()->dark_theme; }

}  // namespace orvane::platform
