// Window records: classes, creation and destruction, relations, geometry,
// z-order, showing, regions and the default window procedure.
#include "state.h"

#include <ostrel/winsys/window_parts.h>

#include <algorithm>
#include <cmath>

namespace ostrel::winsys {

Rect Rect::intersect(const Rect& o) const {
    Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    // Rectangles that do not meet give crossed edges: {0,0,10,10} and {20,0,30,10} yield left 20
    // and right 10. They become a default Rect, so callers do not meet a negative width.
    if (r.empty()) return {};
    return r;
}

Rect Rect::unite(const Rect& o) const {
    // An empty rectangle adds nothing. Without these two checks an empty one at the origin would
    // stretch the result to reach it.
    if (empty()) return o;
    if (o.empty()) return *this;
    return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
}

std::string_view to_string(Error e) noexcept {
    switch (e) {
    case Error::InvalidWindow: return "invalid window handle";
    case Error::WrongThread: return "the window belongs to another thread";
    case Error::ClassExists: return "window class already registered";
    case Error::ClassNotFound: return "window class not registered";
    case Error::CreationRefused: return "window creation refused by its procedure";
    case Error::InvalidArgument: return "invalid argument";
    case Error::QueueClosed: return "the thread's message queue has ended";
    case Error::ImageTooLarge: return "image larger than the decoding limits";
    case Error::ImageDecode: return "image data could not be decoded";
    case Error::ImageEncode: return "image could not be encoded";
    case Error::DisplayUnavailable: return "no display available";
    case Error::ClipboardUnavailable: return "the display's clipboard could not be taken";
    }
    // Reached only by a value outside the cases above. The switch has no default, which lets a
    // compiler warn when a new Error has no text.
    return "unknown window-system error";
}

namespace detail {

System& sys() {
    // Leaked: threads may still post while static destruction runs.
    static System* s = [] {
        auto* p = new System();
        // Runs inside the initialiser of the static, so default_monitors must not call sys()
        // itself: entering the same initialisation again is undefined.
        p->monitors = default_monitors();
        return p;
    }();
    return *s;
}

// The shared pointer keeps a record alive after it leaves the table, so a caller may hold it past
// the unlock. Fields that can change still need the lock when they are read later.
std::shared_ptr<WindowRecord> find_locked(Hwnd hwnd) {
    auto& s = sys();
    auto it = s.windows.find(static_cast<std::uintptr_t>(hwnd));
    if (it == s.windows.end()) return nullptr;
    return it->second;
}

std::shared_ptr<WindowRecord> find(Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    return find_locked(hwnd);
}

// Adds the origin of each ancestor to the window's own rectangle. A child at (10,20) in a
// top-level window at (100,50) comes out at (110,70); the size stays as it is. A top-level window
// has no parent to find, so its rectangle is returned unchanged.
Rect screen_rect_locked(const WindowRecord& w) {
    Rect r = w.rect;
    for (auto p = find_locked(w.parent); p; p = find_locked(p->parent)) r = r.offset(p->rect.left, p->rect.top);
    return r;
}

// Climbs parents only, not owners: an owned popup is its own root. An unknown handle gives Null,
// and a parent that is no longer in the table ends the climb at the last window found.
Hwnd root_locked(Hwnd hwnd) {
    auto w = find_locked(hwnd);
    while (w && w->parent != Hwnd::Null) {
        auto p = find_locked(w->parent);
        if (!p) break;
        w = p;
    }
    return w ? w->hwnd : Hwnd::Null;
}

// A window counts as visible only if it and its ancestors all have WS_VISIBLE. Neither WS_MINIMIZE
// nor the owner is looked at, so callers that care about those test them separately.
bool visible_locked(const WindowRecord& w) {
    if (!(w.style & WS_VISIBLE)) return false;
    for (auto p = find_locked(w.parent); p; p = find_locked(p->parent))
        if (!(p->style & WS_VISIBLE)) return false;
    return true;
}

bool on_window_thread(const WindowRecord& w) {
    const auto own = existing_queue();
    return own && w.queue == own;
}

LResult call_proc(Hwnd hwnd, std::uint32_t msg, WParam w, LParam l) {
    WindowProc proc;
    {
        std::lock_guard lock(sys().mutex);
        auto rec = find_locked(hwnd);
        if (!rec) {
            // A task for a window that went away is dropped with its closure.
            if (msg == WM_APP_WINDOW_TASK) delete reinterpret_cast<TaskBox*>(w);
            return 0;
        }
        // Copied, so the procedure may replace itself or destroy its window while it runs. The
        // call below happens after the unlock because procedures call functions that take this
        // same mutex, which cannot be locked twice by one thread.
        proc = rec->proc;
    }
    return proc ? proc(hwnd, msg, w, l) : def_window_proc(hwnd, msg, w, l);
}

namespace {

// A root the display shows has a frame to compose; the listener composes it.
void note_uncomposed_locked(Hwnd root) {
    auto& s = sys();
    auto w = find_locked(root);
    // Only an unowned, visible, non-empty root that is not minimised has a frame of its own. A
    // further change before composition replaces the stored number with a higher one; a root that
    // no longer qualifies loses its entry, so nothing is left waiting for a frame that will not
    // come.
    if (w && w->parent == Hwnd::Null && w->owner == Hwnd::Null && visible_locked(*w) && !(w->style & WS_MINIMIZE) &&
        !w->rect.empty())
        s.uncomposed[std::uintptr_t(root)] = ++s.change_seq;
    else
        s.uncomposed.erase(std::uintptr_t(root));
}

}  // namespace

void report_change(Hwnd hwnd) {
    std::function<void(Hwnd)> listener;
    Hwnd r;
    {
        std::lock_guard lock(sys().mutex);
        listener = sys().change_listener;
        // Climbs in turns: up the parents to a root, then across to that root's owner, then up
        // again, until a root has no owner. For a button in a popup owned by a main window this
        // ends at the main window.
        r = root_locked(hwnd);
        // Owned popups show inside their owner's frame.
        for (auto w = find_locked(r); w && w->owner != Hwnd::Null;) {
            auto o = find_locked(w->owner);
            if (!o) break;
            r = root_locked(o->hwnd);
            w = find_locked(r);
        }
        // With no listener nobody would compose the frame, so nothing is recorded as waiting.
        if (listener) note_uncomposed_locked(r);
    }
    if (!listener) return;
    // A window that is gone is reported as itself, so the presenter drops it.
    listener(r != Hwnd::Null ? r : hwnd);
    // An owned window is also shown on its own (the presenter's popups).
    if (const Hwnd top = root(hwnd); top != Hwnd::Null && top != r) listener(top);
}

void forget_input_slots_locked(Hwnd hwnd) {
    auto& s = sys();
    // Each slot is compared first, so a slot that already holds another window keeps it.
    for (Hwnd* slot : {&s.focus, &s.active, &s.capture, &s.pressed, &s.tracking, &s.hover})
        if (*slot == hwnd) *slot = Hwnd::Null;
}

void mark_dirty(WindowRecord& w, std::optional<Rect> rect, bool erase) {
    const Rect whole{0, 0, w.rect.width(), w.rect.height()};
    // Clipped to the window in its own coordinates. A window of zero size, or a rectangle wholly
    // outside, returns below without waking the thread.
    Rect r = rect ? rect->intersect(whole) : whole;
    if (r.empty()) return;
    // The update area is one bounding box, not a list: {0,0,10,10} followed by {20,20,30,30}
    // leaves {0,0,30,30}. The erase flag is sticky in the same way, so a later call without erase
    // does not cancel an earlier request.
    w.update = w.update ? w.update->unite(r) : r;
    w.erase = w.erase || erase;
    // The caller already holds the system lock, which gives the required order of system lock
    // first and queue lock second. The queue's wake hook runs from signal() with both held, so it
    // must take neither.
    std::lock_guard qlock(w.queue->mutex);
    if (std::find(w.queue->dirty.begin(), w.queue->dirty.end(), w.hwnd) == w.queue->dirty.end())
        w.queue->dirty.push_back(w.hwnd);
    w.queue->signal();
}

}  // namespace detail

using namespace detail;

namespace {

// Picks the z-order list from the window's current parent, so code that changes the parent must
// remove the window from the old list first. The reference may be used only while the system lock
// is held. A child whose parent is not in the table falls through to the lists below.
std::vector<Hwnd>& sibling_list_locked(const WindowRecord& w) {
    if (w.parent != Hwnd::Null) {
        if (auto p = find_locked(w.parent)) return p->children;
    }
    return w.message_only ? sys().message_only : sys().top_levels;
}

bool topmost(Hwnd h) {
    auto w = find_locked(h);
    return w && (w->ex_style & WS_EX_TOPMOST);
}

// Owned windows stay above their owner, as the display stacks them: a raised
// owner under its own popup would take the popup's clicks.
void keep_owned_above_locked(std::vector<Hwnd>& list) {
    // Each pass moves at most one window and then starts again, since the move shifts the
    // positions. With A owning B and B owning C, [A,B,C] becomes [B,A,C] and then [C,B,A]. The
    // loop ends only if ownership has no cycle, which is why set_owner refuses one.
    for (bool moved = true; moved;) {
        moved = false;
        for (std::size_t i = 0; i < list.size() && !moved; ++i) {
            auto w = find_locked(list[i]);
            if (!w || w->owner == Hwnd::Null) continue;
            // Searches only the entries above the owned window. Not finding the owner there means
            // the order is already right; finding it means the owned window takes the owner's
            // place and pushes the owner down by one.
            const auto owner_at = std::find(list.begin(), list.begin() + std::ptrdiff_t(i), w->owner);
            if (owner_at == list.begin() + std::ptrdiff_t(i)) continue;
            const Hwnd h = list[i];
            list.erase(list.begin() + std::ptrdiff_t(i));
            list.insert(owner_at, h);
            moved = true;
        }
    }
}

// Places `w` in its sibling list after `after` (or a special position).
void restack_locked(WindowRecord& w, Hwnd after) {
    auto& list = sibling_list_locked(w);
    // Removed before any position is worked out, so the counts and indexes below refer to the
    // other windows only.
    std::erase(list, w.hwnd);
    const bool top_level = w.parent == Hwnd::Null;
    // The topmost flag must change before the position is chosen, because the branches below read
    // it to decide which band the window belongs to.
    if (top_level && after == HWND_TOPMOST) w.ex_style |= WS_EX_TOPMOST;
    if (top_level && after == HWND_NOTOPMOST) w.ex_style &= ~WS_EX_TOPMOST;
    std::size_t pos;
    if (after == HWND_BOTTOM) {
        pos = list.size();
        // A topmost window sent to the bottom goes to the end of the topmost band, not below
        // ordinary windows. The count serves as an index because topmost windows sit at the front
        // of the list.
        if (top_level && (w.ex_style & WS_EX_TOPMOST))
            pos = std::size_t(std::count_if(list.begin(), list.end(), topmost));
    } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
        // A topmost window or a child goes to the very front. An ordinary top-level window goes
        // just behind the topmost ones: with two of them in [T1,T2,A], it lands at index 2, giving
        // [T1,T2,w,A].
        pos = 0;
        // Topmost windows stay above the others.
        if (top_level && !(w.ex_style & WS_EX_TOPMOST))
            pos = std::size_t(std::count_if(list.begin(), list.end(), topmost));
    } else {
        auto it = std::find(list.begin(), list.end(), after);
        // An `after` that is not among the siblings puts the window at the front; otherwise it
        // goes directly beneath that sibling.
        pos = it == list.end() ? 0 : std::size_t(it - list.begin()) + 1;
    }
    list.insert(list.begin() + std::ptrdiff_t(std::min(pos, list.size())), w.hwnd);
    if (top_level && !w.message_only) keep_owned_above_locked(list);
}

// Never called under the window table's lock: a paint holds the surface's lock
// while its procedure asks for window state, so the surface's comes first.
void resize_surface(Surface& surface, std::int32_t width, std::int32_t height) {
    std::lock_guard slock(surface.mutex);
    width = std::max(0, width), height = std::max(0, height);
    if (surface.width != width || surface.height != height) {
        surface.width = width, surface.height = height;
        // The old pixels are dropped and new ones made only at the next drawing. The version goes
        // up so that a shared copy made at the old size is not taken for current. An unchanged
        // size leaves both alone.
        surface.image = {};
        ++surface.version;
    }
}

void destroy_one(Hwnd hwnd) {
    std::vector<Hwnd> dependants;
    {
        std::lock_guard lock(sys().mutex);
        auto w = find_locked(hwnd);
        // The flag stops a second run when a procedure calls destroy_window again from WM_DESTROY.
        if (!w || w->destroying) return;
        // From here is_window answers false, while lookups still find the record, so the procedure
        // can read the window's state during both destroy messages.
        w->destroying = true;
        for (auto& [h, rec] : sys().windows)
            if (rec->owner == hwnd && !rec->destroying) dependants.push_back(rec->hwnd);
    }
    // Owned windows go first. One of another thread is destroyed by its own
    // thread (its procedure runs nowhere else).
    for (auto h : dependants) {
        // Handles are collected under the lock but destroyed after it, since each destruction
        // sends messages and takes the lock itself.
        if (window_thread(h) == current_thread_id()) destroy_one(h);
        else post_task(h, [h] { (void)destroy_window(h); });
    }
    call_proc(hwnd, WM_DESTROY, 0, 0);
    std::vector<Hwnd> kids;
    {
        std::lock_guard lock(sys().mutex);
        // A copy, because each child removes itself from this list as it is destroyed. It is taken
        // after WM_DESTROY, so children that the procedure destroyed or added there are accounted
        // for.
        if (auto w = find_locked(hwnd)) kids = w->children;
    }
    for (auto h : kids) destroy_one(h);
    call_proc(hwnd, WM_NCDESTROY, 0, 0);

    // Holds the record past its removal from the table: its queue, parent and owner are still
    // needed for the clean-up and the reports below.
    std::shared_ptr<WindowRecord> gone;
    {
        std::lock_guard lock(sys().mutex);
        auto& s = sys();
        gone = find_locked(hwnd);
        if (!gone) return;
        // The z-order, the table and the input slots are cleared under one lock, so no other
        // thread finds the handle in one of them but not in another.
        std::erase(sibling_list_locked(*gone), hwnd);
        s.windows.erase(static_cast<std::uintptr_t>(hwnd));
        forget_input_slots_locked(hwnd);
    }
    drop_window_messages(*gone);
    report_accessibility(hwnd, AccessibilityChange::Destroyed);
    // The frame that showed the window has changed, so the report goes to its parent, else its
    // owner, else the handle itself. The window has left the table, and report_change could not
    // climb from it any more.
    report_change(gone->parent != Hwnd::Null ? gone->parent : gone->owner != Hwnd::Null ? gone->owner : hwnd);
    // A gone owned window is told as itself too, so a display drops it.
    if (gone->parent == Hwnd::Null && gone->owner != Hwnd::Null) report_change(hwnd);
}

// The one predefined class: plain buttons (caption buttons are subclassed ones).
constexpr const char* kButtonClass = "BUTTON";

// Minimised wins when both bits are set.
std::uint32_t size_kind(const WindowRecord& w) {
    if (w.style & WS_MINIMIZE) return SIZE_MINIMIZED;
    if (w.style & WS_MAXIMIZE) return SIZE_MAXIMIZED;
    return SIZE_RESTORED;
}

}  // namespace

