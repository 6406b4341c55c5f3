// The program's notifications: identity and content rules as tables, and the
// notifier and activator against a mocked notification server on a private
// session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/thread_set.h"
#include "orvane/messaging/messaging_registry.h"
#include "orvane/platform/application_bus.h"
#include "orvane/platform/network_status.h"
#include "orvane/platform/notifications.h"
#include "orvane/platform/platform_services.h"
#include "orvane/platform/toast_activator.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/private_bus.h"
#include "ostrel/testing/temp_dir.h"
#include "system_bus_mock.h"

namespace orvane::platform {
namespace {

// Sets the two fields that these tests vary and leaves the rest of the config at its defaults.
WindowsAppConfig config_of(std::string app_id, std::string product) {
    WindowsAppConfig config;
    config.windows_app_id = std::move(app_id);
    config.product_name = std::move(product);
    return config;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) { std::ofstream(path) << bytes; }

TEST(ToastIdentity, OneRuleGivesTheCleanedIdentity) {
    const std::string long_id(200, 'x');
    // The first two rows show the product name joined to this app id with a dot, while
    // com.example.app stays as it is. White space turns into dots one character at a time: the
    // tab, the no-break space and the wide space at the end give "Tab.and.nbsp.".
    const struct {
        std::string app_id, product, expected;
    } cases[] = {
        {"app.orvane.windows", "Orvane", "app.orvane.windows.Orvane"},
        {"app.orvane.windows", "My App", "app.orvane.windows.My.App"},
        {"app.orvane.windows", "Tab\tand\xC2\xA0nbsp\xE3\x80\x80", "app.orvane.windows.Tab.and.nbsp."},
        {"com.example.app", "Ignored", "com.example.app"},
        {long_id, "Orvane", std::string(127, 'x')},
        // Characters, not bytes: 126 ASCII and one two-byte character.
        {std::string(126, 'a') + "\xC3\xA9\xC3\xA9", "", std::string(126, 'a') + "\xC3\xA9"},
    };
    // The result is cut to 127 characters, so 200 times x becomes 127. In the last row 126 letters
    // and one two-byte character remain, which makes 128 bytes; a cut by bytes would split that
    // character.
    for (const auto& c : cases)
        EXPECT_EQ(sanitize_id_part(app_user_model_id(config_of(c.app_id, c.product))), c.expected) << c.app_id;
}

TEST(ToastContent, TextIsEscapedOnceAndTheLaunchCarriesTheKey) {
    // The input counts as plain text even when it looks escaped, so "&amp;" becomes "&amp;amp;"
    // and the reader sees what was typed. The apostrophe is the one quote left alone.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a < b", "a &lt; b"},
        {"R&D", "R&amp;D"},
        {"x > y", "x &gt; y"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"it's", "it's"},
        {"&amp;", "&amp;amp;"},
        {"<b>&lt;</b>", "&lt;b&gt;&amp;lt;&lt;/b&gt;"},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_toast_text(text), escaped) << text;

