/*
 * Shows desktop notifications over the D-Bus session bus, turns taps on them into activations, and
 * keeps a schedule of later ones in a JSON file. A toast goes from a notifier to send_toast, which
 * records the id the server returns so that later signals can be matched to it. Incoming messages
 * are filtered on the bus's worker thread, queued, and handled on an activator thread, where
 * blocking calls are possible. A second thread sleeps until the next scheduled toast is due. All
 * of them share one state reached through detail::StateRef, whose parts have separate mutexes, and
 * connection() replaces a closed or outdated bus connection on demand.
 */
#include "orvane/platform/notifications.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/base/atomic_file.h"
#include "orvane/base/hook_slot.h"
#include "orvane/base/text.h"
#include "orvane/base/thread_set.h"
#include "orvane/log/logging.h"
#include "orvane/platform/app_paths.h"
#include "orvane/platform/application_bus.h"
#include "orvane/platform/toast_activator.h"
#include "ostrel/pal/paths.h"
#include "ostrel/pal/session_bus.h"
#include "process_state.h"
#include "toast_bus.h"

namespace orvane::platform {
namespace {

constexpr std::string_view kToastLog = "orvane_platform::windows::notification";
// Milliseconds from 1601-01-01 to 1970-01-01, and ticks per millisecond.
constexpr std::uint64_t kTickEpochMs = 11'644'473'600'000ULL;
constexpr std::uint64_t kTicksPerMs = 10'000ULL;

using detail::ServerSignal;
using detail::ShownToast;
using detail::ToastState;
using Scheduled = detail::ScheduledToast;

// Unicode scalar values of valid UTF-8, one at a time.
std::size_t sequence_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// Joins the payload bits of one sequence. Nothing is checked here: `length` has to come from
// sequence_length and the text has to be valid UTF-8, or the reads run past the end. For the bytes
// C2 A0, (0xC2 & 0x1F) << 6 is 0x80, and 0xA0 & 0x3F is 0x20, which together give U+00A0.
char32_t scalar_at(std::string_view text, std::size_t i, std::size_t length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    switch (length) {
        case 1: return byte(0);
        case 2: return (char32_t(byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return (char32_t(byte(0) & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return (char32_t(byte(0) & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) | (char32_t(byte(2) & 0x3F) << 6) |
                   (byte(3) & 0x3F);
    }
}

// The same set as Unicode's White_Space property, so no-break and ideographic spaces count, while
// the zero-width space U+200B does not.
bool white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// ------------------------------------------------------------------ server signals

void queue_signal(ServerSignal signal);

// The launch text of ActivateAction("default", [<launch text>, ...], a{sv});
// empty for any other action or parameter. The platform data is not read: a
// caller without the interface's description may type an empty one otherwise.
std::string default_action_launch(GVariant* body) {
    std::string launch;
    // The shape is checked before a child is taken, since GLib treats a child index out of range
    // as a programming error and does not return null.
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(body) != 3) return launch;
    GVariant* name = g_variant_get_child_value(body, 0);
    GVariant* parameters = g_variant_get_child_value(body, 1);
    const bool ours = g_variant_is_of_type(name, G_VARIANT_TYPE_STRING) &&
                      std::string_view(g_variant_get_string(name, nullptr)) == "default" &&
                      g_variant_is_of_type(parameters, G_VARIANT_TYPE("av"));
    g_variant_unref(name);
    if (ours && g_variant_n_children(parameters) > 0) {
        // The elements of an "av" are themselves variants, so the text sits one level further in.
        // Both getters return a new reference, which is why each is released on its own.
        GVariant* first = g_variant_get_child_value(parameters, 0);
        GVariant* inner = g_variant_get_variant(first);
        if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) launch = g_variant_get_string(inner, nullptr);
        g_variant_unref(inner);
        g_variant_unref(first);
    }
    g_variant_unref(parameters);
    return launch;
}

// The URIs of Open(as uris, a{sv}); none for a body of another shape.
std::vector<std::string> open_uris(GVariant* body) {
    std::vector<std::string> uris;
    // One child is enough: only the URI list is read, so a missing or differently typed second
    // argument does not matter.
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(body) < 1) return uris;
    GVariant* list = g_variant_get_child_value(body, 0);
    if (g_variant_is_of_type(list, G_VARIANT_TYPE_STRING_ARRAY)) {
        for (gsize i = 0; i < g_variant_n_children(list); ++i) {
            GVariant* uri = g_variant_get_child_value(list, i);
            uris.emplace_back(g_variant_get_string(uri, nullptr));
            g_variant_unref(uri);
        }
    }
    g_variant_unref(list);
    return uris;
}

// Which of our objects a call's path names.
enum class CallTarget : std::uint8_t { None, Activator, Application };

// Compares with the paths recorded so far by start_activator and serve_application. An empty path
// means that side is not set up yet and matches nothing. If both were given the same path, the
// application wins.
CallTarget call_target(std::string_view path) {
    const detail::StateRef state_ref;
    auto& state = state_ref->toasts;
    std::lock_guard lock(state.name_mutex);
    if (!state.application_path.empty() && path == state.application_path) return CallTarget::Application;
    if (!state.activator_path.empty() && path == state.activator_path) return CallTarget::Activator;
    return CallTarget::None;
}

// A call of the activation interface on the activator's object or the
// application's, made by a notification server or a launcher that started us
// (or found us): queued for the activator thread, which answers it. Every
// other call goes on.
GDBusMessage* on_activation_call(GDBusConnection* connection, GDBusMessage* message) {
    // A GDBus filter owns the message it is given: it either returns it, to pass it on, or
    // releases it and returns null, which ends its handling. A call taken here gets no automatic
    // error reply from GDBus, so take_signal has to send the answer.
    const char* interface = g_dbus_message_get_interface(message);
    const char* member_text = g_dbus_message_get_member(message);
    const char* path = g_dbus_message_get_path(message);
    if (!interface || !member_text || !path || std::string_view(interface) != toast_bus::kActivationInterface)
        return message;
    const std::string_view member(member_text);
    if (member != "ActivateAction" && member != "Activate" && member != "Open") return message;
    const CallTarget target = call_target(path);
    if (target == CallTarget::None) return message;
    GVariant* body = g_dbus_message_get_body(message);
    ServerSignal signal;
    // ActivateAction yields a launch text for either object, empty when it is not the default
    // action. On the activator, Activate and Open both become an empty launch text. On the
    // application, Open carries its URIs and Activate an empty list, so a set application_uris,
    // even an empty one, is what marks a call for the application handler.
    if (member == "ActivateAction") signal.activation = default_action_launch(body);
    else if (target == CallTarget::Activator) signal.activation = std::string();
    else if (member == "Open") signal.application_uris = open_uris(body);
    else signal.application_uris.emplace();
    const char* sender = g_dbus_message_get_sender(message);
    signal.sender = sender ? sender : "";
    // The queue entry holds its own references to the connection and the message. take_signal
    // releases the message, activator_loop the connection, and the state's destructor does both
    // for entries that were not reached.
    signal.connection = G_DBUS_CONNECTION(g_object_ref(connection));
    signal.call = G_DBUS_MESSAGE(g_object_ref(message));
    queue_signal(std::move(signal));
    // Drops the reference the filter was handed; the one taken for signal.call keeps the message
    // alive until it is answered.
    g_object_unref(message);
    return nullptr;
}

// Runs on the bus's worker thread for every message: server signals are queued
// for the activator thread; every message goes on unchanged.
GDBusMessage* on_message(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
    // Filters also see the messages this program sends, so the direction is tested before anything
    // else.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL)
        return on_activation_call(connection, message);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    const char* sender = g_dbus_message_get_sender(message);
    GVariant* body = g_dbus_message_get_body(message);
    if (!interface || !member || !sender || !body || std::string_view(interface) != toast_bus::kServerInterface)
        return message;
    ServerSignal signal;
    // The type is tested first because g_variant_get requires a body that fits its format string
    // exactly.
    if (std::string_view(member) == "ActionInvoked" && g_variant_is_of_type(body, G_VARIANT_TYPE("(us)"))) {
        const char* action = nullptr;
        g_variant_get(body, "(u&s)", &signal.id, &action);
        signal.action = action;
    } else if (std::string_view(member) == "NotificationClosed" && g_variant_is_of_type(body, G_VARIANT_TYPE("(uu)"))) {
        // Read only because the format has a place for it: whatever the reason, the notification
        // is gone. Leaving signal.action unset is what tells take_signal that this is a closing
        // and not a tap.
        guint32 reason = 0;
        g_variant_get(body, "(uu)", &signal.id, &reason);
    } else {
        return message;
    }
    signal.sender = sender;
    signal.connection = G_DBUS_CONNECTION(g_object_ref(connection));
    queue_signal(std::move(signal));
    return message;
}

void queue_signal(ServerSignal signal) {
    const detail::StateRef state_ref;
    auto& state = state_ref->toasts;
    {
        std::lock_guard lock(state.signal_mutex);
        // Added at the back and taken from the front, so a tap followed by the closing of the same
        // notification is handled in that order, while its launch text is still on record.
        state.signals.push_back(std::move(signal));
    }
    // One wake-up is enough, as the activator thread is the only one that waits on this condition
    // and is started once.
    state.signal_ready.notify_one();
}

// The unique name that owns the server's name now; empty when nobody does.
std::string server_owner(GDBusConnection* connection) {
    // Blocks until the bus answers, so it has to run on the activator thread. In the message
    // filter it would wait for a reply that the same worker thread has to read.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", toast_bus::kServerName), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return {};
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string result = owner ? owner : "";
    g_variant_unref(reply);
    return result;
}

// Comparing pointers is enough: the queued signal holds a reference, so the address cannot have
// been reused for a newer connection. A signal left over from a replaced connection fails here,
// and its id would mean nothing on the new one.
bool is_current(GDBusConnection* connection) {
    const detail::StateRef state_ref;
    auto& state = state_ref->toasts;
    std::lock_guard lock(state.bus_mutex);
    return connection == state.connection;
}

void take_signal(const ServerSignal& signal) {
    // Method calls carry the message to answer; server signals do not. Calls skip the sender check
    // below, because a launcher or any other program may activate the application.
    if (signal.call) {
        // Answered first: the caller need not wait for the page to open.
        GDBusMessage* reply = g_dbus_message_new_method_reply(signal.call);
        g_dbus_connection_send_message(signal.connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
        g_object_unref(reply);
        g_object_unref(signal.call);
        if (signal.application_uris) {
            ApplicationActivationHandler handler = nullptr;
            {
                const detail::StateRef state_ref;
                auto& state = state_ref->toasts;
                std::lock_guard lock(state.name_mutex);
                // Copied under the lock and called after it is released, so a slow handler does
                // not hold up call_target on the bus's worker thread, and the handler may itself
                // call serve_application.
                handler = state.application_handler;
            }
            if (handler) handler(*signal.application_uris);
            return;
        }
        // The intent store decides whether the launch text names a tap of ours.
        handle_toast_activation(signal.activation.value_or(std::string()));
        return;
    }
    // A name on the bus can send anything to anyone: only the server's own
    // connection speaks for our notifications.
    if (!is_current(signal.connection) || signal.sender != server_owner(signal.connection)) {
        log::debug(kToastLog, "ignoring a notification signal from {}, which is not the notification server",
                   signal.sender);
        return;
    }
    const detail::StateRef state_ref;
    auto& state = state_ref->toasts;
    // Filled under shown_mutex but acted on after the lock is gone, so that activation code can
    // show or cancel notifications without blocking on itself.
    std::optional<std::string> launch;
    {
        std::lock_guard lock(state.shown_mutex);
        const auto found = state.shown.find(signal.id);
        if (found == state.shown.end()) {
            log::debug(kToastLog, "ignoring a signal for notification {}, which this program did not send", signal.id);
            return;
        }
        // No action means the notification was closed, so its entry goes. A tap leaves the entry
        // in place until the server reports the closing, and an action other than "default" has no
        // effect.
        if (!signal.action) state.shown.erase(found);
        else if (*signal.action == "default") launch = found->second.launch;
    }
    if (launch) handle_toast_activation(*launch);
}

void activator_loop(ToastState& state) {
    for (;;) {
        ServerSignal signal;
        {
            std::unique_lock lock(state.signal_mutex);
            state.signal_ready.wait(lock, [&] { return !state.signals.empty() || state.activator_stopping; });
            // Stopping comes before pending work. Signals still queued are not handled; the
            // state's destructor releases what they hold.
            if (state.activator_stopping) return;
            signal = std::move(state.signals.front());
            state.signals.pop_front();
        }
        take_signal(signal);
        // Gives back the reference taken when the signal was queued. It has to stay until
        // take_signal returns, which still uses the connection to answer and to ask for the
        // server's owner.
        g_object_unref(signal.connection);
    }
}

// One of the state's loops on the background set, counted before its thread
// runs so that the state's end waits for it; `wake` is the set's stop.
std::expected<void, base::ThreadError> start_loop(ToastState& state, const char* name, void (*loop)(ToastState&),
                                                  base::ThreadSet::Wake wake) {
    state.loop_started();
    auto body = [&state, loop] {
        loop(state);
        state.loop_ended();
    };
    auto started = base::background_threads().start({name}, std::move(body), std::move(wake));
    // The body does not run when the thread could not be started, so the count is taken back here.
    // Otherwise stop_threads would wait for a loop that does not exist.
    if (!started) state.loop_ended();
    return started;
}

// Takes `name` on `connection`; a name another instance holds stays with it
// (its calls reach that one). `lost` says in the log what a failure costs.
void request_name(GDBusConnection* connection, const std::string& name, std::string_view lost) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        log::warn(kToastLog, "{}: {}: {}", lost, name, toast_bus::error_text(error));
        g_clear_error(&error);
        return;
    }
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    // In the D-Bus protocol 1 means the name is now ours and 4 that it already was. The second is
    // ordinary here: connect_locked may have taken the name just before start_activator or
    // serve_application asks for it again.
    if (outcome != 1 && outcome != 4) log::debug(kToastLog, "{} is held by another instance", name);
}

constexpr std::string_view kActivatorLost = "notification taps after an exit will not start this program";
constexpr std::string_view kApplicationLost = "the desktop cannot start or activate this program by its id";

// Takes the activator's and the application's names on `connection`, those
// that are known yet.
void request_names(ToastState& state, GDBusConnection* connection) {
    // Copied so that name_mutex is free during the bus calls. Their replies arrive through the
    // worker thread that runs on_message, and that thread takes name_mutex in call_target; holding
    // it here could leave the two waiting for each other.
    std::string activator;
    std::string application;
    {
        std::lock_guard lock(state.name_mutex);
        activator = state.activator_name;
        application = state.application_name;
    }
    if (!activator.empty()) request_name(connection, activator, kActivatorLost);
    if (!application.empty()) request_name(connection, application, kApplicationLost);
}

// Connects to `address` and asks the bus for the server's signals. Called
// with bus_mutex held.
std::expected<void, std::string> connect_locked(ToastState& state, const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        std::string text = toast_bus::error_text(error);
        g_clear_error(&error);
        return std::unexpected(std::move(text));
    }
    // With this on, GLib would end the process when the bus goes away. Here a closed connection is
    // replaced by the next call of connection().
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    // In place before the match rule and the names, so that the first signal or activation call
    // they bring in already finds the filter.
    const guint filter = g_dbus_connection_add_filter(connection, on_message, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
        g_variant_new("(s)", "type='signal',interface='org.freedesktop.Notifications'"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        std::string text = toast_bus::error_text(error);
        g_clear_error(&error);
        // The state has not been touched up to this point: a failed attempt gives back only its
        // own connection and leaves the previous one as it was.
        g_dbus_connection_remove_filter(connection, filter);
        g_object_unref(connection);
        return std::unexpected(std::move(text));
    }
    g_variant_unref(reply);
    request_names(state, connection);
    // The old connection goes only after the new one is subscribed. Its filter is removed before
    // it is closed, and a caller that still holds a reference keeps the object alive, though
    // closed.
    if (state.connection) {
        g_dbus_connection_remove_filter(state.connection, state.filter);
        g_dbus_connection_close(state.connection, nullptr, nullptr, nullptr);
        g_object_unref(state.connection);
    }
    state.connection = connection;
    state.filter = filter;
    state.address = address;
    // Ids of another connection name nothing on this one.
    std::lock_guard shown(state.shown_mutex);
    // shown_mutex is taken here while bus_mutex is held. Code that holds shown_mutex must
    // therefore not call connection(), which takes them in the opposite order.
    state.shown.clear();
    return {};
}

std::expected<std::string, std::string> session_address() {
    // Returned word for word, because no_bus_error compares against this text to avoid saying
    // twice that there is no bus.
    if (ostrel::pal::session_bus_absent()) return std::unexpected(std::string(ostrel::pal::kNoSessionBusText));
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        std::string text = toast_bus::error_text(error);
        g_clear_error(&error);
        return std::unexpected(std::move(text));
    }
    std::string result = address;
    g_free(address);
    return result;
}

// ------------------------------------------------------------------ the schedule

std::chrono::system_clock::time_point due_time(std::uint64_t ticks) {
    // Turns 100-nanosecond ticks since 1601 into a system clock time, dropping fractions of a
    // millisecond. 116'444'736'015'000'000 ticks are 11'644'473'601'500 ms, and less the epoch
    // that leaves 1500, or 1.5 seconds into 1970. Earlier values become 0 instead of wrapping
    // around in the unsigned subtraction, and so count as long past.
    const std::uint64_t ms = ticks / kTicksPerMs;
    const std::int64_t unix_ms = ms > kTickEpochMs ? static_cast<std::int64_t>(ms - kTickEpochMs) : 0;
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(unix_ms));
}

// Takes the matching notifications off the record and returns their ids; without a tag the whole
// group matches. The entries are gone before the server is asked to close them, so the
// NotificationClosed signals that follow find nothing to do. The lock ends here too, ahead of the
// blocking calls in close_shown.
std::vector<std::uint32_t> take_shown(std::string_view group, const std::optional<std::string_view>& tag) {
    const detail::StateRef state_ref;
    auto& state = state_ref->toasts;
    std::vector<std::uint32_t> ids;
    std::lock_guard lock(state.shown_mutex);
    for (auto it = state.shown.begin(); it != state.shown.end();) {
        if (it->second.group == group && (!tag || it->second.tag == *tag)) {
            ids.push_back(it->first);
            it = state.shown.erase(it);
        } else {
            ++it;
        }
    }
    return ids;
}

void close_shown(const std::vector<std::uint32_t>& ids) {
    // Leaves before connection(), so cancelling something that was not shown does not open a bus
    // connection.
    if (ids.empty()) return;
    auto connection = toast_bus::connection();
    if (!connection) return;
    for (const auto id : ids) {
        GVariant* reply = g_dbus_connection_call_sync(*connection, toast_bus::kServerName, toast_bus::kServerPath,
                                                      toast_bus::kServerInterface, "CloseNotification",
                                                      g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                                      nullptr, nullptr);
        // A failed close is passed over: the user or the server may have removed the notification
        // already, and the remaining ids still get their turn.
        if (reply) g_variant_unref(reply);
    }
    g_object_unref(*connection);
}

// What makes two entries the same. Delivery time and text are left out, so an entry with another
// time but the same identity, id, tag and group counts as a duplicate.
bool same_entry(const Scheduled& a, const Scheduled& b) {
    return a.identity == b.identity && a.toast.id == b.toast.id && a.toast.tag == b.toast.tag &&
           a.toast.group == b.toast.group;
}

// The keys are the file format and have to match those read in entry_from_json, which refuses a
// record that lacks one. Title and body are stored as build_toast_xml escaped them and must not be
// escaped again after loading.
nlohmann::json entry_to_json(const Scheduled& entry) {
    const auto& toast = entry.toast;
    return {{"identity", entry.identity},   {"appName", entry.app_name},         {"desktopEntry", entry.desktop_entry},
            {"deliveryTime", toast.delivery_time}, {"tag", toast.tag},           {"group", toast.group},
            {"id", toast.id},               {"launch", toast.document.launch},   {"title", toast.document.title},
            {"body", toast.document.body},  {"silent", toast.document.silent}};
}

std::optional<Scheduled> entry_from_json(const nlohmann::json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto text = [&](const char* key) -> std::optional<std::string> {
        const auto it = record.find(key);
        if (it == record.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto time = record.find("deliveryTime");
    const auto silent = record.find("silent");
    auto identity = text("identity"), app_name = text("appName"), desktop_entry = text("desktopEntry"),
         tag = text("tag"), group = text("group"), id = text("id"), launch = text("launch"), title = text("title"),
         body = text("body");
    // A record is taken whole or not at all. The delivery time has to be a non-negative integer:
    // -5, 1.5 or "5" each make the record invalid. Empty strings are accepted, since tag, group
    // and id may be empty.
    if (!identity || !app_name || !desktop_entry || !tag || !group || !id || !launch || !title || !body ||
        time == record.end() || !time->is_number_unsigned() || silent == record.end() || !silent->is_boolean())
        return std::nullopt;
    return Scheduled{std::move(*identity), std::move(*app_name), std::move(*desktop_entry),
                     ScheduledToastNotification{ToastDocument{std::move(*launch), std::move(*title), std::move(*body),
                                                              silent->get<bool>()},
                                                time->get<std::uint64_t>(), std::move(*tag), std::move(*group),
                                                std::move(*id)}};
}

// Writes the whole schedule to its file; the caller holds schedule_mutex.
std::expected<void, PlatformError> save_schedule_locked(const ToastState& state) {
    // Without a file the schedule lives in memory only, and saving counts as success.
    if (state.schedule_file.empty()) return {};
    nlohmann::json records = nlohmann::json::array();
    for (const auto& entry : state.schedule) records.push_back(entry_to_json(entry));
    const nlohmann::json document{{"version", 1}, {"scheduled", std::move(records)}};
    if (auto written = base::write_file_atomic(state.schedule_file, document.dump()); !written)
        return std::unexpected(PlatformError::platform("failed to save the notification schedule: " +
                                                       written.error().message()));
    return {};
}

void save_schedule_or_warn(const ToastState& state) {
    if (auto saved = save_schedule_locked(state); !saved) log::warn(kToastLog, "{}", to_string(saved.error()));
}

void unschedule(const std::string& identity, std::string_view group, const std::optional<std::string_view>& tag) {
    const detail::StateRef state_ref;
    auto& state = state_ref->toasts;
    std::lock_guard lock(state.schedule_mutex);
    // The identity has to match as well, so the entries of another application id in the same
    // schedule stay.
    const auto removed = std::erase_if(state.schedule, [&](const Scheduled& entry) {
        return entry.identity == identity && entry.toast.group == group && (!tag || entry.toast.tag == *tag);
    });
    if (removed != 0) save_schedule_or_warn(state);
    // Wakes the schedule thread so that it works out its next waiting time again; it may have been
    // sleeping towards an entry that is now gone.
    state.schedule_changed.notify_all();
}

}  // namespace

// ------------------------------------------------------------------ the bus

namespace toast_bus {

std::string error_text(GError* error) { return error && error->message ? error->message : "unknown error"; }

namespace {
// The activator thread, once; the text of its failure.
const std::string& activator_thread_failure() {
    const detail::StateRef state_ref;
    auto& state = state_ref->toasts;
    // Tried once for the life of this state. A failure is kept in activator_failure and returned
    // to each later caller instead of starting the thread again.
    std::call_once(state.activator_once, [&] {
        auto started = start_loop(state, "orvane-toast-activator", &activator_loop,
                                  [] { detail::StateRef()->toasts.stop_activator(); });
        if (!started) state.activator_failure = "toast activator thread: " + started.error().message;
    });
    return state.activator_failure;
}
}  // namespace

std::expected<void, std::string> start_activator(const std::string& bus_name) {
    if (const auto& failure = activator_thread_failure(); !failure.empty()) return std::unexpected(failure);
    const detail::StateRef state_ref;
    auto& state = state_ref->toasts;
    {
        std::lock_guard lock(state.name_mutex);
        // Recorded before connecting, so that call_target knows the path by the time the bus can
        // deliver a call for the name. The path is the name with slashes: "org.example.App"
        // becomes "/org/example/App". If connecting fails the name stays, and request_names takes
        // it on a later connection.
        state.activator_name = bus_name;
        state.activator_path = "/" + bus_name;
        std::replace(state.activator_path.begin(), state.activator_path.end(), '.', '/');
    }
    auto connected = connection();
    if (!connected) return std::unexpected("toast activator registration failed: " + connected.error());
    // A connection made before the name was known takes it now.
    request_name(*connected, bus_name, kActivatorLost);
    g_object_unref(*connected);
    return {};
}

std::expected<void, std::string> serve_application(const std::string& bus_name, ApplicationActivationHandler handler) {
    if (const auto& failure = activator_thread_failure(); !failure.empty()) return std::unexpected(failure);
    const detail::StateRef state_ref;
    auto& state = state_ref->toasts;
    {
        std::lock_guard lock(state.name_mutex);
        // Name, path and handler change under one lock, so a call that matches the new path does
        // not meet the handler of an earlier registration.
        state.application_name = bus_name;
        state.application_path = application_object_path(bus_name);
        state.application_handler = handler;
    }
    auto connected = connection();
    if (!connected) return std::unexpected(connected.error());
    request_name(*connected, bus_name, kApplicationLost);
    g_object_unref(*connected);
    return {};
}

// Empty until start_activator has recorded a name.
std::string activator_object_path() {
    const detail::StateRef state_ref;
    auto& state = state_ref->toasts;
    std::lock_guard lock(state.name_mutex);
    return state.activator_path;
}

std::expected<GDBusConnection*, std::string> connection() {
    // Every way to the bus passes here, so the thread that empties the signal queue runs before a
    // connection can fill it.
    if (const auto& failure = activator_thread_failure(); !failure.empty()) return std::unexpected(failure);
    const detail::StateRef state_ref;
    auto& state = state_ref->toasts;
    auto address = session_address();
    if (!address) return std::unexpected(address.error());
    std::lock_guard lock(state.bus_mutex);
    // bus_mutex stays held while connecting, so threads that arrive together wait and share one
    // connection. The message filter does not take this mutex, so replies still get through. The
    // address is read afresh on each call, and a changed one leads to a new connection.
    if (!state.connection || g_dbus_connection_is_closed(state.connection) || state.address != *address) {
        if (auto connected = connect_locked(state, *address); !connected) return std::unexpected(connected.error());
    }
    // The caller gets a reference of its own and has to release it with g_object_unref.
    return G_DBUS_CONNECTION(g_object_ref(state.connection));
}

}  // namespace toast_bus

// ------------------------------------------------------------------ identity and content

std::string app_user_model_id(const WindowsAppConfig& config) {
    // Programs that kept the default id would otherwise share one identity, so the product name is
    // added to tell them apart: a product "Foo" gets the default id followed by ".Foo". An id that
    // was set is used as it is.
    if (config.windows_app_id != kDefaultAppId) return config.windows_app_id;
    return config.windows_app_id + "." + config.product_name;
}

void install_toast_app_config(const WindowsAppConfig& config) {
    const detail::StateRef state;
    std::lock_guard lock(state->toasts.config_mutex);
    state->toasts.config = config;
}

namespace {

// Never destroyed: the scheduler's thread may name the icon while the process ends.
base::HookSlot<std::function<void()>>& icon_wait() {
    static auto* slot = new base::HookSlot<std::function<void()>>;
    return *slot;
}

}  // namespace

void install_notification_icon_wait(std::function<void()> wait) {
    icon_wait().install(std::make_shared<std::function<void()>>(std::move(wait)));
}

// Gives the URI of the installed icon file, or the plain id when there is no such file, which a
// server can look up as an icon name. If the file is missing, the installed wait runs and the file
// is looked for once more. That can block, so it is best not called with one of the state's locks
// held.
std::string notification_icon(const WindowsAppConfig& config) {
    const std::string id = base::plain_name(config.windows_app_id);
    if (const auto data_home = ostrel::pal::desktop_data_home()) {
        const auto file = *data_home / "icons" / "hicolor" / "256x256" / "apps" / (id + ".png");
        std::error_code ec;
        bool there = std::filesystem::is_regular_file(file, ec);
        if (!there) {
            if (const auto wait = icon_wait().get(); wait && *wait) {
                (*wait)();
                there = std::filesystem::is_regular_file(file, ec);
            }
        }
        if (there) {
            if (gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr)) {
                std::string text(uri);
                g_free(uri);
                return text;
            }
        }
    }
    return id;
}

WindowsAppConfig toast_app_config() {
    const detail::StateRef state;
    auto& slot = state->toasts;
    std::lock_guard lock(slot.config_mutex);
    // Loaded on first use and then kept. The fallback is kept in the same way, so a failed load is
    // not repeated; install_toast_app_config replaces either one.
    if (!slot.config) {
        auto loaded = load_windows_app_config();
        WindowsAppConfig fallback;
        fallback.windows_app_id = std::string(kDefaultAppId);
        fallback.product_name = std::string(kDefaultProductName);
        slot.config = loaded ? std::move(*loaded) : std::move(fallback);
    }
    return *slot.config;
}

std::string sanitize_id_part(std::string_view text) {
    // Made valid first, because sequence_length and scalar_at trust the lead byte and would
    // otherwise read beyond a cut-off sequence.
    const std::string valid = base::lossy_utf8(text);
    std::string out;
    std::size_t chars = 0;
    // The limit counts characters, not bytes, and a multi-byte character is copied whole, so the
    // cut does not split one. Each white space character becomes its own dot: "My App" gives
    // "My.App", and two spaces give two dots.
    for (std::size_t i = 0; i < valid.size() && chars < kAppUserModelIdMaxChars; ++chars) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(valid[i]));
        if (white_space(scalar_at(valid, i, length))) out += '.';
        else out.append(valid, i, length);
        i += length;
    }
    return out;
}

