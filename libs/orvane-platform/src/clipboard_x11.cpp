// The X11 CLIPBOARD selection on a connection and window of our own, with a
// thread that answers other programs' requests while we hold the selection.
// Reads run on the caller's thread; the event thread hands them the events
// addressed to their conversion.
#include "orvane/platform/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

namespace orvane::platform {
namespace {

using Clock = std::chrono::steady_clock;
using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

// How long a silent owner or requestor is waited for, per step.
constexpr auto kStepWait = std::chrono::seconds(3);
// The most a read takes from another program.
constexpr std::size_t kReadCap = kMaxDecodedImageBytes;

// One complete clipboard content. It is filled in before being published as a pointer to const, so
// the event thread and running transfers can read it without a lock while a newer offer takes its
// place.
struct Offer {
    std::map<std::string, std::vector<std::uint8_t>> data;
    std::map<xcb_atom_t, std::string> atoms;  // target atom -> name
};

// Callers and the event thread share the connection, the published offer and the queue of read
// events. serve_mutex_ is never held across a request to the display, and a read takes read_mutex_
// before events_mutex_; keep both rules to avoid stalls and deadlocks.
class X11Clipboard final : public ClipboardStore {
public:
    static std::shared_ptr<X11Clipboard> open(const char* display) {
        int screen_number = 0;
        xcb_connection_t* conn = xcb_connect(display, &screen_number);
        // xcb_connect reports failure through a connection object in an error state, which must
        // still be disconnected to be freed.
        if (!conn || xcb_connection_has_error(conn)) {
            if (conn) xcb_disconnect(conn);
            return nullptr;
        }
        auto self = std::shared_ptr<X11Clipboard>(new X11Clipboard(conn, screen_number));
        // The constructor cannot return a failure, so it leaves ready_ false. Dropping `self` then
        // runs the destructor, which copes with a thread that never started and a pipe that never
        // opened.
        if (!self->ready_) return nullptr;
        return self;
    }

    ~X11Clipboard() override {
        // The flag goes up before the wake, so the event thread finds it when poll returns. It
        // must be joined before the pipe and the connection are closed, as it uses both.
        stop_ = true;
        wake();
        if (thread_.joinable()) thread_.join();
        if (wake_[0] >= 0) ::close(wake_[0]);
        if (wake_[1] >= 0) ::close(wake_[1]);
        xcb_disconnect(conn_);
    }

    std::expected<std::vector<std::string>, PlatformError> targets() override {
        const auto owner = selection_owner();
        // Our own offer is listed straight from memory. Going through the display would make this
        // process ask itself and wait on its own event thread.
        if (owner == window_) {
            std::lock_guard lock(serve_mutex_);
            std::vector<std::string> names;
            if (offer_)
                for (const auto& [name, bytes] : offer_->data) names.push_back(name);
            return names;
        }
        if (owner == XCB_NONE) return std::vector<std::string>();
        auto bytes = convert(targets_);
        std::vector<std::string> names;
        // A silent or refusing owner is reported as an empty list, not as an error.
        if (!bytes || !*bytes) return names;
        // The reply is an array of four-byte atoms in native byte order: 12 bytes name three
        // targets. An incomplete trailing atom is ignored.
        const auto count = (*bytes)->size() / 4;
        std::vector<xcb_get_atom_name_cookie_t> cookies;
        for (std::size_t i = 0; i < count; ++i) {
            xcb_atom_t atom = 0;
            std::memcpy(&atom, (*bytes)->data() + i * 4, 4);
            // All name requests go out before the first reply is awaited, so a long list costs
            // about one round trip instead of one for each atom.
            cookies.push_back(xcb_get_atom_name(conn_, atom));
        }
        for (auto cookie : cookies) {
            if (auto* reply = xcb_get_atom_name_reply(conn_, cookie, nullptr)) {
                names.emplace_back(xcb_get_atom_name_name(reply), xcb_get_atom_name_name_length(reply));
                std::free(reply);
            }
        }
        wake();
        return names;
    }

