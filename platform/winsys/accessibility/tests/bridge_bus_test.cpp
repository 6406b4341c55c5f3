// The bridge on a bus of the test's own (a private dbus-daemon as the
// accessibility bus), with the test standing in for the registry and for a
// screen reader: what is embedded, what the objects answer, what they announce.
#include "ostrel/winsys/accessibility/bridge.h"

#include <gio/gio.h>

#include <ostrel/testing/eventually.h>
#include <ostrel/winsys/accessibility.h>
#include <ostrel/winsys/clipboard.h>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/edit.h>
#include <ostrel/winsys/testing/winsys_fixture.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "accessible_tree.h"
#include "controls.h"

namespace ostrel::winsys::accessibility {
namespace {

// GDBus checks an incoming call's arguments against this description and answers a mismatch with
// an error itself, so on_embed can unpack an (so) pair without testing the type first.
constexpr char kSocketXml[] = R"xml(<node><interface name="org.a11y.atspi.Socket">
  <method name="Embed"><arg direction="in" type="(so)"/><arg direction="out" type="(so)"/></method>
</interface></node>)xml";

// One accessibility event as the test received it, copied out of the message so that it outlives
// it. What d1 and d2 hold depends on the member: for a StateChanged, d1 is 0 when the state was
// lost; for a TextChanged they are the offset and the length of the text.
struct Signal {
    std::string path, interface, member, detail;
    std::int32_t d1 = 0, d2 = 0;
    std::string text;   // the any-data when it is a string
    std::string child;  // the any-data's path when it is an object reference
};

// The bus callbacks run on the test thread, and only while something iterates context_, which is
// why signals_ and app_ need no lock. It also means that nothing arrives between two statements of
// a test unless pump_until, or a helper built on it, runs in between.
class BridgeBusTest : public testing::WinsysTest {
public:
    // The steps build on each other: the daemon gives an address, the address a connection, and
    // the name, the object and the subscription hang on that connection. A failed assertion or a
    // skip leaves this function halfway, with the later members still null or 0, and TearDown
    // copes with that.
    void SetUp() override {
        WinsysTest::SetUp();
        ASSERT_TRUE(register_edit_class());
        GError* error = nullptr;
        // With --nofork the daemon stays the process started here, so TearDown can end it through
        // daemon_. It prints its address to descriptor 1, which is the pipe read below.
        daemon_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--session", "--nofork",
                                   "--print-address=1", nullptr);
        if (!daemon_) {
            const std::string why = error ? error->message : "";
            g_clear_error(&error);
            GTEST_SKIP() << "no dbus-daemon: " << why;
        }
        GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
        // This read blocks until the daemon has printed its line, so it also waits for the daemon
        // to come up. At the end of the stream it gives null without setting an error, hence the
        // two messages in the assertion.
        char* line = g_data_input_stream_read_line(out, nullptr, nullptr, &error);
        g_object_unref(out);
        ASSERT_TRUE(line) << (error ? error->message : "the bus printed no address");
        address_ = line;
        g_free(line);
        // The context must be the thread's default before the connection is used: GDBus delivers
        // method calls, signals and replies to the context that was the default when they were
        // asked for. Without the push they would go to the global context, which pump_until does
        // not iterate.
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        // The message bus flag makes GDBus say Hello to the daemon, which gives this connection
        // the unique name that on_embed hands back.
        bus_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_TRUE(bus_) << (error ? error->message : "");
        // The name is claimed before start() runs, so that an application looking for the registry
        // on this bus finds the test.
        GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName",
                                                      g_variant_new("(su)", "org.a11y.atspi.Registry", 0u), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        ASSERT_TRUE(owned) << (error ? error->message : "");
        g_variant_unref(owned);
        socket_info_ = g_dbus_node_info_new_for_xml(kSocketXml, nullptr);
        ASSERT_TRUE(socket_info_);
        static const GDBusInterfaceVTable socket = {&BridgeBusTest::on_embed, nullptr, nullptr, {}};
        registration_ = g_dbus_connection_register_object(bus_, "/org/a11y/atspi/accessible/root",
                                                          socket_info_->interfaces[0], &socket, this, nullptr, &error);
        ASSERT_NE(registration_, 0u) << (error ? error->message : "");
        // No filter is given for sender, interface, member, path or argument, so the bus's own
        // signals come too, and on_signal sorts them out by interface.
        subscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                           G_DBUS_SIGNAL_FLAGS_NONE, &BridgeBusTest::on_signal, this,
                                                           nullptr);
        ::setenv("AT_SPI_BUS_ADDRESS", address_.c_str(), 1);
    }

    // GoogleTest runs this even when SetUp failed or skipped, so what SetUp may not have reached
    // is tested before it is released.
    void TearDown() override {
        // The bridge goes first, while the connection, the daemon and the environment variable it
        // was started with are still there.
        bridge_.reset();
        ::unsetenv("AT_SPI_BUS_ADDRESS");
        if (bus_) {
            if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
            if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
            g_object_unref(bus_);
        }
        if (socket_info_) g_dbus_node_info_unref(socket_info_);
        if (context_) {
            // Unsubscribing does not take back callbacks that are already queued. They hold this
            // fixture as their data, so they are run out here, without blocking, before the
            // context goes.
            while (g_main_context_iteration(context_, FALSE)) {
            }
            g_main_context_pop_thread_default(context_);
            g_main_context_unref(context_);
        }
        if (daemon_) {
            // The exit is forced and then waited for, so the daemon is gone before the next test
            // starts one of its own.
            g_subprocess_force_exit(daemon_);
            (void)g_subprocess_wait(daemon_, nullptr, nullptr);
            g_object_unref(daemon_);
        }
        WinsysTest::TearDown();
    }

    // Runs the test thread's bus callbacks and window messages until `done`.
    template <class Pred>
    bool pump_until(Pred done) {
        // Both queues are emptied on each try because one can hold up the other: a bus reply may
        // depend on a window message handled on this thread. The predicate is asked after both, so
        // it sees what the round brought in.
        return ostrel::testing::eventually([&] {
            while (g_main_context_iteration(context_, FALSE)) {
            }
            pump_pending();
            return done();
        });
    }

    // Windows and controls a test makes before this call are there when the bridge comes up. It
    // must precede call(), which addresses the bridge by app_, and app_ stays empty until on_embed
    // has run.
    void start() {
        BridgeOptions options;
        options.application_name = "Test app";
        bridge_ = start_bridge(std::move(options));
        ASSERT_TRUE(pump_until([&] { return !app_.empty(); })) << "the bridge never embedded itself";
    }

    // A call to the bridge, answered while the test thread pumps (the
    // bridge may wait for a window's thread, which is this one).
    GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* args) {
        struct Reply {
            GVariant* value = nullptr;
            std::string error;
            bool done = false;
        } reply;
        g_dbus_connection_call(
            bus_, app_.c_str(), path.c_str(), interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                auto* r = static_cast<Reply*>(data);
                GError* e = nullptr;
                r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
                if (e) r->error = e->message;
                g_clear_error(&e);
                r->done = true;
            },
            &reply);
        // These are EXPECTs because an ASSERT cannot be used in a function that returns a value. A
        // failed call is reported here and comes back as null, which is why callers test the reply
        // before they unpack it.
        EXPECT_TRUE(pump_until([&] { return reply.done; })) << method << " never answered";
        EXPECT_TRUE(reply.value) << method << ": " << reply.error;
        // The fixture keeps the reference until its destructor. Tests may therefore borrow strings
        // from a reply with the & formats and use them to the end of the test without releasing
        // anything.
        if (reply.value) calls_.push_back(reply.value);
        return reply.value;
    }
    // The Get method wraps its answer in a variant. Unpacking with (v) gives a new reference to
    // the value inside, which joins calls_ beside the reply itself, so the caller again owns
    // nothing.
    GVariant* property(const std::string& path, const char* interface, const char* name) {
        GVariant* r = call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
        if (!r) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(r, "(v)", &value);
        calls_.push_back(value);
        return value;
    }
    // A failed call gives an empty name, so the comparison in the test fails as well as the check
    // inside call().
    std::string name_of(const std::string& path) {
        GVariant* v = property(path, "org.a11y.atspi.Accessible", "Name");
        return v ? g_variant_get_string(v, nullptr) : "";
    }
    std::uint32_t role_of(const std::string& path) {
        GVariant* r = call(path, "org.a11y.atspi.Accessible", "GetRole", nullptr);
        std::uint32_t role = 0;
        if (r) g_variant_get(r, "(u)", &role);
        return role;
    }
    // The reply lists pairs of bus name and object path. The name is read because the format needs
    // a place for it, and then dropped; the paths are copied in the order the bridge gave them, on
    // which tests rely when they index the result.
    std::vector<std::string> children_of(const std::string& path) {
        std::vector<std::string> out;
        GVariant* r = call(path, "org.a11y.atspi.Accessible", "GetChildren", nullptr);
        if (!r) return out;
        GVariantIter* iter = nullptr;
        g_variant_get(r, "(a(so))", &iter);
        const char* name = nullptr;
        const char* child = nullptr;
        while (g_variant_iter_next(iter, "(&s&o)", &name, &child)) out.emplace_back(child);
        g_variant_iter_free(iter);
        return out;
    }
    // Searches everything received since the start of the test, as signals_ is not cleared in
    // between. It can say that something happened but not that it happened again; for that a test
    // has to count. An empty detail matches whatever detail the signal carried.
    bool seen(const std::string& path, const std::string& member, const std::string& detail = {}) const {
        for (const auto& s : signals_)
            if (s.path == path && s.member == member && (detail.empty() || s.detail == detail)) return true;
        return false;
    }

    ~BridgeBusTest() override {
        for (GVariant* v : calls_) g_variant_unref(v);
    }

    std::unique_ptr<Bridge> bridge_;
    // The unique bus name and the root path the bridge gave in its Embed call.
    std::string app_, app_path_;
    std::vector<Signal> signals_;

