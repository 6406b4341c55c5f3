#pragma once
// A display selection (CLIPBOARD, or PRIMARY for what was selected last),
// owned by a window of our own for the window system's text or what the
// clipboard bridge brought from another display: other clients convert it to
// TARGETS, TIMESTAMP, the text as UTF8_STRING, text/plain;charset=utf-8, TEXT
// (sent as UTF8_STRING) or STRING (Latin-1, '?' for what it cannot hold), and
// any other target offered, as it is; data beyond the server's request size
// goes in INCR chunks. It also reads another client's selection (INCR
// included), capped in size and time.
//
// offer() and read() may be called from any thread; everything else runs on the
// thread that feeds it the connection's events (the presenter's or the
// bridge's), or after that thread ended.
#include <ostrel/winsys/types.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::winsys::x11::detail {

// What a selection offers.
struct SelectionContent {
    std::shared_ptr<const std::string> text;  // UTF-8; null for none
    // Other targets (text/html, image/png) of the connection's atoms, and their bytes.
    std::vector<std::pair<xcb_atom_t, std::shared_ptr<const std::string>>> others;
};

class ClipboardSelection {
public:
    // `wake` makes the presenter's thread call take_offers soon; `lost` hears
    // that another client took the selection while we served the text of
    // that serial.
    ClipboardSelection(xcb_connection_t* conn, const xcb_screen_t* screen, const char* selection,
                       std::function<void()> wake, std::function<void(std::uint64_t serial)> lost);
    ClipboardSelection(const ClipboardSelection&) = delete;
    ClipboardSelection& operator=(const ClipboardSelection&) = delete;

    // Waits until the display gave us the clipboard for `text`.
    // Errors: ClipboardUnavailable (refused, no answer, or the presenter stopped).
    std::expected<void, Error> offer(std::shared_ptr<const std::string> text, std::uint64_t serial);
    // The same without waiting: the selection is taken when the presenter's
    // thread comes to it.
    void offer_later(std::shared_ptr<const std::string> text, std::uint64_t serial);
    // Another client's text, waiting at most `wait` and taking at most `cap`
    // bytes. Errors: ClipboardUnavailable (no owner, refused, too large, no
    // answer in time, or the presenter stopped).
    std::expected<std::string, Error> read(std::chrono::milliseconds wait, std::size_t cap);
    // Answers every waiting offer and read with ClipboardUnavailable; later ones fail at once.
    void stop();

    // The thread that feeds the events.
    void take_offers();  // and the reads asked for since
    bool handle(const xcb_generic_event_t* event);  // true when the event was ours
    void expire(std::chrono::steady_clock::time_point now);  // drops stalled INCR transfers
    // The window that owns the selection when we do.
    xcb_window_t window() const { return window_; }
    // Owns the selection for `content` as of the server time `time` (the
    // server ignores it when another client took the selection after that
    // time); false when we do not own it then.
    bool own_now(SelectionContent content, xcb_timestamp_t time);
    // Reads the owner's `target` as read() does, without waiting: `done` gets
    // the bytes and their type on this thread, or ClipboardUnavailable.
    using ReadDone = std::function<void(std::expected<std::string, Error> bytes, xcb_atom_t type)>;
    void read_later(xcb_atom_t target, std::chrono::milliseconds wait, std::size_t cap, ReadDone done);
    // Ends every read asked for, each with ClipboardUnavailable.
    void cancel_reads();
    // When expire next has something to end: none while nothing waits.
    std::optional<std::chrono::steady_clock::time_point> next_expiry() const;

private:
    struct Pending {
        SelectionContent content;
        std::uint64_t serial = 0;
        std::promise<std::expected<void, Error>> answer;
    };
    struct Served {
        SelectionContent content;
        std::shared_ptr<const std::string> latin1;  // made on first request
        std::uint64_t serial = 0;
        xcb_timestamp_t time = 0;
    };
    struct Transfer {
        xcb_window_t requestor = 0;
        xcb_atom_t property = 0;
        xcb_atom_t type = 0;
        std::shared_ptr<const std::string> bytes;
        std::size_t offset = 0;
        std::chrono::steady_clock::time_point last;
    };

    struct Read {
        xcb_atom_t target = 0;
        std::size_t cap = 0;
        std::chrono::steady_clock::time_point deadline;
        ReadDone done;
        std::string bytes;    // gathered so far
        xcb_atom_t type = 0;  // of the owner's answer
        bool incr = false;    // the owner sends chunks
        xcb_atom_t property = 0;
    };

    void own(xcb_timestamp_t time);
    bool take(SelectionContent content, std::uint64_t serial, xcb_timestamp_t time);
    void ask_next();
    void end_read(std::expected<std::string, Error> result);
    bool take_read_property();  // false once the read has ended
    void answer(const xcb_selection_request_event_t& request);
    bool convert(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target);
    void send_chunk(Transfer& t);
    void finish(std::size_t index);

    xcb_connection_t* conn_;
    std::function<void()> wake_;
    std::function<void(std::uint64_t)> lost_;
    xcb_window_t window_ = 0;
    xcb_atom_t selection_ = 0, targets_ = 0, timestamp_ = 0, utf8_ = 0, text_ = 0, plain_utf8_ = 0, incr_ = 0,
               time_property_ = 0;
    // Reads alternate between two properties, so a late answer to a read
    // that timed out is not taken for the next one's.
    xcb_atom_t read_properties_[2] = {0, 0};
    std::uint64_t reads_asked_ = 0;
    std::size_t chunk_ = 0;  // the most one ChangeProperty carries

    std::mutex mutex_;  // guards offers_, reads_ and stopped_
    std::vector<std::shared_ptr<Pending>> offers_;
    std::deque<std::shared_ptr<Read>> reads_;  // waiting to be asked, in order
    bool stopped_ = false;

    std::shared_ptr<Read> reading_;  // the read asked of the owner

    std::deque<std::shared_ptr<Pending>> awaiting_time_;  // asked the server for a timestamp
    std::optional<Served> served_;
    std::vector<Transfer> transfers_;
};

}  // namespace ostrel::winsys::x11::detail