// One pass over the input, so the ampersands it writes are not escaped again: "a<b" becomes
// "a&lt;b". Running it on its own result would give "a&amp;lt;b". Going byte by byte is fine for
// UTF-8, where these four characters do not occur inside a longer sequence.
std::string escape_toast_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::expected<ToastDocument, PlatformError> build_toast_xml(std::string_view title, std::string_view body,
                                                            std::string_view key, bool silent) {
    // Refused here and not repaired, since both D-Bus strings and the JSON writer need valid
    // UTF-8. The result is a set of fields, not XML text; the launch text is the prefix plus the
    // key, unescaped, because it is handed back for activation and not displayed.
    if (!base::is_valid_utf8(title) || !base::is_valid_utf8(body) || !base::is_valid_utf8(key))
        return std::unexpected(PlatformError::platform("notification text is not valid UTF-8"));
    return ToastDocument{std::string(kToastLaunchPrefix) + std::string(key), escape_toast_text(title),
                         escape_toast_text(body), silent};
}

std::expected<ToastNotification, PlatformError> create_toast(ToastDocument document) {
    // Tag and group start empty and are for the caller to fill in. Without a tag the toast
    // replaces nothing when sent.
    return ToastNotification{std::move(document), {}, {}};
}

std::expected<ScheduledToastNotification, PlatformError> create_scheduled_toast(ToastDocument document,
                                                                                std::uint64_t delivery_time) {
    return ScheduledToastNotification{std::move(document), delivery_time, {}, {}, {}};
}