private:
    // Records who called and answers with the test's own unique name and root path. The outer
    // parentheses in both formats are the argument list, the inner ones the single (so) argument.
    static void on_embed(GDBusConnection* connection, const char*, const char*, const char*, const char*,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* test = static_cast<BridgeBusTest*>(self);
        const char* name = nullptr;
        const char* path = nullptr;
        g_variant_get(parameters, "((&s&o))", &name, &path);
        test->app_path_ = path;
        test->app_ = name;
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("((so))", g_dbus_connection_get_unique_name(connection),
                                      "/org/a11y/atspi/accessible/root"));
    }
    static void on_signal(GDBusConnection*, const char*, const char* path, const char* interface, const char* member,
                          GVariant* parameters, gpointer self) {
        // This has to come before the unpacking below: a signal of the bus itself, such as
        // NameOwnerChanged, has other arguments, and g_variant_get does not accept a format that
        // does not match the value.
        if (!g_str_has_prefix(interface, "org.a11y.atspi.Event.")) return;
        Signal s{path, interface, member, {}, 0, 0, {}, {}};
        const char* detail = nullptr;
        GVariant* any = nullptr;
        GVariant* properties = nullptr;
        // The detail is borrowed from the message, while the variant and the dictionary come as
        // new references, released at the end once the strings have been copied.
        g_variant_get(parameters, "(&siiv@a{sv})", &detail, &s.d1, &s.d2, &any, &properties);
        s.detail = detail;
        // The type of the any-data tells the kinds of event apart: a string is typed or announced
        // text, an (so) pair a child. With another type, text and child both stay empty.
        if (g_variant_is_of_type(any, G_VARIANT_TYPE_STRING)) s.text = g_variant_get_string(any, nullptr);
        if (g_variant_is_of_type(any, G_VARIANT_TYPE("(so)"))) {
            const char* child = nullptr;
            g_variant_get(any, "(&s&o)", nullptr, &child);
            s.child = child;
        }
        g_variant_unref(any);
        g_variant_unref(properties);
        static_cast<BridgeBusTest*>(self)->signals_.push_back(std::move(s));
    }

    GSubprocess* daemon_ = nullptr;
    std::string address_;
    GMainContext* context_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* socket_info_ = nullptr;
    guint registration_ = 0, subscription_ = 0;
    // References owned by the fixture, released in its destructor after TearDown.
    std::vector<GVariant*> calls_;
};

