/*
 * Takes in the drag messages other X clients send to our top-level windows and passes them to the
 * drop target under the pointer, as tasks for that target's window. An enter opens the one drag
 * kept in drag_, positions choose the target and are answered with a status, and a drop asks for
 * the data, which a later selection event brings. The source is answered without waiting for the
 * target's task, so what the target returns has no effect. Timeouts depend on expire being called
 * at the time next_expiry gives.
 */
#include "drop_site.h"

#include "atoms.h"

#include <ostrel/winsys/drop.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ostrel::winsys::x11::detail {

namespace {

using namespace std::chrono_literals;

// A source that sends nothing for this long has gone; the data of a drop must
// come within the second.
constexpr auto kDragQuiet = 10s;
constexpr auto kDropDataWait = 2s;
constexpr std::uint32_t kXdndVersion = 5;
// The property read counts in 32-bit units, so this is 64 atoms; a longer list is cut there.
constexpr std::size_t kMaxOfferedTypes = 64;

// A content layer (a web view) as a drop target: screen points become the
// layer's pixels; what the drag brought in goes with every event.
class ContentDropTarget final : public DropTarget {
public:
    ContentDropTarget(std::shared_ptr<ContentSource> source, Point origin) : source_(std::move(source)), origin_(origin) {}
    bool drag_enter(const DragData& data, std::uint32_t, Point screen) override {
        // Kept because the over and leave calls bring no data of their own; the drop does, and
        // uses that instead.
        entered_ = data;
        return send(ContentDragEvent::Kind::Enter, screen, entered_);
    }
    bool drag_over(std::uint32_t, Point screen) override { return send(ContentDragEvent::Kind::Over, screen, entered_); }
    // A leave has no point, so the corner itself is passed and the layer gets (0, 0).
    bool drag_leave() override { return send(ContentDragEvent::Kind::Leave, origin_, entered_); }
    bool drop(const DragData& data, std::uint32_t, Point screen) override {
        return send(ContentDragEvent::Kind::Drop, screen, data);
    }

private:
    bool send(ContentDragEvent::Kind kind, Point screen, const DragData& data) {
        // With the layer's corner at (480, 270), a screen point of (500, 300) reaches the source
        // as (20, 30).
        return source_->drag({kind, double(screen.x - origin_.x), double(screen.y - origin_.y), data.items, data.files,
                              data.operations});
    }
    std::shared_ptr<ContentSource> source_;
    Point origin_;  // the layer's top-left corner on the screen
    DragData entered_;
};

}  // namespace

DropSite::DropSite(xcb_connection_t* conn, std::string this_host)
    : conn_(conn), host_(std::move(this_host)), atoms_(conn), property_(intern_atom(conn_, "OSTREL_DROPPED")) {}

void DropSite::make_aware(xcb_window_t window) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window, atoms_.aware, XCB_ATOM_ATOM, 32, 1, &kXdndVersion);
}

bool DropSite::handle(const xcb_generic_event_t* e, const std::function<Hwnd(xcb_window_t)>& top_level) {
    // The top bit marks events made by SendEvent, as drag messages from other clients are, so it
    // is masked off before comparing.
    const auto type = e->response_type & 0x7F;
    if (type == XCB_SELECTION_NOTIFY) {
        const auto* ev = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
        if (ev->selection != atoms_.selection) return false;
        // An answer that comes after the drag ended or timed out is used up without effect, since
        // nothing is being fetched for it then.
        if (drag_ && drag_->fetching && ev->requestor == drag_->site) data_arrived(*ev);
        return true;
    }
    if (type != XCB_CLIENT_MESSAGE) return false;
    const auto* ev = reinterpret_cast<const xcb_client_message_event_t*>(e);
    const xcb_atom_t kind = ev->type;
    if (kind != atoms_.enter && kind != atoms_.position && kind != atoms_.leave && kind != atoms_.drop) return false;
    const Hwnd site = top_level(ev->window);
    if (site == Hwnd::Null) return true;  // not a window of ours (any more)
    const xcb_window_t source = ev->data.data32[0];
    if (kind == atoms_.enter) {
        // Enter comes before the check for a drag under way because it is what creates drag_; the
        // window can only be noted once it has.
        enter(*ev);
        drag_->site_window = site;
        return true;
    }
    // Messages of a drag we do not follow (or of an older one) are not ours to answer.
    if (!drag_ || drag_->source != source || drag_->site != ev->window) return true;
    // Each message of the followed drag restarts the quiet time, even a position that changes
    // nothing.
    drag_->quiet_since = std::chrono::steady_clock::now();
    if (kind == atoms_.position) position(*ev);
    else if (kind == atoms_.leave) end(false);
    else drop(*ev);
    return true;
}

