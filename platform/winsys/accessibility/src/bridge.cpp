// The bridge on the accessibility bus, spoken through GDBus on a thread of its
// own with its own main context: every object under the accessible prefix is
// one subtree, answered from the window system at each call.
#include "ostrel/winsys/accessibility/bridge.h"

#include <gio/gio.h>

#include <ostrel/winsys/accessibility.h>
#include <ostrel/winsys/edit.h>
#include <ostrel/winsys/window_system.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <set>
#include <unordered_map>

#include "accessible_tree.h"
#include "interfaces.h"
#include "orvane/base/thread.h"
#include "orvane/log/logging.h"
#include "ostrel/pal/session_bus.h"

namespace ostrel::winsys::accessibility {

namespace {

// Offers the program's windows, drawn items and page nodes to assistive technology over D-Bus, and
// tells the bus when they change. Changes come in through window-system listeners, which may run
// on other threads, and wait in a locked queue. An idle source on the bridge's main context drains
// it, and each change is compared with what was last announced, so that only differences are
// signalled. Bus calls go the other way: a path becomes a node, the node is described afresh, and
// the reply is built from that. The thread connects, listens, embeds, runs its loop and leaves, in
// that order.
constexpr std::string_view kLog = "ostrel_winsys::accessibility";
// Given where the answer is that there is no object, such as a child index out of range or a point
// over nothing, because the reply must still hold a well-formed (so) pair. It is also the root's
// parent until the registry has named the desktop.
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kRegistryName = "org.a11y.atspi.Registry";
// Must stay equal to kObjectPathPrefix plus the root's element: Embed hands this path to the
// registry, and later calls to it are resolved through node_from_path.
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
// How long the bridge's thread waits for the session bus and the registry
// while it connects; the host never waits for it.
constexpr int kConnectTimeoutMs = 5000;
// The layers the bus numbers: a control, a top-level window.
constexpr std::uint32_t kWidgetLayer = 3, kWindowLayer = 7;
// Text boundaries and granularities as the bus numbers them.
constexpr std::uint32_t kBoundaryWordEnd = 2, kBoundaryLineEnd = 6;
constexpr std::uint32_t kGranularityWord = 1, kGranularityParagraph = 4;
// Coordinate kinds.
constexpr std::uint32_t kCoordWindow = 1, kCoordParent = 2;

// A role without a case here, kPanel among them, is called a panel. A role added to the tree needs
// its case here too, or readers hear the wrong word while GetRole gives the right number.
std::string role_name(std::uint32_t r) {
    switch (r) {
    case role::kApplication: return "application";
    case role::kFrame: return "frame";
    case role::kDialog: return "dialog";
    case role::kPushButton: return "push button";
    case role::kEntry: return "entry";
    case role::kPasswordText: return "password text";
    case role::kText: return "text";
    case role::kLabel: return "label";
    case role::kListItem: return "list item";
    case role::kPageTab: return "page tab";
    case role::kMenuItem: return "menu item";
    case role::kPopupMenu: return "popup menu";
    case role::kList: return "list";
    case role::kPageTabList: return "page tab list";
    case role::kCheckBox: return "check box";
    case role::kDocumentWeb: return "document web";
    case role::kHeading: return "heading";
    case role::kParagraph: return "paragraph";
    case role::kLink: return "link";
    case role::kRadioButton: return "radio button";
    case role::kComboBox: return "combo box";
    case role::kImage: return "image";
    case role::kMenuBar: return "menu bar";
    case role::kMenu: return "menu";
    default: return "panel";
    }
}

// The result is a floating variant: the g_variant_new call that takes it through an @ format
// becomes its owner, so the caller does not unref it.
GVariant* empty_properties() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }
GVariant* empty_string_map() { return g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0); }

// One queued event. When an announcement is present it decides the handling and the kind is not
// looked at; otherwise the window may be null, as when the focus or the activation leaves for
// nowhere.
struct Change {
    Hwnd window;
    AccessibilityChange kind;
    std::optional<std::string> announcement;  // a notification's text, for the window's frame to announce
};

// How urgently a reader speaks an announcement, as the bus numbers it: after
// what it is saying.
constexpr std::int32_t kPolite = 1;

// What the window system's listener feeds: changes waiting for the bridge's
// thread. Shared, so a listener call still running after the bridge closed
// finds it closed instead of a freed bridge.
struct Pending {
    // Guards the queue, both flags and the drain function. The context is set once, before the
    // thread starts, and is read afterwards without changing.
    std::mutex mutex;
    std::deque<Change> changes;
    // Goes from true to false once, when the bridge leaves the bus or is destroyed; a listener
    // call that comes later drops its change.
    bool open = true;
    // True while an idle source is already on its way, so a burst of changes costs one wake-up
    // instead of one for each change.
    bool scheduled = false;
    GMainContext* context = nullptr;  // referenced while this lives
    std::function<void()> drain;      // set before the listener is installed
    ~Pending() {
        if (context) g_main_context_unref(context);
    }
};

// The destructor runs on the owner's thread, while the bus state is used from run() and from
// callbacks that GDBus and GLib dispatch on context_. That is why those members have no lock: code
// on another thread must go through Pending or the main context to reach them.
class BridgeImpl final : public Bridge {
public:
    explicit BridgeImpl(BridgeOptions options);
    ~BridgeImpl() override;

    // The subtree's callbacks.
    GDBusInterfaceInfo** introspect(const char* node);
    void method_call(const char* sender, const char* path, const char* interface, const char* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation);
    GVariant* get_property(const char* path, const char* interface, const char* property, GError** error);
    bool set_property(const char* interface, const char* property, GVariant* value);

private:
    void run();
    std::expected<void, std::string> connect();
    std::expected<void, std::string> embed();
    void listen();
    void leave();
    void drain();
    void handle(const Change& change);

    GVariant* reference(const NodeRef& node) const;
    std::vector<const char*> interfaces_of(const NodeRef& node, const NodeInfo& info) const;
    void emit(const NodeRef& node, const char* interface, const char* member, const char* detail, std::int32_t d1,
              std::int32_t d2, GVariant* any);
    void emit_state(const NodeRef& node, const char* state, bool on);
    void emit_children_changed(const NodeRef& parent, bool added, std::int32_t index, const NodeRef& child);
    void take_focus(const NodeRef& node);
    void sync_frames();
    void sync_popup(Hwnd window);
    // `chosen`: a person chose an item; the one marked focused takes the focus even if it had it before.
    void sync_items(Hwnd window, bool chosen = false);
    void sync_text(Hwnd edit, bool announce);
    void sync_pages(Hwnd window);
    void sync_page_shape(Hwnd window, std::uint64_t layer, const AccessibleContentTree* tree);
    std::optional<NodeRef> node_at_point(const NodeRef& node, Point screen) const;

    GVariant* accessible_call(const NodeRef& node, const NodeInfo& info, std::string_view method, GVariant* args);
    GVariant* component_call(const NodeRef& node, const NodeInfo& info, std::string_view method, GVariant* args);
    GVariant* action_call(const NodeRef& node, const NodeInfo& info, std::string_view method, GVariant* args);
    GVariant* text_call(const NodeRef& node, std::string_view method, GVariant* args);
    GVariant* editable_call(const NodeRef& node, const NodeInfo& info, std::string_view method, GVariant* args);

    BridgeOptions options_;
    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    // Handed to the blocking calls made while connecting and embedding, so destroying the bridge
    // in the middle of them does not have to wait out kConnectTimeoutMs.
    GCancellable* cancel_ = g_cancellable_new();
    // The parsed interface descriptions; null if they did not parse, in which case connect gives
    // up before touching a bus.
    GDBusNodeInfo* node_info_ = nullptr;
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
    // True while the window system's listeners are ours. The destructor and leave both clear it
    // with exchange, so whichever comes first removes the listeners and the other does nothing.
    std::atomic<bool> listening_{false};