using test_support::make_control;

// One menu entry whose focus the test moves, telling the bridge as a menu does.
class Items final : public AccessibleItems {
public:
    // The lock lets the entries be asked for on one thread while the test moves the focus on
    // another.
    std::vector<AccessibleItem> items(Hwnd) const override {
        std::lock_guard lock(mutex_);
        AccessibleItem item;
        // The tests name this entry on the bus by the same number, as NodeRef::item_of(menu, 1).
        item.id = 1;
        item.role = AccessibleItemRole::MenuItem;
        item.name = "Refresh";
        item.rect = {4, 4, 156, 32};
        item.focused = focused_;
        return {item};
    }
    bool activate(Hwnd, std::uint32_t) override { return false; }
    // The lock is given up before the change is told. A listener that reads items() straight from
    // the notification would otherwise wait on a mutex this thread already holds.
    void focus(Hwnd window, bool on) {
        {
            std::lock_guard lock(mutex_);
            focused_ = on;
        }
        notify_accessibility_change(window, AccessibilityChange::Items);
    }

private:
    mutable std::mutex mutex_;
    bool focused_ = false;
};

TEST_F(BridgeBusTest, EmbedsTheApplicationAndAnswersForItsWindowsAndControls) {
    const Hwnd main = make_window({100, 50, 900, 650});
    ASSERT_TRUE(set_window_text(main, "Main window"));
    bool clicked = false;
    const Hwnd button = make_control("BUTTON", main, {10, 10, 90, 40}, "Press me");
    // The procedure notes the click and still passes the message on, so the button behaves as
    // usual.
    ASSERT_TRUE(set_window_proc(button, [&clicked](Hwnd h, std::uint32_t msg, WParam w, LParam l) -> LResult {
        if (msg == BM_CLICK) clicked = true;
        return def_window_proc(h, msg, w, l);
    }));
    const Hwnd field = make_control("EDIT", main, {10, 60, 300, 90}, "hello world");
    const Hwnd password = make_control("EDIT", main, {10, 100, 300, 130}, "hunter2", ES_PASSWORD);
    start();
    EXPECT_EQ(app_path_, "/org/a11y/atspi/accessible/root");

    EXPECT_EQ(name_of(app_path_), "Test app");
    EXPECT_EQ(role_of(app_path_), role::kApplication);
    const auto frames = children_of(app_path_);
    // The root has the top-level window as its one child; the three controls must not turn up
    // beside it.
    ASSERT_EQ(frames, std::vector<std::string>{object_path(NodeRef::of(main))});
    EXPECT_EQ(name_of(frames[0]), "Main window");
    EXPECT_EQ(role_of(frames[0]), role::kFrame);
    // Coordinate type 0 asks for places on the screen, type 1 for places in the window. The reply
    // is a position and a size, so the edges 100, 50, 900, 650 are expected as 100, 50, 800, 600.
    GVariant* extents = call(frames[0], "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 0u));
    ASSERT_TRUE(extents);
    std::int32_t x = 0, y = 0, w = 0, h = 0;
    g_variant_get(extents, "((iiii))", &x, &y, &w, &h);
    EXPECT_EQ((Rect::from_xywh(x, y, w, h)), (Rect{100, 50, 900, 650}));

    const auto controls = children_of(frames[0]);
    // The checks from here on count on the order in which the controls were made: button, field,
    // password.
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_EQ(name_of(controls[0]), "Press me");
    EXPECT_EQ(role_of(controls[0]), role::kPushButton);
    // Relative to the window, as a reader asks for a control's place in it.
    extents = call(controls[0], "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 1u));
    ASSERT_TRUE(extents);
    g_variant_get(extents, "((iiii))", &x, &y, &w, &h);
    EXPECT_EQ((Rect::from_xywh(x, y, w, h)), (Rect{10, 10, 90, 40}));
    GVariant* parent = property(controls[0], "org.a11y.atspi.Accessible", "Parent");
    ASSERT_TRUE(parent);
    const char* parent_path = nullptr;
    g_variant_get(parent, "(&s&o)", nullptr, &parent_path);
    EXPECT_STREQ(parent_path, frames[0].c_str());

    GVariant* done = call(controls[0], "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", 0));
    ASSERT_TRUE(done);
    gboolean pressed = FALSE;
    g_variant_get(done, "(b)", &pressed);
    EXPECT_TRUE(pressed);
    // The reply to DoAction may come before the button has handled its message, so the click is
    // waited for on its own.
    EXPECT_TRUE(pump_until([&] { return clicked; })) << "the press never reached the button";

    // An end of -1 means the end of the text. Offset 6 of "hello world" is the w, so "world" is
    // expected.
    GVariant* text = call(controls[1], "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 6, -1));
    ASSERT_TRUE(text);
    const char* got = nullptr;
    g_variant_get(text, "(&s)", &got);
    EXPECT_STREQ(got, "world");
    // A reader asks the attribute run before it reads a field's line: one run of no attributes.
    GVariant* run = call(controls[1], "org.a11y.atspi.Text", "GetAttributeRun", g_variant_new("(ib)", 2, TRUE));
    ASSERT_TRUE(run);
    std::int32_t run_start = -1, run_end = -1;
    // The null skips the attribute dictionary. The run asked for at offset 2 has to span the whole
    // text, 0 to 11, the length of "hello world".
    g_variant_get(run, "(@a{ss}ii)", nullptr, &run_start, &run_end);
    EXPECT_EQ(run_start, 0);
    EXPECT_EQ(run_end, 11);
    // The password has seven characters and seven dots are expected: its length shows, its letters
    // do not.
    text = call(controls[2], "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1));
    ASSERT_TRUE(text);
    g_variant_get(text, "(&s)", &got);
    EXPECT_STREQ(got, "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF") << "a password reached the bus";
    // The arguments are position, text and length. A comma put in at offset 5 of "hello world"
    // gives "hello, world", read back from the window itself and not from the bus.
    ASSERT_TRUE(call(controls[1], "org.a11y.atspi.EditableText", "InsertText", g_variant_new("(isi)", 5, ",", 1)));
    EXPECT_EQ(window_text(field), "hello, world");
    EXPECT_EQ(window_text(password), "hunter2");
    // Nor does copying through the bus take a password anywhere.
    ASSERT_TRUE(call(controls[2], "org.a11y.atspi.EditableText", "CopyText", g_variant_new("(ii)", 0, -1)));
    EXPECT_NE(clipboard_text().value_or(""), "hunter2");
    // The same call on the plain field does reach the clipboard, characters 0 to 5, which shows
    // that the check before it did not pass merely because copying does nothing.
    ASSERT_TRUE(call(controls[1], "org.a11y.atspi.EditableText", "CopyText", g_variant_new("(ii)", 0, 5)));
    EXPECT_EQ(clipboard_text().value_or(""), "hello");

    // A node that went away says so instead of answering for another.
    ASSERT_TRUE(destroy_window(button));
    EXPECT_EQ(children_of(frames[0]).size(), 2u);
}

TEST_F(BridgeBusTest, AnnouncesFocusTextNotificationsAndNameChanges) {
    const Hwnd main = make_window({0, 0, 400, 300});
    ASSERT_TRUE(set_window_text(main, "Main"));
    const Hwnd first = make_control("EDIT", main, {0, 0, 200, 30}, "abc");
    const Hwnd second = make_control("EDIT", main, {0, 40, 200, 70});
    start();
    // The paths are worked out from the window handles, so signals can be matched without asking
    // the bridge for its tree.
    const auto first_path = object_path(NodeRef::of(first)), second_path = object_path(NodeRef::of(second));

    set_focus(first);
    ASSERT_TRUE(pump_until([&] { return seen(first_path, "Focus"); }));
    EXPECT_TRUE(seen(first_path, "StateChanged", "focused"));
    set_focus(second);
    ASSERT_TRUE(pump_until([&] { return seen(second_path, "Focus"); }));
    // Searched by hand because seen() does not look at d1: a gain and a loss of the focus share
    // the member and the detail, and 0 marks the loss.
    EXPECT_TRUE(std::ranges::any_of(signals_, [&](const Signal& s) {
        return s.path == first_path && s.member == "StateChanged" && s.detail == "focused" && s.d1 == 0;
    })) << "the field left behind was not told it lost the focus";

    // The second field is empty, so the text goes in at offset 0 with length 2, and the caret is
    // expected at 2 afterwards.
    send_message(second, EM_REPLACESEL, 0, LParam("hi"));
    ASSERT_TRUE(pump_until([&] { return seen(second_path, "TextChanged", "insert"); }));
    // This is an iterator into signals_. The next pump may add signals and move the vector's
    // storage, so it must not be used after that.
    const auto typed = std::ranges::find_if(signals_, [&](const Signal& s) { return s.member == "TextChanged"; });
    ASSERT_NE(typed, signals_.end());
    EXPECT_EQ(typed->d1, 0);
    EXPECT_EQ(typed->d2, 2);
    EXPECT_EQ(typed->text, "hi");
    // The caret after what was typed, as a reader follows it.
    EXPECT_TRUE(pump_until([&] {
        return std::ranges::any_of(signals_, [&](const Signal& s) {
            return s.path == second_path && s.member == "TextCaretMoved" && s.d1 == 2;
        });
    })) << "no caret move to 2 was announced";

    // A notification of the window system is spoken as the window's announcement.
    ASSERT_TRUE(raise_notification({.root = main, .text = "Refreshing", .kind = NotificationKind::Other,
                                    .activity_id = "refresh"}));
    // The announcement has to come from the window given as the notification's root, and its text
    // travels in the any-data.
    ASSERT_TRUE(pump_until([&] { return seen(object_path(NodeRef::of(main)), "Announcement"); }));
    EXPECT_TRUE(std::ranges::any_of(signals_, [](const Signal& s) {
        return s.member == "Announcement" && s.text == "Refreshing" && s.d1 == 1;
    }));

    ASSERT_TRUE(set_window_text(main, "Renamed"));
    EXPECT_TRUE(pump_until([&] { return seen(object_path(NodeRef::of(main)), "PropertyChange", "accessible-name"); }));
    // A menu opening under the window is a new child of its frame, its entry focused as the keys reach it.
    const Hwnd menu = make_window({50, 50, 210, 110}, WS_POPUP, main);
    auto items = std::make_shared<Items>();
    ASSERT_TRUE(set_accessible_items(menu, items));
    show_window(menu, SW_SHOWNOACTIVATE);
    ASSERT_TRUE(pump_until([&] {
        return std::ranges::any_of(signals_, [&](const Signal& s) {
            return s.path == object_path(NodeRef::of(main)) && s.member == "ChildrenChanged" && s.detail == "add";
        });
    })) << "the menu's coming was not announced on its frame";
    // The entry was attached unfocused, so this is a change on an entry that could already be
    // read. The second menu further down covers the other order.
    items->focus(menu, true);
    EXPECT_TRUE(pump_until([&] { return seen(object_path(NodeRef::item_of(menu, 1)), "Focus"); }))
        << "the entry under the keys was not announced as focus";
    ASSERT_TRUE(destroy_window(menu));
    EXPECT_TRUE(pump_until([&] {
        return std::ranges::any_of(signals_, [&](const Signal& s) {
            return s.path == object_path(NodeRef::of(main)) && s.member == "ChildrenChanged" && s.detail == "remove";
        });
    })) << "the menu's going was not announced on its frame";
    // A menu whose entries are first read when one is already under the keys still moves the focus there.
    const Hwnd keyed = make_window({50, 50, 210, 110}, WS_POPUP, main);
    show_window(keyed, SW_SHOWNOACTIVATE);
    auto keyed_items = std::make_shared<Items>();
    // This notification goes out while the window has no entries attached. The first read, after
    // the next line, therefore finds the entry marked already and sees no change from unfocused to
    // focused.
    keyed_items->focus(keyed, true);
    ASSERT_TRUE(set_accessible_items(keyed, keyed_items));
    EXPECT_TRUE(pump_until([&] { return seen(object_path(NodeRef::item_of(keyed, 1)), "Focus"); }))
        << "an entry focused before it was read was not announced as focus";
    ASSERT_TRUE(destroy_window(keyed));

    const Hwnd later = make_window({500, 0, 800, 300});
    ASSERT_TRUE(set_window_text(later, "Second window"));
    // A top-level window is told on the application's root, where the popups above are told on the
    // frame that owns them.
    EXPECT_TRUE(pump_until([&] { return seen(object_path(NodeRef::root()), "ChildrenChanged", "add"); }))
        << "a new window was not announced";
}

// Sidebar rows as the chrome gives them: the row a person chose is marked focused.
class Rows final : public AccessibleItems {
public:
    std::vector<AccessibleItem> items(Hwnd) const override {
        std::lock_guard lock(mutex_);
        std::vector<AccessibleItem> out;
        AccessibleItem list;
        // The rows name this id as their container, which puts them under the list.
        list.id = 9;
        list.role = AccessibleItemRole::List;
        list.rect = {0, 0, 150, 200};
        list.actionable = false;
        out.push_back(list);
        // Row 1 covers y 40 to 80 and row 2 y 80 to 120, both inside the list's height of 200.
        for (std::uint32_t id : {1u, 2u}) {
            AccessibleItem row;
            row.id = id;
            row.role = AccessibleItemRole::ListItem;
            row.name = id == 1 ? "Home" : "About";
            row.rect = Rect::from_xywh(0, std::int32_t(id) * 40, 150, 40);
            row.container = 9;
            // Rows are numbered from 1, so the initial chosen_ of 0 marks none of them.
            row.focused = chosen_ == id;
            out.push_back(row);
        }
        return out;
    }
    bool activate(Hwnd, std::uint32_t) override { return false; }
    // Choosing the row that is already chosen leaves items() exactly as it was, yet the
    // notification still goes out. The last part of the test rests on this: it is the
    // notification, not a difference in the rows, that tells of the choice.
    void choose(Hwnd window, std::uint32_t id) {
        {
            std::lock_guard lock(mutex_);
            chosen_ = id;
        }
        notify_accessibility_change(window, AccessibilityChange::ItemFocus);
    }

private:
    mutable std::mutex mutex_;
    std::uint32_t chosen_ = 0;
};

// Joins the 32-bit words of a GetState reply, lowest first, into one number whose bit n is state
// n: bit 0 of the second word becomes bit 32. The result has room for two words. The reply must
// not be null.
std::uint64_t states_of(GVariant* reply) {
    std::uint64_t states = 0;
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(au)", &iter);
    std::uint32_t word = 0;
    for (int shift = 0; g_variant_iter_next(iter, "u", &word); shift += 32) states |= std::uint64_t(word) << shift;
    g_variant_iter_free(iter);
    return states;
}

TEST_F(BridgeBusTest, AChosenRowTakesTheFocusAgainEachTimeAndLosesItsMarkWhenTheFocusGoesOn) {
    const Hwnd main = make_window({0, 0, 600, 400});
    ASSERT_TRUE(set_window_text(main, "Main"));
    // Two pages' surfaces of the frame: moving between them is no move of a reader's focus.
    const Hwnd page_a = make_window({150, 0, 600, 400}, WS_CHILD | WS_VISIBLE, main);
    const Hwnd page_b = make_window({150, 0, 600, 400}, WS_CHILD | WS_VISIBLE, main);
    const Hwnd field = make_control("EDIT", main, {150, 360, 300, 390});
    auto rows = std::make_shared<Rows>();
    ASSERT_TRUE(set_accessible_items(main, rows));
    set_focus(page_a);
    start();
    const auto about = object_path(NodeRef::item_of(main, 2));
    // Asks the bridge for the state as it is now, whereas signals_ holds only what was announced
    // in the past.
    const auto focused_now = [&](const std::string& path) {
        GVariant* r = call(path, "org.a11y.atspi.Accessible", "GetState", nullptr);
        return r && ((states_of(r) >> state::kFocused) & 1);
    };
    const auto focus_events = [&](const std::string& path) {
        // Counts, so that a second announcement of the same row can be told from the first.
        return std::ranges::count_if(signals_, [&](const Signal& s) { return s.path == path && s.member == "Focus"; });
    };

    rows->choose(main, 2);
    ASSERT_TRUE(pump_until([&] { return focus_events(about) == 1; })) << "the chosen row was not announced";
    EXPECT_TRUE(focused_now(about));
    EXPECT_FALSE(focused_now(object_path(NodeRef::item_of(main, 1))));
    // The row's page takes the keys in another surface of the same frame: the row keeps the focus.
    set_focus(page_b);
    // There is no signal to wait for here, since the point is that none comes. The GetState call
    // that follows pumps the bus as well, so the check on the frame's Focus is made after another
    // round of messages.
    pump_pending();
    EXPECT_TRUE(focused_now(about));
    EXPECT_FALSE(seen(object_path(NodeRef::of(main)), "Focus")) << "the frame was announced over the chosen row";

    // The focus goes on to a field: the row, still marked by the chrome, is no longer focused on the bus.
    set_focus(field);
    ASSERT_TRUE(pump_until([&] { return seen(object_path(NodeRef::of(field)), "Focus"); }));
    // The chrome's rows have not changed: chosen_ is still 2 and items() still marks the row. The
    // bridge has to weigh that mark against where the focus really is.
    EXPECT_FALSE(focused_now(about));
    EXPECT_TRUE(std::ranges::any_of(signals_, [&](const Signal& s) {
        return s.path == about && s.member == "StateChanged" && s.detail == "focused" && s.d1 == 0;
    }));
    // Chosen again with nothing else changed, it is announced again.
    rows->choose(main, 2);
    ASSERT_TRUE(pump_until([&] { return focus_events(about) == 2; })) << "the row chosen again was not announced";
    EXPECT_TRUE(focused_now(about));
}

// A page whose tree the test sets, pressed and focused through the bus.
class Page final : public AccessibleContent {
public:
    // A tree is not altered once it has been set, only replaced as a whole, so a reader may keep
    // the one it got without holding the lock.
    std::shared_ptr<const AccessibleContentTree> tree() override {
        std::lock_guard lock(mutex);
        return tree_;
    }
    // Takes a press on whatever node it is given and says yes. A refusal seen on the bus therefore
    // comes from the bridge, and a press it should have held back would show up in the list.
    bool press(std::uint32_t node) override {
        std::lock_guard lock(mutex);
        pressed.push_back(node);
        return true;
    }
    bool focus(std::uint32_t node) override {
        std::lock_guard lock(mutex);
        focused.push_back(node);
        return true;
    }
    // The tree is built outside the lock and swapped in under it. Nothing is announced here: a
    // test that changes the page after the start has to send the Content notification itself.
    void set(std::vector<AccessibleContentNode> nodes) {
        auto t = std::make_shared<AccessibleContentTree>();
        t->title = "Page";
        t->nodes = std::move(nodes);
        std::lock_guard lock(mutex);
        tree_ = std::move(t);
    }
    std::mutex mutex;
    std::shared_ptr<const AccessibleContentTree> tree_;
    std::vector<std::uint32_t> pressed, focused;
};

class PageSource final : public ContentSource {
public:
    explicit PageSource(std::shared_ptr<Page> page) : page_(std::move(page)) {}
    // These tests need no picture, only the tree.
    std::shared_ptr<const Image> frame() override { return nullptr; }
    std::shared_ptr<AccessibleContent> accessible_content() override { return page_; }
    std::shared_ptr<Page> page_;
};

// The id also sets the place: node 5 lies at y 100, and a height of 18 in steps of 20 keeps
// neighbours from overlapping. A parent of 0 puts the node directly under the document, and
// headings are the one role made unfocusable.
AccessibleContentNode page_node(std::uint32_t id, std::uint32_t parent, ContentRole role, std::string name) {
    AccessibleContentNode n;
    n.id = id;
    n.parent = parent;
    n.role = role;
    n.name = std::move(name);
    n.rect = Rect::from_xywh(10, std::int32_t(id) * 20, 100, 18);
    n.focusable = role != ContentRole::Heading;
    return n;
}

class PageBusTest : public BridgeBusTest {
public:
    void SetUp() override {
        BridgeBusTest::SetUp();
        // A skip or a failed assertion in the base leaves only the base's function. Without this
        // check the setup would go on to start a bridge with no bus to embed on.
        if (IsSkipped() || HasFatalFailure()) return;
        main_ = make_window({0, 0, 600, 400});
        ASSERT_TRUE(set_window_text(main_, "Main"));
        page_ = std::make_shared<Page>();
        // The page has its nodes before it is attached and before the bridge starts, so the first
        // read finds them.
        page_->set({page_node(5, 0, ContentRole::Heading, "Welcome"), page_node(6, 0, ContentRole::Link, "More"),
                    page_node(7, 0, ContentRole::Entry, "Name"), page_node(8, 0, ContentRole::CheckBox, "Agree")});
        // The 1 is the layer's id, and node() uses the same number to build its paths.
        ASSERT_TRUE(set_content_layer(main_, 1, ContentLayer{{0, 0, 600, 400}, {}, true, std::make_shared<PageSource>(page_)}));
        start();
    }
    // An id of 0 gives the path of the document itself.
    std::string node(std::uint32_t id) const { return object_path(NodeRef::page_of(main_, 1, id)); }
    std::vector<std::string> interfaces(const std::string& path) {
        std::vector<std::string> out;
        GVariant* r = call(path, "org.a11y.atspi.Accessible", "GetInterfaces", nullptr);
        if (!r) return out;
        GVariantIter* iter = nullptr;
        g_variant_get(r, "(as)", &iter);
        const char* name = nullptr;
        while (g_variant_iter_next(iter, "&s", &name)) out.emplace_back(name);
        g_variant_iter_free(iter);
        return out;
    }
    // The child is compared as well, so a change on the right parent but about another node does
    // not count.
    bool children_changed(const std::string& on, const std::string& detail, const std::string& child) {
        return std::ranges::any_of(signals_, [&](const Signal& s) {
            return s.path == on && s.member == "ChildrenChanged" && s.detail == detail && s.child == child;
        });
    }
    Hwnd main_ = Hwnd::Null;
    std::shared_ptr<Page> page_;
};

TEST_F(PageBusTest, ThePagesPressableNodesActAndItsFocusableNodesTakeTheFocus) {
    const auto has_action = [&](const std::string& path) {
        const auto names = interfaces(path);
        return std::ranges::find(names, "org.a11y.atspi.Action") != names.end();
    };
    EXPECT_FALSE(has_action(node(5))) << "a heading takes no press";
    struct Case {
        std::uint32_t id;
        const char* action;
    };
    // The action's name goes with the role: the entry says "activate", the link and the check box
    // "click".
    for (const Case c : {Case{6, "click"}, Case{7, "activate"}, Case{8, "click"}}) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(has_action(node(c.id)));
        GVariant* name = call(node(c.id), "org.a11y.atspi.Action", "GetName", g_variant_new("(i)", 0));
        ASSERT_TRUE(name);
        const char* got = nullptr;
        g_variant_get(name, "(&s)", &got);
        EXPECT_STREQ(got, c.action);
        GVariant* done = call(node(c.id), "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", 0));
        ASSERT_TRUE(done);
        gboolean ok = FALSE;
        g_variant_get(done, "(b)", &ok);
        EXPECT_TRUE(ok);
    }
    GVariant* wrong = call(node(6), "org.a11y.atspi.Action", "DoAction", g_variant_new("(i)", 1));
    ASSERT_TRUE(wrong);
    // From here on ok holds the opposite of what is expected before each unpacking, so a check
    // cannot pass on a value left over from the one before.
    gboolean ok = TRUE;
    g_variant_get(wrong, "(b)", &ok);
    EXPECT_FALSE(ok) << "an action the node does not have was done";

    GVariant* grabbed = call(node(7), "org.a11y.atspi.Component", "GrabFocus", nullptr);
    ASSERT_TRUE(grabbed);
    g_variant_get(grabbed, "(b)", &ok);
    EXPECT_TRUE(ok);
    grabbed = call(node(5), "org.a11y.atspi.Component", "GrabFocus", nullptr);
    ASSERT_TRUE(grabbed);
    g_variant_get(grabbed, "(b)", &ok);
    EXPECT_FALSE(ok) << "a node that cannot be focused took the focus";
    // Taken after the last bus call. The bridge reads the page through methods that need the same
    // mutex, so a call made while holding it could wait for good.
    std::lock_guard lock(page_->mutex);
    // The exact list shows that action 1 on the link was not passed on to the page: 6 appears
    // once.
    EXPECT_EQ(page_->pressed, (std::vector<std::uint32_t>{6, 7, 8}));
    EXPECT_EQ(page_->focused, std::vector<std::uint32_t>{7});
}

TEST_F(PageBusTest, APageReadWithOtherNodesTellsItsParentsChildrenChangedOrTheWholeDocumentPastAFew) {
    const std::string document = node(0);
    // The first read is what a reader may have kept (its field focused, so the test sees it was read).
    auto name = page_node(7, 0, ContentRole::Entry, "Name");
    name.focused = true;
    page_->set({page_node(5, 0, ContentRole::Heading, "Welcome"), page_node(6, 0, ContentRole::Link, "More"), name,
                page_node(8, 0, ContentRole::CheckBox, "Agree")});
    notify_accessibility_change(main_, AccessibilityChange::Content);
    ASSERT_TRUE(pump_until([&] { return seen(node(7), "Focus"); }));
    // The second tree has the same ids and parents as the first and differs only in the focused
    // flag, which must not count as a change of children.
    EXPECT_FALSE(std::ranges::any_of(signals_, [](const Signal& s) { return s.member == "ChildrenChanged"; }));
    // Against the tree before, node 6 is gone and node 9 has come, under the check box 8 and not
    // under the document. The two changes belong to different parents, and each has to be told on
    // its own.
    page_->set({page_node(5, 0, ContentRole::Heading, "Welcome"), name, page_node(8, 0, ContentRole::CheckBox, "Agree"),
                page_node(9, 8, ContentRole::Label, "New")});
    notify_accessibility_change(main_, AccessibilityChange::Content);
    ASSERT_TRUE(pump_until([&] { return children_changed(node(8), "add", node(9)); }))
        << "a node that came was not told on its parent";
    // Checked without another pump, so the removal must have arrived by the time the addition was
    // seen.
    EXPECT_TRUE(children_changed(document, "remove", node(6))) << "a node that went was not told on its parent";
    const auto added = std::ranges::find_if(signals_, [&](const Signal& s) { return s.child == node(9); });
    ASSERT_NE(added, signals_.end());
    // The first number is the child's index, and node 9 is the first child of node 8.
    EXPECT_EQ(added->d1, 0);

    // Another document: its nodes all new, the document is told as going and coming.
    std::vector<AccessibleContentNode> other;
    // Fifty nodes, 100 to 149, share no id with the tree before.
    for (std::uint32_t id = 100; id < 150; ++id) other.push_back(page_node(id, 0, ContentRole::Paragraph, "p"));
    page_->set(other);
    notify_accessibility_change(main_, AccessibilityChange::Content);
    const auto frame = object_path(NodeRef::of(main_));
    ASSERT_TRUE(pump_until([&] { return children_changed(frame, "add", document); }));
    // The document keeps its path, so the same child is told on the frame both as removed and as
    // added.
    EXPECT_TRUE(children_changed(frame, "remove", document));
    EXPECT_FALSE(children_changed(document, "add", node(100))) << "each of many nodes was told";
}

TEST(BridgeWithoutBus, StartsAndStopsWithoutWaitingOrReporting) {
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The value is copied before the variable is changed, as setenv may invalidate what getenv
    // returned. Afterwards the pointer serves only to tell a variable that was unset from one that
    // was empty, so that it is put back the same way.
    const std::string before = saved ? saved : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    {
        BridgeOptions options;
        options.application_name = "Nobody listens";
        auto bridge = start_bridge(std::move(options));
        // Having no bus is not a failed start: the caller still gets a bridge object, and
        // destroying it at the end of the block must not hang.
        ASSERT_TRUE(bridge);
    }  // destroyed at once: its thread found no bus and ended, or is stopped
    if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", before.c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace ostrel::winsys::accessibility