std::expected<void, Error> register_class(WindowClass window_class) {
    if (window_class.name.empty() || !window_class.proc) return std::unexpected(Error::InvalidArgument);
    std::lock_guard lock(sys().mutex);
    // try_emplace leaves an existing entry untouched, so registering a name twice does not alter
    // the class that windows are already created from.
    auto [it, inserted] = sys().classes.try_emplace(window_class.name, window_class);
    if (!inserted) return std::unexpected(Error::ClassExists);
    return {};
}

bool class_registered(std::string_view name) {
    std::lock_guard lock(sys().mutex);
    return sys().classes.contains(std::string(name));
}

std::expected<Hwnd, Error> create_window(const CreateParams& params) {
    // Makes the calling thread's queue if it has none. The new window belongs to this thread, and
    // its messages are handled there.
    auto queue = this_queue();
    auto rec = std::make_shared<WindowRecord>();
    Hwnd hwnd;
    Rect size;
    {
        std::lock_guard lock(sys().mutex);
        auto& s = sys();
        auto cls = s.classes.find(params.class_name);
        // The predefined class enters the table at its first use. A class the program registered
        // earlier under the same name is found above and used instead.
        if (cls == s.classes.end() && params.class_name == kButtonClass)
            cls = s.classes.emplace(kButtonClass, WindowClass{kButtonClass, CS_DBLCLKS, def_window_proc, std::nullopt,
                                                              CursorId::Arrow}).first;
        if (cls == s.classes.end()) return std::unexpected(Error::ClassNotFound);
        const bool message_only = params.parent == HWND_MESSAGE;
        // The checks come before a handle is taken, so a refusal here leaves no record, list entry
        // or message behind.
        if (params.parent != Hwnd::Null && !message_only && !find_locked(params.parent))
            return std::unexpected(Error::InvalidWindow);
        if (params.owner != Hwnd::Null && !find_locked(params.owner)) return std::unexpected(Error::InvalidWindow);
        if ((params.style & WS_CHILD) && params.parent == Hwnd::Null) return std::unexpected(Error::InvalidArgument);
        if (message_only && (params.style & WS_CHILD)) return std::unexpected(Error::InvalidArgument);
        if (params.width > kMaxSurfaceExtent || params.height > kMaxSurfaceExtent)
            return std::unexpected(Error::InvalidArgument);
        hwnd = static_cast<Hwnd>(s.next_hwnd);
        // Handles only grow, so a stale handle is not given to a later window.
        s.next_hwnd += 2;
        rec->hwnd = hwnd;
        rec->class_name = params.class_name;
        rec->class_style = cls->second.style;
        rec->background = cls->second.background;
        rec->class_cursor = cls->second.cursor;
        // The window gets its own copy of the class's procedure. set_window_proc replaces this
        // copy and leaves the class and its other windows as they are.
        rec->proc = cls->second.proc;
        rec->title = params.title;
        // Created hidden whatever was asked. The show_window call at the end then sees a real
        // change from hidden to visible, which sends WM_SHOWWINDOW, marks the window for painting
        // and may activate it.
        rec->style = params.style & ~WS_VISIBLE;
        rec->ex_style = params.ex_style;
        rec->message_only = message_only;
        // A parent given without WS_CHILD is not a parent but an owner, worked out just below. A
        // message-only window has neither unless an owner is named.
        rec->parent = (params.style & WS_CHILD) && !message_only ? params.parent : Hwnd::Null;
        // A top-level window's owner is its owner's root.
        Hwnd own = params.owner != Hwnd::Null                           ? params.owner
                   : (params.style & WS_CHILD) || message_only ? Hwnd::Null
                                                                        : params.parent;
        // Naming a control as owner yields the window that contains it: a popup owned by a button
        // in window W is recorded as owned by W.
        rec->owner = own == Hwnd::Null ? Hwnd::Null : root_locked(own);
        std::int32_t x = params.x == CW_USEDEFAULT ? 0 : params.x;
        std::int32_t y = params.y == CW_USEDEFAULT ? 0 : params.y;
        // A default x places a window without a parent 32 pixels in from the first monitor's work
        // area on both axes, replacing any y that was given. Children with default coordinates
        // start at 0.
        if (rec->parent == Hwnd::Null && params.x == CW_USEDEFAULT && !s.monitors.empty()) {
            x = s.monitors.front().work.left + 32;
            y = s.monitors.front().work.top + 32;
        }
        std::int32_t cx = params.width == CW_USEDEFAULT ? 640 : std::max(0, params.width);
        std::int32_t cy = params.height == CW_USEDEFAULT ? 480 : std::max(0, params.height);
        rec->rect = Rect::from_xywh(x, y, cx, cy);
        size = rec->rect;
        rec->restore_rect = rec->rect;
        rec->queue = queue;
        s.windows.emplace(static_cast<std::uintptr_t>(hwnd), rec);
        auto& list = sibling_list_locked(*rec);
        list.insert(list.begin(), hwnd);
        // Moves the new window behind the topmost ones if it is not topmost itself, and keeps
        // owned windows above their owners.
        restack_locked(*rec, HWND_TOP);
    }
    resize_surface(*rec->surface, size.width(), size.height());
    // Lives on this stack frame, so a procedure may read it only during the two creation messages.
    CreateStruct cs{&params, params.create_param};
    // Zero from WM_NCCREATE or -1 from WM_CREATE refuses the window. WM_CREATE is not sent after
    // the first refusal. def_window_proc answers 1 and 0, so a class that handles neither message
    // is created normally.
    if (call_proc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LParam>(&cs)) == 0 ||
        call_proc(hwnd, WM_CREATE, 0, reinterpret_cast<LParam>(&cs)) == -1) {
        destroy_one(hwnd);
        return std::unexpected(Error::CreationRefused);
    }
    // The procedure may have destroyed the window during creation even though it answered with
    // success.
    if (!is_window(hwnd)) return std::unexpected(Error::CreationRefused);
    if (params.style & WS_VISIBLE) show_window(hwnd, SW_SHOW);
    return hwnd;
}