    std::expected<std::optional<std::vector<std::uint8_t>>, PlatformError> read(const std::string& target) override {
        const auto owner = selection_owner();
        if (owner == window_) {
            std::lock_guard lock(serve_mutex_);
            if (!offer_) return std::optional<std::vector<std::uint8_t>>();
            const auto found = offer_->data.find(target);
            if (found == offer_->data.end()) return std::optional<std::vector<std::uint8_t>>();
            return std::optional<std::vector<std::uint8_t>>(found->second);
        }
        if (owner == XCB_NONE) return std::optional<std::vector<std::uint8_t>>();
        // A target name that cannot be interned becomes XCB_NONE, for which convert gives none at
        // once.
        return convert(intern(target));
    }

    std::expected<void, PlatformError> offer(std::map<std::string, std::vector<std::uint8_t>> data) override {
        // Everything is ready before the selection is claimed.
        auto next = std::make_shared<Offer>();
        std::vector<std::pair<std::string, xcb_intern_atom_cookie_t>> cookies;
        for (const auto& [name, bytes] : data)
            cookies.emplace_back(name, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()));
        // Replies are collected before anything is published, so a failed name leaves the previous
        // offer being served.
        for (const auto& [name, cookie] : cookies) {
            auto* reply = xcb_intern_atom_reply(conn_, cookie, nullptr);
            if (!reply) return std::unexpected(PlatformError::platform("clipboard target could not be named: " + name));
            next->atoms[reply->atom] = name;
            std::free(reply);
        }
        next->data = std::move(data);
        {
            std::lock_guard lock(serve_mutex_);
            // Published ahead of the claim, because requests can arrive as soon as the display
            // makes us the owner. An empty map is claimed too: the selection is then ours, with
            // nothing but the target list to give.
            offer_ = next;
        }
        xcb_set_selection_owner(conn_, window_, clipboard_, XCB_CURRENT_TIME);
        // Setting the owner brings no answer of its own, so the display is asked who holds the
        // selection now.
        const bool owned = selection_owner() == window_;
        wake();
        if (!owned) {
            std::lock_guard lock(serve_mutex_);
            // Withdraws only this call's offer; another thread may have published a newer one in
            // the meantime, and that has to stay.
            if (offer_ == next) offer_.reset();
            return std::unexpected(PlatformError::platform("the display did not give us the clipboard"));
        }
        return {};
    }

private:
    // One large answer on its way to another program in pieces. `bytes` points into the data of
    // `offer`, so the shared pointer must stay beside it: it keeps the bytes alive after a new
    // offer or a lost selection.
    struct Transfer {
        xcb_window_t requestor = 0;
        xcb_atom_t property = 0;
        xcb_atom_t type = 0;
        std::shared_ptr<const Offer> offer;
        const std::vector<std::uint8_t>* bytes = nullptr;
        std::size_t offset = 0;
        Clock::time_point last;
    };

    X11Clipboard(xcb_connection_t* conn, int screen_number) : conn_(conn) {
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        auto it = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
        // Leaves ready_ false when the display has no screen of that number; open then drops the
        // object.
        if (!it.rem) return;
        window_ = xcb_generate_id(conn_);
        // Without this mask the display would not report new values of the read property, and a
        // read that arrives in chunks would stall.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, it.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, it.data->root_visual, XCB_CW_EVENT_MASK, &mask);
        clipboard_ = intern("CLIPBOARD");
        targets_ = intern("TARGETS");
        incr_ = intern("INCR");
        read_property_ = intern("OSTREL_CLIPBOARD_READ");
        // One ChangeProperty must fit in a request; larger data goes in chunks.
        const std::size_t max_request = std::size_t(xcb_get_maximum_request_length(conn_)) * 4;
        // The maximum request length counts four-byte units, and 1024 bytes are kept back for the
        // request's own fields. A limit of 65535 units is 262140 bytes and gives chunks of 261116;
        // a larger limit is capped at 262144.
        chunk_ = std::min<std::size_t>(256 * 1024, max_request > 1024 ? max_request - 1024 : 1024);
        // Non-blocking at both ends: wake must not hang on a full pipe, and the event thread
        // drains it until a read finds nothing.
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
        xcb_flush(conn_);
        // Started last, since run reads the window, atoms, chunk size and pipe without a lock.
        thread_ = std::thread([this] { run(); });
        ready_ = true;
    }