    auto document = build_toast_xml("<Title>", "", "k&1", false);
    ASSERT_TRUE(document);
    // The title is escaped but the launch text is not: the key k&1 follows the prefix unchanged,
    // so a tap can give back the very same key.
    EXPECT_EQ(*document, (ToastDocument{"ovnotify:v1:k&1", "&lt;Title&gt;", "", false}));
    EXPECT_TRUE(build_toast_xml("t", "b", "k", true)->silent);
    EXPECT_EQ(build_toast_xml("bad \xFF", "", "k", false).error(),
              PlatformError::platform("notification text is not valid UTF-8"));
}

TEST(ToastActivatorId, StableForOneIdentityAndDistinctForAnother) {
    const auto id = derive_toast_activator_clsid("app.orvane.windows.Orvane");
    // Two calls that agree would not notice a changed derivation, so the text itself is pinned.
    // The id also goes into the desktop entry, where a new value would differ from the one already
    // written.
    EXPECT_EQ(id.text(), "{E1DBC47B-CF32-5353-BFE0-C6CB65188143}");
    EXPECT_EQ(id, derive_toast_activator_clsid("app.orvane.windows.Orvane"));
    EXPECT_EQ(derive_toast_activator_clsid("com.example.app").text(), "{6A9AA763-8723-556B-81E9-27B4D8795C3B}");
}

TEST(ToastActivatorExecutable, APortableBuildNeedsAnAbsoluteExistingLauncher) {
    // The executable depends on a marker file beside the running program and on a launcher path
    // from the environment. The launcher is valid in the first three checks, so the marker alone
    // makes the difference there.
    ostrel::testing::TempDir dir;
    const auto running = dir.path() / "ostrel";
    write_file(running, "");
    const auto launcher = dir.path() / "launcher";
    write_file(launcher, "");
    // Stands in for the environment lookup: it ignores the variable's name and returns the given
    // value, so the process's real environment stays out of the test.
    const auto env_with = [](std::optional<std::string> value) {
        return [value](const char*) { return value; };
    };
    EXPECT_EQ(toast_activator_executable(running, env_with(launcher.string())), running) << "no marker";
    write_file(dir.path() / ".orvane-distribution", "installed");
    EXPECT_EQ(toast_activator_executable(running, env_with(launcher.string())), running) << "not portable";
    write_file(dir.path() / ".orvane-distribution", "portable");
    EXPECT_EQ(toast_activator_executable(running, env_with(launcher.string())), launcher);
    // The four unusable values are unset, a relative path, a directory and a file that does not
    // exist. All give the same error; there is no fallback to the running program once the build
    // is marked portable.
    for (const auto& value : {std::optional<std::string>(), std::optional<std::string>("launcher"),
                              std::optional<std::string>(dir.path().string()),
                              std::optional<std::string>((dir.path() / "gone").string())})
        EXPECT_EQ(toast_activator_executable(running, env_with(value)).error(),
                  (ShortcutEntryError{ShortcutEntryError::Kind::NoPortableLauncher, "Portable launcher path is unavailable"}))
            << value.value_or("(unset)");
}

TEST(ToastShortcut, OneSafeFileNameAndAQuotedExecLine) {
    ostrel::testing::TempDir dir;
    const auto running = dir.path() / "ostrel";
    // Each character unfit for a file name becomes one dash and the spaces stay. The colon, the
    // slash and the opening bracket give one dash each, and the six characters after the x give
    // the six dashes at the end.
    EXPECT_EQ(toast_shortcut_name(config_of("app.orvane.windows", "My: App/2 <x>|?*\"\\"), running),
              "My- App-2 -x------");
    // A control character is dropped, not replaced, so the two letters move together.
    EXPECT_EQ(toast_shortcut_name(config_of("app.orvane.windows", "a\nb"), running), "ab");
    // A name made of two dots would mean the parent directory, so the full identity is used: the
    // app id, the joining dot and the two dots of the product.
    EXPECT_EQ(toast_shortcut_name(config_of("app.orvane.windows", ".."), running), "app.orvane.windows...");
    // Any marker content brings the app id into the name, unlike the launcher rule above, which
    // needs the word "portable".
    write_file(dir.path() / ".orvane-distribution", "anything");
    EXPECT_EQ(toast_shortcut_name(config_of("app.orvane.windows", "Orvane"), running),
              "Orvane (app.orvane.windows)");

    const auto id = derive_toast_activator_clsid("x");
    // The path holds a space, a dollar sign, a percent sign, quotes and a backslash, the
    // characters that the checks below follow through the escaping.
    auto entry = toast_shortcut_entry("Orvane", "app.orvane.windows", id,
                                      "/opt/my $dir/100% \"real\"\\bin/ostrel");
    ASSERT_TRUE(entry) << entry.error().text;
    // Exec is escaped twice: first for the quoted argument, then as a desktop entry string, which
    // doubles the backslashes. So $ becomes \$ and then \\$, and one backslash becomes two and
    // then four. The percent sign is doubled because a single one starts a field code.
    EXPECT_NE(entry->find("\nExec=\"/opt/my \\\\$dir/100%% \\\\\"real\\\\\"\\\\\\\\bin/ostrel\"\n"), std::string::npos)
        << *entry;
    // Path is a plain string and not a command line, so it gets the second step alone: the
    // backslash is doubled while the dollar sign, the percent sign and the quotes stay.
    EXPECT_NE(entry->find("\nPath=/opt/my $dir/100% \"real\"\\\\bin\n"), std::string::npos) << *entry;
    EXPECT_NE(entry->find("\nIcon=app.orvane.windows\nStartupWMClass=app.orvane.windows\n"), std::string::npos)
        << *entry;
    EXPECT_NE(entry->find("\nX-Toast-Activator-Id=" + id.text() + "\n"), std::string::npos);
    using Kind = ShortcutEntryError::Kind;
    // A line break in the path would start a new line in the entry, here a second Exec key, so
    // control characters are refused and not escaped. The name is held to the same rule.
    EXPECT_EQ(toast_shortcut_entry("Orvane", "id", id, "/opt/a\nExec=evil/ostrel").error().kind, Kind::ControlCharacter);
    EXPECT_EQ(toast_shortcut_entry("Or\x1bvane", "id", id, "/opt/ostrel").error().kind, Kind::ControlCharacter);
    EXPECT_EQ(toast_shortcut_entry("Orvane", "id", id, "/opt/\xff/ostrel").error(),
              (ShortcutEntryError{Kind::NotUtf8, "the executable path is not UTF-8"}));
}

TEST(ApplicationBusName, OnlyAWellKnownNameIsActivatable) {
    // A name needs at least two parts, none of them empty or starting with a digit, made of ASCII
    // letters, digits, hyphens and underscores. The last two rows mark the length limit: "a." with
    // 253 letters is 255 long and passes, and one more fails.
    const std::pair<std::string, bool> cases[] = {
        {"app.orvane.windows", true},  {"org.example.Foo-Bar_2", true}, {"a.b", true},
        {"ostrel", false},             {"", false},                      {".a.b", false},
        {"a..b", false},               {"a.b.", false},                  {"org.2fast", false},
        {"org.exa mple", false},       {"org.ex\xC3\xA9", false},        {"a." + std::string(253, 'b'), true},
        {"a." + std::string(254, 'b'), false},
    };
    for (const auto& [id, valid] : cases) EXPECT_EQ(is_application_bus_name(id), valid) << id;
    // Dots become slashes. The hyphen, allowed in a bus name but not in an object path, becomes an
    // underscore.
    EXPECT_EQ(application_object_path("org.example.Foo-Bar"), "/org/example/Foo_Bar");
    EXPECT_FALSE(serve_application_id("ostrel", nullptr));
    // The bus's Exec is split as a shell splits it: no field codes, so "%" stays single.
    EXPECT_EQ(toast_activator_service("a.b", "/opt/100% \"x\"$/ostrel"),
              "[D-BUS Service]\nName=a.b\nExec=\"/opt/100% \\\"x\\\"\\$/ostrel\"\n");
}

// The keys gather for the life of the process and nothing here clears the list. Tests that compare
// the whole list rely on no earlier test having recorded a key in the same process; one that
// cannot rely on it compares with a count taken beforehand.
std::mutex g_keys_mutex;
std::vector<std::string> g_keys;
// Copies the key into a string, since the view need not outlive the call.
void record_key(std::string_view key) {
    std::lock_guard lock(g_keys_mutex);
    g_keys.emplace_back(key);
}
std::vector<std::string> recorded_keys() {
    std::lock_guard lock(g_keys_mutex);
    return g_keys;
}

TEST(ToastActivation, OnlyOurPrefixWithAKeyReachesTheHandler) {
    set_toast_activation_handler(&record_key);
    // Two of the seven texts pass, and the space around the text and around the key is trimmed:
    // the first gives "abc", the last "k2". An empty or blank key, another version of the prefix
    // and a bare word are dropped.
    for (const auto* text : {"  ovnotify:v1:abc \t", "ovnotify:v1:", "ovnotify:v1:   ", "ovnotify:v2:abc", "",
                             "abc", "ovnotify:v1: k2 "})
        handle_toast_activation(text);
    // Read without waiting, so the handler has to have run by the time handle_toast_activation()
    // returns.
    EXPECT_EQ(recorded_keys(), (std::vector<std::string>{"abc", "k2"}));
    set_toast_activation_handler(nullptr);
    handle_toast_activation("ovnotify:v1:later");
    EXPECT_EQ(recorded_keys().size(), 2u) << "no handler, nothing happens";
}

TEST(ToastActivator, NoSessionBusIsARecordedFailure) {
    // Has to be set before the first registration, because the outcome of that first try is what
    // the process keeps.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    auto first = ensure_toast_activator_registered("app.orvane.windows.Orvane");
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().text.starts_with("toast activator registration failed: ")) << first.error().text;
    EXPECT_EQ(toast_permission_state(config_of("com.example.app", "Example")), "denied");
    // A bus that turns up later does not change the outcome of this process.
    ostrel::testing::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    // The same failure comes back, text included, although the address now leads to a working bus.
    // The stored result is returned and no second try is made.
    EXPECT_EQ(ensure_toast_activator_registered("app.orvane.windows.Orvane"), first);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// One method call the mock recorded: its name and arguments.
struct Call {
    std::string method;
    // The reference is taken in calls_of() and given back in TearDown().
    GVariant* args = nullptr;  // the av, owned
};

// Runs a mocked notification server on a session bus of its own and reads back the calls it
// received. Show a toast first, then look at calls_of(): arguments are picked by position with
// arg(), text_arg() and u32_arg(). server_emits() goes the other way and lets the server send a
// signal. The recorded arguments stay valid until TearDown().
class MockNotificationServer : public testing::SessionBusMock {
protected:
    void SetUp() override {
        SessionBusMock::SetUp();
        if (HasFatalFailure()) return;
        // Sends the desktop entry and the icon lookup to a temporary directory, so the tests
        // neither read nor change the user's own data. It has to be set before a notifier is asked
        // for.
        setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
        start_mock({"--template", "notification_daemon"}, "org.freedesktop.Notifications");
    }
    void TearDown() override {
        (void)keep_toast_schedule_in({});
        // These references come from every calls_of() call, including those made while polling.
        // The vectors that calls_of() returned point at the same values and end here too.
        for (auto& call : calls_) g_variant_unref(call.args);
        unsetenv("XDG_DATA_HOME");
        SessionBusMock::TearDown();
    }