std::expected<void, Error> destroy_window(Hwnd hwnd) {
    auto w = find(hwnd);
    if (!w) return std::unexpected(Error::InvalidWindow);
    // Destruction sends messages, and a window's procedure runs only on its own thread.
    if (!on_window_thread(*w)) return std::unexpected(Error::WrongThread);
    destroy_one(hwnd);
    return {};
}

bool is_window(Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    return w && !w->destroying;
}

bool is_window_visible(Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    return w && visible_locked(*w);
}

bool is_window_enabled(Hwnd hwnd) { return is_window(hwnd) && !(style(hwnd) & WS_DISABLED); }
bool is_iconic(Hwnd hwnd) { return style(hwnd) & WS_MINIMIZE; }
bool is_zoomed(Hwnd hwnd) { return style(hwnd) & WS_MAXIMIZE; }

ThreadId window_thread(Hwnd hwnd) {
    auto w = find(hwnd);
    return w ? w->queue->id : ThreadId::None;
}

Hwnd parent(Hwnd hwnd) {
    auto w = find(hwnd);
    return w ? w->parent : Hwnd::Null;
}

std::expected<Hwnd, Error> set_parent(Hwnd child, Hwnd new_parent) {
    Hwnd old_parent;
    {
        std::lock_guard lock(sys().mutex);
        auto w = find_locked(child);
        auto p = find_locked(new_parent);
        if (!w || !p) return std::unexpected(Error::InvalidWindow);
        // Only a window that already has a parent can be moved. Top-level windows stay top-level,
        // and a child cannot be made one here, because a null new parent fails the check above.
        if (w->parent == Hwnd::Null) return std::unexpected(Error::InvalidArgument);
        // Walks from the new parent up to its root. Meeting the child on the way, or as the new
        // parent itself, would close a circle and the parent walks elsewhere would not end.
        for (auto a = p; a; a = find_locked(a->parent))
            if (a->hwnd == child) return std::unexpected(Error::InvalidArgument);  // a loop
        old_parent = w->parent;
        if (old_parent == new_parent) return old_parent;
        // Must come before the parent changes, since the list is chosen by the current parent. The
        // rectangle is kept, so the window holds its offset within the new parent and may jump on
        // the screen.
        std::erase(sibling_list_locked(*w), child);
        w->parent = new_parent;
        auto& list = sibling_list_locked(*w);
        list.insert(list.begin(), child);
    }
    report_change(old_parent);
    report_change(new_parent);
    return old_parent;
}

