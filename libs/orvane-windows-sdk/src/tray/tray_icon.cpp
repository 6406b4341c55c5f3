/*
 * Shows the app in a Linux desktop's tray by speaking the StatusNotifierItem and dbusmenu
 * protocols over D-Bus, and turns what the user does there into Win32-style window messages.
 * create_tray_icon makes a message window and an Item, and open_item exports that item on a GLib
 * thread of its own. D-Bus callbacks run on that thread and post to the window, whose procedure
 * calls the installed handler. A new menu or update notice goes the other way: it is stored first,
 * then a queued job signals the desktop, which reads the state back through the callbacks. An Item
 * must be closed on the tray thread before it is freed, because D-Bus holds a bare pointer to it.
 */
#include "tray/tray_icon.h"

#include <gio/gio.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <ostrel/winsys/window_system.h>

#include "orvane/base/atomic_file.h"
#include "orvane/base/text.h"
#include "orvane/base/thread.h"
#include "orvane/log/logging.h"
#include "orvane/windows/tray.h"
#include "host/host_window.h"
#include "host/window_host.h"
#include "ostrel/pal/locale.h"
#include "tray/tray_handlers.h"

namespace orvane::windows {
namespace {

namespace ws = ostrel::winsys;
using namespace std::chrono_literals;

constexpr std::string_view kTrayWindowClass = "OrvaneTrayIconHost";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Limit for one synchronous call on the tray thread. open_item makes three such calls in a row
// while create_tray_icon waits for it, so a slow desktop can hold the creating thread for up to
// about 15 seconds.
constexpr int kCallTimeoutMs = 5000;
constexpr std::int32_t kTrayIconSize = 32;
// What the owner window receives in the low word of LPARAM (the desktop's forms).
constexpr std::uint32_t kSelect = 0x0400;       // NIN_SELECT
constexpr std::uint32_t kContextMenu = 0x007B;  // WM_CONTEXTMENU
constexpr std::uint32_t kWmCommand = 0x0111;    // WM_COMMAND: a menu entry, its id in WPARAM
constexpr std::uint32_t kBalloonClick = 0x0405; // NIN_BALLOONUSERCLICK
constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

// GDBus checks incoming calls against this description before it runs a callback. A new property
// or method therefore has to be declared here as well as handled in item_property or item_method.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewToolTip"/>
  <signal name="NewIcon"/>
 </interface>
</node>)xml";

// The same rule holds for the menu. As GDBus compares argument types with this text first,
// menu_method can unpack its parameters without testing their types; a signature changed here must
// be changed in the matching g_variant_get too.
constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
   <arg name="propertyNames" type="as" direction="in"/>
   <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
   <arg name="properties" type="a(ia{sv})" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
   <arg name="value" type="v" direction="out"/>
  </method>
  <method name="Event">
   <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
   <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
  </method>
  <method name="AboutToShow"><arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/></method>
  <method name="AboutToShowGroup">
   <arg name="ids" type="ai" direction="in"/><arg name="updatesNeeded" type="ai" direction="out"/>
   <arg name="idErrors" type="ai" direction="out"/>
  </method>
  <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
 </interface>
</node>)xml";

// ---------------------------------------------------------------- the handler slot


void dispatch_tray_event(const TrayEventInfo& event) {
    // The copied pointer keeps the handler alive for the whole call, even if the handler installs
    // another one meanwhile. Both tests count: the slot may be empty, and a stored function may be
    // empty as well.
    if (auto handler = tray_handlers()->get(&TrayHandlers::event_handler); handler && *handler) (*handler)(event);
}

// ---------------------------------------------------------------- the D-Bus thread

// A GLib main loop of our own, so that the item answers the desktop whatever
// the main thread is doing. Started on first use, joined when the message loop
// ends (stop_tray_thread); a later use starts it again.
struct TrayThread {
    TrayThread() = default;
    TrayThread(const TrayThread&) = delete;
    TrayThread& operator=(const TrayThread&) = delete;
    // A host that goes away takes its D-Bus thread with it, so no thread is left running a loop
    // whose record is gone.
    ~TrayThread() { stop(); }

    // Quits the loop and joins the thread; a later use starts it again.
    void stop();

    // Guards the three fields below, which are set together and taken together.
    std::mutex mutex;
    // Null means that no thread is running; invoke_on_tray_thread decides by this field whether to
    // start one.
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    base::Thread thread;
};
std::shared_ptr<TrayThread> tray_thread() { return window_host()->own<TrayThread>(); }

