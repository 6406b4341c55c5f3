/*
 * Tests how the presence of a session bus is judged from an environment and the file system.
 * absent_session_bus_address gives the placeholder address only when there is neither a non-empty
 * address variable nor a socket named "bus" in the runtime directory, and session_bus_absent
 * accepts exactly that placeholder. Environments are passed as maps behind a lookup function, so
 * the process's own variables are not changed.
 */
#include "ostrel/pal/session_bus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "ostrel/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// The lookup owns its map, so it may outlive the argument. A name not in the map gives nullopt,
// which keeps an unset variable apart from one set to an empty string.
ostrel::pal::EnvLookup env_of(Env env) {
    return [env = std::move(env)](const char* name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

// A socket bound at `path`, as a running bus leaves one; -1 when it cannot be made.
int listen_at(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most size - 1 bytes are copied into a zeroed struct, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    // Binding creates the socket file. listen() is not called, so a connection would be refused
    // and the expected results rest on the file alone.
    return fd;
}

TEST(SessionBus, AFailingAddressOnlyWhereNoBusRuns) {
    ostrel::testing::TempDir with_bus, with_file, empty;
    const int bus = listen_at(with_bus.path() / "bus");
    ASSERT_GE(bus, 0);
    std::ofstream(with_file.path() / "bus") << "not a socket";
    // Only `failing` gets the initialiser; `none` stays empty and means that no placeholder is
    // due.
    const std::optional<std::string> none, failing = "disabled:";
    const struct {
        Env env;
        std::optional<std::string> expected;
    } cases[] = {
        {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1/bus"}}, none},
        {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"XDG_RUNTIME_DIR", empty.path().string()}}, none},
        {{{"XDG_RUNTIME_DIR", with_bus.path().string()}}, none},
        {{{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", with_bus.path().string()}}, none},
        {{{"XDG_RUNTIME_DIR", with_file.path().string()}}, failing},
        {{{"XDG_RUNTIME_DIR", empty.path().string()}}, failing},
        {{{"DBUS_SESSION_BUS_ADDRESS", ""}}, failing},
        {{}, failing},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
        EXPECT_EQ(ostrel::pal::absent_session_bus_address(env_of(c.env)), c.expected) << shown;
    }
    ::close(bus);
}

// Clients name the missing bus in plain words only for the address set above.
TEST(SessionBus, OnlyThePlaceholderCountsAsNoBus) {
    EXPECT_TRUE(ostrel::pal::session_bus_absent(env_of({{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}})));
    for (const Env& env : {Env{}, Env{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1/bus"}},
                           Env{{"DBUS_SESSION_BUS_ADDRESS", ""}}, Env{{"DBUS_SESSION_BUS_ADDRESS", "disabled:x"}}})
        EXPECT_FALSE(ostrel::pal::session_bus_absent(env_of(env)));
}

}  // namespace