Hwnd owner(Hwnd hwnd) {
    auto w = find(hwnd);
    return w ? w->owner : Hwnd::Null;
}

std::expected<Hwnd, Error> set_owner(Hwnd window, Hwnd new_owner) {
    Hwnd old_owner;
    {
        std::lock_guard lock(sys().mutex);
        auto w = find_locked(window);
        if (!w) return std::unexpected(Error::InvalidWindow);
        if (w->parent != Hwnd::Null || w->message_only) return std::unexpected(Error::InvalidArgument);
        Hwnd next = Hwnd::Null;
        if (new_owner != Hwnd::Null) {
            if (!find_locked(new_owner)) return std::unexpected(Error::InvalidWindow);
            next = root_locked(new_owner);
            // The new owner's chain of owners must not lead back to this window:
            // keep_owned_above_locked and the climb in report_change would then loop for ever.
            for (auto o = find_locked(next); o; o = find_locked(o->owner))
                if (o->hwnd == window) return std::unexpected(Error::InvalidArgument);
        }
        old_owner = std::exchange(w->owner, next);
        // The new relation can break the stacking order at once, when the owner lies above the
        // window, so it is restored before the lock is released.
        keep_owned_above_locked(sys().top_levels);
    }
    // Owned windows show inside their owner's frame: both frames change.
    if (old_owner != Hwnd::Null) report_change(old_owner);
    report_change(window);
    return old_owner;
}

