// The folder chooser and reveal against a fake portal and a fake file
// manager on a private session bus.
#include <gio/gio.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/browser_shell/downloads_page.h"
#include "orvane/transfer/download_store.h"
#include "ostrel/pal/shell_open.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/glib_loop.h"
#include "ostrel/testing/private_bus.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::browser_shell {
namespace {

namespace fs = std::filesystem;

// Plays the desktop's side of two D-Bus conversations, the portal's folder dialog and the file
// manager's ShowItems, so that the download commands can be run without a desktop. The fixture
// starts a private bus, points the session bus variable at it and serves both fakes from one
// thread with its own main loop. Calls arrive in handle(), which records them in a shared Desktop
// and answers from it; the tests set up and read that Desktop under its mutex. The interfaces are
// registered by their position in this XML, so their order must match the indexes used in SetUp.
constexpr const char* kXml =
    "<node>"
    "<interface name='org.freedesktop.portal.FileChooser'>"
    "<method name='OpenFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method></interface>"
    "<interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface>"
    "</node>";

// What the fakes were asked, and what the portal answers.
struct Desktop {
    // handle() runs on the service thread while the test body runs on its own, so both take this
    // lock before touching the fields below.
    std::mutex mutex;
    std::string chosen_uri;  // empty: the user dismisses the dialog
    // Grows by one for each OpenFile call, in step with dialog_directory, so the same index in
    // both describes one dialog.
    std::vector<std::string> dialog_titles;
    std::vector<bool> dialog_directory;
    std::vector<std::string> shown;
};

// Serves both registered objects and tells them apart by method name alone: whatever is not
// ShowItems is read as OpenFile. A method added to the XML needs its own branch here.
void handle(GDBusConnection* connection, const char* sender, const char*, const char*, const char* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& desktop = *static_cast<Desktop*>(data);
    std::lock_guard lock(desktop.mutex);
    if (std::string(method) == "ShowItems") {
        GVariantIter* uris = nullptr;
        const char* startup = nullptr;
        // "as" hands out an iterator that must be freed, while "&s" only borrows the text from
        // parameters.
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        const char* uri = nullptr;
        while (g_variant_iter_next(uris, "&s", &uri)) desktop.shown.emplace_back(uri);
        g_variant_iter_free(uris);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    const char* parent = nullptr;
    const char* title = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
    // g_variant_lookup leaves its output alone when the key is absent, so "t" and FALSE below act
    // as defaults.
    const char* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    gboolean directory = FALSE;
    g_variant_lookup(options, "directory", "b", &directory);
    desktop.dialog_titles.emplace_back(title);
    desktop.dialog_directory.push_back(directory);
    // The portal convention builds the request path from the caller's unique name without its
    // colon and with dots as underscores. For sender ":1.42" and token "t" the path ends in
    // request/1_42/t, which the caller can work out before it calls.
    std::string who(sender + 1);
    for (char& c : who)
        if (c == '.') c = '_';
    const std::string path = "/org/freedesktop/portal/desktop/request/" + who + "/" + token;
    // The method reply only names the request. The user's choice follows as a Response signal on
    // that same path, sent after the reply.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    // In the portal protocol 1 means the user cancelled and 0 means success, so an empty
    // chosen_uri yields 1 with no uris entry.
    guint32 response = 1;
    if (!desktop.chosen_uri.empty()) {
        const gchar* uris[] = {desktop.chosen_uri.c_str(), nullptr};
        g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, -1));
        response = 0;
    }
    // Addressed to the caller alone. Building the signal's value also consumes the results
    // builder, so it needs no clearing.
    g_dbus_connection_emit_signal(connection, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", response, &results), nullptr);
    // "@a{sv}" returned a reference of its own. token may point into options, so this must stay
    // after the path has been built.
    g_variant_unref(options);
}

// The fakes on their own thread and main context for the test's life.
class DesktopBusTest : public ::testing::Test {
protected:
    // An ASSERT that fails here skips the test body but not TearDown, which therefore copes with a
    // partly built fixture.
    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        std::promise<bool> ready;
        service_ = std::thread([&] {
            // GDBus delivers method calls to the context that was the thread default at
            // registration. Pushing it first makes handle() run on this thread's loop.
            g_main_context_push_thread_default(context_);
            // An address connection is a plain peer link by default. The message bus flag makes it
            // say hello and get a unique name, which it needs to own names.
            GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
                bus_.address().c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
            static const GDBusInterfaceVTable vtable{handle, nullptr, nullptr, {}};
            // The chain stops at the first failure, so node->interfaces is not touched when the
            // connection or the XML parse failed.
            bool ok = connection && node &&
                      g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                                                        node->interfaces[0], &vtable, &desktop_, nullptr,
                                                        nullptr) != 0 &&
                      g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                                        node->interfaces[1], &vtable, &desktop_, nullptr,
                                                        nullptr) != 0;
            // Once one step has failed, ok stays false and the remaining names are not requested.
            for (const char* name : {"org.freedesktop.portal.Desktop", "org.freedesktop.FileManager1"}) {
                GVariant* reply = ok ? g_dbus_connection_call_sync(
                                           connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u),
                                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)
                                     : nullptr;
                ok = ok && reply;
                if (reply) g_variant_unref(reply);
            }
            // Set only after both names were requested, so a test cannot call before that, and set
            // on failure too, so SetUp does not wait forever. Calls that arrive before the loop
            // runs wait in the context.
            ready.set_value(ok);
            g_main_loop_run(loop_);
            if (node) g_dbus_node_info_unref(node);
            if (connection) g_object_unref(connection);
            g_main_context_pop_thread_default(context_);
        });
        ASSERT_TRUE(ready.get_future().get()) << "the fakes could not take their names";
    }
    // The thread uses the loop and the context until it ends, so it is stopped and joined before
    // either is released. The checks cover a SetUp that stopped early.
    void TearDown() override {
        if (loop_) ostrel::testing::quit_loop(loop_);
        if (service_.joinable()) service_.join();
        if (loop_) g_main_loop_unref(loop_);
        if (context_) g_main_context_unref(context_);
        // An empty optional means the variable was not set before, which is restored by unsetting
        // it rather than by storing an empty text.
        if (saved_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        // The reveal test's launcher refers to that test's local variables, so it must not outlive
        // the test.
        ostrel::pal::set_shell_open_launcher(nullptr);
    }

    ostrel::testing::TempDir dir;
    CommandContext context{dir.path(), {}, {}};
    Desktop desktop_;

private:
    ostrel::testing::PrivateBus bus_;
    std::optional<std::string> saved_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread service_;
};