    // The bridge thread's own.
    GDBusConnection* bus_ = nullptr;
    // Registration ids from GDBus; zero means not registered, which leave relies on when it takes
    // down a half-made connection.
    guint subtree_ = 0, cache_ = 0;
    std::string unique_name_;
    // The object the registry returned from Embed, handed out as the Parent of the application
    // root.
    std::string desktop_name_, desktop_path_ = kNullPath;
    std::int32_t application_id_ = 0;
    // The node a reader was last told has the focus, and the window system's
    // focus as last presented (a page's surface shows as its frame, so moving
    // between pages of one frame is no move of the reader's focus).
    std::optional<NodeRef> focused_, window_focus_;
    // The window last reported active, kept even when it is not in the tree, so that coming back
    // from such a window counts as a change.
    Hwnd active_ = Hwnd::Null;
    // The top-level windows as last announced under the root; sync_frames compares against this
    // list and then replaces it.
    std::vector<Hwnd> frames_;
    std::unordered_map<std::uintptr_t, Hwnd> popups_;  // popups shown under a frame, with that frame
    // Each edit's text as last seen, counted in characters: the old side of the comparison in
    // sync_text.
    std::unordered_map<std::uintptr_t, std::u32string> texts_;
    // An edit's last caret and selection as announced: caret, start, end.
    std::unordered_map<std::uintptr_t, std::array<std::int32_t, 3>> carets_;
    // The items of each window as last announced. A window that has none left loses its entry.
    std::unordered_map<std::uintptr_t, std::vector<AccessibleItem>> items_;
    // The focused node of each page layer as last announced: (window, layer) to node id.
    std::map<std::pair<std::uintptr_t, std::uint64_t>, std::uint32_t> page_focus_;
    // Each page layer's nodes as last read, (id, parent) in reading order: a
    // read that differs is told as children changed.
    std::map<std::pair<std::uintptr_t, std::uint64_t>, std::vector<std::pair<std::uint32_t, std::uint32_t>>> page_nodes_;

    // Started at the end of the constructor, when the members that run() uses are ready, and
    // joined in the destructor before they are released.
    orvane::base::Thread thread_;
};

// ---- the subtree's C callbacks

char** enumerate_nodes(GDBusConnection*, const char*, const char*, gpointer) { return g_new0(char*, 1); }

// GDBus gives the last path element as node, or null when the prefix itself is asked about.
GDBusInterfaceInfo** introspect_node(GDBusConnection*, const char*, const char*, const char* node, gpointer self) {
    return static_cast<BridgeImpl*>(self)->introspect(node);
}

void on_method_call(GDBusConnection*, const char* sender, const char* path, const char* interface, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<BridgeImpl*>(self)->method_call(sender, path, interface, method, parameters, invocation);
}

GVariant* on_get_property(GDBusConnection*, const char*, const char* path, const char* interface, const char* property,
                          GError** error, gpointer self) {
    return static_cast<BridgeImpl*>(self)->get_property(path, interface, property, error);
}

gboolean on_set_property(GDBusConnection*, const char*, const char*, const char* interface, const char* property,
                         GVariant* value, GError**, gpointer self) {
    return static_cast<BridgeImpl*>(self)->set_property(interface, property, value) ? TRUE : FALSE;
}

// These callbacks get as their user data whatever dispatch_node stores, so that function and the
// casts in the callbacks must agree on BridgeImpl.
const GDBusInterfaceVTable kVTable = {on_method_call, on_get_property, on_set_property, {}};

// The same table serves every object; the path passed to the callbacks tells them apart. The out
// parameter has to be set because it becomes the callbacks' self pointer.
const GDBusInterfaceVTable* dispatch_node(GDBusConnection*, const char*, const char*, const char*, const char*,
                                          gpointer* out_user_data, gpointer self) {
    *out_user_data = self;
    return &kVTable;
}

// enumerate_nodes answers with an empty list, so no child object is advertised to D-Bus
// introspection. Calls to the children arrive only because the subtree is registered with the flag
// that dispatches to unenumerated nodes.
const GDBusSubtreeVTable kSubtreeVTable = {enumerate_nodes, introspect_node, dispatch_node, {}};

gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// The function is copied under the lock and called after it is released, because BridgeImpl::drain
// takes the same non-recursive mutex. A Pending that is gone, or whose drain was cleared, makes
// this do nothing.
gboolean drain_pending(gpointer data) {
    auto* pending = static_cast<std::weak_ptr<Pending>*>(data);
    std::function<void()> drain;
    if (const auto p = pending->lock()) {
        std::lock_guard lock(p->mutex);
        drain = p->drain;
    }
    if (drain) drain();
    return G_SOURCE_REMOVE;
}

// Destroy notify of the idle source: GLib runs it whether the source was dispatched or discarded
// with its context, so the heap-allocated weak pointer is freed in both cases.
void free_weak_pending(gpointer data) { delete static_cast<std::weak_ptr<Pending>*>(data); }

// ---- the bridge

BridgeImpl::BridgeImpl(BridgeOptions options) : options_(std::move(options)) {
    // Pending holds its own reference, so a listener that has locked the weak pointer can still
    // attach a source while the bridge is going away.
    pending_->context = g_main_context_ref(context_);
    node_info_ = g_dbus_node_info_new_for_xml(kInterfacesXml, nullptr);
    auto started = orvane::base::Thread::start({.name = "winsys-a11y"}, [this] { run(); });
    // If the thread does not start, the object still exists but stays idle: no listener is
    // installed, and the destructor skips the join.
    if (started) thread_ = std::move(*started);
    else orvane::log::debug(kLog, "no accessibility bridge: {}", started.error().message);
}

BridgeImpl::~BridgeImpl() {
    // The listeners go first, so new changes stop coming. A call already running still holds
    // Pending, which the next block closes.
    if (listening_.exchange(false)) {
        set_accessibility_change_listener({});
        set_accessibility_listener({});
    }
    {
        std::lock_guard lock(pending_->mutex);
        pending_->open = false;
        pending_->drain = nullptr;
    }
    // Ends a blocking connect or Embed call early; the thread then sees an error and goes on to
    // leave.
    g_cancellable_cancel(cancel_);
    // The quit travels as a source on the context instead of a direct call. If the thread is still
    // connecting, a direct g_main_loop_quit would be lost, since g_main_loop_run marks the loop as
    // running again; the waiting source fires as soon as the loop starts.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(quit, quit_loop, loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    // After the join nothing else uses the loop, the context or the descriptions, so the
    // references below can be dropped.
    if (thread_.joinable()) (void)thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_object_unref(cancel_);
    if (node_info_) g_dbus_node_info_unref(node_info_);
}

void BridgeImpl::run() {
    // GDBus delivers signals and object calls to the thread-default context in force when the
    // connection and the objects are set up. This must therefore come before connect, or the
    // callbacks would land on another context and race with this thread's state.
    g_main_context_push_thread_default(context_);
    auto connected = connect();
    // Listening before the registry knows us: a change made while it answers is not lost.
    if (connected) listen();
    // Changes queued while this call blocks are handled only after the loop starts, so they are
    // compared with the state that embed records.
    if (connected) connected = embed();
    if (!connected) {
        orvane::log::debug(kLog, "no accessibility bus, windows stay off it: {}", connected.error());
    } else {
        orvane::log::debug(kLog, "on the accessibility bus as {}", unique_name_);
        g_main_loop_run(loop_);
    }
    // Runs on failure as well as after the loop, so it has to cope with a connection that is
    // missing or only partly set up.
    leave();
    g_main_context_pop_thread_default(context_);
}

void BridgeImpl::listen() {
    {
        std::lock_guard lock(pending_->mutex);
        pending_->drain = [this] { drain(); };
    }
    std::weak_ptr<Pending> weak = pending_;
    // Runs on the thread that raises the change. It holds only a weak pointer, does no bus work
    // and asks the window system nothing; it appends the change and, if needed, schedules one
    // drain.
    const auto queue = [weak](Change change) {
        const auto p = weak.lock();
        if (!p) return;
        std::lock_guard lock(p->mutex);
        if (!p->open) return;
        p->changes.push_back(std::move(change));
        // A drain already under way will take this change too. drain clears the flag in the same
        // locked step in which it empties the queue, so no change can slip between the two.
        if (p->scheduled) return;
        p->scheduled = true;
        GSource* source = g_idle_source_new();
        // The source owns a weak pointer of its own, so a waiting source does not keep Pending,
        // and through it the context, alive in a cycle.
        g_source_set_callback(source, drain_pending, new std::weak_ptr<Pending>(p), free_weak_pending);
        g_source_attach(source, p->context);
        g_source_unref(source);
    };
    set_accessibility_change_listener(
        [queue](Hwnd window, AccessibilityChange kind) { queue({window, kind, std::nullopt}); });
    // Notifications (a refresh starting, ending) are raised only while someone listens: the bus does now.
    set_accessibility_listener([queue](const AccessibilityNotification& notification) {
        queue({notification.root, AccessibilityChange::Name, notification.text});
    });
    // Set after both listeners are in place. If the destructor looked just before this, leave
    // finds the flag set when the thread winds down and removes them.
    listening_ = true;
    // Owners of drawn items keep them while someone listens: a paint gives them.
    for (const Hwnd w : top_level_windows())
        (void)post_task(w, [w] { (void)invalidate_rect(w, std::nullopt, false); });
}