Hwnd root(Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    return root_locked(hwnd);
}

Hwnd get_window(Hwnd hwnd, std::uint32_t relation) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    if (!w) return Hwnd::Null;
    switch (relation) {
    case GW_OWNER: return w->owner;
    case GW_CHILD: return w->children.empty() ? Hwnd::Null : w->children.front();
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
        auto& list = sibling_list_locked(*w);
        auto it = std::find(list.begin(), list.end(), hwnd);
        if (it == list.end()) return Hwnd::Null;
        // The list runs from top to bottom, so "next" is the window just beneath and "previous"
        // the one just above. Either end gives Null.
        if (relation == GW_HWNDNEXT) return (it + 1) == list.end() ? Hwnd::Null : *(it + 1);
        return it == list.begin() ? Hwnd::Null : *(it - 1);
    }
    default: return Hwnd::Null;
    }
}

std::vector<Hwnd> children(Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    return w ? w->children : std::vector<Hwnd>{};
}

std::vector<Hwnd> top_level_windows() {
    std::lock_guard lock(sys().mutex);
    return sys().top_levels;
}

// Read under the lock: the window's own thread changes them under it (a show, a resize).
std::uint32_t style(Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    return w ? w->style : 0;
}

std::uint32_t ex_style(Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    return w ? w->ex_style : 0;
}

std::expected<void, Error> set_style(Hwnd hwnd, std::uint32_t value) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    if (!w) return std::unexpected(Error::InvalidWindow);
    // WS_VISIBLE changes only by showing and hiding, which send messages and mark the window for
    // painting, and WS_CHILD goes with the parent link. A value without WS_VISIBLE therefore
    // leaves a shown window shown.
    constexpr std::uint32_t kept = WS_VISIBLE | WS_CHILD;
    w->style = (value & ~kept) | (w->style & kept);
    return {};
}

std::expected<void, Error> set_ex_style(Hwnd hwnd, std::uint32_t value) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    if (!w) return std::unexpected(Error::InvalidWindow);
    w->ex_style = value;
    return {};
}

std::uintptr_t user_data(Hwnd hwnd) {
    auto w = find(hwnd);
    return w ? w->user_data : 0;
}

std::uintptr_t set_user_data(Hwnd hwnd, std::uintptr_t value) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    if (!w) return 0;
    return std::exchange(w->user_data, value);
}

std::string class_name(Hwnd hwnd) {
    auto w = find(hwnd);
    return w ? w->class_name : std::string();
}

bool is_part_of_owner(Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    if (!w) return false;
    const auto c = sys().classes.find(w->class_name);
    return c != sys().classes.end() && (c->second.style & CS_PARTOFOWNER) != 0;
}

std::string window_text(Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    return w ? w->title : std::string();
}

std::expected<void, Error> set_window_text(Hwnd hwnd, std::string text) {
    bool changed = false;
    auto updated = update_record(hwnd, [&](WindowRecord& w) {
        // Compared before the move, which leaves `text` unspecified. The result is used only after
        // update_record has released the lock, as report_accessibility requires.
        changed = w.title != text;
        w.title = std::move(text);
    });
    // Chrome sets the same caption texts on every layout; only a real change is news.
    if (updated && changed) report_accessibility(hwnd, AccessibilityChange::Name);
    return updated;
}

std::expected<WindowProc, Error> set_window_proc(Hwnd hwnd, WindowProc proc) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    if (!w) return std::unexpected(Error::InvalidWindow);
    // Returns the former procedure so that the new one can pass messages on through
    // call_window_proc. A null one stands for def_window_proc there and in call_proc.
    return std::exchange(w->proc, std::move(proc));
}

LResult call_window_proc(const WindowProc& proc, Hwnd hwnd, std::uint32_t msg, WParam w, LParam l) {
    return proc ? proc(hwnd, msg, w, l) : def_window_proc(hwnd, msg, w, l);
}

Rect window_rect(Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    return w ? screen_rect_locked(*w) : Rect{};
}

Rect client_rect(Hwnd hwnd) {
    auto w = find(hwnd);
    if (!w) return {};
    std::lock_guard lock(sys().mutex);
    return {0, 0, w->rect.width(), w->rect.height()};
}

// The client area starts at the window's own corner, so the screen rectangle's origin is the whole
// offset. An unknown handle gives an empty rectangle and the point comes back unchanged.
Point client_to_screen(Hwnd hwnd, Point p) {
    auto r = window_rect(hwnd);
    return {p.x + r.left, p.y + r.top};
}

Point screen_to_client(Hwnd hwnd, Point p) {
    auto r = window_rect(hwnd);
    return {p.x - r.left, p.y - r.top};
}