// Queues `function(data)` on the tray thread, starting it when needed; false
// (and nothing queued) when it cannot start. Under the lock, so that a stop
// never leaves a job behind in a context nobody runs.
bool invoke_on_tray_thread(GSourceFunc function, gpointer data, GDestroyNotify destroy) {
    // Declared before the lock, so it is destroyed after it. If this is the last reference, the
    // destructor calls stop, which takes the same mutex and would block if the lock were still
    // held.
    const auto held = tray_thread();
    auto& t = *held;
    std::unique_lock lock(t.mutex);
    if (!t.context) {
        // A context of its own rather than GLib's default one, so that the jobs do not depend on
        // anyone running the default loop.
        GMainContext* context = g_main_context_new();
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        auto started = base::Thread::start({"orvane-tray"}, [context, loop] {
            // GDBus delivers method calls and signals to the context that was the thread's default
            // at registration. Without this push the callbacks open_item registers would go to the
            // default context. The push also holds a reference until the pop, which keeps the
            // context alive through the drain below when stop detached the thread and dropped its
            // own reference.
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            // What was queued before the stop still runs: its callers wait for it.
            while (g_main_context_iteration(context, FALSE)) {
            }
            g_main_context_pop_thread_default(context);
        });
        // The fields of t are still unset here, so after a failure the next call simply tries
        // again with a fresh context and loop.
        if (!started) {
            log::warn("orvane_windows_sdk::tray", "the tray thread did not start: {}", started.error().message);
            g_main_loop_unref(loop);
            g_main_context_unref(context);
            return false;
        }
        t.context = context;
        t.loop = loop;
        t.thread = std::move(*started);
    }
    // On the tray thread itself the job runs at once: outside the lock, so that
    // it may queue more.
    if (!g_main_context_is_owner(t.context)) {
        // From any other thread this attaches a source and returns at once; the loop runs the job
        // later and then calls destroy on its data.
        g_main_context_invoke_full(t.context, G_PRIORITY_DEFAULT, function, data, destroy);
        return true;
    }
    // Copied while locked, since a stop may set t.context to null after the unlock. The context
    // itself stays valid: this is the tray thread, and a stop from elsewhere joins it before
    // dropping the reference.
    GMainContext* context = t.context;
    lock.unlock();
    g_main_context_invoke_full(context, G_PRIORITY_DEFAULT, function, data, destroy);
    return true;
}

// Runs `work` on the tray thread and waits for it; `fallback` when the thread
// cannot start.
template <class T>
T on_tray_thread(std::function<T()> work, T fallback) {
    // Carries the work and its answer in one heap block, because the GLib callback takes a single
    // pointer.
    struct Job {
        std::function<T()> work;
        std::promise<T> done;
    };
    auto job = std::make_unique<Job>(Job{std::move(work), {}});
    // Taken before queueing: the job may have run and been deleted by the time
    // invoke_on_tray_thread returns, and then job->done would be gone.
    auto answer = job->done.get_future();
    const bool queued = invoke_on_tray_thread(
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            // The answer is set before GLib calls the destroy function, and the future shares the
            // promise's state, so deleting the job does not lose the value.
            j->done.set_value(j->work());
            return G_SOURCE_REMOVE;
        },
        job.get(), [](gpointer data) { delete static_cast<Job*>(data); });
    // When nothing was queued the destroy function does not run, and the unique_ptr frees the job
    // here. Otherwise the pointer is merely forgotten, as the job may already be deleted.
    if (!queued) return fallback;
    (void)job.release();  // the context owns it now
    // Called on the tray thread this does not block, since the job ran inside
    // invoke_on_tray_thread. From another thread the caller must not hold a lock that the work
    // needs, or both wait for ever.
    return answer.get();
}

}  // namespace

void stop_tray_thread() { tray_thread()->stop(); }