std::expected<void, std::string> BridgeImpl::connect() {
    if (!node_info_) return std::unexpected(std::string("the interface descriptions do not parse"));
    GError* error = nullptr;
    std::string address;
    // An address in the environment wins, and the session bus is then not asked at all; an empty
    // value counts as not set.
    if (const char* given = g_getenv("AT_SPI_BUS_ADDRESS"); given && *given) {
        address = given;
    } else {
        if (pal::session_bus_absent() || pal::absent_session_bus_address())
            return std::unexpected(std::string(pal::kNoSessionBusText));
        GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel_, &error);
        if (!session) {
            std::string why = error ? error->message : "no session bus";
            g_clear_error(&error);
            return std::unexpected(why);
        }
        GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                      "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                      G_DBUS_CALL_FLAGS_NONE, kConnectTimeoutMs, cancel_, &error);
        // The session bus served only to ask for the address, so its reference goes before the
        // reply is looked at, on success and failure alike.
        g_object_unref(session);
        if (!reply) {
            std::string why = error ? error->message : "org.a11y.Bus did not answer";
            g_clear_error(&error);
            return std::unexpected(why);
        }
        const char* text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        // The text points into the reply, so it is copied before the reply is released.
        address = text ? text : "";
        g_variant_unref(reply);
    }
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel_, &error);
    if (!bus_) {
        std::string why = error ? error->message : "the accessibility bus refused the connection";
        g_clear_error(&error);
        return std::unexpected(why);
    }
    // Losing the accessibility bus must not end the host process; it only ends this thread's loop
    // through the closed handler that follows.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    g_signal_connect_swapped(bus_, "closed", G_CALLBACK(+[](GMainLoop* loop) { g_main_loop_quit(loop); }), loop_);
    unique_name_ = g_dbus_connection_get_unique_name(bus_);
    // One registration covers every path directly under the prefix, so windows and items that come
    // and go need no registering of their own. Zero means failure, and leave then finds no subtree
    // to remove.
    subtree_ = g_dbus_connection_register_subtree(bus_, std::string(kObjectPathPrefix).c_str(), &kSubtreeVTable,
                                                  G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES, this, nullptr,
                                                  &error);
    if (!subtree_) {
        std::string why = error ? error->message : "the objects could not be registered";
        g_clear_error(&error);
        return std::unexpected(why);
    }
    // Answers the cache request with an empty list in the expected shape, which leaves clients to
    // ask the objects themselves. It needs no bridge state, so its user data is null.
    static const GDBusInterfaceVTable cache = {
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
            GDBusMethodInvocation* invocation, gpointer) {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@a((so)(so)(so)iiassusau))",
                                          g_variant_new_array(G_VARIANT_TYPE("((so)(so)(so)iiassusau)"), nullptr, 0)));
        },
        nullptr, nullptr, {}};
    // The returned id is not checked as a failure: the bridge works without this object, and leave
    // skips an id of zero.
    cache_ = g_dbus_connection_register_object(bus_, kCachePath, g_dbus_node_info_lookup_interface(node_info_, kCacheInterface),
                                               &cache, nullptr, nullptr, nullptr);
    return {};
}

std::expected<void, std::string> BridgeImpl::embed() {
    GError* error = nullptr;
    // The frames, the active window and the focus are recorded before the registry is told of us.
    // A change queued since listen that is already part of this picture is then found equal and
    // not announced twice.
    frames_ = exposed_top_levels();
    active_ = active_window();
    if (const Hwnd f = focus(); f != Hwnd::Null) focused_ = window_focus_ = presented(f);
    GVariant* reply = g_dbus_connection_call_sync(bus_, kRegistryName, kRootPath, "org.a11y.atspi.Socket", "Embed",
                                                  g_variant_new("((so))", unique_name_.c_str(), kRootPath),
                                                  G_VARIANT_TYPE("((so))"), G_DBUS_CALL_FLAGS_NONE, kConnectTimeoutMs,
                                                  cancel_, &error);
    if (!reply) {
        std::string why = error ? error->message : "the registry did not answer";
        g_clear_error(&error);
        return std::unexpected(why);
    }
    const char* name = nullptr;
    const char* path = nullptr;
    g_variant_get(reply, "((&s&o))", &name, &path);
    desktop_name_ = name ? name : "";
    // Copied because both strings point into the reply, which is released on the next line.
    desktop_path_ = path ? path : kNullPath;
    g_variant_unref(reply);
    return {};
}