    // The caller owns the reply and has to expect null: a failed call is recorded as a non-fatal
    // failure and the function still returns.
    GVariant* mock_call(const char* method, GVariant* args, const GVariantType* reply_type = nullptr) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.Notifications",
                                                      "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock",
                                                      method, args, reply_type, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                      &error);
        EXPECT_TRUE(reply) << method << ": " << (error ? error->message : "");
        g_clear_error(&error);
        return reply;
    }

    // The calls of `method` the server took so far.
    std::vector<GVariant*> calls_of(const std::string& method) {
        // The mock returns its whole log from the start, for all methods. A later call of this
        // function thus repeats the earlier entries, and the index of a given Notify call stays
        // the same.
        GVariant* reply = mock_call("GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"));
        std::vector<GVariant*> out;
        if (!reply) return out;
        GVariantIter* iter = nullptr;
        g_variant_get(reply, "(a(tsav))", &iter);
        guint64 time = 0;
        const char* name = nullptr;
        GVariant* args = nullptr;
        // The name points into the reply, while `args` is a new reference that the loop has to
        // keep or release. That is why Call copies the name and why the reply is released only
        // after the loop.
        while (g_variant_iter_next(iter, "(t&s@av)", &time, &name, &args)) {
            calls_.push_back(Call{name, args});
            if (method == name) out.push_back(args);
        }
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return out;
    }

    // Argument `index` of a recorded call, unboxed.
    static GVariant* arg(GVariant* args, gsize index) {
        // The arguments come as an array of variants, so the child is a box and the value inside
        // has to be taken out. The caller releases the returned value.
        GVariant* boxed = g_variant_get_child_value(args, index);
        GVariant* value = g_variant_get_variant(boxed);
        g_variant_unref(boxed);
        return value;
    }
    static std::string text_arg(GVariant* args, gsize index) {
        GVariant* value = arg(args, index);
        std::string text = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
        return text;
    }
    static guint32 u32_arg(GVariant* args, gsize index) {
        GVariant* value = arg(args, index);
        // An integer may arrive signed or unsigned, and both are accepted. Any other type gives 0,
        // the same as a real 0.
        const guint32 number = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)  ? g_variant_get_uint32(value)
                               : g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) ? guint32(g_variant_get_int32(value))
                                                                                   : 0;
        g_variant_unref(value);
        return number;
    }

    // The server (the mock's own connection) sends one signal to everyone.
    void server_emits(const char* name, GVariant* args) {
        // The signature is read before boxed() is called, because boxed() gives up the reference
        // to `args`.
        std::string signature = g_variant_get_type_string(args);
        signature = signature.substr(1, signature.size() - 2);  // "(us)" to "us"
        GVariant* values = boxed(args);
        GVariant* reply = mock_call("EmitSignal", g_variant_new("(sss@av)", "org.freedesktop.Notifications", name,
                                                                signature.c_str(), values));
        if (reply) g_variant_unref(reply);
    }
    static GVariant* boxed(GVariant* args) {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
        // Takes over the floating value, so that the release after the loop really frees it. The
        // mock wants each argument in a variant of its own, so the members of the tuple are boxed
        // one by one.
        g_variant_ref_sink(args);
        for (gsize i = 0; i < g_variant_n_children(args); ++i)
            g_variant_builder_add(&builder, "v", g_variant_get_child_value(args, i));
        g_variant_unref(args);
        return g_variant_builder_end(&builder);
    }

    // Goes the way a real notification goes, from text to document to toast, and then adds the tag
    // and the group by which it can be replaced or cancelled.
    ToastNotification toast(std::string title, std::string body, std::string key, std::string tag, bool silent = false) {
        auto document = build_toast_xml(title, body, key, silent);
        EXPECT_TRUE(document);
        auto created = create_toast(*document);
        EXPECT_TRUE(created);
        created->tag = std::move(tag);
        created->group = std::string(kToastGroup);
        return *created;
    }

    const WindowsAppConfig config_ = config_of("app.orvane.windows", "Orvane");
    ostrel::testing::TempDir data_;
    std::vector<Call> calls_;
};