namespace {

void TrayThread::stop() {
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    base::Thread running;
    {
        // The fields are taken under the lock, but the join happens outside it: a job still
        // running may call invoke_on_tray_thread, which needs this mutex. Emptying the fields also
        // makes a second stop return early and lets a later use start a new thread.
        std::lock_guard lock(mutex);
        context = std::exchange(this->context, nullptr);
        loop = std::exchange(this->loop, nullptr);
        running = std::move(thread);
    }
    if (!context) return;
    g_main_loop_quit(loop);
    g_main_context_wakeup(context);
    // The last holder of the window host may be a job on the tray thread
    // itself, which cannot wait for its own end.
    if (g_main_context_is_owner(context)) (void)running.detach();
    else (void)running.join();
    // Released after the join, when the thread no longer uses them. On the detach path the running
    // loop and the pushed default context hold references of their own.
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

// The menu list and flags the mini-app and the update service set.
struct TrayMenuState {
    // Guards items only; the flags and the revision are atomics and are read without it.
    std::mutex mutex;
    std::vector<TrayMenuItem> items;
    std::atomic<bool> click_to_app{false};
    std::atomic<bool> update_pending{false};
    std::atomic<bool> update_store{false};
    // Counts menu changes for the desktop. It lives here and not in Item, so it goes on rising
    // when the icon is removed and created again under the same host.
    std::atomic<std::uint32_t> menu_revision{1};
};
std::shared_ptr<TrayMenuState> tray_menu_state() { return window_host()->own<TrayMenuState>(); }

// One icon on the bus. Its address is the user data of two exported objects and a signal
// subscription, so it must not move, and close_item has to undo those before the last shared_ptr
// goes. Queued jobs hold a shared_ptr for the same reason.
struct Item {
    // Private to this item. Null before open_item and after close_item, which is how jobs that
    // arrive late find out that there is nothing to signal.
    GDBusConnection* connection = nullptr;
    // These three ids are 0 until their step of open_item has succeeded, so close_item knows what
    // there is to undo.
    guint item_registration = 0;
    guint menu_registration = 0;
    guint action_subscription = 0;
    std::string bus_name;
    std::string item_id;
    std::string title;
    // Kept apart from the shown tooltip, so that an update suffix is added to the plain label each
    // time and does not pile up.
    std::string base_tooltip;  // the activator's
    std::string tooltip;       // tray thread
    std::uint32_t notification = 0;  // tray thread: the last update notice's id
    TrayActivator activator;
    ws::Image icon;  // 32 × 32, premultiplied
    // The message window that receives the posts. It is destroyed after the item is closed, so
    // callbacks have a target as long as they can run.
    ws::Hwnd window = ws::Hwnd::Null;
};

// Posting instead of calling the handler moves the event from the tray thread to the window's own
// thread and lets the D-Bus call be answered without waiting for the handler.
void post_to_owner(const Item& item, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    (void)ws::post_message(item.window, msg, w, l);
}

// Builds the list of icon sizes that the protocol allows, here with one entry, or none for an
// empty image. A 32 by 32 icon gives 1024 pixels and so 4096 bytes.
GVariant* icon_pixmaps(const ws::Image& icon) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (!icon.empty()) {
        // ARGB32 in network byte order, straight alpha.
        std::vector<std::uint8_t> bytes;
        bytes.reserve(icon.pixels.size() * 4);
        for (std::uint32_t p : icon.pixels) {
            const unsigned a = ws::pixel_a(p);
            // Undoes the premultiplication with rounding: colour 64 at alpha 128 gives (64 * 255 +
            // 64) / 128 = 128. Alpha 0 has no colour to recover and gives 0 instead of a division
            // by zero; the cap catches a colour larger than its alpha.
            auto straight = [a](unsigned c) { return std::uint8_t(a ? std::min(255u, (c * 255 + a / 2) / a) : 0); };
            bytes.insert(bytes.end(), {std::uint8_t(a), straight(ws::pixel_r(p)), straight(ws::pixel_g(p)),
                                       straight(ws::pixel_b(p))});
        }
        // GLib copies the bytes, so the vector may go at the end of the block.
        GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", icon.width, icon.height, data);
    }
    return g_variant_builder_end(&list);
}

// Answers property reads on the tray thread, straight from the item. That is why the tooltip may
// be changed on that thread alone once the item is open.
GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                        gpointer data) {
    const auto* item = static_cast<const Item*>(data);
    const std::string_view n(name);
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(item->item_id.c_str());
    if (n == "Title") return g_variant_new_string(item->title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName") return g_variant_new_string("");
    if (n == "IconPixmap") return icon_pixmaps(item->icon);
    if (n == "ToolTip") {
        // The tooltip's own icon list stays empty; the text goes into the title field of the
        // protocol's tuple and the description stays blank.
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
        return g_variant_new("(sa(iiay)ss)", "", &none, item->tooltip.c_str(), "");
    }
    // False tells the desktop that a plain click is an Activate call of its own and should not
    // just open the menu.
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
}

void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer data) {
    const auto* item = static_cast<const Item*>(data);
    const std::string_view m(method);
    if (m == "Activate") post_to_owner(*item, kTrayCallbackMessage, 0, kSelect);
    else if (m == "ContextMenu") post_to_owner(*item, kTrayCallbackMessage, 0, kContextMenu);
    // Reached for each method, including the ones that post nothing, such as Scroll: a D-Bus
    // caller waits for a reply until its own timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The menu: the entries as the stored items and flags make them; id 0 is the root.
GVariant* menu_entry_properties(const TrayMenuEntry* entry) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // A null entry stands for the root, which has no label and is marked as having children.
    if (!entry) {
        g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (entry->separator) {
        g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else {
        g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry->label.c_str()));
        // The protocol takes an absent "enabled" as true and an absent toggle type as no check
        // mark, so just the departures from that are sent.
        if (!entry->enabled) g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(FALSE));
        if (entry->checked) {
            g_variant_builder_add(&props, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
            g_variant_builder_add(&props, "{sv}", "toggle-state", g_variant_new_int32(1));
        }
    }
    return g_variant_builder_end(&props);
}

// Lays the menu out as a root with one level of children, each with an empty child list of its
// own. It reads the stored state on every request, so a desktop that asks again after
// LayoutUpdated gets the new entries.
GVariant* menu_layout() {
    const auto entries = current_tray_menu_entries();
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    for (const auto& entry : entries) {
        // A fresh builder for each entry, because g_variant_new uses up the builder it is given.
        GVariantBuilder empty;
        g_variant_builder_init(&empty, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&children, "v",
                              g_variant_new("(i@a{sv}av)", std::int32_t(entry.id), menu_entry_properties(&entry), &empty));
    }
    // The revision changes only in announce_menu, which runs on this same thread, so it cannot
    // move while the layout is being built.
    const std::uint32_t revision = tray_menu_state()->menu_revision.load();
    return g_variant_new("(u(i@a{sv}av))", revision, 0, menu_entry_properties(nullptr), &children);
}

void menu_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                 GDBusMethodInvocation* invocation, gpointer data) {
    const auto* item = static_cast<const Item*>(data);
    const std::string_view m(method);
    if (m == "GetLayout") {
        g_dbus_method_invocation_return_value(invocation, menu_layout());
    } else if (m == "GetGroupProperties") {
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        GVariantIter* ids = nullptr;
        // The list of wanted property names is skipped, and each entry is answered with its full
        // set. The iterator is allocated here and freed after the loop.
        g_variant_get(params, "(aias)", &ids, nullptr);
        const auto entries = current_tray_menu_entries();
        std::int32_t id;
        while (g_variant_iter_next(ids, "i", &id)) {
            // The root is not in the stored entries and needs its own branch. An id that matches
            // nothing, perhaps from an older menu, is left out of the answer.
            if (id == 0) g_variant_builder_add(&out, "(i@a{sv})", id, menu_entry_properties(nullptr));
            for (const auto& entry : entries)
                if (std::int32_t(entry.id) == id) g_variant_builder_add(&out, "(i@a{sv})", id, menu_entry_properties(&entry));
        }
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
    } else if (m == "GetProperty") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_string("")));
    } else if (m == "Event") {
        std::int32_t id = 0;
        const gchar* event = nullptr;
        // The & borrows the event name from params, so it is not freed and must not be used after
        // the call.
        g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
        // Other events, such as hovering, are ignored, and id 0 is the root, which is no command.
        // A click on the third stored item arrives as id 3, is posted as WM_COMMAND with 3 in
        // WPARAM and reaches the handler as MenuItem 3.
        if (std::string_view(event) == "clicked" && id > 0) post_to_owner(*item, kWmCommand, ws::WParam(id), 0);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "EventGroup") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else if (m == "AboutToShow") {
        // The desktop is about to show the menu itself: the owner hears it as a right click.
        std::int32_t id = -1;
        g_variant_get(params, "(i)", &id);
        if (id == 0) post_to_owner(*item, kTrayCallbackMessage, 0, kContextMenu);
        // False says that the layout need not be fetched again now; changes are announced through
        // LayoutUpdated.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
}