void DropSite::enter(const xcb_client_message_event_t& ev) {
    // A new enter replaces an open drag. The old source hears of it only if it had already
    // dropped, as it is then waiting for XdndFinished.
    if (drag_) end(drag_->fetching);
    Drag d;
    d.source = ev.data.data32[0];
    d.site = ev.window;
    d.quiet_since = std::chrono::steady_clock::now();
    if (ev.data.data32[1] & 1) {
        // More than three types: the list is on the source window.
        auto* r = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, d.source, atoms_.type_list, XCB_ATOM_ATOM, 0, kMaxOfferedTypes), nullptr);
        // A failed read or another format leaves the types empty; the drag is still followed, but
        // every position is refused.
        if (r && r->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
            d.types.assign(atoms, atoms + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
    } else {
        for (int i = 2; i < 5; ++i)
            if (ev.data.data32[i] != XCB_ATOM_NONE) d.types.push_back(ev.data.data32[i]);
    }
    drag_ = std::move(d);
}

xcb_atom_t DropSite::wanted_type() const {
    // The order is the preference: a source offering both a URI list and text is asked for the
    // list, so files are not taken as plain text.
    for (xcb_atom_t t : {atoms_.uri_list, atoms_.text_utf8, atoms_.utf8_string})
        if (std::ranges::find(drag_->types, t) != drag_->types.end()) return t;
    return XCB_ATOM_NONE;
}

void DropSite::position(const xcb_client_message_event_t& ev) {
    // Once the data is asked for, the target and the last point stay as they were at the drop.
    if (drag_->fetching) return;
    // Both coordinates share one word, x in the upper half: 0x01F4012C is (500, 300). The 16-bit
    // casts keep negative coordinates negative.
    const Point at{std::int16_t(ev.data.data32[2] >> 16), std::int16_t(ev.data.data32[2] & 0xFFFF)};
    drag_->last = at;
    // The nearest window under the point, or above it, that takes drops.
    Hwnd owner = Hwnd::Null;
    std::shared_ptr<DropTarget> target;
    std::shared_ptr<ContentSource> content;
    const Hwnd under = window_from_point_in(drag_->site_window, at);
    if (wanted_type() != XCB_ATOM_NONE) {
        // A web view drawn as a content layer of the window takes it first.
        if (auto layer = under != Hwnd::Null ? content_at_point(under, at) : std::nullopt) {
            content = layer->first;
            owner = under;
            // The same layer keeps its target object, so the comparison below sees no change and
            // sends an over, not another enter. Its corner is therefore the one worked out when
            // the drag came onto the layer.
            target = content == drag_->content ? drag_->target
                                               : std::make_shared<ContentDropTarget>(
                                                     content, Point{at.x - layer->second.x, at.y - layer->second.y});
        }
        for (Hwnd h = under; h != Hwnd::Null && !target; h = parent(h))
            if ((target = drop_target(h))) owner = h;
    }
    // Also true when the pointer moves to where nothing takes drops: the old target gets its leave
    // and the new one is null.
    if (target != drag_->target) {
        leave_target();
        if (target) {
            DragData offered;
            for (const char* mime : {"text/uri-list", "text/plain"}) {
                const xcb_atom_t t = std::string_view(mime) == "text/uri-list" ? atoms_.uri_list : atoms_.text_utf8;
                // The items name the types only; their bytes stay empty until the drop fetches
                // them.
                if (std::ranges::find(drag_->types, t) != drag_->types.end()) offered.items.emplace_back(mime, "");
            }
            // The task holds its own reference, so the target outlives a drag that ends before the
            // task runs.
            post_task(owner, [target, offered, at] { (void)target->drag_enter(offered, 0, at); });
        }
        drag_->target = target;
        drag_->target_window = owner;
        drag_->content = content;
    } else if (target) {
        post_task(owner, [target, at] { (void)target->drag_over(0, at); });
    }
    status(target != nullptr);
}

void DropSite::drop(const xcb_client_message_event_t& ev) {
    if (drag_->fetching) return;
    const xcb_atom_t type = wanted_type();
    // The source waits for an answer to its drop, so a refusal is told too.
    if (!drag_->target || type == XCB_ATOM_NONE) return end(true);
    drag_->fetching = true;
    drag_->fetched_type = type;
    drag_->fetch_deadline = std::chrono::steady_clock::now() + kDropDataWait;
    // Clears what an earlier transfer may have left, so that data_arrived reads only this answer.
    // The timestamp passed on is the one the drop message carries.
    xcb_delete_property(conn_, drag_->site, property_);
    xcb_convert_selection(conn_, drag_->site, atoms_.selection, type, property_, ev.data.data32[2]);
}