TEST_F(MockNotificationServer, NotifyCarriesEscapedTextOneDefaultActionAndTheHints) {
    if (HasFatalFailure()) return;
    // Ids and texts can be checked right after show(): the server has taken the call when it
    // returns, so the log needs no polling.
    auto notifier = get_toast_notifier(config_);
    ASSERT_TRUE(notifier) << to_string(notifier.error());
    ASSERT_TRUE(notifier->show(toast("<b>R&D</b>", "say \"hi\" & 'bye'", "k1", "tag-1", true)));
    ASSERT_TRUE(notifier->show(toast("second", "", "k2", "tag-1")));

    const auto notify = calls_of("Notify");
    ASSERT_EQ(notify.size(), 2u);
    // The positions follow Notify's arguments: 0 is the application name, 1 the id to replace, 2
    // the icon, 3 the title, 4 the body, 5 the actions and 6 the hints.
    EXPECT_EQ(text_arg(notify[0], 0), "Orvane");
    // An id of 0 asks for a new notification. The second toast carries 1 here, the id that the
    // server gave the first.
    EXPECT_EQ(u32_arg(notify[0], 1), 0u);
    EXPECT_EQ(text_arg(notify[0], 3), "&lt;b&gt;R&amp;D&lt;/b&gt;");
    EXPECT_EQ(text_arg(notify[0], 4), "say &quot;hi&quot; &amp; 'bye'");
    GVariant* actions = arg(notify[0], 5);
    gchar* printed = g_variant_print(actions, FALSE);
    // Actions come in pairs of key and label. The one pair is the default action, which a tap on
    // the notification itself invokes, so its label can stay empty.
    EXPECT_STREQ(printed, "['default', '']");
    g_free(printed);
    g_variant_unref(actions);
    GVariant* hints = arg(notify[0], 6);
    gboolean silent = FALSE;
    const char* entry = nullptr;
    EXPECT_TRUE(g_variant_lookup(hints, "suppress-sound", "b", &silent) && silent);
    // The host's own entry, which a server can activate by its id.
    EXPECT_TRUE(g_variant_lookup(hints, "desktop-entry", "&s", &entry));
    EXPECT_STREQ(entry, "app.orvane.windows");
    // `entry` points into the hints, so they are released after the comparison.
    g_variant_unref(hints);
    // The same tag replaces the first one; a sounding toast has no sound hint.
    EXPECT_EQ(u32_arg(notify[1], 1), 1u);
    GVariant* second_hints = arg(notify[1], 6);
    // The hint is missing here, not merely false: the lookup itself fails.
    EXPECT_FALSE(g_variant_lookup(second_hints, "suppress-sound", "b", &silent));
    g_variant_unref(second_hints);
    EXPECT_EQ(toast_permission_state(config_), "granted");
    EXPECT_TRUE(std::filesystem::exists(data_.path() / "applications" / "Orvane.desktop"));
    // The icon: its name until the host's icon file is there, then that file.
    EXPECT_EQ(text_arg(notify[0], 2), "app.orvane.windows");
    const auto icon = data_.path() / "icons" / "hicolor" / "256x256" / "apps" / "app.orvane.windows.png";
    std::filesystem::create_directories(icon.parent_path());
    // The content is no real image. That the file exists is enough to change the icon argument.
    write_file(icon, "png");
    auto later = get_toast_notifier(config_);
    ASSERT_TRUE(later) << to_string(later.error());
    ASSERT_TRUE(later->show(toast("third", "", "k3", "tag-3")));
    ASSERT_EQ(calls_of("Notify").size(), 3u);
    // The log keeps growing, so the third toast is at index 2 and the fourth, below, at index 3.
    EXPECT_EQ(text_arg(calls_of("Notify")[2], 2), "file://" + icon.string());

    // An app id that cannot be a bus name names the sender's entry instead.
    auto plain = get_toast_notifier(config_of("ostrel", "Orvane"));
    ASSERT_TRUE(plain) << to_string(plain.error());
    ASSERT_TRUE(plain->show(toast("fourth", "", "k4", "tag-4")));
    ASSERT_EQ(calls_of("Notify").size(), 4u);
    GVariant* plain_hints = arg(calls_of("Notify")[3], 6);
    EXPECT_TRUE(g_variant_lookup(plain_hints, "desktop-entry", "&s", &entry));
    EXPECT_STREQ(entry, "Orvane");
    g_variant_unref(plain_hints);
}

