/*
 * Queues offers and reads of one X selection from several threads, then carries them out on the
 * thread that feeds in events. An offer waits in offers_ until take_offers asks the server for a
 * timestamp; the PropertyNotify that brings it lets take() claim the selection and fill served_,
 * from which later requests are answered. Reads go out one at a time through reading_, and each
 * ending starts the next. Large data moves in chunks driven by property events, in both
 * directions. Only offers_, reads_ and stopped_ are shared under mutex_; the remaining changing
 * state belongs to the event thread, which must also call expire so that stalled work ends.
 */
#include "clipboard_selection.h"

#include "atoms.h"

#include <ostrel/winsys/clipboard.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace ostrel::winsys::x11::detail {

namespace {

using namespace std::chrono_literals;

// How long a caller waits for the display to give the clipboard, and how long
// an INCR transfer may wait for its requestor before it is dropped.
constexpr auto kOfferWait = 2s;
constexpr auto kTransferIdle = 5s;
constexpr std::uint8_t kBadWindow = 3;

// Valid UTF-8 (the window system checks it) to Latin-1.
std::string to_latin1(const std::string& utf8) {
    std::string out;
    // The output never outgrows the input, since each UTF-8 sequence gives one byte.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        // Plain char may be signed, which would make the range tests on the lead byte fail.
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        std::uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
        // Each continuation byte adds six bits: C3 A9 starts as 3, becomes 3 << 6 | 0x29 = 0xE9
        // and is kept as one byte, while the three bytes of U+20AC end above 0xFF and give '?'.
        // The size test stops a cut-off sequence from reading past the end.
        for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
        i += len;
    }
    return out;
}

}  // namespace

ClipboardSelection::ClipboardSelection(xcb_connection_t* conn, const xcb_screen_t* screen, const char* selection,
                                       std::function<void()> wake, std::function<void(std::uint64_t)> lost)
    : conn_(conn), wake_(std::move(wake)), lost_(std::move(lost)) {
    window_ = xcb_generate_id(conn_);
    // Both the timestamp for an offer and the chunks of an incoming INCR transfer are announced by
    // PropertyNotify on this window, so neither would work without this mask.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(conn_, 0, window_, screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    selection_ = intern_atom(conn_, selection);
    targets_ = intern_atom(conn_, "TARGETS");
    timestamp_ = intern_atom(conn_, "TIMESTAMP");
    utf8_ = intern_atom(conn_, "UTF8_STRING");
    text_ = intern_atom(conn_, "TEXT");
    plain_utf8_ = intern_atom(conn_, "text/plain;charset=utf-8");
    incr_ = intern_atom(conn_, "INCR");
    time_property_ = intern_atom(conn_, "OSTREL_SELECTION_TIME");
    read_properties_[0] = intern_atom(conn_, "OSTREL_PASTE_A");
    read_properties_[1] = intern_atom(conn_, "OSTREL_PASTE_B");
    // The core request size (in 4-byte units), less ChangeProperty's own 24 bytes.
    chunk_ = std::size_t(xcb_get_setup(conn_)->maximum_request_length) * 4 - 24;
}

std::expected<void, Error> ClipboardSelection::offer(std::shared_ptr<const std::string> text, std::uint64_t serial) {
    // Shared with the queue, so the promise is still there to be answered if this caller has timed
    // out and gone. A timeout ends only the wait; the entry stays queued.
    auto pending = std::make_shared<Pending>();
    pending->content.text = std::move(text);
    pending->serial = serial;
    auto answered = pending->answer.get_future();
    {
        // Testing stopped_ and queueing under one lock means that stop() either finds this entry
        // or has already made the call fail.
        std::lock_guard lock(mutex_);
        if (stopped_) return std::unexpected(Error::ClipboardUnavailable);
        offers_.push_back(pending);
    }
    // Called after the lock is released, because take_offers locks the same mutex.
    wake_();
    if (answered.wait_for(kOfferWait) != std::future_status::ready) return std::unexpected(Error::ClipboardUnavailable);
    return answered.get();
}