void DropSite::data_arrived(const xcb_selection_notify_event_t& ev) {
    // No property means the selection's owner could not give the type asked for.
    if (ev.property == XCB_ATOM_NONE) return end(true);
    // One byte past the cap tells a list that is too long; INCR transfers are
    // only used beyond it.
    auto* r = xcb_get_property_reply(conn_,
                                     xcb_get_property(conn_, 1, drag_->site, property_, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                                      std::uint32_t(kMaxDropDataBytes / 4 + 1)),
                                     nullptr);
    std::string bytes;
    // An INCR transfer announces itself with a 32-bit property, so the test for format 8 turns it
    // away along with lists that were cut short.
    bool usable = r && r->format == 8 && r->bytes_after == 0;
    if (r) bytes.assign(static_cast<const char*>(xcb_get_property_value(r)), std::size_t(xcb_get_property_value_length(r)));
    std::free(r);
    // The read deletes the property only when it got all of it; this removes one that was longer.
    xcb_delete_property(conn_, drag_->site, property_);
    usable = usable && bytes.size() <= kMaxDropDataBytes;
    DragData data;
    if (usable && drag_->fetched_type == atoms_.uri_list) {
        // Local files win: links are looked at only when the list holds no local path.
        data.files = local_paths_from_uri_list(bytes, host_);
        if (data.files.empty()) {
            // Links dragged out of a browser: the list of them, and the first as text.
            const auto links = web_links_from_uri_list(bytes);
            if (!links.empty()) {
                std::string list;
                for (const auto& link : links) list += link + "\r\n";
                data.items.emplace_back("text/uri-list", std::move(list));
                data.items.emplace_back("text/plain", links.front());
            }
        }
        usable = !data.files.empty() || !data.items.empty();
    } else if (usable) {
        data.items.emplace_back("text/plain", std::move(bytes));
    }
    if (!usable) return end(true);
    auto target = std::move(drag_->target);
    post_task(drag_->target_window, [target, data = std::move(data), at = drag_->last] {
        (void)target->drop(data, 0, at);
    });
    // The source hears of success once the drop is queued. The target was moved out above, so it
    // gets no leave after its drop.
    finished(true);
    drag_.reset();
}

// XdndStatus and XdndFinished: our window, a flag word and an action.
void DropSite::tell_source(xcb_atom_t type, std::uint32_t flags, xcb_atom_t action, int action_at) {
    // Zeroed first, so the words not set here go out as 0; in a status that leaves the rectangle
    // empty.
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = drag_->source;
    m.type = type;
    m.data.data32[0] = drag_->site;
    m.data.data32[1] = flags;
    m.data.data32[action_at] = action;
    xcb_send_event(conn_, 0, drag_->source, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
}

void DropSite::status(bool accept) {
    // Accepts (bit 0); sends every position (bit 1), as the targets differ inside a window.
    tell_source(atoms_.status, accept ? 1u | 2u : 2u, accept ? atoms_.action_copy : xcb_atom_t(XCB_ATOM_NONE), 4);
}

void DropSite::finished(bool accepted) {
    tell_source(atoms_.finished, accepted ? 1u : 0u, accepted ? atoms_.action_copy : xcb_atom_t(XCB_ATOM_NONE), 2);
}

void DropSite::leave_target() {
    // Safe to call with no target, so end need not ask first.
    if (!drag_->target) return;
    post_task(drag_->target_window, [target = std::move(drag_->target)] { (void)target->drag_leave(); });
    drag_->target = nullptr;
    drag_->content = nullptr;
    drag_->target_window = Hwnd::Null;
}

// The parameter hides the method of the same name; the answer goes through finished. The target's
// leave must be posted before the reset, which discards the window it is posted to.
void DropSite::end(bool tell_source) {
    leave_target();
    if (tell_source) finished(false);
    drag_.reset();
}

void DropSite::expire(std::chrono::steady_clock::time_point now) {
    if (!drag_) return;
    // A drop asked for at 0 s ends at 2 s whatever else arrives; before the drop, the limit is 10
    // s after the last message.
    if (drag_->fetching ? now >= drag_->fetch_deadline : now - drag_->quiet_since >= kDragQuiet) end(drag_->fetching);
}

std::optional<std::chrono::steady_clock::time_point> DropSite::next_expiry() const {
    if (!drag_) return std::nullopt;
    // Must give the same times as the test in expire, or the caller would wake too early and find
    // nothing to end.
    return drag_->fetching ? drag_->fetch_deadline : drag_->quiet_since + kDragQuiet;
}

void DropSite::stop() {
    if (drag_) end(drag_->fetching);
}

}  // namespace ostrel::winsys::x11::detail