// Called on the bridge's thread, at the end of run. The objects are unregistered while the
// connection still exists, and clearing bus_ last turns any later emit into a no-op.
void BridgeImpl::leave() {
    // Off the bus (never on it, or the bus closed): changes would only pile up.
    if (listening_.exchange(false)) {
        set_accessibility_change_listener({});
        set_accessibility_listener({});
    }
    {
        std::lock_guard lock(pending_->mutex);
        pending_->open = false;
        pending_->changes.clear();
    }
    if (bus_ && subtree_) g_dbus_connection_unregister_subtree(bus_, subtree_);
    if (bus_ && cache_) g_dbus_connection_unregister_object(bus_, cache_);
    subtree_ = cache_ = 0;
    if (bus_) {
        // Sending is asynchronous, so signals and replies still queued are pushed out before the
        // reference is dropped.
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    bus_ = nullptr;
}

// ---- events

void BridgeImpl::drain() {
    std::deque<Change> changes;
    {
        std::lock_guard lock(pending_->mutex);
        // Swapping takes the whole batch in one short lock. Handling it outside the lock lets
        // listeners keep queueing, and a change that comes meanwhile schedules a drain of its own.
        changes.swap(pending_->changes);
        pending_->scheduled = false;
    }
    for (const auto& change : changes) handle(change);
}

// The body is the shape shared by the event signals here: a detail string, two numbers, a variant
// and an empty property map. A variant slot cannot be empty, so the number 0 fills it when any is
// null. Otherwise any is a floating value that the body takes over.
void BridgeImpl::emit(const NodeRef& node, const char* interface, const char* member, const char* detail,
                      std::int32_t d1, std::int32_t d2, GVariant* any) {
    if (!bus_) return;
    const std::string path = object_path(node);
    GVariant* body = g_variant_new("(siiv@a{sv})", detail, d1, d2, any ? any : g_variant_new_int32(0),
                                   empty_properties());
    g_dbus_connection_emit_signal(bus_, nullptr, path.c_str(), interface, member, body, nullptr);
}

void BridgeImpl::emit_state(const NodeRef& node, const char* state, bool on) {
    emit(node, "org.a11y.atspi.Event.Object", "StateChanged", state, on ? 1 : 0, 0, nullptr);
}

void BridgeImpl::emit_children_changed(const NodeRef& parent, bool added, std::int32_t index, const NodeRef& child) {
    emit(parent, "org.a11y.atspi.Event.Object", "ChildrenChanged", added ? "add" : "remove", index, 0,
         reference(child));
}

// One node has the focus on the bus: the one before is told it lost it.
void BridgeImpl::take_focus(const NodeRef& node) {
    if (focused_ && *focused_ != node) emit_state(*focused_, "focused", false);
    focused_ = node;
    emit_state(node, "focused", true);
    emit(node, "org.a11y.atspi.Event.Focus", "Focus", "", 0, 0, nullptr);
}

// Windows gone from the list are told first, with index -1 because they have no place any more;
// new ones follow with their index in the present list. For old frames A, B and present frames B,
// C, this sends remove A at -1 and then add C at 1.
void BridgeImpl::sync_frames() {
    const auto now = exposed_top_levels();
    for (const Hwnd gone : frames_)
        if (std::ranges::find(now, gone) == now.end())
            emit(NodeRef::root(), "org.a11y.atspi.Event.Object", "ChildrenChanged", "remove", -1, 0,
                 reference(NodeRef::of(gone)));
    for (std::size_t i = 0; i < now.size(); ++i)
        if (std::ranges::find(frames_, now[i]) == frames_.end())
            emit(NodeRef::root(), "org.a11y.atspi.Event.Object", "ChildrenChanged", "add", std::int32_t(i), 0,
                 reference(NodeRef::of(now[i])));
    frames_ = now;
}

// An owned popup of items (a menu) is a child of its owner's frame: its
// coming and going changes the frame's children.
void BridgeImpl::sync_popup(Hwnd window) {
    // A popup counts when it has an owner, is presented as a node of its own and is not already a
    // frame; an owned dialog in frames_ would otherwise be announced twice.
    const bool shown = winsys::owner(window) != Hwnd::Null && presented(window) == NodeRef::of(window) &&
                       std::ranges::find(frames_, window) == frames_.end();
    const auto known = popups_.find(std::uintptr_t(window));
    if (shown && known == popups_.end()) {
        // The frame is looked up while the popup is shown and stored with it, so the removal can
        // later name the same parent.
        const NodeRef frame = parent(NodeRef::of(window));
        const auto siblings = children(frame);
        const auto at = std::ranges::find(siblings, NodeRef::of(window));
        emit(frame, "org.a11y.atspi.Event.Object", "ChildrenChanged", "add",
             at == siblings.end() ? -1 : std::int32_t(at - siblings.begin()), 0, reference(NodeRef::of(window)));
        popups_.emplace(std::uintptr_t(window), frame.window);
    } else if (!shown && known != popups_.end()) {
        // Takes the frame from the map and not from the window, which by now may be hidden or
        // destroyed.
        emit(NodeRef::of(known->second), "org.a11y.atspi.Event.Object", "ChildrenChanged", "remove", -1, 0,
             reference(NodeRef::of(window)));
        popups_.erase(known);
    }
}

// Compares a window's drawn items by id with those last announced. A window that is no longer
// presented, or has no item source, counts as having none, so its old items are all told as
// removed.
void BridgeImpl::sync_items(Hwnd window, bool chosen) {
    const auto source = accessible_items(window);
    std::vector<AccessibleItem> now;
    if (source && presented(window)) now = source->items(window);
    auto& before = items_[std::uintptr_t(window)];
    const NodeRef owner = presented(window).value_or(NodeRef::root());
    const auto find = [](const std::vector<AccessibleItem>& list, std::uint32_t id) {
        return std::ranges::find(list, id, &AccessibleItem::id);
    };
    for (const auto& old : before)
        if (find(now, old.id) == now.end())
            emit(old.container != 0 ? NodeRef::item_of(window, old.container) : owner, "org.a11y.atspi.Event.Object",
                 "ChildrenChanged", "remove", -1, 0, reference(NodeRef::item_of(window, old.id)));
    // An old item is compared field by field and only what differs is signalled. The order of the
    // items is not compared, so a pure reordering sends nothing.
    for (std::size_t i = 0; i < now.size(); ++i) {
        const auto& item = now[i];
        const NodeRef node = NodeRef::item_of(window, item.id);
        const auto old = find(before, item.id);
        if (old == before.end()) {
            emit(parent(node), "org.a11y.atspi.Event.Object", "ChildrenChanged", "add", -1, 0, reference(node));
            // Read late, a menu can come already under the keys: its entry still takes the focus.
            if (item.focused) take_focus(node);
            continue;
        }
        if (old->name != item.name)
            emit(node, "org.a11y.atspi.Event.Object", "PropertyChange", "accessible-name", 0, 0,
                 g_variant_new_string(item.name.c_str()));
        if (old->pressed != item.pressed) emit_state(node, "pressed", item.pressed);
        if (old->selected != item.selected) emit_state(node, "selected", item.selected);
        if (old->checked != item.checked) emit_state(node, "checked", item.checked);
        if (old->enabled != item.enabled) emit_state(node, "enabled", item.enabled);
        // The focus is taken when the item's mark is new. With chosen set it is also taken when
        // the mark was there before but the reader's focus had gone elsewhere, for example to a
        // page's field. Without chosen, a repainted list that keeps its mark does not pull the
        // focus back.
        if (item.focused && (!old->focused || (chosen && focused_ != node))) {
            take_focus(node);
        } else if (old->focused && !item.focused) {
            emit_state(node, "focused", false);
            // Cleared only if this node still holds the focus; another item earlier in the loop
            // may have taken it already.
            if (focused_ == node) focused_.reset();
        }
    }
    // The entry was created by the lookup above, so it is erased for a window without items
    // instead of being left empty.
    if (now.empty()) items_.erase(std::uintptr_t(window));
    else before = std::move(now);
}

// Finds one changed stretch by cutting the common beginning and end off both texts. "cat" becoming
// "cart" has head 2 ("ca") and tail 1 ("t"), so nothing was removed and "r" is told as inserted at
// 2. An edit seen for the first time has nothing to compare with, so its text is only recorded.
void BridgeImpl::sync_text(Hwnd edit, bool announce) {
    const auto state = text_state(edit);
    if (!state) return;
    const auto known = texts_.find(std::uintptr_t(edit));
    if (known != texts_.end() && announce && known->second != state->text) {
        const std::u32string& a = known->second;
        const std::u32string& b = state->text;
        std::size_t head = 0;
        while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
        // The tail is limited to what the head left over, so the two cannot overlap. For "aa"
        // becoming "aaa" the head is 2 and the tail 0, which gives one character inserted at 2 and
        // no negative count.
        std::size_t tail = 0;
        while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
            ++tail;
        const NodeRef node = NodeRef::of(edit);
        // The deletion is told before the insertion, both at head. A replacement thus reads as the
        // old stretch going and the new one coming in its place.
        if (const auto removed = a.size() - head - tail; removed > 0)
            emit(node, "org.a11y.atspi.Event.Object", "TextChanged", "delete", std::int32_t(head),
                 std::int32_t(removed), g_variant_new_string(to_utf8(a.substr(head, removed)).c_str()));
        if (const auto added = b.size() - head - tail; added > 0)
            emit(node, "org.a11y.atspi.Event.Object", "TextChanged", "insert", std::int32_t(head), std::int32_t(added),
                 g_variant_new_string(to_utf8(b.substr(head, added)).c_str()));
    }
    // Stored even when nothing was announced, so that the next change is measured from the text as
    // it is now.
    texts_[std::uintptr_t(edit)] = state->text;
}

// A page's focus moving (a field taking it, Tab) is the focus moving to that node.
void BridgeImpl::sync_pages(Hwnd window) {
    if (!presented(window)) return;
    for (const std::uint64_t layer : page_layers(window)) {
        const auto tree = page_tree(window, layer);
        // Zero means that no node has the focus. A missing tree gives zero too, so a page that
        // goes away gives up the focus it had.
        std::uint32_t now = 0;
        if (tree)
            if (const auto at = std::ranges::find(tree->nodes, true, &AccessibleContentNode::focused); at != tree->nodes.end())
                now = at->id;
        sync_page_shape(window, layer, tree.get());
        auto& before = page_focus_[{std::uintptr_t(window), layer}];
        if (now == before) continue;
        const NodeRef left = NodeRef::page_of(window, layer, before);
        // Told here only when the reader's focus is on some other node. If it is on the one being
        // left, take_focus or the branch below sends the loss, and this would repeat it.
        if (before != 0 && focused_ != left) emit_state(left, "focused", false);
        before = now;
        if (now != 0) take_focus(NodeRef::page_of(window, layer, now));
        else if (focused_ == left) {
            // The focus left the page's nodes and no other node took it, so the reader's focus is
            // cleared until the next one does.
            emit_state(left, "focused", false);
            focused_.reset();
        }
    }
}

// A page's tree read again with other nodes (a list grown, a dialog opened,
// another document) is told as children changed of their parents, so a
// reader drops what it keeps of them; past a handful, as the document going
// and coming again.
void BridgeImpl::sync_page_shape(Hwnd window, std::uint64_t layer, const AccessibleContentTree* tree) {
    constexpr std::size_t kMaxNodeEvents = 32;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> now;
    if (tree) {
        now.reserve(tree->nodes.size());
        for (const auto& n : tree->nodes) now.emplace_back(n.id, n.parent);
    }
    const auto key = std::pair(std::uintptr_t(window), layer);
    const auto known = page_nodes_.find(key);
    if (known == page_nodes_.end()) {
        // The first read: nothing a reader kept can be out of date.
        page_nodes_.emplace(key, std::move(now));
        return;
    }
    auto& before = known->second;
    // This comparison also sees order. If the same nodes only changed places, the differences
    // below come out empty, nothing is signalled, and the new order is stored.
    if (before == now) return;
    const auto sorted = [](std::vector<std::pair<std::uint32_t, std::uint32_t>> v) {
        std::ranges::sort(v);
        return v;
    };
    // set_difference needs sorted input, while the stored list must keep reading order for the
    // index count, so copies are sorted. The pairs hold the parent: node 5 moving from parent 2 to
    // 3 is (5, 2) gone and (5, 3) come.
    const auto old_sorted = sorted(before), new_sorted = sorted(now);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> gone, came;
    std::ranges::set_difference(old_sorted, new_sorted, std::back_inserter(gone));
    std::ranges::set_difference(new_sorted, old_sorted, std::back_inserter(came));
    const NodeRef document = NodeRef::page_of(window, layer);
    // With 20 nodes gone and 13 come the sum is 33, over the limit of 32, so the reader gets two
    // signals about the document instead of 33 about nodes.
    if (gone.size() + came.size() > kMaxNodeEvents) {
        const NodeRef frame = parent(document);
        emit_children_changed(frame, false, -1, document);
        const auto siblings = children(frame);
        const auto at = std::ranges::find(siblings, document);
        emit_children_changed(frame, true, at == siblings.end() ? -1 : std::int32_t(at - siblings.begin()), document);
    } else {
        // Removals come before additions, so a node that changed parent is not told as a child of
        // both at once.
        for (const auto& [id, up] : gone)
            emit_children_changed(NodeRef::page_of(window, layer, up), false, -1, NodeRef::page_of(window, layer, id));
        for (const auto& [id, up] : came) {
            // Its place among its parent's children as they are now.
            std::int32_t index = 0;
            // Counts the nodes before this one that have the same parent. With (1, 0), (2, 0), (3,
            // 1), (4, 0) in reading order, node 4 gets index 2, because node 3 belongs to node 1.
            for (const auto& [other, other_up] : now) {
                if (other == id) break;
                if (other_up == up) ++index;
            }
            emit_children_changed(NodeRef::page_of(window, layer, up), true, index, NodeRef::page_of(window, layer, id));
        }
    }
    before = std::move(now);
}

void BridgeImpl::handle(const Change& change) {
    const Hwnd w = change.window;
    if (change.announcement) {
        // Announced on the frame of the window's top level, or on the application root when that
        // window is not presented.
        const auto frame = presented(root(w));
        emit(frame.value_or(NodeRef::root()), "org.a11y.atspi.Event.Object", "Announcement", "", kPolite, 0,
             g_variant_new_string(change.announcement->c_str()));
        return;
    }
    switch (change.kind) {
    case AccessibilityChange::Focus: {
        const auto now = w == Hwnd::Null ? std::nullopt : presented(w);
        // Compared with the window system's last focus and not with focused_, which may be an item
        // or a page node inside that window. A repeated report for the same window therefore does
        // not pull the reader's focus out of it.
        if (now == window_focus_) return;
        window_focus_ = now;
        if (!now) {
            if (focused_) emit_state(*focused_, "focused", false);
            focused_.reset();
            return;
        }
        // Records the edit's text without announcing it, so the first keystroke has something to
        // be compared with and is told as a change.
        if (now->kind == NodeRef::Kind::Window && class_name(now->window) == kEditClass) sync_text(now->window, false);
        take_focus(*now);
        return;
    }
    case AccessibilityChange::Activated: {
        if (w == active_) return;
        // A previous window that is no longer a frame gets no farewell signals, since its object
        // may not be there to ask.
        if (active_ != Hwnd::Null && std::ranges::find(frames_, active_) != frames_.end()) {
            emit(NodeRef::of(active_), "org.a11y.atspi.Event.Window", "Deactivate", "", 0, 0, nullptr);
            emit_state(NodeRef::of(active_), "active", false);
        }
        active_ = w;
        if (w != Hwnd::Null && describe(NodeRef::of(w))) {
            emit(NodeRef::of(w), "org.a11y.atspi.Event.Window", "Activate", "", 0, 0, nullptr);
            emit_state(NodeRef::of(w), "active", true);
        }
        return;
    }
    case AccessibilityChange::Name:
        // A title can bring a top-level window into the tree or take it out, so the frame list is
        // brought up to date before the name change is told. Here parent takes a window handle and
        // gives its parent window; the overload for nodes gives the parent in the tree.
        if (parent(w) == Hwnd::Null) sync_frames();
        if (class_name(w) == kEditClass) {
            // An edit's window text is its content, so the change is told as text inserted and
            // deleted and not as a new name.
            sync_text(w, true);
            return;
        }
        if (presented(w) == NodeRef::of(w))
            emit(NodeRef::of(w), "org.a11y.atspi.Event.Object", "PropertyChange", "accessible-name", 0, 0,
                 g_variant_new_string(window_text(w).c_str()));
        return;
    case AccessibilityChange::Shown: {
        if (parent(w) == Hwnd::Null) {
            // Popups are checked after the frames because sync_popup leaves out windows that
            // frames_ holds, and items come last so that their window is announced before them.
            sync_frames();
            sync_popup(w);
            sync_items(w);
            return;
        }
        const auto up = presented(parent(w));
        if (!up) return;
        const bool shown = is_window_visible(w);
        const auto siblings = children(*up);
        const auto at = std::ranges::find(siblings, NodeRef::of(w));
        // A child window just hidden is no longer among its siblings, so its removal goes out with
        // index -1.
        emit(*up, "org.a11y.atspi.Event.Object", "ChildrenChanged", shown ? "add" : "remove",
             at == siblings.end() ? -1 : std::int32_t(at - siblings.begin()), 0, reference(NodeRef::of(w)));
        emit_state(NodeRef::of(w), "showing", shown);
        return;
    }
    case AccessibilityChange::Destroyed:
        // Whatever is remembered about the window is dropped here. If a later window got the same
        // handle, it would otherwise be compared with this one's leftovers and tell the reader of
        // false changes.
        texts_.erase(std::uintptr_t(w));
        carets_.erase(std::uintptr_t(w));
        items_.erase(std::uintptr_t(w));
        std::erase_if(page_focus_, [w](const auto& entry) { return entry.first.first == std::uintptr_t(w); });
        std::erase_if(page_nodes_, [w](const auto& entry) { return entry.first.first == std::uintptr_t(w); });
        if (focused_ && focused_->window == w) focused_.reset();
        if (window_focus_ && window_focus_->window == w) window_focus_.reset();
        if (active_ == w) active_ = Hwnd::Null;
        // Asks for the frame list again only when the destroyed window was announced as a frame;
        // the popup check below covers menus.
        if (std::ranges::find(frames_, w) != frames_.end()) sync_frames();
        sync_popup(w);
        return;
    case AccessibilityChange::Items:
    case AccessibilityChange::ItemFocus:
        // A popup enters the tree through the items it draws, so it is announced as a child of its
        // frame before those items are announced below it.
        if (parent(w) == Hwnd::Null) sync_popup(w);
        sync_items(w, change.kind == AccessibilityChange::ItemFocus);
        return;
    case AccessibilityChange::Content:
        sync_pages(w);
        return;
    case AccessibilityChange::Caret: {
        const auto state = text_state(w);
        if (!state || !presented(w)) return;
        const std::array now{state->caret, state->selection_start, state->selection_end};
        const auto known = carets_.find(std::uintptr_t(w));
        // The first report for an edit tells the caret's place, but no selection change, because
        // no earlier selection is known.
        const bool seen_before = known != carets_.end();
        if (!seen_before || known->second[0] != now[0])
            emit(NodeRef::of(w), "org.a11y.atspi.Event.Object", "TextCaretMoved", "", now[0], 0, nullptr);
        if (seen_before && (known->second[1] != now[1] || known->second[2] != now[2]))
            emit(NodeRef::of(w), "org.a11y.atspi.Event.Object", "TextSelectionChanged", "", 0, 0, nullptr);
        carets_[std::uintptr_t(w)] = now;
        return;
    }
    }
}

// ---- answers

GVariant* BridgeImpl::reference(const NodeRef& node) const {
    return g_variant_new("(so)", unique_name_.c_str(), object_path(node).c_str());
}

// Callers and GDBus both learn from this list what a node offers, so it must agree with the
// conditions in method_call; an interface left out here is not dispatched to the node.
std::vector<const char*> BridgeImpl::interfaces_of(const NodeRef& node, const NodeInfo& info) const {
    std::vector<const char*> out{kAccessibleInterface};
    if (node.kind == NodeRef::Kind::Root) {
        out.push_back(kApplicationInterface);
        return out;
    }
    out.push_back(kComponentInterface);
    if (info.action) out.push_back(kActionInterface);
    if (info.text) out.push_back(kTextInterface);
    if (info.editable) out.push_back(kEditableTextInterface);
    return out;
}

GDBusInterfaceInfo** BridgeImpl::introspect(const char* node_name) {
    std::vector<const char*> names;
    if (node_name) {
        if (const auto node = node_from_element(node_name))
            if (const auto info = describe(*node, options_.application_name)) names = interfaces_of(*node, *info);
    }
    // GDBus expects a null-terminated array whose entries it unrefs and whose storage it frees.
    // That is why there is one slot more, zeroed by g_new0, and why each description is given a
    // reference of its own. A node that is gone yields an empty array.
    auto** out = g_new0(GDBusInterfaceInfo*, names.size() + 1);
    std::size_t n = 0;
    for (const char* name : names)
        if (auto* iface = g_dbus_node_info_lookup_interface(node_info_, name))
            out[n++] = g_dbus_interface_info_ref(iface);
    return out;
}

void BridgeImpl::method_call(const char*, const char* path, const char* interface, const char* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation) {
    const auto node = node_from_path(path);
    // The node is described again for each call, so an object that disappeared after the caller
    // learned its path gives an error and not old data.
    const auto info = node ? describe(*node, options_.application_name) : std::nullopt;
    if (!info) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject",
                                                   "the object is gone");
        return;
    }
    const std::string_view iface = interface;
    // Stays null when the node does not offer the interface or the handler does not know the
    // method; both are answered with the same error below.
    GVariant* reply = nullptr;
    if (iface == kAccessibleInterface) reply = accessible_call(*node, *info, method, parameters);
    else if (iface == kComponentInterface) reply = component_call(*node, *info, method, parameters);
    else if (iface == kActionInterface && info->action) reply = action_call(*node, *info, method, parameters);
    else if (iface == kTextInterface && info->text) reply = text_call(*node, method, parameters);
    else if (iface == kEditableTextInterface && info->editable) reply = editable_call(*node, *info, method, parameters);
    else if (iface == kApplicationInterface && std::string_view(method) == "GetLocale")
        reply = g_variant_new("(s)", "");
    if (!reply) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "not offered by this object");
        return;
    }
    g_dbus_method_invocation_return_value(invocation, reply);
}