void ClipboardSelection::offer_later(std::shared_ptr<const std::string> text, std::uint64_t serial) {
    // Nobody takes this entry's future; the promise is still set like any other, and the result is
    // dropped.
    auto pending = std::make_shared<Pending>();
    pending->content.text = std::move(text);
    pending->serial = serial;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        offers_.push_back(std::move(pending));
    }
    wake_();
}

std::expected<std::string, Error> ClipboardSelection::read(std::chrono::milliseconds wait, std::size_t cap) {
    auto pending = std::make_shared<Read>();
    pending->target = utf8_;
    pending->cap = cap;
    // The deadline is fixed before queueing, so time spent behind other reads counts against it.
    pending->deadline = std::chrono::steady_clock::now() + wait;
    // std::function needs a copyable callable and a promise can only be moved, hence the shared
    // pointer. It also keeps the promise alive for an answer that comes after the caller gave up.
    auto answer = std::make_shared<std::promise<std::expected<std::string, Error>>>();
    auto answered = answer->get_future();
    pending->done = [answer](std::expected<std::string, Error> bytes, xcb_atom_t) {
        answer->set_value(std::move(bytes));
    };
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return std::unexpected(Error::ClipboardUnavailable);
        reads_.push_back(pending);
    }
    wake_();
    // The presenter's thread ends the read at the same deadline; this wait only
    // keeps the caller from depending on that thread.
    if (answered.wait_for(wait) != std::future_status::ready) return std::unexpected(Error::ClipboardUnavailable);
    return answered.get();
}

void ClipboardSelection::read_later(xcb_atom_t target, std::chrono::milliseconds wait, std::size_t cap,
                                    ReadDone done) {
    auto pending = std::make_shared<Read>();
    pending->target = target;
    pending->cap = cap;
    pending->deadline = std::chrono::steady_clock::now() + wait;
    pending->done = std::move(done);
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        reads_.push_back(std::move(pending));
    }
    // Already on the event thread, so the request can go out without wake_. If another read is
    // running, this does nothing and end_read gets to the new one later.
    ask_next();
}

void ClipboardSelection::cancel_reads() {
    std::deque<std::shared_ptr<Read>> reads;
    {
        std::lock_guard lock(mutex_);
        // The queue is emptied before the current read ends; otherwise end_read would ask the
        // owner for the next read instead of cancelling it.
        reads.swap(reads_);
    }
    if (reading_) end_read(std::unexpected(Error::ClipboardUnavailable));
    for (auto& r : reads) r->done(std::unexpected(Error::ClipboardUnavailable), XCB_ATOM_NONE);
}

void ClipboardSelection::stop() {
    std::vector<std::shared_ptr<Pending>> left;
    std::deque<std::shared_ptr<Read>> reads;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        left.swap(offers_);
        reads.swap(reads_);
    }
    // Goes to the front so that reads are answered in the order they were asked. end_read is
    // bypassed here because it would send further requests on the connection.
    if (reading_) reads.push_front(std::exchange(reading_, nullptr));
    for (auto& r : reads) r->done(std::unexpected(Error::ClipboardUnavailable), XCB_ATOM_NONE);
    // An offer sits either in offers_ or in awaiting_time_, so each promise is set once; a second
    // set_value would throw.
    left.insert(left.end(), awaiting_time_.begin(), awaiting_time_.end());
    awaiting_time_.clear();
    for (auto& p : left) p->answer.set_value(std::unexpected(Error::ClipboardUnavailable));
}

void ClipboardSelection::take_offers() {
    std::vector<std::shared_ptr<Pending>> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(offers_);
    }
    // Owning a selection needs a server time, not CurrentTime: a zero-length
    // append to our own window's property brings one in its PropertyNotify.
    for (auto& p : taken) {
        // Each append yields one PropertyNotify, in request order, so own() can match a timestamp
        // to an offer just by popping the front of awaiting_time_.
        xcb_change_property(conn_, XCB_PROP_MODE_APPEND, window_, time_property_, XCB_ATOM_INTEGER, 32, 0, nullptr);
        awaiting_time_.push_back(std::move(p));
    }
    if (!reading_) ask_next();
}

