/*
 * Keeps the CLIPBOARD and PRIMARY selections of two X displays, a browser's and a person's, in
 * step both ways. When XFixes reports a new owner on one display, the bridge reads that owner's
 * targets and then its text, HTML and PNG one after another. Meanwhile it obtains a server time
 * from the other display, and it takes the selection there once both the data and the time are in.
 * start connects both displays on the caller's thread and only then starts the one thread, which
 * from then on alone works on the connections and the fetches. Other threads reach it through the
 * stop flag and an eventfd.
 */
#include <ostrel/winsys/x11/clipboard_bridge.h>

#include "atoms.h"
#include "clipboard_selection.h"

#include <orvane/base/atomic_file.h>
#include <ostrel/winsys/clipboard.h>

#include <glib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>
#include <utility>

namespace ostrel::winsys::x11 {

namespace {

// Indices into State::sides; being 0 and 1, they let `1 - from` name the opposite display.
constexpr std::size_t kBrowser = 0, kPerson = 1;
// The position here is the index `s` used throughout: for a side's atoms, its stamp property, its
// ClipboardSelection and the fetch under way.
constexpr std::array<const char*, 2> kSelectionNames{"CLIPBOARD", "PRIMARY"};

// The first MIT-MAGIC-COOKIE-1 of an Xauthority file: entries of a 2-byte
// family and four strings (address, display number, name, data), each after
// its 2-byte big-endian length.
std::optional<std::string> read_cookie(const std::filesystem::path& file) {
    // A file that cannot be read becomes an empty string, which holds no entry and so gives no
    // cookie.
    const std::string bytes =
        orvane::base::read_file_bytes(file, orvane::base::kMaxSystemFileBytes).value_or(std::string());
    std::size_t at = 0;
    auto field = [&]() -> std::optional<std::string> {
        if (at + 2 > bytes.size()) return std::nullopt;
        // The casts keep bytes of 0x80 and up from being sign-extended where char is signed. The
        // bytes 00 12 give 0 << 8 | 18 = 18, the length of "MIT-MAGIC-COOKIE-1".
        const std::size_t n = std::size_t(std::uint8_t(bytes[at])) << 8 | std::uint8_t(bytes[at + 1]);
        at += 2;
        if (at + n > bytes.size()) return std::nullopt;
        std::string s = bytes.substr(at, n);
        at += n;
        return s;
    };
    while (at + 2 <= bytes.size()) {
        at += 2;  // the family
        // The declarators are initialised left to right, so the four calls take the fields in file
        // order. Address and number are read only to step past them: the entry is chosen by its
        // name alone.
        const auto address = field(), number = field(), name = field(), data = field();
        if (!data) return std::nullopt;
        if (*name == "MIT-MAGIC-COOKIE-1") return data;
    }
    return std::nullopt;
}

// Latin-1 codes are the first 256 Unicode code points, so a byte below 0x80 stays as it is and any
// other becomes two bytes. For 0xE9 (e acute): 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. The
// result can be up to twice as long as the input.
std::string latin1_to_utf8(const std::string& latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (const char c : latin1) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

// What was fetched from one display's owner, in no display's atoms.
struct Fetched {
    // A null pointer means the format was not offered, could not be read or, for text, was not
    // valid UTF-8.
    std::shared_ptr<const std::string> text, html, png;
};

// The formats a bridge carries, by where they sit in Fetched.
enum class Format { Text, Latin1Text, Html, Png };

}  // namespace

// Everything the bridge's thread works on. It stays at one heap address for its whole life,
// because the callbacks made in connect and the thread itself hold a plain pointer to it.
struct ClipboardBridge::State {
    struct Side {
        xcb_connection_t* conn = nullptr;
        const xcb_screen_t* screen = nullptr;
        // Event numbers of an extension are given out by each server, so this base is kept per
        // display.
        std::uint8_t xfixes_event = 0;
        // Brings server times (its property changes) and the owner notifications.
        xcb_window_t window = 0;
        // `stamp` names the properties on `window` whose change notifications carry the server's
        // time, one for each selection so that the answers can be told apart.
        std::array<xcb_atom_t, 2> selection{}, stamp{};
        // Atoms are numbers of one server only: a target read on one display must be offered on
        // the other under that side's own atom.
        xcb_atom_t targets = 0, utf8 = 0, plain_utf8 = 0, html = 0, png = 0;
        std::array<std::unique_ptr<detail::ClipboardSelection>, 2> selections;
    };
    // Bringing one selection from one display to the other.
    struct Fetch {
        // True from the owner change until the selection is taken on the other display; answers
        // and times that come outside that span are dropped.
        bool active = false;
        // Tells this fetch's answers from those of a fetch it replaced.
        std::uint64_t generation = 0;
        std::size_t from = 0, to = 0;
        std::deque<std::pair<xcb_atom_t, Format>> wanted;  // still to read, in order
        Fetched got;
        bool read = false;                      // every wanted target read
        std::optional<xcb_timestamp_t> stamp;  // the other display's time when the copy was seen
    };