std::expected<void, Error> set_window_pos(Hwnd hwnd, Hwnd insert_after, std::int32_t x, std::int32_t y,
                                          std::int32_t cx, std::int32_t cy, std::uint32_t flags) {
    WindowPos pos{hwnd, insert_after, x, y, cx, cy, flags};
    bool show_changed = false;
    bool now_visible = false;
    std::shared_ptr<Surface> resized;
    {
        std::lock_guard lock(sys().mutex);
        auto w = find_locked(hwnd);
        if (!w) return std::unexpected(Error::InvalidWindow);
        if (!on_window_thread(*w)) return std::unexpected(Error::WrongThread);
        if (!(flags & SWP_NOSIZE) && (cx > kMaxSurfaceExtent || cy > kMaxSurfaceExtent))
            return std::unexpected(Error::InvalidArgument);
        Rect r = w->rect;
        Rect next = r;
        if (!(flags & SWP_NOMOVE)) next = Rect::from_xywh(x, y, r.width(), r.height());
        if (!(flags & SWP_NOSIZE)) next = Rect::from_xywh(next.left, next.top, std::max(0, cx), std::max(0, cy));
        // `pos.flags` tells the procedure what really changed, not what was asked: moving a window
        // to where it already stands sets SWP_NOMOVE, and WM_MOVE is then not sent. `flags` keeps
        // the caller's request for the decisions below.
        if (next.left == r.left && next.top == r.top) pos.flags |= SWP_NOMOVE;
        if (next.width() == r.width() && next.height() == r.height()) pos.flags |= SWP_NOSIZE;
        pos.x = next.left;
        pos.y = next.top;
        pos.cx = next.width();
        pos.cy = next.height();
        w->rect = next;
        // The restore rectangle follows the window only in its normal state. show_window sets the
        // maximised bit before it calls here, so the maximised size does not overwrite the one to
        // return to.
        if (!(w->style & (WS_MAXIMIZE | WS_MINIMIZE))) w->restore_rect = next;
        if (!(flags & SWP_NOZORDER)) restack_locked(*w, insert_after);
        if (w->message_only) flags &= ~SWP_SHOWWINDOW;  // never shown
        if ((flags & SWP_SHOWWINDOW) && !(w->style & WS_VISIBLE)) {
            w->style |= WS_VISIBLE;
            show_changed = true;
            now_visible = true;
        } else if ((flags & SWP_HIDEWINDOW) && (w->style & WS_VISIBLE)) {
            w->style &= ~WS_VISIBLE;
            show_changed = true;
        }
        if (!(pos.flags & SWP_NOSIZE)) {
            // The surface is only noted here. Its lock must not be taken under the system lock, so
            // the resize waits until the block ends.
            resized = w->surface;
            // Reads the record's rectangle, which therefore has to be updated first. The whole
            // window is marked because a resize discards its pixels.
            mark_dirty(*w, std::nullopt, true);
        } else if (show_changed && now_visible) {
            mark_dirty(*w, std::nullopt, true);
        }
    }
    // Comes before any message, so a procedure that draws in answer to WM_SIZE already has a
    // surface of the new size.
    if (resized) resize_surface(*resized, pos.cx, pos.cy);
    if (show_changed) call_proc(hwnd, WM_SHOWWINDOW, now_visible ? 1 : 0, 0);
    call_proc(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LParam>(&pos));
    if (show_changed) report_accessibility(hwnd, AccessibilityChange::Shown);
    if (show_changed && now_visible && !(flags & SWP_NOACTIVATE) && parent(hwnd) == Hwnd::Null &&
        !(ex_style(hwnd) & WS_EX_NOACTIVATE))
        set_active_window(hwnd);
    // Runs after the window is hidden, so it cannot pick itself. The candidates are taken from the
    // top of the z-order down and must belong to the same thread; if none fits, no window is
    // active.
    if (show_changed && !now_visible && active_window() == hwnd) {
        // The next visible unowned top-level window becomes active.
        Hwnd next = Hwnd::Null;
        for (auto h : top_level_windows())
            if (h != hwnd && is_window_visible(h) && owner(h) == Hwnd::Null && window_thread(h) == window_thread(hwnd)) {
                next = h;
                break;
            }
        set_active_window(next);
    }
    report_change(hwnd);
    return {};
}