void ClipboardSelection::ask_next() {
    if (reading_) return;  // asked again from the end of the read before
    {
        std::lock_guard lock(mutex_);
        if (reads_.empty()) return;
        reading_ = std::move(reads_.front());
        reads_.pop_front();
    }
    reading_->property = read_properties_[reads_asked_++ % 2];
    // Clears what an earlier read may have left under this name, as the same property comes round
    // every second read.
    xcb_delete_property(conn_, window_, reading_->property);
    xcb_convert_selection(conn_, window_, selection_, reading_->target, reading_->property, XCB_CURRENT_TIME);
}

void ClipboardSelection::end_read(std::expected<std::string, Error> result) {
    // reading_ is cleared before the callback runs, so a callback that calls read_later can start
    // the next read at once; the ask_next below then returns early. The local pointer keeps the
    // Read alive until the end.
    auto done = std::exchange(reading_, nullptr);
    xcb_delete_property(conn_, window_, done->property);
    done->done(std::move(result), done->type);
    ask_next();
}

// Runs once for the owner's first answer and, for INCR, again for each chunk. After end_read the
// reference r may dangle, so every path that calls it returns straight away.
bool ClipboardSelection::take_read_property() {
    Read& r = *reading_;
    // One byte past the cap is enough to know the text is too large.
    const std::uint32_t words = std::uint32_t(std::min<std::size_t>((r.cap - r.bytes.size()) / 4 + 1, 0x3FFFFFFF));
    auto* reply = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 1, window_, r.property, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr);
    if (!reply) {
        end_read(std::unexpected(Error::ClipboardUnavailable));
        return false;
    }
    const auto length = std::size_t(xcb_get_property_value_length(reply));
    const auto* value = static_cast<const char*>(xcb_get_property_value(reply));
    const xcb_atom_t type = reply->type;
    // INCR is only the marker of a chunked answer; the real type comes with the chunks.
    if (type != incr_) r.type = type;
    const bool more = reply->bytes_after > 0;
    std::uint32_t announced = 0;
    // The INCR value is the owner's size estimate, not data, so it stays out of bytes. It lets a
    // transfer that is too large be refused before any chunk arrives.
    if (type == incr_ && length >= 4) std::memcpy(&announced, value, 4);
    else r.bytes.append(value, length);
    std::free(reply);
    if (more || r.bytes.size() > r.cap || (type == incr_ && announced > r.cap)) {
        end_read(std::unexpected(Error::ClipboardUnavailable));
        return false;
    }
    if (type == incr_ && !r.incr) {
        r.incr = true;  // the deletion above asked for the first chunk
        return true;
    }
    // A plain answer is complete after one property; a chunked one ends with an empty chunk.
    if (!r.incr || length == 0) {
        end_read(std::move(r.bytes));
        return false;
    }
    return true;
}

void ClipboardSelection::own(xcb_timestamp_t time) {
    auto pending = std::move(awaiting_time_.front());
    awaiting_time_.pop_front();
    const bool owned = take(std::move(pending->content), pending->serial, time);
    pending->answer.set_value(owned ? std::expected<void, Error>{} : std::unexpected(Error::ClipboardUnavailable));
}

bool ClipboardSelection::own_now(SelectionContent content, xcb_timestamp_t time) {
    // Serial 0 is what lost_ receives if this content is displaced later.
    return take(std::move(content), 0, time);
}

bool ClipboardSelection::take(SelectionContent content, std::uint64_t serial, xcb_timestamp_t time) {
    xcb_set_selection_owner(conn_, window_, selection_, time);
    // SetSelectionOwner has no reply and is silently ignored when the time is too old, so the
    // owner has to be asked for to learn the outcome.
    auto* owner = xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, selection_), nullptr);
    const bool owned = owner && owner->owner == window_;
    std::free(owner);
    // Replacing served_ as a whole also drops the Latin-1 copy of the earlier text. Running
    // transfers are unaffected, since they hold their own reference to their bytes.
    if (owned) served_ = Served{std::move(content), nullptr, serial, time};
    else served_.reset();
    return owned;
}