// ------------------------------------------------------------------ the notifier

namespace {

// The bus's failure as the notifier reports it; one that already says there
// is no bus is not said twice.
PlatformError no_bus_error(const std::string& reason) {
    if (reason == ostrel::pal::kNoSessionBusText) return PlatformError::platform(reason);
    return PlatformError::platform("no session bus: " + reason);
}

std::expected<void, PlatformError> send_toast(const std::string& app_name, const std::string& desktop_entry,
                                              const std::string& app_icon, const ToastNotification& toast) {
    auto connection = toast_bus::connection();
    if (!connection) return std::unexpected(no_bus_error(connection.error()));
    const detail::StateRef state_ref;
    auto& state = state_ref->toasts;
    // 0 asks the server for a new notification. A toast with a tag takes the id of one already
    // shown with the same tag and group, so that it is replaced in place.
    std::uint32_t replaces = 0;
    if (!toast.tag.empty()) {
        std::lock_guard lock(state.shown_mutex);
        for (const auto& [id, shown] : state.shown)
            if (shown.tag == toast.tag && shown.group == toast.group) replaces = id;
    }
    // Actions are sent as pairs of id and label. "default" is the one a server invokes when the
    // notification itself is clicked, so it needs no label; take_signal and default_action_launch
    // look for this same id.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!desktop_entry.empty()) g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
    if (toast.document.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    // What a server hands back when it starts us for a tap after we ended.
    if (!toast.document.launch.empty())
        g_variant_builder_add(&hints, "{sv}", "x-toast-launch", g_variant_new_string(toast.document.launch.c_str()));
    GError* error = nullptr;
    // g_variant_new uses up both builders, and the call takes over the floating result, so neither
    // is released here. The -1 among the arguments leaves the display time to the server; the
    // later one is the default timeout of the call. shown_mutex is not held while it waits.
    GVariant* reply = g_dbus_connection_call_sync(
        *connection, toast_bus::kServerName, toast_bus::kServerPath, toast_bus::kServerInterface, "Notify",
        g_variant_new("(susssasa{sv}i)", app_name.c_str(), replaces, app_icon.c_str(), toast.document.title.c_str(),
                      toast.document.body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(*connection);
    if (!reply) {
        std::string text = toast_bus::error_text(error);
        g_clear_error(&error);
        return std::unexpected(PlatformError::platform(std::move(text)));
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    std::lock_guard lock(state.shown_mutex);
    // The server normally returns the replaced id again, but may give a new one. Erasing first and
    // storing afterwards leaves a single entry either way: with 7 replaced and 7 returned, the new
    // data stays.
    if (replaces != 0) state.shown.erase(replaces);
    state.shown[id] = ShownToast{toast.document.launch, toast.tag, toast.group};
    return {};
}

void schedule_loop(ToastState& state) {
    std::unique_lock lock(state.schedule_mutex);
    for (;;) {
        // Checked on every turn with the lock held, so a stop requested while a toast was being
        // sent is seen before the next wait.
        if (state.schedule_stopping) return;
        if (state.schedule.empty()) {
            // No condition is passed to the wait because the loop checks everything again from the
            // top, which also covers wake-ups without cause.
            state.schedule_changed.wait(lock);
            continue;
        }
        // The schedule is kept in the order of adding, so the earliest entry is searched for each
        // time. With equal times the one added first goes first.
        const auto next = std::min_element(state.schedule.begin(), state.schedule.end(), [](const auto& a, const auto& b) {
            return a.toast.delivery_time < b.toast.delivery_time;
        });
        const auto due = due_time(next->toast.delivery_time);
        if (std::chrono::system_clock::now() < due) {
            // Ends at the due time or at a change, whichever comes first. An entry added with an
            // earlier time is thus noticed at once and becomes the new target.
            state.schedule_changed.wait_until(lock, due);
            continue;
        }
        Scheduled entry = std::move(*next);
        state.schedule.erase(next);
        // Off the disk before it is shown: a crash in between loses it rather than showing it twice.
        save_schedule_or_warn(state);
        // Released for the sending, which waits for the icon and the server. Meanwhile others can
        // add, list or cancel. The entry was moved out before the erase, so no iterator into the
        // schedule is used from here on.
        lock.unlock();
        ToastNotification toast{entry.toast.document, entry.toast.tag, entry.toast.group};
        // Sent with the app name and desktop entry saved when it was scheduled, while the icon is
        // looked up now. A failure is only logged; the entry is already gone and is not tried
        // again.
        if (auto shown = send_toast(entry.app_name, entry.desktop_entry, notification_icon(toast_app_config()), toast);
            !shown)
            log::warn(kToastLog, "a scheduled notification could not be shown: {}", to_string(shown.error()));
        lock.lock();
    }
}

std::filesystem::path running_executable() { return ostrel::pal::launcher_executable(); }

}  // namespace

std::expected<void, PlatformError> ToastNotifier::show(const ToastNotification& toast) const {
    return send_toast(app_name_, desktop_entry_, app_icon_, toast);
}

namespace {
std::expected<void, PlatformError> start_schedule_thread_locked(ToastState& state) {
    // Set only after a successful start, so unlike the activator thread a failed one is tried
    // again by the next caller.
    if (state.schedule_thread) return {};
    // Once stopping has begun a new thread would end at once, so the caller gets an error instead
    // of a promise that is not kept.
    if (state.schedule_stopping)
        return std::unexpected(PlatformError::platform("notification schedule thread: the host is stopping"));
    // Called with schedule_mutex held: the wake takes it only once the stop runs, outside the set's lock.
    auto started = start_loop(state, "orvane-toast-schedule", &schedule_loop,
                              [] { detail::StateRef()->toasts.stop_schedule(); });
    if (!started)
        return std::unexpected(PlatformError::platform("notification schedule thread: " + started.error().message));
    state.schedule_thread = true;
    return {};
}
}  // namespace

std::expected<void, PlatformError> ToastNotifier::add_to_schedule(ScheduledToastNotification toast) const {
    const detail::StateRef state_ref;
    auto& state = state_ref->toasts;
    std::lock_guard lock(state.schedule_mutex);
    // Comes before the entry is added, so a refusal leaves the schedule as it was. The new thread
    // first waits for schedule_mutex, which is held here, and therefore sees the finished entry.
    if (auto started = start_schedule_thread_locked(state); !started) return started;
    state.schedule.push_back(Scheduled{identity_, app_name_, desktop_entry_, std::move(toast)});
    if (auto saved = save_schedule_locked(state); !saved) {
        // Only a schedule that is on disk is promised.
        state.schedule.pop_back();
        return saved;
    }
    state.schedule_changed.notify_all();
    return {};
}

namespace {
std::expected<std::size_t, PlatformError> keep_schedule_file(const std::filesystem::path& file,
                                                             std::vector<std::string>& passed);
}  // namespace

std::expected<std::size_t, PlatformError> keep_toast_schedule_in(
    const std::filesystem::path& file, const std::function<void(const std::string& tag)>& released) {
    std::vector<std::string> passed;
    // `passed` is filled along the way, so `released` runs for the tags collected even when the
    // result is an error.
    auto kept_count = keep_schedule_file(file, passed);
    // Outside the schedule lock: the owner's clean-up may take locks of its own.
    if (released)
        for (const auto& tag : passed) released(tag);
    return kept_count;
}

namespace {
std::expected<std::size_t, PlatformError> keep_schedule_file(const std::filesystem::path& file,
                                                             std::vector<std::string>& passed) {
    const detail::StateRef state_ref;
    auto& state = state_ref->toasts;
    std::lock_guard lock(state.schedule_mutex);
    // Set before loading, so that every later save goes to this file. An empty path switches
    // saving off and leaves the entries in memory alone.
    state.schedule_file = file;
    if (file.empty()) return 0;
    std::error_code ec;
    // An error is not looked at here: if the directory is missing, the save at the end reports it.
    std::filesystem::create_directories(file.parent_path(), ec);
    std::vector<Scheduled> kept;
    if (auto bytes = base::read_file_bytes(file); bytes) {
        // With exceptions off, bad JSON gives a discarded value. That is not an object, so it ends
        // in the same branch as a document without a "scheduled" array.
        const auto document = nlohmann::json::parse(*bytes, nullptr, false);
        const auto records = document.is_object() ? document.find("scheduled") : document.end();
        if (records == document.end() || !records->is_array()) {
            log::warn(kToastLog, "the notification schedule file could not be read; it is set aside");
            (void)base::set_aside(file, ".corrupt");
        } else {
            for (const auto& record : *records) {
                // One bad record costs only itself. It is also missing from the save at the end,
                // so the warning does not come back at the next start.
                if (auto entry = entry_from_json(record)) kept.push_back(std::move(*entry));
                else log::warn(kToastLog, "a broken scheduled notification record was dropped");
            }
        }
    } else if (bytes.error() != std::errc::no_such_file_or_directory) {
        // A file that does not exist just means nothing was scheduled yet. Any other read error
        // returns before the save below, which would overwrite a schedule that could not be read.
        return std::unexpected(PlatformError::platform("failed to read the notification schedule: " +
                                                       bytes.error().message()));
    }
    std::size_t armed = 0;
    const auto now = std::chrono::system_clock::now();
    for (auto& entry : kept) {
        // An entry in memory wins over its copy on disk, so loading the same file twice does not
        // arm it twice. Entries pushed in this loop are compared too, which drops repeats within
        // the file.
        if (std::ranges::any_of(state.schedule, [&](const Scheduled& held) { return same_entry(held, entry); }))
            continue;
        // Lost while the program was down: never shown late, and it holds no place.
        if (due_time(entry.toast.delivery_time) <= now) {
            log::info(kToastLog, "a scheduled notification whose time passed while the program was down is released");
            // Only the tag is kept, for the owner's callback once the lock is released. An entry
            // due exactly now counts as passed as well.
            passed.push_back(entry.toast.tag);
            continue;
        }
        state.schedule.push_back(std::move(entry));
        ++armed;
    }
    // The thread is started only if there is something to wait for; add_to_schedule starts it
    // otherwise.
    if (armed != 0) {
        if (auto started = start_schedule_thread_locked(state); !started) return std::unexpected(started.error());
        state.schedule_changed.notify_all();
    }
    // Runs even when nothing was armed: it clears passed and broken records from the file and
    // writes out entries that were scheduled before the file was known.
    if (auto saved = save_schedule_locked(state); !saved) return std::unexpected(saved.error());
    return armed;
}
}  // namespace

// Returns copies of the waiting entries of this notifier's identity. One that is being sent has
// already left the schedule and is not listed.
std::vector<ScheduledToastNotification> ToastNotifier::scheduled_toasts() const {
    const detail::StateRef state_ref;
    auto& state = state_ref->toasts;
    std::vector<ScheduledToastNotification> out;
    std::lock_guard lock(state.schedule_mutex);
    for (const auto& entry : state.schedule)
        if (entry.identity == identity_) out.push_back(entry.toast);
    return out;
}

void ToastNotifier::remove_from_schedule(const ScheduledToastNotification& toast) const {
    const detail::StateRef state_ref;
    auto& state = state_ref->toasts;
    std::lock_guard lock(state.schedule_mutex);
    // App name and desktop entry stay empty because same_entry does not compare them.
    const Scheduled wanted{identity_, {}, {}, toast};
    if (std::erase_if(state.schedule, [&](const Scheduled& entry) { return same_entry(entry, wanted); }) != 0)
        save_schedule_or_warn(state);
    state.schedule_changed.notify_all();
}

std::expected<ToastNotifier, PlatformError> get_toast_notifier(const WindowsAppConfig& config) {
    // Only tests that the bus can be reached, so that the caller hears of it now and not at the
    // first toast. The notifier does not keep the connection; send_toast asks for one each time.
    auto connection = toast_bus::connection();
    if (!connection) return std::unexpected(no_bus_error(connection.error()));
    g_object_unref(*connection);
    ToastNotifier notifier;
    // The cancel functions build the identity with the same expression. A change in one place only
    // would leave scheduled entries that can no longer be cancelled.
    notifier.identity_ = sanitize_id_part(app_user_model_id(config));
    notifier.app_name_ = base::lossy_utf8(config.product_name);
    // The host's own entry, which a server can start or activate by its id;
    // the sender's entry when that id cannot be a bus name.
    const std::string host_entry = base::plain_name(config.windows_app_id);
    notifier.desktop_entry_ =
        is_application_bus_name(host_entry) ? host_entry : toast_shortcut_name(config, running_executable());
    notifier.app_icon_ = notification_icon(config);
    return notifier;
}

void cancel_toast_by_tag(const WindowsAppConfig& config, std::string_view tag) {
    // Shown notifications are matched by group and tag alone, as they carry no identity; the
    // scheduled ones below must match the identity as well.
    close_shown(take_shown(kToastGroup, tag));
    unschedule(sanitize_id_part(app_user_model_id(config)), kToastGroup, tag);
}

void cancel_toast_group(const WindowsAppConfig& config, std::string_view group) {
    // Without a tag everything in the group goes, whether shown or still scheduled.
    close_shown(take_shown(group, std::nullopt));
    unschedule(sanitize_id_part(app_user_model_id(config)), group, std::nullopt);
}

void detail::ToastState::stop_activator() {
    {
        std::lock_guard lock(signal_mutex);
        // Set under the mutex, so the change cannot fall between the waiting thread's check of its
        // condition and its going to sleep, where the wake-up would be lost.
        activator_stopping = true;
    }
    signal_ready.notify_all();
}

void detail::ToastState::stop_schedule() {
    {
        // Takes schedule_mutex, so it must not be called by code that already holds it.
        std::lock_guard lock(schedule_mutex);
        schedule_stopping = true;
    }
    schedule_changed.notify_all();
}

void detail::ToastState::stop_threads() {
    // Both are told to stop before either is waited for, so they wind down side by side. Calling
    // this again is harmless, as the flags stay set.
    stop_activator();
    stop_schedule();
    // Waits until the count is 0. With two loops it waits on the value 2; the first to end makes
    // it 1 without a wake-up, the second makes it 0 and wakes it, and the new load ends the loop.
    for (int running = loops.load(); running != 0; running = loops.load()) loops.wait(running);
}

void detail::ToastState::loop_started() { loops.fetch_add(1); }

void detail::ToastState::loop_ended() {
    // fetch_sub returns the value before the subtraction, so 1 means this was the last loop.
    if (loops.fetch_sub(1) == 1) loops.notify_all();
}

detail::ToastState::~ToastState() {
    // No lock is taken, so both loops must have ended, which stop_threads waits for. What is left
    // in the queue was not answered and still holds its references.
    for (auto& signal : signals) {
        if (signal.call) g_object_unref(signal.call);
        g_object_unref(signal.connection);
    }
    if (connection) {
        // Removed before closing, so that no further message is queued into a state that is going
        // away.
        g_dbus_connection_remove_filter(connection, filter);
        g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
        g_object_unref(connection);
    }
}

}  // namespace orvane::platform