GVariant* BridgeImpl::accessible_call(const NodeRef& node, const NodeInfo& info, std::string_view method,
                                      GVariant* args) {
    if (method == "GetChildAtIndex") {
        std::int32_t index = 0;
        g_variant_get(args, "(i)", &index);
        const auto kids = children(node);
        if (index < 0 || std::size_t(index) >= kids.size())
            return g_variant_new("((so))", unique_name_.c_str(), kNullPath);
        return g_variant_new("(@(so))", reference(kids[std::size_t(index)]));
    }
    if (method == "GetChildren") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(so)"));
        for (const auto& child : children(node)) g_variant_builder_add_value(&builder, reference(child));
        return g_variant_new("(a(so))", &builder);
    }
    if (method == "GetIndexInParent") {
        if (node.kind == NodeRef::Kind::Root) return g_variant_new("(i)", -1);
        // The position is found by listing the parent's children again. The answer is -1 for a
        // node no longer listed and for the root, whose parent is outside this tree.
        const auto siblings = children(parent(node));
        const auto at = std::ranges::find(siblings, node);
        return g_variant_new("(i)", at == siblings.end() ? -1 : std::int32_t(at - siblings.begin()));
    }
    if (method == "GetRelationSet")
        return g_variant_new("(@a(ua(so)))", g_variant_new_array(G_VARIANT_TYPE("(ua(so))"), nullptr, 0));
    if (method == "GetRole") return g_variant_new("(u)", info.role);
    if (method == "GetRoleName" || method == "GetLocalizedRoleName")
        return g_variant_new("(s)", role_name(info.role).c_str());
    if (method == "GetState") {
        std::uint64_t states = info.states;
        // A drawn item keeps its mark after the focus went on (a row chosen,
        // then a page's field): the bus has one focus.
        if (node.kind == NodeRef::Kind::Item && focused_ != node) states &= ~(std::uint64_t(1) << state::kFocused);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("au"));
        // The 64 state bits go out as two 32-bit words, low word first. Focused, state 12, is bit
        // 12 of the first word, and read-only, state 43, is bit 43 - 32 = 11 of the second.
        g_variant_builder_add(&builder, "u", std::uint32_t(states & 0xFFFFFFFF));
        g_variant_builder_add(&builder, "u", std::uint32_t(states >> 32));
        return g_variant_new("(au)", &builder);
    }
    if (method == "GetAttributes") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
        if (node.kind == NodeRef::Kind::Root) g_variant_builder_add(&builder, "{ss}", "toolkit", options_.toolkit_name.c_str());
        return g_variant_new("(a{ss})", &builder);
    }
    if (method == "GetApplication") return g_variant_new("(@(so))", reference(NodeRef::root()));
    if (method == "GetInterfaces") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (const char* name : interfaces_of(node, info)) g_variant_builder_add(&builder, "s", name);
        return g_variant_new("(as)", &builder);
    }
    return nullptr;
}

