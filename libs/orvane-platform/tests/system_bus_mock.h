#pragma once
// A fixture with a private bus standing in for the system bus or the session
// bus (DBUS_SYSTEM_BUS_ADDRESS or DBUS_SESSION_BUS_ADDRESS names it while the
// test runs), a connection to it, and a python3-dbusmock service started on it
// and ended with the test.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "ostrel/testing/child_process.h"
#include "ostrel/testing/eventually.h"
#include "ostrel/testing/private_bus.h"
#include "orvane/platform/testing/private_keyring.h"

namespace orvane::platform::testing {

template <bool System>
class BusMock : public ::testing::Test {
protected:
    static constexpr const char* kVariable = System ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS";

    void SetUp() override {
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
        setenv(kVariable, bus_.address().c_str(), 1);
        connection_ = g_dbus_connection_new_for_address_sync(
            bus_.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        ASSERT_TRUE(connection_);
    }
    void TearDown() override {
        if (mock_ > 0) {
            kill(mock_, SIGTERM);
            waitpid(mock_, nullptr, 0);
        }
        if (connection_) g_object_unref(connection_);
        unsetenv(kVariable);
    }

    // Starts `python3 -m dbusmock --system|--session <arguments>` and waits until `name` is owned.
    void start_mock(std::vector<std::string> arguments, const char* name) {
        std::vector<std::string> args = {"python3", "-m", "dbusmock", System ? "--system" : "--session"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        mock_ = ostrel::testing::spawn_quiet("/usr/bin/python3", std::move(args));
        ASSERT_GT(mock_, 0);
        ASSERT_TRUE(ostrel::testing::eventually([&] { return has_owner(name); }, std::chrono::seconds(60)))
            << "python3-dbusmock (installed by scripts/setup) did not start " << name;
    }

    // A call to `service`; a D-Bus error fails the test and gives null.
    GVariant* call_on(const char* service, const char* path, const char* interface, const char* method,
                      GVariant* args) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(connection_, service, path, interface, method, args, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (error) {
            ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        return reply;
    }

    bool has_owner(const char* name) { return bus_name_has_owner(connection_, name); }

    ostrel::testing::PrivateBus bus_;
    GDBusConnection* connection_ = nullptr;
    pid_t mock_ = -1;
};

class SystemBusMock : public BusMock<true> {};
class SessionBusMock : public BusMock<false> {};

}  // namespace orvane::platform::testing