bool ClipboardSelection::handle(const xcb_generic_event_t* e) {
    // The top bit marks events sent by another client with SendEvent, as SelectionNotify is: 31 |
    // 0x80 = 159 becomes 31 again.
    switch (e->response_type & 0x7F) {
    case 0: {
        // A requestor that went away in the middle of a transfer.
        const auto* err = reinterpret_cast<const xcb_generic_error_t*>(e);
        if (err->error_code != kBadWindow) return false;
        // Erased directly rather than through finish(), as there is no window left whose event
        // mask could be reset.
        return std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == err->resource_id; }) > 0;
    }
    case XCB_SELECTION_REQUEST: {
        const auto* ev = reinterpret_cast<const xcb_selection_request_event_t*>(e);
        if (ev->owner != window_) return false;
        answer(*ev);
        return true;
    }
    case XCB_SELECTION_CLEAR: {
        const auto* ev = reinterpret_cast<const xcb_selection_clear_event_t*>(e);
        if (ev->owner != window_) return false;
        if (ev->selection != selection_ || !served_) return true;
        // A clear for an earlier text that we have owned again since is stale.
        auto* owner = xcb_get_selection_owner_reply(conn_, xcb_get_selection_owner(conn_, selection_), nullptr);
        const bool still = owner && owner->owner == window_;
        std::free(owner);
        if (!still) {
            // Must come before the reset, which destroys the serial.
            lost_(served_->serial);
            served_.reset();
        }
        return true;
    }
    case XCB_SELECTION_NOTIFY: {
        const auto* ev = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
        if (ev->requestor != window_) return false;
        if (!reading_ || ev->selection != selection_) return true;
        // A notify that names the other read property belongs to an earlier read and matches
        // neither branch, so it is ignored.
        if (ev->property == XCB_ATOM_NONE) end_read(std::unexpected(Error::ClipboardUnavailable));
        else if (ev->property == reading_->property) take_read_property();
        return true;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* ev = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        // Our own deletions notify here too, hence the tests for a new value. The owner's first
        // write also arrives here, but incr is still false then, so that answer is left to
        // SelectionNotify.
        if (ev->window == window_) {
            if (ev->atom == time_property_ && ev->state == XCB_PROPERTY_NEW_VALUE && !awaiting_time_.empty())
                own(ev->time);
            // The next INCR chunk of the text being read.
            if (reading_ && reading_->incr && ev->atom == reading_->property && ev->state == XCB_PROPERTY_NEW_VALUE)
                take_read_property();
            return true;
        }
        if (ev->state != XCB_PROPERTY_DELETE) return false;
        for (auto& t : transfers_)
            if (t.requestor == ev->window && t.property == ev->atom) {
                // May erase t from transfers_, so the loop must not go on after it.
                send_chunk(t);
                return true;
            }
        return false;
    }
    default: return false;
    }
}

void ClipboardSelection::answer(const xcb_selection_request_event_t& r) {
    // Clients from before ICCCM name no property: the target stands for it.
    const xcb_atom_t property = r.property != XCB_ATOM_NONE ? r.property : r.target;
    // Times are 32-bit and wrap, so they are compared by signed difference: with ownership from
    // 0xFFFFFFF0, a request at 0x10 gives 32 and is accepted, one at 0xFFFFFFE0 gives -16 and is
    // refused as older than our ownership.
    const bool ours = served_ && r.selection == selection_ &&
                      (r.time == XCB_CURRENT_TIME || std::int32_t(r.time - served_->time) >= 0);
    const bool converted = ours && convert(r.requestor, property, r.target);
    // Sent after convert has written the property, so the data is there when the requestor looks.
    // A refusal is reported as well, with no property.
    notify_requestor(conn_, r, converted ? property : xcb_atom_t(XCB_ATOM_NONE));
}