// Goes down into the first child, in reading order, whose extents contain the point, and gives the
// deepest node found that way. It does not go back to later siblings, so of two overlapping
// children the earlier one wins.
std::optional<NodeRef> BridgeImpl::node_at_point(const NodeRef& node, Point screen) const {
    for (const auto& child : children(node)) {
        const auto info = describe(child);
        if (!info || !info->extents.contains(screen)) continue;
        return node_at_point(child, screen).value_or(child);
    }
    return std::nullopt;
}

GVariant* BridgeImpl::component_call(const NodeRef& node, const NodeInfo& info, std::string_view method,
                                     GVariant* args) {
    // Offsets that turn screen pixels into the asked coordinates.
    const auto origin = [&](std::uint32_t coords) -> Point {
        // Gives the screen position of the zero point of the asked coordinates. Extents subtract
        // it and incoming points add it: a control at (120, 80) in a window at (100, 50) is at
        // (20, 30) in window coordinates. The root, and other coordinate kinds, use the screen's
        // own zero.
        if (coords == kCoordWindow && node.kind != NodeRef::Kind::Root) {
            const Rect frame = window_rect(root(node.window));
            return {frame.left, frame.top};
        }
        // Below the application root, parent coordinates are the same as screen coordinates.
        if (coords == kCoordParent) {
            if (const auto up = describe(parent(node)); up && parent(node).kind != NodeRef::Kind::Root)
                return {up->extents.left, up->extents.top};
        }
        return {0, 0};
    };
    if (method == "GetExtents") {
        std::uint32_t coords = 0;
        g_variant_get(args, "(u)", &coords);
        const Point o = origin(coords);
        const Rect r = info.extents;
        return g_variant_new("((iiii))", r.left - o.x, r.top - o.y, r.width(), r.height());
    }
    if (method == "GetPosition") {
        std::uint32_t coords = 0;
        g_variant_get(args, "(u)", &coords);
        const Point o = origin(coords);
        return g_variant_new("(ii)", info.extents.left - o.x, info.extents.top - o.y);
    }
    if (method == "GetSize") return g_variant_new("(ii)", info.extents.width(), info.extents.height());
    if (method == "Contains" || method == "GetAccessibleAtPoint") {
        std::int32_t x = 0, y = 0;
        std::uint32_t coords = 0;
        g_variant_get(args, "(iiu)", &x, &y, &coords);
        const Point o = origin(coords);
        const Point screen{x + o.x, y + o.y};
        if (method == "Contains") return g_variant_new("(b)", info.extents.contains(screen) ? TRUE : FALSE);
        if (const auto hit = node_at_point(node, screen)) return g_variant_new("(@(so))", reference(*hit));
        return g_variant_new("((so))", unique_name_.c_str(), kNullPath);
    }
    if (method == "GetLayer")
        return g_variant_new("(u)", node.kind == NodeRef::Kind::Window && parent(node.window) == Hwnd::Null
                                        ? kWindowLayer
                                        : kWidgetLayer);
    if (method == "GetMDIZOrder") return g_variant_new("(n)", std::int16_t(0));
    if (method == "GetAlpha") return g_variant_new("(d)", 1.0);
    if (method == "GrabFocus") {
        const bool focusable = (info.states & (std::uint64_t(1) << state::kFocusable)) != 0;
        if (node.kind == NodeRef::Kind::Page && node.item != 0 && focusable) {
            const auto content = page_content(node.window, node.layer);
            // The keys go to the page's window, then to the node there.
            const Hwnd target = node.window;
            // The window's focus belongs to its own thread, so the change is posted there; a
            // window that already has the focus is left as it is.
            if (focus() != target)
                (void)post_task(target, [target] {
                    (void)set_foreground_window(root(target));
                    (void)set_focus(target);
                });
            return g_variant_new("(b)", content && content->focus(node.item) ? TRUE : FALSE);
        }
        // Drawn items and a page's document cannot be given the focus this way and answer false.
        if (node.kind != NodeRef::Kind::Window || !focusable) return g_variant_new("(b)", FALSE);
        const Hwnd target = node.window;
        const bool posted = post_task(target, [target] {
            if (parent(target) == Hwnd::Null) (void)set_foreground_window(target);
            (void)set_focus(target);
        });
        // Tells that the task was queued, not that the focus arrived; the arrival shows up later
        // as a focus event.
        return g_variant_new("(b)", posted ? TRUE : FALSE);
    }
    return nullptr;
}