std::expected<void, Error> move_window(Hwnd hwnd, std::int32_t x, std::int32_t y, std::int32_t cx, std::int32_t cy) {
    return set_window_pos(hwnd, HWND_TOP, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool show_window(Hwnd hwnd, int command) {
    auto w = find(hwnd);
    if (!w) return false;
    // Reads the window's own bit, so a child inside a hidden parent can still report that it was
    // visible.
    const bool was_visible = style(hwnd) & WS_VISIBLE;
    std::uint32_t flags = SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE;
    Rect target;
    {
        std::lock_guard lock(sys().mutex);
        target = w->rect;
    }
    auto set_state = [&](std::uint32_t add, std::uint32_t remove) {
        std::lock_guard lock(sys().mutex);
        w->style = (w->style | add) & ~remove;
    };
    switch (command) {
    case SW_HIDE: flags |= SWP_HIDEWINDOW | SWP_NOACTIVATE; break;
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE: flags |= SWP_SHOWWINDOW | SWP_NOACTIVATE; break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
        set_state(WS_MINIMIZE, WS_MAXIMIZE);
        flags |= SWP_SHOWWINDOW | SWP_NOACTIVATE;
        flags &= ~SWP_NOSIZE;  // a WM_SIZE with SIZE_MINIMIZED follows
        break;
    case SW_SHOWMAXIMIZED: {
        auto m = monitor_from_window(hwnd, MONITOR_DEFAULTTONEAREST);
        {
            std::lock_guard lock(sys().mutex);
            // Saved only from the normal state. Going from minimised to maximised, or maximising
            // twice, keeps the earlier rectangle for the restore.
            if (!(w->style & (WS_MAXIMIZE | WS_MINIMIZE))) w->restore_rect = w->rect;
        }
        set_state(WS_MAXIMIZE, WS_MINIMIZE);
        // A child keeps its rectangle when maximised; only a top-level window fills the monitor's
        // work area.
        if (m && parent(hwnd) == Hwnd::Null) target = m->work;
        // Replaces the flags rather than adding to them, which drops SWP_NOMOVE and SWP_NOSIZE so
        // that `target` applies. SWP_FRAMECHANGED has WM_SIZE sent even when the size stays the
        // same, so the procedure learns of the new state.
        flags = SWP_NOZORDER | SWP_SHOWWINDOW | SWP_FRAMECHANGED;
        break;
    }
    case SW_RESTORE:
    case SW_SHOWNORMAL: {
        std::lock_guard lock(sys().mutex);
        if (w->style & (WS_MAXIMIZE | WS_MINIMIZE)) {
            target = w->restore_rect;
            // Cleared before set_window_pos runs, so the window is in its normal state when that
            // function records the restore rectangle. The lock ends with this case's block, in
            // time for the call to take it again.
            w->style &= ~(WS_MAXIMIZE | WS_MINIMIZE);
            flags = SWP_NOZORDER | SWP_SHOWWINDOW | SWP_FRAMECHANGED;
        } else {
            flags |= SWP_SHOWWINDOW;
        }
        break;
    }
    default: flags |= SWP_SHOWWINDOW; break;
    }
    (void)set_window_pos(hwnd, HWND_TOP, target.left, target.top, target.width(), target.height(), flags);
    if ((command == SW_MINIMIZE || command == SW_SHOWMINIMIZED) && active_window() == hwnd) set_active_window(Hwnd::Null);
    return was_visible;
}

std::expected<WindowPlacement, Error> window_placement(Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    if (!w) return std::unexpected(Error::InvalidWindow);
    WindowPlacement out;
    const bool resized = w->style & (WS_MAXIMIZE | WS_MINIMIZE);
    // For a minimised or maximised window this is the rectangle it will return to, not the one it
    // has now.
    out.normal = resized ? w->restore_rect : w->rect;
    out.show = (w->style & WS_MINIMIZE) ? SW_SHOWMINIMIZED : (w->style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    return out;
}

bool enable_window(Hwnd hwnd, bool enable) {
    bool was_disabled;
    {
        std::lock_guard lock(sys().mutex);
        auto w = find_locked(hwnd);
        if (!w) return false;
        was_disabled = w->style & WS_DISABLED;
        if (enable) w->style &= ~WS_DISABLED;
        else w->style |= WS_DISABLED;
    }
    // The two flags are opposites, so equality means a change: disabled and now enabling (true,
    // true), or enabled and now disabling (false, false). Repeating the current state sends no
    // WM_ENABLE.
    if (was_disabled == enable) call_proc(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
    return was_disabled;
}

std::expected<void, Error> set_window_min_size(Hwnd hwnd, Size size) {
    if (size.width < 0 || size.height < 0 || size.width > kMaxSurfaceExtent || size.height > kMaxSurfaceExtent)
        return std::unexpected(Error::InvalidArgument);
    return update_record(hwnd, [&](WindowRecord& w) { w.min_size = size; });
}

Size window_min_size(Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    const auto w = find_locked(hwnd);
    return w ? w->min_size : Size{};
}

std::expected<void, Error> set_window_region(Hwnd hwnd, std::optional<Region> region) {
    return update_record(hwnd, [&](WindowRecord& w) { w.region = std::move(region); });
}

std::optional<Region> window_region(Hwnd hwnd) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    // No value means either no region or no such window; callers that need to tell them apart
    // check the handle.
    return w ? w->region : std::nullopt;
}

std::expected<void, Error> set_window_frame_attributes(Hwnd hwnd, const WindowFrameChange& change) {
    if (change.corners && std::to_underlying(*change.corners) > std::to_underlying(CornerPreference::Small))
        return std::unexpected(Error::InvalidArgument);
    bool child = false;
    auto changed = update_record(hwnd, [&](WindowRecord& w) {
        // The change function cannot return an error, so it notes a child and leaves the record
        // alone; the refusal is made after update_record returns.
        if ((child = w.parent != Hwnd::Null)) return;
        if (change.corners) w.frame.corners = *change.corners;
        if (change.border) w.frame.border = *change.border;
        if (change.caption) w.frame.caption = *change.caption;
        if (change.caption_text) w.frame.caption_text = *change.caption_text;
        if (change.dark) w.frame.dark = *change.dark;
        if (change.extended) w.frame.extended = *change.extended;
    });
    if (changed && child) return std::unexpected(Error::InvalidArgument);
    return changed;
}

namespace {

// A copy of what `read` takes from a top-level window's record.
template <class Read>
auto read_top_level(Hwnd hwnd, Read&& read) -> std::expected<decltype(read(std::declval<const WindowRecord&>())), Error> {
    // `read` runs under this lock, so it must not call functions that take it. The result is a
    // copy that stays valid after the unlock.
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(hwnd);
    if (!w) return std::unexpected(Error::InvalidWindow);
    if (w->parent != Hwnd::Null) return std::unexpected(Error::InvalidArgument);
    return read(*w);
}

}  // namespace

std::expected<WindowFrame, Error> window_frame(Hwnd hwnd) {
    return read_top_level(hwnd, [](const WindowRecord& w) { return w.frame; });
}

double frame_corner_radius(Hwnd hwnd) {
    // 8 DIP is the radius desktops commonly give rounded top-level windows;
    // small corners take half of it.
    constexpr double kRoundCornerRadius = 8.0;
    constexpr double kSmallCornerRadius = 4.0;
    const auto corners = read_top_level(hwnd, [](const WindowRecord& w) {
        // A maximised window fills its work area: nothing to round.
        return (w.style & WS_MAXIMIZE) ? CornerPreference::Default : w.frame.corners;
    });
    // An unknown handle, a child window, a maximised window and any other preference all give
    // square corners.
    if (!corners || (*corners != CornerPreference::Round && *corners != CornerPreference::Small)) return 0;
    const double dip = *corners == CornerPreference::Round ? kRoundCornerRadius : kSmallCornerRadius;
    // Scales from DIP to the window's pixels: at one and a half times the default DPI, 8 becomes
    // 12 and 4 becomes 6.
    return dip * dpi_for_window(hwnd) / USER_DEFAULT_SCREEN_DPI;
}

// How many pixels to leave out at each end of a row so that the edge follows a circle, measured at
// the row's middle. For radius 8, row 0 has dy 7.5, half-width sqrt(7.75), about 2.78, and an
// inset of 5; row 7 gives 0. The inset grows again past the centre, so it describes a top corner
// only for rows above the radius.
std::int32_t round_corner_inset(double radius, std::int32_t row) {
    const double dy = radius - (row + 0.5);
    return std::int32_t(std::lround(radius - std::sqrt(std::max(0.0, radius * radius - dy * dy))));
}

std::expected<Rect, Error> extended_frame_bounds(Hwnd hwnd) {
    return read_top_level(hwnd, [](const WindowRecord& w) { return w.rect; });
}

namespace {

bool region_holds(const WindowRecord& w, Point local) {
    if (!Rect{0, 0, w.rect.width(), w.rect.height()}.contains(local)) return false;
    // A layered window takes no pointer input where its image is fully transparent.
    if ((w.ex_style & WS_EX_LAYERED) && w.layered && local.x < w.layered->width && local.y < w.layered->height &&
        pixel_a(w.layered->at(local.x, local.y)) == 0)
        return false;
    // No region means the whole rectangle. A region with no rectangles in it holds no point at
    // all.
    if (!w.region) return true;
    return std::any_of(w.region->begin(), w.region->end(), [&](const Rect& r) { return r.contains(local); });
}

Hwnd deepest_locked(const WindowRecord& w, Point screen) {
    const Rect sr = screen_rect_locked(w);
    // Children are listed from the top, so the first one that holds the point wins. A hidden,
    // disabled or input-transparent child is passed over together with its descendants, and the
    // point goes to a sibling beneath it or to this window.
    for (auto c : w.children) {
        auto cw = find_locked(c);
        if (!cw || !(cw->style & WS_VISIBLE) || (cw->style & WS_DISABLED) || (cw->ex_style & WS_EX_TRANSPARENT))
            continue;
        const Rect cr = screen_rect_locked(*cw);
        // The search goes down only through windows that hold the point, so a grandchild reaching
        // outside its parent is not hit there.
        if (region_holds(*cw, {screen.x - cr.left, screen.y - cr.top})) return deepest_locked(*cw, screen);
    }
    (void)sr;
    return w.hwnd;
}

}  // namespace

Hwnd window_from_point(Point screen) {
    std::lock_guard lock(sys().mutex);
    for (auto h : sys().top_levels) {
        auto w = find_locked(h);
        if (!w || !(w->style & WS_VISIBLE) || (w->style & WS_MINIMIZE) || (w->ex_style & WS_EX_TRANSPARENT)) continue;
        // A top-level rectangle is already in screen pixels. If the region or a transparent
        // layered pixel rejects the point, the search goes on to the window beneath.
        const Rect r = w->rect;
        if (region_holds(*w, {screen.x - r.left, screen.y - r.top})) return deepest_locked(*w, screen);
    }
    return Hwnd::Null;
}

// Looks only inside the given window, so other top-level windows covering it make no difference.
// `root` has to be top-level, because its rectangle is taken as screen pixels.
Hwnd window_from_point_in(Hwnd root, Point screen) {
    std::lock_guard lock(sys().mutex);
    auto w = find_locked(root);
    if (!w || !(w->style & WS_VISIBLE) || (w->style & WS_MINIMIZE)) return Hwnd::Null;
    const Rect r = w->rect;
    return region_holds(*w, {screen.x - r.left, screen.y - r.top}) ? deepest_locked(*w, screen) : Hwnd::Null;
}

LResult def_window_proc(Hwnd hwnd, std::uint32_t msg, WParam w, LParam l) {
    switch (msg) {
    // A non-zero answer lets create_window continue.
    case WM_NCCREATE: return 1;
    case WM_CLOSE: (void)destroy_window(hwnd); return 0;
    case WM_NCHITTEST: {
        // Done before the lock below is taken, because the conversion takes the same lock.
        const Point local = screen_to_client(hwnd, {lparam_x(l), lparam_y(l)});
        std::lock_guard lock(sys().mutex);
        auto rec = find_locked(hwnd);
        return rec && region_holds(*rec, local) ? HTCLIENT : HTNOWHERE;
    }
    case WM_MOUSEACTIVATE: return MA_ACTIVATE;
    case WM_PAINT: {
        auto paint = begin_paint(hwnd);  // validates; nothing drawn
        return 0;
    }
    case WM_ERASEBKGND: {
        auto rec = find(hwnd);
        // Zero tells the sender that nothing was erased, as for a class without a background
        // colour.
        if (!rec || !rec->background) return 0;
        // The lookup above has already released the system lock, which keeps to the order of the
        // surface's lock first.
        std::lock_guard slock(rec->surface->mutex);
        ++rec->surface->version;
        Canvas canvas(rec->surface->drawable());
        canvas.clear(*rec->background);
        return 1;
    }
    // WM_MOVE and WM_SIZE are made from this message. A procedure that handles it without passing
    // it on here receives neither from a change of position.
    case WM_WINDOWPOSCHANGED: {
        const auto* pos = reinterpret_cast<const WindowPos*>(l);
        if (!pos) return 0;
        auto rec = find(hwnd);
        if (!rec) return 0;
        Rect r;
        std::uint32_t kind;
        {
            std::lock_guard lock(sys().mutex);
            // Read afresh from the record, and copied out so that the lock is free before the
            // procedure is called.
            r = rec->rect;
            kind = size_kind(*rec);
        }
        if (!(pos->flags & SWP_NOMOVE)) call_proc(hwnd, WM_MOVE, 0, make_lparam(r.left, r.top));
        if (!(pos->flags & SWP_NOSIZE) || (pos->flags & SWP_FRAMECHANGED))
            call_proc(hwnd, WM_SIZE, kind, make_lparam(r.width(), r.height()));
        return 0;
    }
    case WM_NCLBUTTONDOWN: {
        const auto hit = static_cast<std::intptr_t>(w);
        // Only the caption and the sizing borders and corners start the loop; a press on another
        // part of the frame does nothing here.
        if (hit == HTCAPTION || (hit >= HTLEFT && hit <= HTBOTTOMRIGHT)) run_move_size_loop(hwnd, hit);
        return 0;
    }
    case WM_SYSCOMMAND:
        // The low four bits are not part of the command, so 0xF063 is handled as 0xF060.
        switch (w & 0xFFF0) {
        // Posted, not called, so the window is closed from the message loop after the present
        // handler has returned.
        case SC_CLOSE: post_message(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: show_window(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: show_window(hwnd, SW_SHOWMAXIMIZED); break;
        case SC_RESTORE: show_window(hwnd, SW_RESTORE); break;
        default: break;
        }
        return 0;
    // Window tasks arrive as ordinary messages, so a procedure has to pass on what it does not
    // know for them to run here.
    case WM_APP_WINDOW_TASK: run_window_task(w); return 0;
    default: return 0;
    }
}

}  // namespace ostrel::winsys