// Needs served_ to be set, which answer() checks first. Returns false, with nothing written, for a
// target that is not offered.
bool ClipboardSelection::convert(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target) {
    const SelectionContent& content = served_->content;
    if (target == targets_) {
        std::vector<xcb_atom_t> list{targets_, timestamp_};
        if (content.text) list.insert(list.end(), {utf8_, plain_utf8_, text_, XCB_ATOM_STRING});
        for (const auto& [atom, bytes] : content.others) list.push_back(atom);
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                            std::uint32_t(list.size()), list.data());
        return true;
    }
    if (target == timestamp_) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                            &served_->time);
        return true;
    }
    std::shared_ptr<const std::string> bytes;
    xcb_atom_t type = target;
    if (content.text && (target == utf8_ || target == plain_utf8_ || target == text_)) {
        bytes = content.text;
        if (target == text_) type = utf8_;
    } else if (content.text && target == XCB_ATOM_STRING) {
        // Converted once and kept with the served text, so repeated STRING requests share the
        // copy.
        if (!served_->latin1) served_->latin1 = std::make_shared<const std::string>(to_latin1(*content.text));
        bytes = served_->latin1;
    } else {
        for (const auto& [atom, data] : content.others)
            if (atom == target) bytes = data;
    }
    if (!bytes) return false;
    // With a chunk_ of 262116, 300000 bytes go by INCR as chunks of 262116, 37884 and 0 bytes.
    if (bytes->size() <= chunk_) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                            std::uint32_t(bytes->size()), bytes->data());
        return true;
    }
    if (bytes->size() > std::numeric_limits<std::uint32_t>::max()) return false;
    // INCR: the size first; each deletion of the property by the requestor
    // asks for the next chunk, and an empty chunk ends the transfer.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selected before the INCR property is written, so that the requestor's first deletion can't
    // be missed.
    xcb_change_window_attributes(conn_, requestor, XCB_CW_EVENT_MASK, &mask);
    const auto size = std::uint32_t(bytes->size());
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, requestor, property, incr_, 32, 1, &size);
    // A property can carry one transfer at a time, so a repeated request replaces the older one.
    // The event mask just selected has to stay, which is why finish() isn't used.
    std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    transfers_.push_back({requestor, property, type, std::move(bytes), 0, std::chrono::steady_clock::now()});
    return true;
}

// t must be an element of transfers_, since its index is computed from its address. Once offset
// reaches the size, n is 0: the empty write tells the requestor that the data is complete, and
// finish() then destroys t.
void ClipboardSelection::send_chunk(Transfer& t) {
    const std::size_t n = std::min(chunk_, t.bytes->size() - t.offset);
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8, std::uint32_t(n),
                        t.bytes->data() + t.offset);
    t.offset += n;
    t.last = std::chrono::steady_clock::now();
    if (n == 0) finish(std::size_t(&t - transfers_.data()));
}

void ClipboardSelection::finish(std::size_t index) {
    // Copied first, because the erase invalidates the element.
    const xcb_window_t requestor = transfers_[index].requestor;
    transfers_.erase(transfers_.begin() + std::ptrdiff_t(index));
    // Another transfer to the same window, on a different property, still needs its deletion
    // events, so the mask is cleared only with the last one.
    if (std::ranges::none_of(transfers_, [&](const Transfer& t) { return t.requestor == requestor; })) {
        const std::uint32_t none = 0;
        xcb_change_window_attributes(conn_, requestor, XCB_CW_EVENT_MASK, &none);
    }
}

void ClipboardSelection::expire(std::chrono::steady_clock::time_point now) {
    // An owner that never answers (or stops sending chunks) ends the read.
    if (reading_ && now >= reading_->deadline) end_read(std::unexpected(Error::ClipboardUnavailable));
    // Runs backwards because finish(i) shifts the later elements down, and those have been visited
    // already.
    for (std::size_t i = transfers_.size(); i-- > 0;)
        if (now - transfers_[i].last > kTransferIdle) finish(i);
}

std::optional<std::chrono::steady_clock::time_point> ClipboardSelection::next_expiry() const {
    std::optional<std::chrono::steady_clock::time_point> next;
    if (reading_) next = reading_->deadline;
    // The earliest end wins: a read due at 12 s and a transfer last active at 10 s, which ends at
    // 15 s, give 12 s.
    for (const auto& t : transfers_)
        if (!next || t.last + kTransferIdle < *next) next = t.last + kTransferIdle;
    return next;
}

}  // namespace ostrel::winsys::x11::detail