    xcb_atom_t intern(const std::string& name) {
        auto* reply = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
        if (!reply) return XCB_NONE;
        const xcb_atom_t atom = reply->atom;
        std::free(reply);
        return atom;
    }

    // A failed query looks like an unowned selection, so on a broken connection reads come back
    // empty and offer reports that it did not get the clipboard.
    xcb_window_t selection_owner() {
        auto* reply = xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, clipboard_), nullptr);
        wake();
        if (!reply) return XCB_NONE;
        const xcb_window_t owner = reply->owner;
        std::free(reply);
        return owner;
    }

    // Another thread reading replies may have queued events: let the event
    // thread look.
    void wake() {
        if (wake_[1] < 0) return;
        const char byte = 1;
        // The result can be ignored: if the pipe is full, a wake-up is already pending.
        [[maybe_unused]] auto n = ::write(wake_[1], &byte, 1);
    }

    // --- reading another program's offer (caller's thread) ---

    // The next event for the running read that `accept` takes, or none
    // after kStepWait.
    template <typename Accept>
    Event wait_event(Accept accept) {
        std::unique_lock lock(events_mutex_);
        const auto deadline = Clock::now() + kStepWait;
        while (true) {
            while (!read_events_.empty()) {
                // Events that `accept` turns down are dropped, not put back. They are left over
                // from an earlier step, or are of a kind the current step does not wait for.
                Event event = std::move(read_events_.front());
                read_events_.pop_front();
                if (accept(event.get())) return event;
            }
            // Checked after the queue is empty, so events that arrived before a shutdown or a lost
            // connection are still used.
            if (stop_ || broken_) return Event(nullptr, &std::free);
            // The deadline is fixed on entry, so unrelated events do not extend the wait. An event
            // that arrives just as the time runs out is still looked at.
            if (events_cv_.wait_until(lock, deadline) == std::cv_status::timeout && read_events_.empty())
                return Event(nullptr, &std::free);
        }
    }

    // Fetches the whole property and deletes it in the same request. The deletion is also the
    // signal that makes an INCR owner send its next chunk. None means there was no property, while
    // an empty vector is a property without content; convert relies on the difference to spot the
    // end of a transfer.
    std::optional<std::vector<std::uint8_t>> take_property(bool& incr) {
        auto* reply = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 1, window_, read_property_, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
            nullptr);
        xcb_flush(conn_);
        wake();
        if (!reply) return std::nullopt;
        incr = reply->type == incr_;
        const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
        std::vector<std::uint8_t> bytes(data, data + xcb_get_property_value_length(reply));
        const bool none = reply->type == XCB_NONE;
        std::free(reply);
        if (none) return std::nullopt;
        return bytes;
    }

    // Asks the owner to write the selection into our read property, waits for its notice and
    // collects the value. Refusal, silence and a lost connection all end as none; no path here
    // yields an error.
    std::expected<std::optional<std::vector<std::uint8_t>>, PlatformError> convert(xcb_atom_t target) {
        using Bytes = std::optional<std::vector<std::uint8_t>>;
        if (target == XCB_NONE) return Bytes();
        // Reads share one property and one event queue, so two at once would take each other's
        // data.
        std::lock_guard read_lock(read_mutex_);
        {
            std::lock_guard lock(events_mutex_);
            // Events of an earlier read that timed out are cleared before the new request goes
            // out; cleared later, this read's own answer could be lost.
            read_events_.clear();
        }
        xcb_delete_property(conn_, window_, read_property_);
        xcb_convert_selection(conn_, window_, clipboard_, target, read_property_, XCB_CURRENT_TIME);
        xcb_flush(conn_);
        auto notify = wait_event([&](const xcb_generic_event_t* event) {
            // The top bit marks events sent by another client, which is how an owner delivers this
            // notice: 31 arrives as 159, and the mask brings it back to 31.
            if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
            const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
            return n->selection == clipboard_ && n->target == target;
        });
        if (!notify) return Bytes();
        // The owner answered but cannot supply this target.
        if (reinterpret_cast<const xcb_selection_notify_event_t*>(notify.get())->property == XCB_NONE) return Bytes();
        bool incr = false;
        // For an INCR answer the value is only a size hint and is discarded; deleting it is what
        // starts the transfer.
        auto first = take_property(incr);
        if (!first) return Bytes();
        if (!incr) return first;
        // INCR: each chunk arrives as a new value of the property; an empty
        // one ends the transfer.
        std::vector<std::uint8_t> all;
        while (true) {
            auto chunk_event = wait_event([&](const xcb_generic_event_t* event) {
                if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
                const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                return n->window == window_ && n->atom == read_property_ && n->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!chunk_event) return Bytes();
            bool again = false;
            auto chunk = take_property(again);
            // A notice can refer to a value that an earlier fetch already took. No property is
            // then left, and the loop waits for the next notice.
            if (!chunk) continue;
            if (chunk->empty()) return Bytes(std::move(all));
            // A transfer that grows past the cap is dropped whole, so no caller gets a truncated
            // picture or text.
            if (all.size() + chunk->size() > kReadCap) return Bytes();
            all.insert(all.end(), chunk->begin(), chunk->end());
        }
    }

    // --- serving our offer (event thread) ---

    void run() {
        pthread_setname_np(pthread_self(), "ov-clipboard");
        const int fd = xcb_get_file_descriptor(conn_);
        while (!stop_) {
            // The pipe is watched as well as the socket because events already queued inside xcb
            // no longer make the socket readable. The half-second limit lets stalled transfers
            // expire even when nothing happens.
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            ::poll(fds, 2, 500);
            char sink[64];
            // Drained before the event queue is examined: a wake that comes after the drain leaves
            // its byte for the next poll and is not lost.
            while (::read(wake_[0], sink, sizeof sink) > 0) {
            }
            while (auto* raw = xcb_poll_for_event(conn_)) handle(Event(raw, &std::free));
            if (xcb_connection_has_error(conn_)) {
                std::lock_guard lock(events_mutex_);
                // Set under the mutex that wait_event holds, so a waiting read either sees the
                // flag or gets the notification, instead of sitting out its full wait.
                broken_ = true;
                events_cv_.notify_all();
                return;
            }
            const auto now = Clock::now();
            // A requestor that took no piece for nine seconds is given up, which also releases the
            // offer its transfer kept alive.
            std::erase_if(transfers_, [now](const Transfer& t) { return now - t.last > kStepWait * 3; });
        }
    }

    void handle(Event event) {
        switch (event->response_type & 0x7F) {
            case XCB_SELECTION_REQUEST:
                answer(*reinterpret_cast<const xcb_selection_request_event_t*>(event.get()));
                break;
            case XCB_SELECTION_CLEAR:
                // A clear may be older than our latest claim: only an owner
                // that is not us ends what we serve.
                if (selection_owner() != window_) {
                    std::lock_guard lock(serve_mutex_);
                    offer_.reset();
                }
                break;
            case XCB_PROPERTY_NOTIFY: {
                const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
                // A change to our own read property belongs to a running read. A deletion anywhere
                // else may mean that a requestor has taken its piece.
                if (n->window == window_ && n->atom == read_property_) {
                    pass_to_reader(std::move(event));
                } else if (n->state == XCB_PROPERTY_DELETE) {
                    for (std::size_t i = 0; i < transfers_.size(); ++i)
                        if (transfers_[i].requestor == n->window && transfers_[i].property == n->atom) {
                            send_chunk(i);
                            // send_chunk may erase the entry at this index, so the search must not
                            // go on afterwards.
                            break;
                        }
                }
                break;
            }
            case XCB_SELECTION_NOTIFY: pass_to_reader(std::move(event)); break;
            default: break;
        }
    }

    void pass_to_reader(Event event) {
        std::lock_guard lock(events_mutex_);
        // Queued even when no read is running; the next convert clears such leftovers first.
        read_events_.push_back(std::move(event));
        events_cv_.notify_all();
    }

    // Serves one request from a snapshot of the offer, writing the data into the requestor's
    // property. A notice follows in every case, because without one the requestor would wait for
    // its own time-out.
    void answer(const xcb_selection_request_event_t& request) {
        // Older clients may leave the property out; by convention the target's atom then names it.
        const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
        std::shared_ptr<const Offer> offer;
        {
            std::lock_guard lock(serve_mutex_);
            offer = offer_;
        }
        bool served = false;
        if (offer && request.selection == clipboard_ && request.owner == window_) {
            if (request.target == targets_) {
                // The target list names itself along with the offered targets, as requestors
                // expect.
                std::vector<xcb_atom_t> atoms{targets_};
                for (const auto& [atom, name] : offer->atoms) atoms.push_back(atom);
                xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                    static_cast<std::uint32_t>(atoms.size()), atoms.data());
                served = true;
            } else if (auto named = offer->atoms.find(request.target); named != offer->atoms.end()) {
                // The lookup cannot fail: offer builds the atoms from the same map that becomes
                // `data`.
                const auto& bytes = offer->data.at(named->second);
                if (bytes.size() > chunk_) {
                    // Told of the requestor's deletions before it can make one.
                    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(conn_, request.requestor, XCB_CW_EVENT_MASK, &mask);
                    const auto size = static_cast<std::uint32_t>(bytes.size());
                    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, property, incr_, 32, 1, &size);
                    // No data goes out yet. The first piece follows when the requestor deletes the
                    // INCR property, which handle sees as a property event.
                    transfers_.push_back({request.requestor, property, request.target, offer, &bytes, 0, Clock::now()});
                } else {
                    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target, 8,
                                        static_cast<std::uint32_t>(bytes.size()), bytes.data());
                }
                served = true;
            }
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        // XCB_NONE tells the requestor that it was refused: unknown target, no offer, or a request
        // not meant for our window.
        notify.property = served ? property : XCB_NONE;
        xcb_send_event(conn_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        xcb_flush(conn_);
    }

    // The requestor took the previous piece: the next one, or the empty
    // piece that ends the transfer.
    void send_chunk(std::size_t index) {
        auto& t = transfers_[index];
        const std::size_t left = t.bytes->size() - t.offset;
        // With 300000 bytes and chunks of 261116, successive calls send 261116, then 38884, then
        // 0. The empty piece is a step of its own, because the requestor has to delete the last
        // full one first.
        const std::size_t n = std::min(left, chunk_);
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8,
                            static_cast<std::uint32_t>(n), t.bytes->data() + t.offset);
        t.offset += n;
        t.last = Clock::now();
        if (n == 0) {
            const std::uint32_t none = XCB_EVENT_MASK_NO_EVENT;
            xcb_change_window_attributes(conn_, t.requestor, XCB_CW_EVENT_MASK, &none);
            // `t` refers to the erased element, so it must not be used after this line.
            transfers_.erase(transfers_.begin() + static_cast<std::ptrdiff_t>(index));
        }
        xcb_flush(conn_);
    }

    xcb_connection_t* conn_;
    // Owns the selection when we offer and receives the property when we read. Comparing the owner
    // with it tells our own content from another program's.
    xcb_window_t window_ = 0;
    xcb_atom_t clipboard_ = 0, targets_ = 0, incr_ = 0, read_property_ = 0;
    std::size_t chunk_ = 0;
    // Read end first, write end second; -1 means not opened, which wake and the destructor check
    // for.
    int wake_[2] = {-1, -1};
    bool ready_ = false;
    // Atomic because the destructor sets it while the event thread and waiting reads test it
    // without a common lock.
    std::atomic<bool> stop_{false};
    std::thread thread_;

    std::mutex serve_mutex_;
    // The mutex guards this pointer, not the content behind it: users copy the pointer and read on
    // without the lock.
    std::shared_ptr<const Offer> offer_;
    std::vector<Transfer> transfers_;  // event thread only

    std::mutex read_mutex_;  // one conversion at a time
    std::mutex events_mutex_;
    std::condition_variable events_cv_;
    std::deque<Event> read_events_;
    // Guarded by events_mutex_ and never reset: once the connection fails the event thread ends,
    // and later waits return at once.
    bool broken_ = false;
};

}  // namespace

// Null when the display cannot be reached or set up; clipboard_store then falls back to the
// process clipboard.
std::shared_ptr<ClipboardStore> open_x11_clipboard(const char* display) { return X11Clipboard::open(display); }

}  // namespace orvane::platform