TEST_F(MockNotificationServer, CancelByTagClosesOnlyThatTag) {
    if (HasFatalFailure()) return;
    auto notifier = get_toast_notifier(config_);
    ASSERT_TRUE(notifier);
    ASSERT_TRUE(notifier->show(toast("a", "", "ka", "ovapp-a")));
    // The tags differ in case alone, which makes them two notifications with the ids 1 and 2 and
    // not a replacement.
    ASSERT_TRUE(notifier->show(toast("A", "", "kA", "OVAPP-A")));
    cancel_toast_by_tag(config_, "never-shown");
    // A tag that was not shown has no id to close, so the server is not called at all.
    EXPECT_TRUE(calls_of("CloseNotification").empty());
    cancel_toast_by_tag(config_, "ovapp-a");
    const auto closed = calls_of("CloseNotification");
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(u32_arg(closed[0], 0), 1u);
    cancel_toast_group(config_, kToastGroup);
    // Two in total means one more than before: the group cancel closes the toast that is left and
    // does not close the first one again.
    ASSERT_EQ(calls_of("CloseNotification").size(), 2u);
}

TEST_F(MockNotificationServer, OnlyTheServerCanTapOurNotifications) {
    if (HasFatalFailure()) return;
    // Registers the activator and sets the handler before anything is shown, so a signal for the
    // first toast already has a receiver.
    ASSERT_TRUE(ensure_toast_activator_registered(sanitize_id_part(app_user_model_id(config_))));
    set_toast_activation_handler(&record_key);
    auto notifier = get_toast_notifier(config_);
    ASSERT_TRUE(notifier);
    ASSERT_TRUE(notifier->show(toast("tap me", "", "key-1", "t1")));

    // Another connection speaks as if it were the server.
    GError* error = nullptr;
    // Without a destination the signal goes to every subscriber. Path, interface, name and id all
    // fit; just the sender is not the owner of the server's name.
    ASSERT_TRUE(g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                              "org.freedesktop.Notifications", "ActionInvoked",
                                              g_variant_new("(us)", 1u, "default"), &error));
    // Pushes the signal out to the bus before the mock is asked to send its own, so it is ahead of
    // the real tap.
    ASSERT_TRUE(g_dbus_connection_flush_sync(connection_, nullptr, nullptr));
    // The server speaks of an id we never sent, then taps ours.
    server_emits("ActionInvoked", g_variant_new("(us)", 77u, "default"));
    server_emits("ActionInvoked", g_variant_new("(us)", 1u, "default"));
    ASSERT_TRUE(ostrel::testing::eventually([] { return !recorded_keys().empty(); }));
    // Three taps were sent and one key arrived. The other two came before the real one, so they
    // had their turn and were turned down.
    EXPECT_EQ(recorded_keys(), (std::vector<std::string>{"key-1"}));

    // Once the server says it closed, a tap for it is nothing.
    server_emits("NotificationClosed", g_variant_new("(uu)", 1u, 2u));
    // Id 1 was valid a moment ago, so a second "key-1" in the list would show that the close had
    // not been taken in.
    server_emits("ActionInvoked", g_variant_new("(us)", 1u, "default"));
    ASSERT_TRUE(notifier->show(toast("again", "", "key-2", "t2")));
    server_emits("ActionInvoked", g_variant_new("(us)", 2u, "default"));
    // Signals are taken in order: once key-2 is there, every earlier one was judged.
    ASSERT_TRUE(ostrel::testing::eventually([] {
        const auto keys = recorded_keys();
        return !keys.empty() && keys.back() == "key-2";
    }));
    EXPECT_EQ(recorded_keys(), (std::vector<std::string>{"key-1", "key-2"}));
    // The handler belongs to the process and not to the fixture, so it is taken out before the
    // test ends.
    set_toast_activation_handler(nullptr);
}

