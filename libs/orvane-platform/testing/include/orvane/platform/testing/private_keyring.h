/*
 * Runs a real secret service for tests, apart from the user's own keyring. The constructor points
 * the process at the private bus, forks the daemon with a small environment of its own, feeds it
 * the password through a pipe and polls the bus until the service name has an owner. Where a step
 * is not possible, such as when the daemon is not installed, ready stays false, so a test can
 * check it before using the keyring. The destructor ends the daemon and clears the bus variable.
 */
#pragma once
// A keyring daemon on a private session bus, its login keyring created and
// unlocked with a throw-away password; its files live in a temporary folder.
// DBUS_SESSION_BUS_ADDRESS names the bus while the object lives.
#include <gio/gio.h>
#include <ostrel/testing/eventually.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ostrel/testing/eventually.h"
#include "ostrel/testing/private_bus.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::platform::testing {

inline constexpr const char* kKeyringDaemon = "/usr/bin/gnome-keyring-daemon";

// Whether `name` has an owner on the bus of `connection`.
inline bool bus_name_has_owner(GDBusConnection* connection, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

class PrivateKeyring {
public:
    PrivateKeyring() {
        if (bus_.address().empty() || access(kKeyringDaemon, X_OK) != 0) return;
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
        // The folder also serves as XDG_RUNTIME_DIR, which has to be accessible to its owner
        // alone.
        std::filesystem::permissions(home_.path(), std::filesystem::perms::owner_all);
        const std::string root = home_.path().string();
        std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address(), "HOME=" + root,
                                        "XDG_DATA_HOME=" + root + "/data", "XDG_RUNTIME_DIR=" + root,
                                        "XDG_CONFIG_HOME=" + root + "/config"};
        // These pointers refer to the strings in env, so env must not change or go away before
        // execve. The list is built before the fork, leaving the child little more to do than
        // system calls.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int in[2];
        if (pipe(in) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            // The child must drop its copy of the write end, or it would hold its own standard
            // input open and never see the end of the password.
            close(in[1]);
            char* argv[] = {const_cast<char*>(kKeyringDaemon), const_cast<char*>("--foreground"),
                            const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"), nullptr};
            execve(kKeyringDaemon, argv, envp.data());
            // Reached only if execve fails; _exit leaves without running the exit handlers
            // inherited from the test process. The parent then sees no owner for the name.
            _exit(127);
        }
        close(in[0]);
        const char password[] = "test-only";
        // Leaves out the terminating zero: the array holds 10 bytes and 9 are written. Closing the
        // pipe afterwards marks the end of the password.
        [[maybe_unused]] auto written = write(in[1], password, sizeof password - 1);
        close(in[1]);
        ready_ = ostrel::testing::eventually([&] { return has_owner("org.freedesktop.secrets"); },
                                             ostrel::testing::kWaitLimit);
    }
    ~PrivateKeyring() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waits until the daemon is gone, since home_ and bus_ are destroyed right after this
            // body and the daemon uses both.
            waitpid(pid_, nullptr, 0);
        }
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // A copy would hold the same pid_, and both destructors would signal and wait for it.
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return bus_.address(); }

    // Calls a Secret Service method with no answer used; true when it answered.
    bool call(const char* path, const char* interface, const char* method, GVariant* args) {
        GDBusConnection* connection = connect();
        if (!connection) return false;
        // The null reply type accepts any answer, while a D-Bus error gives a null reply and thus
        // false.
        GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.secrets", path, interface, method,
                                                      args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        g_object_unref(connection);
        if (reply) g_variant_unref(reply);
        return reply != nullptr;
    }

private:
    // Opens a new connection on each call, or gives null on failure; the caller releases it.
    GDBusConnection* connect() {
        return g_dbus_connection_new_for_address_sync(
            bus_.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    bool has_owner(const char* name) {
        GDBusConnection* connection = connect();
        if (!connection) return false;
        const bool owned = bus_name_has_owner(connection, name);
        g_object_unref(connection);
        return owned;
    }

    ostrel::testing::PrivateBus bus_;
    ostrel::testing::TempDir home_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace orvane::platform::testing