    std::array<Side, 2> sides;
    std::array<Fetch, 2> fetches;
    // Shared by both selections and only counted up, so no two fetches have the same number.
    std::uint64_t generations = 0;
    int wake_fd = -1;
    std::atomic<bool> stopping{false};
    std::jthread thread;

    // Also runs after a start that failed halfway, hence the checks for what was never made. The
    // selections go before the connection they were made on, and the eventfd last, since their
    // callback writes to it. The bridge's thread must have ended, or never started, by then.
    ~State() {
        for (auto& side : sides) {
            for (auto& s : side.selections)
                if (s) s->stop();
            for (auto& s : side.selections) s.reset();
            if (side.conn) xcb_disconnect(side.conn);
        }
        if (wake_fd >= 0) ::close(wake_fd);
    }

    // Makes poll return. The eventfd adds up the writes, so several wakes before the thread looks
    // cost one round. A write refused because the counter is full loses nothing: the descriptor is
    // readable already.
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }

    // Opens one display and sets up its side, on the caller's thread before the bridge's own
    // exists, so waiting for replies here is fine. Whatever was made before an error stays in the
    // side for ~State to release.
    std::expected<void, Error> connect(std::size_t index, const std::string& display, const xcb_auth_info_t* auth) {
        Side& side = sides[index];
        int screen_number = 0;
        // Without `auth`, xcb finds the authority itself as for any client, and an empty name
        // means $DISPLAY.
        side.conn = auth ? xcb_connect_to_display_with_auth_info(display.c_str(), const_cast<xcb_auth_info_t*>(auth),
                                                                 &screen_number)
                         : xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
        // xcb returns a connection object even on failure; it still has to be disconnected, which
        // ~State does.
        if (xcb_connection_has_error(side.conn)) return std::unexpected(Error::DisplayUnavailable);
        auto it = xcb_setup_roots_iterator(xcb_get_setup(side.conn));
        for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
        side.screen = it.data;
        // This reply belongs to the connection and must not be freed, unlike the version reply
        // below.
        const auto* ext = xcb_get_extension_data(side.conn, &xcb_xfixes_id);
        if (!side.screen || !ext || !ext->present) return std::unexpected(Error::DisplayUnavailable);
        side.xfixes_event = ext->first_event;
        // XFixes requires a client to state its version before it makes other requests of the
        // extension, so this comes before the selection events are asked for.
        auto* version = xcb_xfixes_query_version_reply(
            side.conn, xcb_xfixes_query_version(side.conn, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr);
        if (!version) return std::unexpected(Error::DisplayUnavailable);
        std::free(version);
        side.window = xcb_generate_id(side.conn);
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // The window is never mapped; it exists to hold the stamp properties and receive events.
        xcb_create_window(side.conn, 0, side.window, side.screen->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
        side.targets = detail::intern_atom(side.conn, "TARGETS");
        side.utf8 = detail::intern_atom(side.conn, "UTF8_STRING");
        side.plain_utf8 = detail::intern_atom(side.conn, "text/plain;charset=utf-8");
        side.html = detail::intern_atom(side.conn, "text/html");
        side.png = detail::intern_atom(side.conn, "image/png");
        for (std::size_t s = 0; s < kSelectionNames.size(); ++s) {
            side.selection[s] = detail::intern_atom(side.conn, kSelectionNames[s]);
            side.stamp[s] = detail::intern_atom(side.conn, s == 0 ? "OSTREL_BRIDGE_CLIPBOARD_TIME"
                                                                  : "OSTREL_BRIDGE_PRIMARY_TIME");
            side.selections[s] = std::make_unique<detail::ClipboardSelection>(
                side.conn, side.screen, kSelectionNames[s], [this] { wake(); }, [](std::uint64_t) {});
            // Only a new owner is asked for, not the end of the owner's window or client: when a
            // program exits after a copy, the copy already made on the other display is left in
            // place.
            xcb_xfixes_select_selection_input(side.conn, side.window, side.selection[s],
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
        }
        xcb_flush(side.conn);
        return {};
    }

    // A client took selection `s` on display `from`.
    void owner_changed(std::size_t from, std::size_t s, xcb_window_t owner) {
        // Starts the two halves of a fetch, the time on the other display and the list of targets
        // on this one, which finish in either order. Taking the selection on the other display is
        // reported here as well; without the check for our own window each copy would be sent back
        // and forth without end.
        Side& side = sides[from];
        if (owner == XCB_WINDOW_NONE || owner == side.selections[s]->window()) return;  // gone, or our own offer
        Fetch& f = fetches[s];
        // Replaces any fetch of this selection still under way. The new generation is set before
        // the old reads are cancelled, so an answer to one of those no longer matches.
        f = Fetch{true, ++generations, from, 1 - from, {}, {}, false, std::nullopt};
        // Whatever either display was being asked for this selection is older.
        for (auto& other : sides) other.selections[s]->cancel_reads();
        Side& to = sides[f.to];
        // Appending nothing leaves the property as it is but still brings a PropertyNotify with
        // the server's time. The time has to come from this display, since the clocks of two
        // servers are unrelated.
        xcb_change_property(to.conn, XCB_PROP_MODE_APPEND, to.window, to.stamp[s], XCB_ATOM_INTEGER, 32, 0, nullptr);
        read(s, side.targets, [this, s](std::expected<std::string, Error> bytes, xcb_atom_t type) {
            got_targets(s, std::move(bytes), type);
        });
    }

    // Reads one target from the fetch's source display. The generation is captured by value, so
    // `done` runs only while the same fetch is still the current one, and may use fetches[s]
    // without checking again.
    void read(std::size_t s, xcb_atom_t target, detail::ClipboardSelection::ReadDone done) {
        Fetch& f = fetches[s];
        const std::uint64_t generation = f.generation;
        sides[f.from].selections[s]->read_later(
            target, kClipboardReadWait, kClipboardReadCap,
            [this, s, generation, done = std::move(done)](std::expected<std::string, Error> bytes, xcb_atom_t type) {
                if (fetches[s].active && fetches[s].generation == generation) done(std::move(bytes), type);
            });
    }

    void got_targets(std::size_t s, std::expected<std::string, Error> bytes, xcb_atom_t type) {
        Fetch& f = fetches[s];
        const Side& from = sides[f.from];
        std::vector<xcb_atom_t> offered;
        // Some owners label the list TARGETS rather than ATOM; both are taken. A failed read
        // leaves the list empty.
        if (bytes && (type == XCB_ATOM_ATOM || type == from.targets)) {
            // Atoms come as 4 bytes each and a remainder is ignored: 10 bytes give 2 atoms. They
            // are copied out because the string's bytes need not be aligned for them.
            offered.resize(bytes->size() / 4);
            std::memcpy(offered.data(), bytes->data(), offered.size() * 4);
        }
        // Only one text target is read, the best one offered, with HTML and PNG in addition to it.
        // An owner listing STRING, text/plain;charset=utf-8 and text/html is asked for the second
        // and then the third.
        auto has = [&](xcb_atom_t a) { return std::ranges::find(offered, a) != offered.end(); };
        // An owner that lists no targets may still give text.
        if (offered.empty() || has(from.utf8)) f.wanted.emplace_back(from.utf8, Format::Text);
        else if (has(from.plain_utf8)) f.wanted.emplace_back(from.plain_utf8, Format::Text);
        else if (has(XCB_ATOM_STRING)) f.wanted.emplace_back(XCB_ATOM_STRING, Format::Latin1Text);
        if (has(from.html)) f.wanted.emplace_back(from.html, Format::Html);
        if (has(from.png)) f.wanted.emplace_back(from.png, Format::Png);
        read_next(s);
    }

    // Reads the wanted targets one at a time, each answer starting the next. A target that fails
    // is passed over and the others are still carried.
    void read_next(std::size_t s) {
        Fetch& f = fetches[s];
        if (f.wanted.empty()) {
            f.read = true;
            return own_if_ready(s);
        }
        // A copy, not a reference: pop_front destroys the element.
        const auto [target, format] = f.wanted.front();
        f.wanted.pop_front();
        read(s, target, [this, s, format](std::expected<std::string, Error> bytes, xcb_atom_t) {
            if (bytes) keep(fetches[s].got, format, std::move(*bytes));
            read_next(s);
        });
    }

    static void keep(Fetched& got, Format format, std::string bytes) {
        switch (format) {
        // Converted first, then checked and kept as any other text.
        case Format::Latin1Text: bytes = latin1_to_utf8(bytes); [[fallthrough]];
        case Format::Text:
            // This check also refuses text with a NUL byte in it.
            if (g_utf8_validate_len(bytes.data(), bytes.size(), nullptr))
                got.text = std::make_shared<const std::string>(std::move(bytes));
            break;
        case Format::Html: got.html = std::make_shared<const std::string>(std::move(bytes)); break;
        case Format::Png: got.png = std::make_shared<const std::string>(std::move(bytes)); break;
        }
    }

    // Takes the first time that arrives for a fetch going to this display. A time from the other
    // side belongs to an earlier fetch in the opposite direction.
    void stamped(std::size_t side, std::size_t s, xcb_timestamp_t time) {
        Fetch& f = fetches[s];
        if (!f.active || f.to != side || f.stamp) return;
        f.stamp = time;
        own_if_ready(s);
    }

    // Called when the reads end and when the time arrives; whichever comes last finds both there
    // and goes on. Clearing `active` makes it happen once for each fetch.
    void own_if_ready(std::size_t s) {
        Fetch& f = fetches[s];
        if (!f.read || !f.stamp) return;
        f.active = false;
        Side& to = sides[f.to];
        // The offers use the receiving display's atoms and share the fetched bytes rather than
        // copying them.
        detail::SelectionContent content;
        content.text = f.got.text;
        if (f.got.html) content.others.emplace_back(to.html, f.got.html);
        if (f.got.png) content.others.emplace_back(to.png, f.got.png);
        (void)to.selections[s]->own_now(std::move(content), *f.stamp);
    }

    // The side's two ClipboardSelections see each event first; one that they handle goes no
    // further.
    void handle(std::size_t index, const xcb_generic_event_t* e) {
        Side& side = sides[index];
        for (auto& s : side.selections)
            if (s->handle(e)) return;
        // The top bit marks an event sent by another client with SendEvent and is not part of its
        // type.
        const auto type = e->response_type & 0x7F;
        if (type == side.xfixes_event + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* ev = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e);
            for (std::size_t s = 0; s < side.selection.size(); ++s)
                if (ev->selection == side.selection[s]) owner_changed(index, s, ev->owner);
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* ev = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            // Only a value being set counts, not a property's deletion.
            if (ev->window != side.window || ev->state != XCB_PROPERTY_NEW_VALUE) return;
            for (std::size_t s = 0; s < side.stamp.size(); ++s)
                if (ev->atom == side.stamp[s]) stamped(index, s, ev->time);
        }
    }

    // Until the first read or transfer under way is due to end; an idle
    // bridge sleeps until either display or the owner has something for it.
    int poll_timeout_ms() const {
        // The earliest deadline over all four selections; with none, -1 lets poll wait without
        // limit.
        std::optional<std::chrono::steady_clock::time_point> next;
        for (const auto& side : sides)
            for (const auto& s : side.selections)
                if (const auto due = s->next_expiry(); due && (!next || *due < *next)) next = due;
        if (!next) return -1;
        // Rounded up, so that with 0.4 ms left poll waits 1 ms instead of returning at once, over
        // and over, before the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now()).count();
        // A deadline already past gives 0. One further off than a minute gives 60000, after which
        // the loop works it out anew.
        return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
    }

    void run() {
        pthread_setname_np(pthread_self(), "winsys-clip");
        // What the person copied before we came is pasteable in pages too.
        for (std::size_t s = 0; s < kSelectionNames.size(); ++s) {
            Side& person = sides[kPerson];
            // With no owner the reply holds window None, which owner_changed ignores.
            auto* owner = xcb_get_selection_owner_reply(
                person.conn, xcb_get_selection_owner(person.conn, person.selection[s]), nullptr);
            if (owner) owner_changed(kPerson, s, owner->owner);
            std::free(owner);
        }
        while (!stopping) {
            // Requests made in the last round may still sit in xcb's buffer; sleeping without
            // sending them would mean waiting for answers to questions never asked.
            for (auto& side : sides) xcb_flush(side.conn);
            pollfd fds[3] = {{xcb_get_file_descriptor(sides[kBrowser].conn), POLLIN, 0},
                             {xcb_get_file_descriptor(sides[kPerson].conn), POLLIN, 0},
                             {wake_fd, POLLIN, 0}};
            ::poll(fds, 3, poll_timeout_ms());
            if (fds[2].revents & POLLIN) {
                std::uint64_t n;
                // Resets the counter; otherwise the descriptor would stay readable and poll would
                // never sleep again.
                [[maybe_unused]] auto r = ::read(wake_fd, &n, sizeof n);
            }
            // Handling one display's event may wait for a reply from the other,
            // which queues that one's events where poll does not see them.
            for (bool any = true; any;) {
                // Ends only after a whole pass in which neither display had an event.
                any = false;
                for (std::size_t i = 0; i < sides.size(); ++i)
                    while (xcb_generic_event_t* e = xcb_poll_for_event(sides[i].conn)) {
                        any = true;
                        handle(i, e);
                        std::free(e);
                    }
            }
            // A display gone (the browser's ends with its browser): nothing left to bridge.
            if (xcb_connection_has_error(sides[kBrowser].conn) || xcb_connection_has_error(sides[kPerson].conn)) break;
            // Deadlines are checked after the events, so an answer that was already waiting is
            // handled before its read can expire.
            const auto now = std::chrono::steady_clock::now();
            for (auto& side : sides)
                for (auto& s : side.selections) {
                    s->take_offers();
                    s->expire(now);
                }
        }
        // Reached on a stop and on a broken display alike. In the second case the thread ends by
        // itself, and the bridge object stays, idle, until it is destroyed.
        for (auto& side : sides)
            for (auto& s : side.selections) s->stop();
    }
};

ClipboardBridge::ClipboardBridge(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The flag is set before the wake: the other way round, the thread could wake, find it unset and
// go back to sleep. The join comes before state_ is destroyed, as the thread uses its connections
// to the end.
ClipboardBridge::~ClipboardBridge() {
    state_->stopping = true;
    state_->wake();
    if (state_->thread.joinable()) state_->thread.join();
}

// Each error return destroys `state`, which closes whatever was opened so far. The thread is
// started last, when nothing can fail for want of a display any more.
std::expected<std::unique_ptr<ClipboardBridge>, Error> ClipboardBridge::start(const Options& options) {
    if (options.browser_display.empty()) return std::unexpected(Error::DisplayUnavailable);
    auto state = std::make_unique<State>();
    // Non-blocking, so neither wake nor the thread's read of it can hang.
    state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake_fd < 0) return std::unexpected(Error::DisplayUnavailable);
    std::optional<std::string> cookie;
    xcb_auth_info_t auth{};
    static constexpr char kCookieName[] = "MIT-MAGIC-COOKIE-1";
    if (!options.browser_authority.empty()) {
        cookie = read_cookie(options.browser_authority);
        // An authority file that was named but gives no cookie is an error; no connection is tried
        // without it.
        if (!cookie) return std::unexpected(Error::DisplayUnavailable);
        // The name is passed without its terminating NUL: 19 - 1 = 18 bytes. `auth` only points
        // into `cookie`, which therefore has to outlive the connect below.
        auth = {int(sizeof kCookieName - 1), const_cast<char*>(kCookieName), int(cookie->size()), cookie->data()};
    }
    if (auto c = state->connect(kBrowser, options.browser_display, cookie ? &auth : nullptr); !c)
        return std::unexpected(c.error());
    if (auto c = state->connect(kPerson, options.person_display, nullptr); !c) return std::unexpected(c.error());
    State* raw = state.get();
    // The plain pointer stays good when `state` is moved into the bridge: the move hands over
    // ownership, not the object's place in memory.
    state->thread = std::jthread([raw] { raw->run(); });
    return std::unique_ptr<ClipboardBridge>(new ClipboardBridge(std::move(state)));
}

}  // namespace ostrel::winsys::x11