std::mutex g_opened_mutex;
std::vector<std::vector<std::string>> g_opened;
void record_opened(std::span<const std::string> uris) {
    std::lock_guard lock(g_opened_mutex);
    // Adds one entry for each call, with the strings copied. A call without any address adds an
    // empty entry, so Activate can be counted as well as Open.
    g_opened.emplace_back(uris.begin(), uris.end());
}
std::vector<std::vector<std::string>> recorded_opened() {
    std::lock_guard lock(g_opened_mutex);
    return g_opened;
}

// A launcher or a server reaches the host by its application id: Activate and
// Open go to the host's handler, a notification's action to the tap handler,
// each answered; the name is the host's while it is connected.
TEST_F(MockNotificationServer, TheApplicationIdAnswersActivateOpenAndANotificationsAction) {
    if (HasFatalFailure()) return;
    set_toast_activation_handler(&record_key);
    ASSERT_TRUE(serve_application_id("org.example.Ostrel-Test", &record_opened));
    // Earlier tests may have left keys behind, so the wait below is for growth and not for a list
    // that is no longer empty.
    const auto before = recorded_keys().size();
    // Calls one method of the application interface and says whether it was answered without an
    // error. The default path is the id with slashes for dots and an underscore for the hyphen.
    const auto call = [&](const char* method, GVariant* args, const char* path = "/org/example/Ostrel_Test") {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection_, "org.example.Ostrel-Test", path,
                                                      "org.freedesktop.Application", method, args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        const bool answered = reply != nullptr;
        if (reply) g_variant_unref(reply);
        g_clear_error(&error);
        return answered;
    };
    GVariantBuilder launch;
    g_variant_builder_init(&launch, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&launch, "v", g_variant_new_string("ovnotify:v1:key-app"));
    // The arguments are the action's name, a list holding the launch text and the platform data,
    // where null gives an empty dictionary.
    EXPECT_TRUE(call("ActivateAction", g_variant_new("(sava{sv})", "default", &launch, nullptr)));
    // A reply shows that the call was accepted, not that the handler has run, so the key is polled
    // for.
    ASSERT_TRUE(ostrel::testing::eventually([&] { return recorded_keys().size() > before; }));
    EXPECT_EQ(recorded_keys().back(), "key-app");

    EXPECT_TRUE(call("Activate", g_variant_new("(a{sv})", nullptr)));
    const char* uris[] = {"https://example.com/a", "ovapp://x", nullptr};
    EXPECT_TRUE(call("Open", g_variant_new("(^asa{sv})", uris, nullptr)));
    ASSERT_TRUE(ostrel::testing::eventually([] { return recorded_opened().size() >= 2; }));
    // The empty entry is from Activate and the second from Open, with both addresses in the order
    // sent.
    EXPECT_EQ(recorded_opened(), (std::vector<std::vector<std::string>>{
                                     {}, {"https://example.com/a", "ovapp://x"}}));
    // Another path on the name is not ours to answer.
    EXPECT_FALSE(call("Activate", g_variant_new("(a{sv})", nullptr), "/org/example/Other"));
    EXPECT_EQ(recorded_opened().size(), 2u);
    EXPECT_EQ(recorded_keys().back(), "key-app");
    set_toast_activation_handler(nullptr);
}

// 100-nanosecond ticks since 1601 for a moment from now.
std::uint64_t ticks_in(std::chrono::milliseconds delay) {
    // Works in whole milliseconds on the system clock, because the delivery time is a calendar
    // time and not a span.
    const auto unix_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             (std::chrono::system_clock::now() + delay).time_since_epoch())
                             .count();
    // Adds the milliseconds between 1601 and 1970 and then turns them into ticks, 10,000 to the
    // millisecond. Unix time 0 gives 116,444,736,000,000,000, and a delay of one second adds
    // 10,000,000.
    return (static_cast<std::uint64_t>(unix_ms) + 11'644'473'600'000ULL) * 10'000ULL;
}

TEST_F(MockNotificationServer, AScheduledToastShowsWhenDueUnlessItsExactTagIsCancelled) {
    if (HasFatalFailure()) return;
    auto notifier = get_toast_notifier(config_);
    ASSERT_TRUE(notifier);
    // Both are due about a second from now and differ in nothing but the case of their tag, which
    // is also their title. The count and the cancel below have to happen within that second.
    for (const auto* tag : {"later", "LATER"}) {
        auto scheduled = create_scheduled_toast(*build_toast_xml(tag, "", "k", false), ticks_in(std::chrono::seconds(1)));
        ASSERT_TRUE(scheduled);
        scheduled->tag = tag;
        scheduled->group = std::string(kToastGroup);
        scheduled->id = tag;
        ASSERT_TRUE(notifier->add_to_schedule(*scheduled));
    }
    EXPECT_EQ(notifier->scheduled_toasts().size(), 2u);
    cancel_toast_by_tag(config_, "later");
    ASSERT_EQ(notifier->scheduled_toasts().size(), 1u);
    EXPECT_EQ(notifier->scheduled_toasts()[0].tag, "LATER");
    // Leaving the schedule and reaching the server are two steps, so each is waited for in turn.
    ASSERT_TRUE(ostrel::testing::eventually([&] { return notifier->scheduled_toasts().empty(); }));
    ASSERT_TRUE(ostrel::testing::eventually([&] { return calls_of("Notify").size() == 1; }));
    EXPECT_EQ(text_arg(calls_of("Notify")[0], 3), "LATER");
}