GVariant* BridgeImpl::action_call(const NodeRef& node, const NodeInfo& info, std::string_view method, GVariant* args) {
    // An object has at most one action, so 0 is the only valid index.
    const auto index_ok = [&] {
        std::int32_t index = -1;
        g_variant_get(args, "(i)", &index);
        return index == 0;
    };
    if (method == "GetName" || method == "GetLocalizedName")
        return g_variant_new("(s)", index_ok() ? info.action_name : "");
    if (method == "GetDescription" || method == "GetKeyBinding") return g_variant_new("(s)", "");
    if (method == "GetActions") {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(sss)"));
        g_variant_builder_add(&builder, "(sss)", info.action_name, "", "");
        return g_variant_new("(a(sss))", &builder);
    }
    if (method == "DoAction") {
        // A disabled object refuses the action here, before its window, item source or page is
        // asked to do anything.
        if (!index_ok() || !(info.states & (std::uint64_t(1) << state::kEnabled))) return g_variant_new("(b)", FALSE);
        bool done = false;
        if (node.kind == NodeRef::Kind::Item) {
            if (const auto source = accessible_items(node.window)) done = source->activate(node.window, node.item);
        } else if (node.kind == NodeRef::Kind::Page) {
            if (const auto content = page_content(node.window, node.layer)) done = content->press(node.item);
        } else {
            // Posted and not sent, so the bridge's thread does not wait for what the click sets
            // off, such as a dialog that stays open. The answer tells only whether the message was
            // queued.
            done = post_message(node.window, BM_CLICK, 0, 0);
        }
        return g_variant_new("(b)", done ? TRUE : FALSE);
    }
    return nullptr;
}

GVariant* BridgeImpl::text_call(const NodeRef& node, std::string_view method, GVariant* args) {
    // Taken once, so the text, caret and selection used for one reply belong together. If the
    // control has none now, the null return becomes an error reply.
    const auto state = text_state(node);
    if (!state) return nullptr;
    const std::u32string& text = state->text;
    const auto size = std::int32_t(text.size());
    const auto spanned = [](const TextSpan& s) {
        return g_variant_new("(sii)", to_utf8(s.text).c_str(), s.start, s.end);
    };
    const bool page = node.kind == NodeRef::Kind::Page;
    const auto select = [&](std::int32_t start, std::int32_t end) {
        // A page's field keeps its caret in the page: it is read, not moved.
        if (page) return g_variant_new("(b)", FALSE);
        // The bus counts characters and the edit control counts UTF-16 units, so offsets are
        // converted over the window's own text. In a, an emoji, b the caret at character 2 is at
        // unit 3, since the emoji takes two units. A negative end means the end of the text.
        const std::u16string units = utf8_to_utf16(window_text(node.window));
        const auto a = char_to_utf16_offset(units, std::clamp(start, 0, size));
        const auto b = char_to_utf16_offset(units, std::clamp(end < 0 ? size : end, 0, size));
        (void)send_message(node.window, EM_SETSEL, WParam(a), LParam(b));
        return g_variant_new("(b)", TRUE);
    };
    if (method == "GetText") {
        std::int32_t start = 0, end = 0;
        g_variant_get(args, "(ii)", &start, &end);
        // Order matters: the end is settled first and then bounds the start. With 5 characters,
        // (3, -1) gives 3 to 5, while (7, 9) and (4, 2) both give an empty string and not a
        // negative length.
        if (end < 0 || end > size) end = size;
        start = std::clamp(start, 0, end);
        return g_variant_new("(s)", to_utf8(std::u32string_view(text).substr(std::size_t(start), std::size_t(end - start))).c_str());
    }
    if (method == "GetStringAtOffset") {
        std::int32_t offset = 0;
        std::uint32_t granularity = 0;
        g_variant_get(args, "(iu)", &offset, &granularity);
        // 0 is a character, 1 a word, and 2 to 4 are all answered with the line; a number above 4
        // falls back to a character.
        const auto g = granularity == 0                ? Granularity::Char
                       : granularity == kGranularityWord ? Granularity::Word
                       : granularity <= kGranularityParagraph ? Granularity::Line
                                                              : Granularity::Char;
        return spanned(span_at(text, offset, g));
    }
    if (method == "GetTextAtOffset" || method == "GetTextBeforeOffset" || method == "GetTextAfterOffset") {
        std::int32_t offset = 0;
        std::uint32_t boundary = 0;
        g_variant_get(args, "(iu)", &offset, &boundary);
        // 0 is a character, 1 and 2 a word, 3 to 6 a line, and a number above 6 a character.
        const auto g = boundary == 0 ? Granularity::Char : boundary <= kBoundaryWordEnd ? Granularity::Word
                       : boundary <= kBoundaryLineEnd                                   ? Granularity::Line
                                                                                        : Granularity::Char;
        const TextSpan at = span_at(text, offset, g);
        if (method == "GetTextAtOffset") return spanned(at);
        // The stretch before is the one holding the character just ahead of this one. In "one
        // two", offset 4 lies in "two" at [4, 7); the word before is found at offset 3 and is "one
        // " at [0, 4). At the beginning of the text the answer is empty.
        if (method == "GetTextBeforeOffset") return spanned(at.start > 0 ? span_at(text, at.start - 1, g) : TextSpan{});
        return spanned(at.end < size ? span_at(text, at.end, g) : TextSpan{{}, size, size});
    }
    if (method == "GetCharacterAtOffset") {
        std::int32_t offset = 0;
        g_variant_get(args, "(i)", &offset);
        return g_variant_new("(i)", offset >= 0 && offset < size ? std::int32_t(text[std::size_t(offset)]) : 0);
    }
    if (method == "GetAttributeValue") return g_variant_new("(s)", "");
    // The text has one run of no attributes.
    if (method == "GetAttributes" || method == "GetAttributeRun")
        return g_variant_new("(@a{ss}ii)", empty_string_map(), 0, size);
    if (method == "GetDefaultAttributes" || method == "GetDefaultAttributeSet")
        return g_variant_new("(@a{ss})", empty_string_map());
    if (method == "GetCharacterExtents" || method == "GetRangeExtents") {
        // Glyph places are the control's own: the whole field stands in.
        std::uint32_t coords = 0;
        if (method == "GetCharacterExtents") {
            std::int32_t offset = 0;
            g_variant_get(args, "(iu)", &offset, &coords);
        } else {
            std::int32_t a = 0, b = 0;
            g_variant_get(args, "(iiu)", &a, &b, &coords);
        }
        // A page's field has no window of its own, so its rectangle comes from the node; an edit
        // control's is its window's.
        const auto described = page ? describe(node) : std::nullopt;
        Rect r = described ? described->extents : window_rect(node.window);
        if (coords == kCoordWindow) {
            const Rect frame = window_rect(root(node.window));
            r = r.offset(-frame.left, -frame.top);
        }
        return g_variant_new("(iiii)", r.left, r.top, r.width(), r.height());
    }
    if (method == "GetOffsetAtPoint") return g_variant_new("(i)", -1);
    if (method == "GetNSelections")
        return g_variant_new("(i)", state->selection_start != state->selection_end ? 1 : 0);
    if (method == "GetSelection") {
        std::int32_t n = 0;
        g_variant_get(args, "(i)", &n);
        // There is at most one selection, numbered 0, and equal ends mean that there is none.
        if (n != 0 || state->selection_start == state->selection_end) return g_variant_new("(ii)", 0, 0);
        return g_variant_new("(ii)", state->selection_start, state->selection_end);
    }
    if (method == "SetCaretOffset") {
        std::int32_t offset = 0;
        g_variant_get(args, "(i)", &offset);
        return select(offset, offset);
    }
    if (method == "AddSelection") {
        std::int32_t start = 0, end = 0;
        g_variant_get(args, "(ii)", &start, &end);
        return select(start, end);
    }
    if (method == "SetSelection") {
        std::int32_t n = 0, start = 0, end = 0;
        g_variant_get(args, "(iii)", &n, &start, &end);
        if (n != 0) return g_variant_new("(b)", FALSE);
        return select(start, end);
    }
    if (method == "RemoveSelection") {
        std::int32_t n = 0;
        g_variant_get(args, "(i)", &n);
        if (n != 0) return g_variant_new("(b)", FALSE);
        // Collapses the selection to the caret, so removing it does not move the caret.
        return select(state->caret, state->caret);
    }
    return nullptr;
}