TEST_F(DesktopBusTest, TheChosenFolderIsStoredWithTheOtherSettingsAndADismissalChangesNothing) {
    const fs::path settings = dir.path() / "app_state" / "settings.json";
    ostrel::testing::write_file(settings, R"({"displayLanguage":"fr"})");
    const auto before = fs::last_write_time(settings);
    // chosen_uri is still empty, so the portal answers with a cancel. The command treats that as
    // success and returns the current settings.
    auto dismissed = choose_download_directory_command(context, std::nullopt, nullptr);
    ASSERT_TRUE(dismissed.has_value()) << ovapp::to_string(dismissed.error());
    EXPECT_EQ(nlohmann::json::parse(*dismissed)["usesDefaultDir"], true);
    EXPECT_EQ(fs::last_write_time(settings), before) << "a dismissed dialog writes nothing";

    const fs::path chosen = dir.path() / "my downloads";
    fs::create_directories(chosen);
    {
        std::lock_guard lock(desktop_.mutex);
        // The portal speaks in URIs: "my%20downloads" has to be stored as "my downloads", so this
        // also covers percent decoding.
        desktop_.chosen_uri = "file://" + (dir.path() / "my%20downloads").string();
    }
    auto picked = choose_download_directory_command(context, std::nullopt, nullptr);
    ASSERT_TRUE(picked.has_value()) << ovapp::to_string(picked.error());
    EXPECT_EQ(nlohmann::json::parse(*picked)["downloadDir"], chosen.string());
    const auto stored = nlohmann::json::parse(ostrel::testing::read_file(settings));
    EXPECT_EQ(stored["downloadDir"], chosen.string());
    EXPECT_EQ(stored["displayLanguage"], "fr");
    std::lock_guard lock(desktop_.mutex);
    // Two entries, because the dismissed dialog reached the portal as well.
    EXPECT_EQ(desktop_.dialog_titles, (std::vector<std::string>{"Choose Download Folder", "Choose Download Folder"}));
    EXPECT_EQ(desktop_.dialog_directory, (std::vector<bool>{true, true}));
}

TEST_F(DesktopBusTest, RevealAsksTheFileManagerToShowTheFileAndOpensNothing) {
    auto store = transfer::open_downloads_store(dir.path());
    ASSERT_TRUE(store.has_value());
    transfer::DownloadRecord record;
    record.task_id = "done";
    record.url = "https://files.example/run.sh";
    record.file_name = "run.sh";
    record.target_path = (dir.path() / "run.sh").string();
    record.status = transfer::DownloadStatus::Completed;
    // Run as a program, this script would leave run.sh.ran beside itself. Together with the
    // execute permission below, that makes an accidental launch visible.
    ostrel::testing::write_file(record.target_path, "#!/bin/sh\necho ran >\"$0.ran\"\n");
    fs::permissions(record.target_path, fs::perms::owner_all);
    ASSERT_TRUE(transfer::save_download_record(**store, record, transfer::DownloadEventKind::Completed).has_value());
    std::vector<std::vector<std::string>> opened;
    // Records launches instead of starting anything, so a reveal that went through the opener
    // would show up in opened.
    ostrel::pal::set_shell_open_launcher([&](const std::vector<std::string>& argv)
                                             -> std::expected<ostrel::pal::ProcessExit, ostrel::pal::ShellOpenError> {
        opened.push_back(argv);
        return ostrel::pal::ProcessExit{};
    });
    const auto shown = reveal_download_command(context, std::string(R"({"taskId":"done"})"), nullptr);
    ASSERT_TRUE(shown.has_value()) << ovapp::to_string(shown.error());
    EXPECT_EQ(*shown, "null");
    std::lock_guard lock(desktop_.mutex);
    EXPECT_EQ(desktop_.shown, (std::vector<std::string>{"file://" + record.target_path}));
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(fs::exists(record.target_path + ".ran")) << "the file was not run";
}

}  // namespace
}  // namespace orvane::browser_shell