// A file that is missing or cannot be read gives an empty string, so a check that some text is
// absent holds for a missing file too.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST_F(MockNotificationServer, TheScheduleOnDiskComesBackAtTheNextStartAndShowsOnce) {
    if (HasFatalFailure()) return;
    ostrel::testing::TempDir state;
    const auto file = state.path() / "app_state" / kToastScheduleFileName;
    const auto saved = state.path() / "saved.json";
    auto kept = keep_toast_schedule_in(file);
    ASSERT_TRUE(kept) << to_string(kept.error());
    // The result is the number of notifications taken back from the file, and there is no file
    // yet.
    EXPECT_EQ(*kept, 0u);
    auto notifier = get_toast_notifier(config_);
    ASSERT_TRUE(notifier);

    // A notification an hour away is on disk while it waits, and off it once cancelled.
    auto later = create_scheduled_toast(*build_toast_xml("later", "", "k-later", true), ticks_in(std::chrono::hours(1)));
    ASSERT_TRUE(later);
    later->tag = "t-later";
    later->group = std::string(kToastGroup);
    later->id = "id-later";
    ASSERT_TRUE(notifier->add_to_schedule(*later));
    // Read without waiting: the record has to be on disk when add_to_schedule() returns, or a stop
    // right after it would lose the notification.
    EXPECT_NE(file_text(file).find("id-later"), std::string::npos);
    std::filesystem::copy_file(file, saved);  // what the disk holds when the host stops
    cancel_toast_by_tag(config_, "t-later");
    EXPECT_EQ(file_text(file).find("id-later"), std::string::npos);
    EXPECT_TRUE(notifier->scheduled_toasts().empty());

    // The next start re-arms it as it was, once however often it is asked.
    std::filesystem::copy_file(saved, file, std::filesystem::copy_options::overwrite_existing);
    // The first call finds one record that is not waiting and arms it. The second finds the same
    // one already waiting and adds nothing, hence 0.
    EXPECT_EQ(keep_toast_schedule_in(file), 1u);
    EXPECT_EQ(keep_toast_schedule_in(file), 0u);
    auto waiting = notifier->scheduled_toasts();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].document, later->document);
    EXPECT_EQ(waiting[0].delivery_time, later->delivery_time);
    EXPECT_EQ(waiting[0].id, "id-later");
    EXPECT_EQ(waiting[0].tag, "t-later");
    EXPECT_EQ(waiting[0].group, kToastGroup);
    cancel_toast_by_tag(config_, "t-later");

    // One that came due while the host was down is released unshown and leaves the disk,
    // while one still ahead is shown once when due; a broken record is dropped.
    const auto record = [&](const std::string& name, std::uint64_t ticks) {
        // Writes one record the way the schedule file holds it, with the id, the tag, the launch
        // key and the title all made from `name`. The text is joined without escaping, so the
        // names have to be plain words.
        return R"({"identity":")" + notifier->identity() + R"(","appName":"Orvane","desktopEntry":"Orvane","deliveryTime":)" +
               std::to_string(ticks) + R"(,"tag":"t-)" + name + R"(","group":"orvane.local","id":"id-)" + name +
               R"(","launch":"ovnotify:v1:k-)" + name + R"(","title":")" + name + R"(","body":"","silent":false})";
    };
    // Tick 1 lies in 1601 and so is long overdue. The other good record is four seconds ahead,
    // which leaves time to check the state before it is shown, and the third lacks nearly every
    // field.
    write_text(file, R"({"version":1,"scheduled":[)" + record("missed", 1) + "," +
                         record("soon", ticks_in(std::chrono::seconds(4))) + R"(,{"id":7}]})");
    std::vector<std::string> released;
    // One of three is armed. The overdue one is handed to the callback by its tag, and the broken
    // one is neither counted nor reported.
    EXPECT_EQ(keep_toast_schedule_in(file, [&](const std::string& tag) { released.push_back(tag); }), 1u);
    EXPECT_EQ(released, std::vector<std::string>{"t-missed"});
    EXPECT_EQ(file_text(file).find("id-missed"), std::string::npos);
    ASSERT_TRUE(ostrel::testing::eventually([&] { return calls_of("Notify").size() == 1; }));
    // The one Notify call in the log is for "soon", which also proves that the missed notification
    // was not shown late.
    EXPECT_EQ(text_arg(calls_of("Notify")[0], 3), "soon");
    EXPECT_TRUE(ostrel::testing::eventually([&] { return notifier->scheduled_toasts().empty(); }));
    EXPECT_EQ(file_text(file).find("id-soon"), std::string::npos);
    // A shown notification has left the file as well as the schedule, so loading the file again
    // brings nothing back and the log stays at one call.
    EXPECT_EQ(keep_toast_schedule_in(file), 0u);
    EXPECT_EQ(calls_of("Notify").size(), 1u);

    // An unreadable file is set aside and the schedule starts empty.
    write_text(file, "{not json");
    EXPECT_EQ(keep_toast_schedule_in(file), 0u);
    // The old content is kept under the added suffix, so it can still be looked at, and the bad
    // file does not stop the start.
    EXPECT_EQ(file_text(std::filesystem::path(file.string() + ".corrupt")), "{not json");

    // A schedule that cannot be written schedules nothing.
    std::filesystem::remove(file);
    // A directory in the file's place makes reading and writing fail whatever rights the user has,
    // which changed permissions would not do for root.
    std::filesystem::create_directory(file);
    EXPECT_FALSE(keep_toast_schedule_in(file));
    EXPECT_FALSE(notifier->add_to_schedule(*later));
    // The failed write has to undo the scheduling in memory too, or the toast would wait now and
    // be missing after a restart.
    EXPECT_TRUE(notifier->scheduled_toasts().empty());
}