GVariant* menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                        gpointer) {
    const std::string_view n(name);
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

// Takes ownership of the error and frees it, so a caller must not touch its pointer afterwards.
// Null is accepted and gives a fixed text.
std::string take_error(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Tray thread.
void close_item(Item& item) {
    // Makes a second close do nothing and lets create_tray_icon call this after a failure at
    // whatever step.
    if (!item.connection) return;
    // Callbacks are taken off first, since they carry the item's bare address. Doing this on the
    // thread that runs them means that none is in progress on the item at the same time.
    if (item.action_subscription) g_dbus_connection_signal_unsubscribe(item.connection, item.action_subscription);
    if (item.item_registration) g_dbus_connection_unregister_object(item.connection, item.item_registration);
    if (item.menu_registration) g_dbus_connection_unregister_object(item.connection, item.menu_registration);
    // Closing the private connection also gives up the item's bus name, by which the desktop can
    // tell that the icon is gone.
    g_dbus_connection_close_sync(item.connection, nullptr, nullptr);
    g_object_unref(item.connection);
    item.connection = nullptr;
}

GDBusInterfaceInfo* interface_of(const char* xml) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    // Takes a reference of its own, because releasing the node would otherwise free the interface
    // with it. The XML must be well formed and hold at least one interface.
    GDBusInterfaceInfo* info = g_dbus_interface_info_ref(node->interfaces[0]);
    g_dbus_node_info_unref(node);
    return info;
}

// Tray thread: connects, exports, names and registers the item.
std::expected<void, std::string> open_item(Item& item) {
    // Reused by every call below, so it must be null before each one; GLib requires that of an
    // error pointer. On failure the steps already done stay recorded in the item, and the caller
    // has to run close_item.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return std::unexpected(fmt::format("no session bus: {}", take_error(error)));
    // A connection of its own rather than the shared session bus, as close_item closes it, which
    // would cut off other users of a shared one. The message bus flag makes it say hello and
    // receive a unique name, without which the bus takes no calls.
    item.connection = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!item.connection) return std::unexpected(fmt::format("no session bus: {}", take_error(error)));

    GVariant* owned = g_dbus_connection_call_sync(item.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    // A failed query counts as no watcher. Its error is cleared so that the pointer can be used
    // again.
    gboolean has_watcher = FALSE;
    if (owned) {
        g_variant_get(owned, "(b)", &has_watcher);
        g_variant_unref(owned);
    } else {
        g_clear_error(&error);
    }
    if (!has_watcher) return std::unexpected(std::string("no StatusNotifierWatcher on the session bus"));

    // Parsed once and kept for the process, so that later icons reuse the same descriptions.
    static GDBusInterfaceInfo* item_info = interface_of(kItemXml);
    static GDBusInterfaceInfo* menu_info = interface_of(kMenuXml);
    static const GDBusInterfaceVTable item_vtable{item_method, item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable{menu_method, menu_property, nullptr, {}};
    // Both objects are exported before the name is announced, so that a desktop that asks at once
    // finds them. The callbacks go to this thread's default context, which is why the function has
    // to run on the tray thread.
    item.item_registration =
        g_dbus_connection_register_object(item.connection, kItemPath, item_info, &item_vtable, &item, nullptr, &error);
    if (!item.item_registration) return std::unexpected(fmt::format("no session bus: {}", take_error(error)));
    item.menu_registration =
        g_dbus_connection_register_object(item.connection, kMenuPath, menu_info, &menu_vtable, &item, nullptr, &error);
    if (!item.menu_registration) return std::unexpected(fmt::format("no session bus: {}", take_error(error)));

    // The process id keeps the names of two running apps apart: process 4242 asks for
    // org.kde.StatusNotifierItem-4242-1.
    item.bus_name = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
    GVariant* named = g_dbus_connection_call_sync(item.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", item.bus_name.c_str(), 4u /* DO_NOT_QUEUE */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                                                  nullptr, &error);
    if (!named) return std::unexpected(fmt::format("no session bus: {}", take_error(error)));
    g_variant_unref(named);

    // The last step that can fail. The desktop may start reading properties as soon as this is
    // accepted; those calls wait in the tray context until open_item returns.
    GVariant* registered = g_dbus_connection_call_sync(
        item.connection, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", item.bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!registered) return std::unexpected(fmt::format("StatusNotifierWatcher refused the item: {}", take_error(error)));
    g_variant_unref(registered);

    // A click on our update notice comes back as the notice click of the tray.
    item.action_subscription = g_dbus_connection_signal_subscribe(
        item.connection, nullptr, kNotificationsName, "ActionInvoked", kNotificationsPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
            const auto* self = static_cast<const Item*>(data);
            guint32 id = 0;
            const gchar* action = nullptr;
            // A signal's arguments are not checked against a description as method calls are, so
            // the type is tested before unpacking.
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
            g_variant_get(params, "(u&s)", &id, &action);
            // The notification service reports clicks on the notices of other programs too, so the
            // id has to be ours. Id 0 means that no notice of ours was shown yet. Which action was
            // chosen does not matter.
            if (id != 0 && id == self->notification) post_to_owner(*self, kTrayCallbackMessage, 0, kBalloonClick);
        },
        &item, nullptr);
    return {};
}

// Tray thread: tells the desktop that the menu changed.
void announce_menu(Item& item) {
    if (!item.connection) return;
    // Raised before the signal, so the number announced is the one menu_layout then reports. The
    // first change takes it from 1 to 2, and a desktop still holding revision 1 knows that its
    // copy is old.
    const std::uint32_t revision = ++tray_menu_state()->menu_revision;
    g_dbus_connection_emit_signal(item.connection, nullptr, kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
                                  g_variant_new("(ui)", revision, 0), nullptr);
}

// Tray thread: the notice as a desktop notification and the longer tooltip.
void notify_update(Item& item, const TrayUpdateTexts& texts) {
    if (!item.connection) return;
    // Built from the base label, so a second notice replaces the suffix of the first. The new text
    // has to be in place before the signal, since the desktop answers it by reading ToolTip again.
    item.tooltip = cut_to_utf16_units(item.base_tooltip + texts.tooltip_suffix, kTrayTooltipUnits);
    g_dbus_connection_emit_signal(item.connection, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewToolTip",
                                  nullptr, nullptr);
    // Pairs of key and label, ended by null. The key "default" is the one the protocol reports for
    // a click on the notice itself.
    const char* actions[] = {"default", texts.title.c_str(), nullptr};
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* reply = g_dbus_connection_call_sync(
        item.connection, kNotificationsName, kNotificationsPath, kNotificationsName, "Notify",
        g_variant_new("(susss^asa{sv}i)", item.title.c_str(), item.notification, "",
                      cut_to_utf16_units(texts.title, 63).c_str(), cut_to_utf16_units(texts.text, 255).c_str(), actions,
                      &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
    // A desktop without notifications only misses the balloon.
    if (!reply) return;
    // Remembered for two uses: the ActionInvoked handler compares against it, and the next notice
    // replaces it.
    g_variant_get(reply, "(u)", &item.notification);
    g_variant_unref(reply);
}

// Whether the desktop prefers a light look: the portal's colour scheme 2
// (light) or 0 (no preference) is light; dark (1) and no answer are not.
bool desktop_panel_is_light() {
    // The shared bus is enough here, as nothing is exported and the reference is merely dropped,
    // not closed.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // A short limit and no auto start, because create_tray_icon waits for this answer before it
    // can choose an icon.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    GVariant* outer = nullptr;
    g_variant_get(reply, "(v)", &outer);
    GVariant* value = outer;
    // The portal's Read wraps the value in a second variant, so the reply holds a variant within a
    // variant. The loop peels off however many there are and drops each outer layer as it goes.
    while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(value);
        g_variant_unref(value);
        value = inner;
    }
    // Any unsigned value but 1 counts as light, so a number unknown here does too; a value of
    // another type counts as not light.
    const bool light = value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(value) != 1;
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return light;
}

// ---------------------------------------------------------------- the owner window (main thread)

ws::LResult tray_window_proc(ws::Hwnd hwnd, std::uint32_t msg, ws::WParam w, ws::LParam l) {
    // The event sits in the low word of LPARAM, as post_to_owner puts it there. A low word that
    // matches none of the cases is swallowed with 0 and does not reach the default procedure.
    if (msg == kTrayCallbackMessage) {
        const auto event = ws::low_word(static_cast<std::uintptr_t>(l));
        if (event == kSelect || event == 0x0401 /* NIN_KEYSELECT */ || event == 0x0202 || event == 0x0203) {
            dispatch_tray_event({TrayEvent::Activate, 0});
        } else if (event == kContextMenu || event == 0x0205 /* WM_RBUTTONUP */) {
            dispatch_tray_event({TrayEvent::ContextMenu, 0});
        } else if (event == kBalloonClick) {
            dispatch_tray_event({TrayEvent::BalloonClick, 0});
        }
        return 0;
    }
    if (msg == kWmCommand) {
        // WPARAM carries the entry's id as tray_menu_entries gave it out, so the handler has to
        // read it against the same numbering.
        dispatch_tray_event({TrayEvent::MenuItem, static_cast<std::uint32_t>(w)});
        return 0;
    }
    return ws::def_window_proc(hwnd, msg, w, l);
}

// The fields are read together: wanted without an item means that the app asked for an icon and
// has none.
struct TrayState {
    std::mutex mutex;
    // Set after the item has been opened on the bus, so whoever finds it non-null has an item that
    // was registered.
    std::shared_ptr<Item> item;
    bool wanted = false;         // the app asked for an icon
    bool absence_said = false;   // its absence was told at a close
};
std::shared_ptr<TrayState> tray_state() { return window_host()->own<TrayState>(); }

// Gives colours without their alpha factor, which invert_for_dark_panel needs: inverting a
// premultiplied colour could make it larger than its alpha. premultiplied turns the result back.
std::vector<Rgba> straight_pixels(const ws::Image& image) {
    std::vector<Rgba> out;
    out.reserve(image.pixels.size());
    for (std::uint32_t p : image.pixels) {
        const unsigned a = ws::pixel_a(p);
        auto c = [a](unsigned v) { return std::uint8_t(a ? std::min(255u, (v * 255 + a / 2) / a) : 0); };
        out.push_back({c(ws::pixel_r(p)), c(ws::pixel_g(p)), c(ws::pixel_b(p)), std::uint8_t(a)});
    }
    return out;
}

ws::Image premultiplied(std::int32_t width, std::int32_t height, const std::vector<Rgba>& pixels) {
    ws::Image image{width, height, {}};
    image.pixels.reserve(pixels.size());
    for (const Rgba& p : pixels) {
        // Multiplies with rounding to the nearest step: 128 at alpha 128 gives (16384 + 127) / 255
        // = 64, which straight_pixels turns back into 128.
        auto m = [&](unsigned v) { return std::uint32_t((v * p.a + 127) / 255); };
        image.pixels.push_back(std::uint32_t(p.a) << 24 | m(p.r) << 16 | m(p.g) << 8 | m(p.b));
    }
    return image;
}

}  // namespace

void install_tray_event_handler(TrayEventHandler handler) {
    // An empty function clears the slot. A handler that is running at that moment finishes on the
    // copy its caller holds.
    tray_handlers()->replace(&TrayHandlers::event_handler,
                             handler ? std::make_shared<TrayEventHandler>(std::move(handler)) : nullptr);
}

// Counts in UTF-16 units but cuts UTF-8 between whole characters. For the letter a, a
// supplementary character and b with a limit of 2, the letter uses 1 unit, the next needs 2 more
// and does not fit, so just the letter is returned; a limit of 3 keeps both.
std::string cut_to_utf16_units(std::string_view text, std::size_t max_units) {
    // Repairing the text first is what lets the loop trust the lead byte for the length: in valid
    // UTF-8 the step cannot run past the end.
    const std::string valid = base::lossy_utf8(text);
    std::size_t units = 0, i = 0;
    while (i < valid.size()) {
        const auto lead = static_cast<unsigned char>(valid[i]);
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::size_t need = len == 4 ? 2 : 1;  // a supplementary character is a surrogate pair
        if (units + need > max_units) break;
        units += need;
        i += len;
    }
    return valid.substr(0, i);
}

// Takes straight alpha. Averages the brightness of the clearly visible pixels and inverts the icon
// if it is dark: an opaque icon of colour 200, 100, 50 has brightness 125, below the limit, and
// becomes 55, 155, 205.
void invert_for_dark_panel(std::vector<Rgba>& pixels) {
    std::uint64_t sum = 0, count = 0;
    for (const Rgba& p : pixels) {
        if (p.a < 32) continue;
        sum += (3u * p.r + 6u * p.g + p.b) / 10u;
        ++count;
    }
    // An icon with no pixel at alpha 32 or more has no average and is left alone, which also
    // avoids dividing by zero.
    if (count == 0 || sum / count > 140) return;
    for (Rgba& p : pixels) {
        // The limit is lower than for the average, so that faint edge pixels are inverted with the
        // shape they belong to and do not leave a dark rim.
        if (p.a < 16) continue;
        p.r = std::uint8_t(~p.r), p.g = std::uint8_t(~p.g), p.b = std::uint8_t(~p.b);
    }
}

std::optional<ws::Image> tray_icon_from_file(const std::filesystem::path& path, bool light_panel) {
    auto bytes = base::read_file_bytes(path);
    // An unreadable file, one that does not decode and an empty picture all give nullopt, on which
    // create_tray_icon tries its next source.
    if (!bytes) return std::nullopt;
    const std::span data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    const auto ext = base::ascii_lower(path.extension().string());
    // A vector picture is drawn at the final size at once, which keeps it sharp; a bitmap is
    // decoded at its own size and resampled below.
    auto image = ext == ".svg" || ext == ".svgz" ? ws::render_svg(data, kTrayIconSize, kTrayIconSize)
                                                 : ws::decode_image(data);
    if (!image || image->empty()) return std::nullopt;
    // Also taken when the desktop gave no answer about its colours, since desktop_panel_is_light
    // returns false then.
    if (!light_panel) {
        auto pixels = straight_pixels(*image);
        invert_for_dark_panel(pixels);
        *image = premultiplied(image->width, image->height, pixels);
    }
    if (image->width != kTrayIconSize || image->height != kTrayIconSize)
        *image = ws::resample_lanczos(*image, kTrayIconSize, kTrayIconSize);
    return std::move(*image);
}

std::expected<void, std::string> create_tray_icon(const TrayActivator& activator, const TrayIdentity& identity,
                                                  const std::optional<std::filesystem::path>& app_icon_file,
                                                  const std::optional<ws::Image>& app_icon) {
    // The old icon goes first, and this has to come before wanted is set, because remove_tray_icon
    // clears that flag.
    remove_tray_icon();
    {
        const auto s = tray_state();
        std::lock_guard lock(s->mutex);
        // Set before anything can fail and left set on failure: take_tray_absence_notice depends
        // on it to tell a desktop without a tray from an app that wants no icon.
        s->wanted = true;
    }
    (void)ws::register_class({std::string(kTrayWindowClass), 0, &tray_window_proc, std::nullopt, ws::CursorId::Arrow});
    // A message-only window of no size: it is not shown and exists to receive the posts from the
    // tray thread.
    ws::CreateParams params;
    params.class_name = std::string(kTrayWindowClass);
    params.x = params.y = params.width = params.height = 0;
    params.parent = ws::HWND_MESSAGE;
    auto window = ws::create_window(params);
    if (!window) return std::unexpected(fmt::format("failed to create tray window: {}", ws::to_string(window.error())));

    auto item = std::make_shared<Item>();
    item->window = *window;
    item->item_id = identity.item_id;
    item->title = identity.title;
    item->base_tooltip = activator.label;
    item->tooltip = cut_to_utf16_units(activator.label, kTrayTooltipUnits);
    item->activator = activator;
    // If the thread cannot start the panel is taken as light, which leaves the icon's colours as
    // they are; the open below then reports the failure.
    const bool light = on_tray_thread<bool>(&desktop_panel_is_light, true);
    std::optional<ws::Image> icon;
    // Sources in order: the activator's own icon, the app's icon file, then the ready-made image.
    // A file that exists but yields no picture also falls through to the next. The ready-made
    // image is resized without the dark panel step.
    if (activator.icon && std::filesystem::is_regular_file(*activator.icon)) icon = tray_icon_from_file(*activator.icon, light);
    if (!icon && app_icon_file && std::filesystem::is_regular_file(*app_icon_file))
        icon = tray_icon_from_file(*app_icon_file, light);
    if (!icon && app_icon && !app_icon->empty()) icon = ws::resample_lanczos(*app_icon, kTrayIconSize, kTrayIconSize);
    if (!icon) {
        (void)ws::destroy_window(*window);
        return std::unexpected(std::string("no usable tray icon handle"));
    }
    item->icon = std::move(*icon);

    // The job holds the item by shared_ptr and cleans up after a failed open on the same thread,
    // so no registration with its address outlives the call. The window is then destroyed here, as
    // nothing can post to it any more.
    auto opened = on_tray_thread<std::expected<void, std::string>>(
        [item] {
            auto r = open_item(*item);
            if (!r) close_item(*item);
            return r;
        },
        std::unexpected(std::string("the tray thread did not start")));
    if (!opened) {
        (void)ws::destroy_window(*window);
        return std::unexpected(opened.error());
    }
    const auto s = tray_state();
    std::lock_guard lock(s->mutex);
    // Published last, so that menu and notice updates do not find an item that is still being
    // opened.
    s->item = std::move(item);
    return {};
}

void remove_tray_icon() {
    std::shared_ptr<Item> item;
    {
        const auto s = tray_state();
        std::lock_guard lock(s->mutex);
        // Moved out under the lock and closed outside it, so that tray_icon_present and the others
        // do not wait for D-Bus. Clearing wanted marks this as a removal on purpose, which is not
        // reported as a missing tray.
        item = std::move(s->item);
        s->wanted = false;
    }
    if (!item) return;
    // Waits until the item is off the bus before its window is destroyed, so that no callback
    // posts to a window that is gone.
    on_tray_thread<bool>(
        [item] {
            close_item(*item);
            return true;
        },
        false);
    if (ws::is_window(item->window)) (void)ws::destroy_window(item->window);
}

bool tray_icon_present() {
    const auto s = tray_state();
    std::lock_guard lock(s->mutex);
    return s->item != nullptr;
}

bool take_tray_absence_notice() {
    const auto s = tray_state();
    std::lock_guard lock(s->mutex);
    // Gives true once for a wanted icon that is missing, then false. The first close can thus show
    // the notice and the second, as its text promises, can quit. absence_said is not reset when an
    // icon is created or removed.
    if (!s->wanted || s->item || s->absence_said) return false;
    s->absence_said = true;
    return true;
}

TrayAbsenceTexts tray_absence_texts(bool chinese) {
    if (chinese)
        return {"\u6ca1\u6709\u7cfb\u7edf\u6258\u76d8",
                "\u6b64\u684c\u9762\u6ca1\u6709\u53ef\u653e\u7f6e\u56fe\u6807\u7684\u6258\u76d8\uff0c"
                "\u5173\u95ed\u7a97\u53e3\u5c06\u9000\u51fa\u7a0b\u5e8f\u3002\u518d\u6b21\u5173\u95ed\u5373\u53ef"
                "\u9000\u51fa\u3002"};
    return {"No system tray", "This desktop has no tray to keep the app in, so closing the window quits it. Close again to quit."};
}

std::optional<TrayActivator> current_tray_activator() {
    const auto s = tray_state();
    std::lock_guard lock(s->mutex);
    if (!s->item) return std::nullopt;
    return s->item->activator;
}

namespace {

std::shared_ptr<Item> current_item() {
    const auto s = tray_state();
    std::lock_guard lock(s->mutex);
    return s->item;
}

// Runs `work` on the tray thread with the current item, without waiting.
void with_item_on_tray_thread(std::function<void(Item&)> work) {
    // Without an icon the call does nothing; state stored beforehand is picked up when an icon is
    // opened later, since the menu is built on request.
    auto item = current_item();
    if (!item) return;
    struct Job {
        // Keeps the item alive until the job has run, even if remove_tray_icon closes it first.
        // The work then finds a null connection, so it has to check for that.
        std::shared_ptr<Item> item;
        std::function<void(Item&)> work;
    };
    auto job = std::make_unique<Job>(Job{std::move(item), std::move(work)});
    const bool queued = invoke_on_tray_thread(
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            j->work(*j->item);
            return G_SOURCE_REMOVE;
        },
        job.get(), [](gpointer data) { delete static_cast<Job*>(data); });
    if (queued) (void)job.release();  // the context owns it now
}

// Reads one element leniently: a field that is absent or of the wrong type keeps its default. An
// element that is no object still yields an item, so the ids of the entries after it, which follow
// from their positions, do not shift.
TrayMenuItem tray_item_from_json(const nlohmann::json& element) {
    if (!element.is_object()) return {};
    if (auto it = element.find("separator"); it != element.end() && it->is_boolean() && it->get<bool>())
        return {"", true, false, false};
    TrayMenuItem item;
    if (auto it = element.find("label"); it != element.end() && it->is_string()) item.label = it->get<std::string>();
    if (auto it = element.find("enabled"); it != element.end() && it->is_boolean()) item.enabled = it->get<bool>();
    if (auto it = element.find("checked"); it != element.end() && it->is_boolean()) item.checked = it->get<bool>();
    return item;
}

}  // namespace

void set_tray_menu_from_json(std::string_view json) {
    std::vector<TrayMenuItem> items;
    // The last argument turns exceptions off. Text that does not parse, or is not an array, gives
    // an empty list and so clears the stored menu.
    const auto parsed = nlohmann::json::parse(json, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_array())
        for (const auto& element : parsed) items.push_back(tray_item_from_json(element));
    {
        const auto s = tray_menu_state();
        std::lock_guard lock(s->mutex);
        s->items = std::move(items);
    }
    // After the store and outside its lock: the desktop reacts to the signal by asking for the
    // layout, which reads these items.
    with_item_on_tray_thread(&announce_menu);
}

std::vector<TrayMenuItem> tray_menu_items() {
    const auto s = tray_menu_state();
    std::lock_guard lock(s->mutex);
    return s->items;
}

void set_tray_click_to_app(bool to_app) { tray_menu_state()->click_to_app = to_app; }
bool tray_click_to_app() { return tray_menu_state()->click_to_app; }
bool tray_update_pending() { return tray_menu_state()->update_pending; }
bool tray_update_is_store() { return tray_menu_state()->update_store; }

bool user_locale_is_chinese(std::string_view locale_name) {
    return base::ascii_lower(locale_name).starts_with("zh");
}

// Builds the one list that both the layout and the property answers use. With two items and an
// update pending it is the update entry, its separator, then ids 1 and 2; with no items and a
// hidden dock icon it ends in Quit.
std::vector<TrayMenuEntry> tray_menu_entries(const std::vector<TrayMenuItem>& items, bool hide_dock_icon,
                                             bool update_pending, bool store_update, bool chinese) {
    std::vector<TrayMenuEntry> out;
    // With no items and a visible dock icon the menu stays empty, and a pending update does not
    // change that.
    if (items.empty() && !hide_dock_icon) return out;
    if (update_pending) {
        const char* label = store_update ? (chinese ? "\u6253\u5f00\u5546\u5e97\u66f4\u65b0" : "Open store to update")
                                         : (chinese ? "\u7acb\u5373\u91cd\u542f\u5e76\u66f4\u65b0" : "Restart to update");
        out.push_back({kTrayUpdateItem, label, false, true, false});
        out.push_back({kTrayUpdateSeparator, "", true, false, false});
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        // Position plus one, as id 0 belongs to the root. Separators use up a number too, so an id
        // less one is the index into the stored items.
        const auto id = std::uint32_t(i + 1);
        if (item.separator) out.push_back({id, "", true, false, false});
        else out.push_back({id, item.label, false, item.enabled, item.checked});
    }
    // A menu without items of the app's own still gets a way to quit.
    if (items.empty()) out.push_back({kTrayQuitItem, "Quit", false, true, false});
    return out;
}

std::vector<TrayMenuEntry> current_tray_menu_entries() {
    const auto menu = tray_menu_state();
    return tray_menu_entries(tray_menu_items(), hide_dock_icon(), menu->update_pending, menu->update_store,
                             user_locale_is_chinese(ostrel::pal::user_locale_name()));
}

TrayUpdateTexts tray_update_texts(bool store_update, bool chinese) {
    if (store_update) {
        if (chinese)
            return {"\u6709\u53ef\u7528\u66f4\u65b0", "\u4ece\u6258\u76d8\u83dc\u5355\u6253\u5f00\u5546\u5e97\u4ee5\u66f4\u65b0\u3002",
                    " \u2014 \u6709\u53ef\u7528\u66f4\u65b0"};
        return {"Update available", "Open the store from the tray menu to update.", " \u2014 update available"};
    }
    if (chinese)
        return {"\u66f4\u65b0\u5df2\u5c31\u7eea", "\u4ece\u6258\u76d8\u83dc\u5355\u91cd\u542f\u4ee5\u5b89\u88c5\u3002",
                " \u2014 \u66f4\u65b0\u5df2\u5c31\u7eea"};
    return {"Update ready", "Restart from the tray menu to install.", " \u2014 update ready"};
}

bool show_tray_update_notice(bool store_update) {
    // With a visible dock icon nothing is stored or shown, and the caller learns that from the
    // result. True means that the notice was taken on, not that the desktop displayed it.
    if (!hide_dock_icon()) return false;
    const auto menu = tray_menu_state();
    // Both flags are set before the job is queued, because the layout that the desktop fetches
    // after the signal is built from them.
    menu->update_store = store_update;
    menu->update_pending = true;
    const auto texts = tray_update_texts(store_update, user_locale_is_chinese(ostrel::pal::user_locale_name()));
    // The texts are copied into the job, which runs after this function may have returned. The
    // menu is announced first, since the notification call may wait for its whole time limit.
    with_item_on_tray_thread([texts](Item& item) {
        announce_menu(item);
        notify_update(item, texts);
    });
    return true;
}

}  // namespace orvane::windows