GVariant* BridgeImpl::editable_call(const NodeRef& node, const NodeInfo& info, std::string_view method,
                                    GVariant* args) {
    const Hwnd edit = node.window;
    // Checked first, so that a disabled field is neither changed nor has its selection moved.
    // CopyText has no result in its signature, which is why it alone answers with an empty tuple.
    if (!(info.states & (std::uint64_t(1) << state::kEnabled))) {
        if (method == "CopyText") return g_variant_new("()");
        return g_variant_new("(b)", FALSE);
    }
    const std::u16string units = utf8_to_utf16(window_text(edit));
    // A negative count stands for the end of the text. The number of UTF-16 units is at least the
    // number of characters, so the conversion clamps it to the end.
    const auto at = [&](std::int32_t chars) {
        return WParam(char_to_utf16_offset(units, chars < 0 ? std::int32_t(units.size()) : chars));
    };
    // Selects the range and replaces the selection, so one path serves for setting, inserting and
    // deleting. Both messages are sent and waited for, in this order. The 1 passed to
    // EM_REPLACESEL lets the user undo the edit.
    const auto replace = [&](std::int32_t start, std::int32_t end, const std::string& with) {
        (void)send_message(edit, EM_SETSEL, at(start), LParam(at(end)));
        (void)send_message(edit, EM_REPLACESEL, 1, LParam(with.c_str()));
        return g_variant_new("(b)", TRUE);
    };
    if (method == "SetTextContents") {
        const char* text = nullptr;
        g_variant_get(args, "(&s)", &text);
        return replace(0, -1, text ? text : "");
    }
    if (method == "InsertText") {
        std::int32_t position = 0, length = 0;
        const char* text = nullptr;
        g_variant_get(args, "(i&si)", &position, &text, &length);
        // The cut is made at a character boundary: "añb" with length 2 keeps the three bytes of
        // "añ". Only valid UTF-8 is cut, since the GLib functions that step through characters
        // need that; a negative or larger length keeps the whole text.
        std::string inserted = text ? text : "";
        // The length counts characters; a shorter one cuts the text.
        if (length >= 0 && g_utf8_validate(inserted.c_str(), -1, nullptr) &&
            std::size_t(length) < std::size_t(g_utf8_strlen(inserted.c_str(), -1)))
            inserted.resize(std::size_t(g_utf8_offset_to_pointer(inserted.c_str(), length) - inserted.c_str()));
        // An empty range, so nothing is replaced and the text goes in at the position.
        return replace(position, position, inserted);
    }
    if (method == "DeleteText") {
        std::int32_t start = 0, end = 0;
        g_variant_get(args, "(ii)", &start, &end);
        return replace(start, end, "");
    }
    if (method == "CopyText" || method == "CutText") {
        // Both methods work through the control's selection, so the selection stays changed after
        // a copy.
        std::int32_t start = 0, end = 0;
        g_variant_get(args, "(ii)", &start, &end);
        (void)send_message(edit, EM_SETSEL, at(start), LParam(at(end)));
        (void)send_message(edit, method == "CopyText" ? WM_COPY : WM_CUT, 0, 0);
        return method == "CopyText" ? g_variant_new("()") : g_variant_new("(b)", TRUE);
    }
    if (method == "PasteText") {
        std::int32_t position = 0;
        g_variant_get(args, "(i)", &position);
        (void)send_message(edit, EM_SETSEL, at(position), LParam(at(position)));
        (void)send_message(edit, WM_PASTE, 0, 0);
        return g_variant_new("(b)", TRUE);
    }
    return nullptr;
}

GVariant* BridgeImpl::get_property(const char* path, const char* interface, const char* property, GError** error) {
    const auto node = node_from_path(path);
    const auto info = node ? describe(*node, options_.application_name) : std::nullopt;
    // GDBus takes a null result as failure and needs the error set along with it, here and at the
    // end of the function.
    if (!info) {
        g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the object is gone");
        return nullptr;
    }
    const std::string_view iface = interface, name = property;
    if (iface == kAccessibleInterface) {
        if (name == "Name") return g_variant_new_string(info->name.c_str());
        if (name == "Description" || name == "Locale") return g_variant_new_string("");
        if (name == "AccessibleId") return g_variant_new_string(object_path(*node).c_str());
        if (name == "ChildCount") return g_variant_new_int32(std::int32_t(children(*node).size()));
        if (name == "Parent") {
            // The root's parent lies in another process, so it is the desktop object from the
            // registry and not a reference under our own bus name.
            if (node->kind == NodeRef::Kind::Root)
                return g_variant_new("(so)", desktop_name_.c_str(), desktop_path_.c_str());
            return reference(parent(*node));
        }
    } else if (iface == kApplicationInterface) {
        if (name == "ToolkitName") return g_variant_new_string(options_.toolkit_name.c_str());
        if (name == "Version") return g_variant_new_string(options_.version.c_str());
        if (name == "AtspiVersion") return g_variant_new_string("2.1");
        if (name == "Id") return g_variant_new_int32(application_id_);
    } else if (iface == kActionInterface) {
        if (name == "NActions") return g_variant_new_int32(info->action ? 1 : 0);
    } else if (iface == kTextInterface && info->text) {
        const auto state = text_state(*node);
        // The control can go away between being described and being asked for its text; it then
        // counts as empty, with the caret at 0.
        if (name == "CharacterCount") return g_variant_new_int32(state ? std::int32_t(state->text.size()) : 0);
        if (name == "CaretOffset") return g_variant_new_int32(state ? state->caret : 0);
    }
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

bool BridgeImpl::set_property(const char* interface, const char* property, GVariant* value) {
    if (std::string_view(interface) == kApplicationInterface && std::string_view(property) == "Id") {
        // The one property a client can write. The number is kept only to be given back by
        // get_property and is 0 until it is set.
        application_id_ = g_variant_get_int32(value);
        return true;
    }
    return false;
}

}  // namespace

// Returns at once with a bridge that may not have connected yet, or may never connect; a failure
// is logged and not reported to the caller.
std::unique_ptr<Bridge> start_bridge(BridgeOptions options) { return std::make_unique<BridgeImpl>(std::move(options)); }

}  // namespace ostrel::winsys::accessibility