// The host's stand-in address for a missing bus is never shown: the text says what is missing.
TEST(ToastPermission, NoSessionBusIsSaidInPlainWords) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    const auto notifier = get_toast_notifier(config_of("app.orvane.windows", "Orvane"));
    // Reset before the assertions, since a failing one would leave the test with the variable
    // still set.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(notifier);
    EXPECT_EQ(to_string(notifier.error()), "Platform error: no session bus is available");
}

TEST(ToastPermission, ABusWithoutAServerIsDenied) {
    ostrel::testing::PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ostrel::testing::TempDir data;
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    const auto config = config_of("app.orvane.windows", "Orvane");
    EXPECT_EQ(toast_permission_state(config), "denied");
    auto notifier = get_toast_notifier(config);
    // A notifier can be had without a server, so success here says nothing about whether a toast
    // can be shown. That comes out at show() or through the permission state.
    ASSERT_TRUE(notifier);
    EXPECT_FALSE(notifier->show(ToastNotification{*build_toast_xml("t", "", "k", false), "t", "orvane.local"}));
    unsetenv("XDG_DATA_HOME");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Last in this file: the process's background threads stay stopped after it.
// The notification loops hold their owner's state while they run: its end
// ends them, where waiting for them would never return.
TEST_F(MockNotificationServer, TheOwnersEndEndsTheActivatorAndTheScheduleLoops) {
    if (HasFatalFailure()) return;
    auto& threads = base::background_threads();
    // Threads are counted for the whole process, so the test compares with the number it started
    // from.
    const std::size_t before = threads.running();
    // Held in an optional so that reset() can end the owner at a chosen point, while the notifier
    // and the bus are still there.
    std::optional<PlatformServices> owner(std::in_place);
    auto notifier = get_toast_notifier(config_);
    ASSERT_TRUE(notifier) << to_string(notifier.error());
    ASSERT_TRUE(notifier->show(toast("shown", "", "k-shown", "t-shown")));
    auto later =
        create_scheduled_toast(*build_toast_xml("later", "", "k-later", false), ticks_in(std::chrono::hours(1)));
    ASSERT_TRUE(later);
    later->tag = "t-later";
    later->group = std::string(kToastGroup);
    ASSERT_TRUE(notifier->add_to_schedule(*later));
    // One loop came with show() and one with the first scheduled toast. Both are counted as soon
    // as those calls return.
    EXPECT_EQ(threads.running(), before + 2);
    owner.reset();
    // The schedule loop has an hour to go, so returning to the old count in time shows that it was
    // ended and did not run out. The loops finish by themselves after reset(), hence the polling.
    EXPECT_TRUE(ostrel::testing::eventually([&] { return threads.running() == before; }));
}

TEST_F(MockNotificationServer, TheHostStopWakesAndJoinsTheActivatorTheScheduleAndTheNetworkWatch) {
    if (HasFatalFailure()) return;
    auto notifier = get_toast_notifier(config_);
    ASSERT_TRUE(notifier);
    ASSERT_TRUE(notifier->show(toast("shown", "", "k-shown", "t-shown")));  // the activator
    auto later =
        create_scheduled_toast(*build_toast_xml("later", "", "k-later", false), ticks_in(std::chrono::hours(1)));
    ASSERT_TRUE(later);
    later->tag = "t-later";
    later->group = std::string(kToastGroup);
    later->id = "id-later";
    ASSERT_TRUE(notifier->add_to_schedule(*later));  // the schedule, waiting an hour
    // The content does not matter; a subscription is needed because a listener is added by its id.
    const auto listener = messaging::messaging_subscribe_callback([](messaging::MessagePayload) {});
    ASSERT_TRUE(add_network_status_listener(listener));  // the watch, waiting for the kernel

    auto& threads = base::background_threads();
    // At least three, because loops from earlier tests in the same process may still be running.
    EXPECT_GE(threads.running(), 3u);
    EXPECT_TRUE(threads.stop(std::chrono::minutes(1))) << "each is woken; none sits out its own wait";
    EXPECT_EQ(threads.running(), 0u);
    // Stopping again with nothing left to stop succeeds as well.
    EXPECT_TRUE(threads.stop(std::chrono::minutes(1)));
    (void)remove_network_status_listener(listener);
}

}  // namespace
}  // namespace orvane::platform
