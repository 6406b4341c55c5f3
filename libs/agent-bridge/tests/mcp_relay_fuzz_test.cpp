// The MCP relay on arbitrary bytes from the agent's side of a real local
// socket: the handshake admits the token and a valid channel only, and after
// it every line reaches the sink as the agent wrote it (line feed and one
// carriage return off, invalid UTF-8 replaced), then the departure.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/base/text.h"
#include "ostrel/agent/mcp_relay.h"
#include "ostrel/pal/local_socket.h"
#include "ostrel/testing/fuzz.h"
#include "ostrel/testing/temp_dir.h"
#include "relay_recorder.h"

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;

const std::string kToken(64, 't');
const std::string kPipe = std::string(kMcpPipePrefix) + "0123456789abcdef";

// The relay's socket folder for the test's length, the old value back after.
class RuntimeFolder {
public:
    explicit RuntimeFolder(const fs::path& dir) {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    ~RuntimeFolder() {
        if (old_) ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

private:
    std::optional<std::string> old_;
};

std::string describe(const McpRelayItem& item) {
    if (item.overflow) return "overflow";
    if (item.connected) return (*item.connected ? "connected " : "left ") + item.channel;
    return item.channel + ": " + item.line;
}

// Every item up to and including `last`, described; stops short when a
// minute passes without one, so that a wrong count fails instead of hanging.
std::vector<std::string> items_until(RelayRecorder& recorder, const std::string& last) {
    std::vector<std::string> out;
    while (out.empty() || out.back() != last) {
        auto item = recorder.next_within(std::chrono::minutes(1));
        if (!item) break;
        out.push_back(describe(*item));
    }
    return out;
}

std::string_view strip(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// The first line of `rest`, at most `max` bytes, taken off it.
std::string take_line(std::string_view& rest, std::size_t max) {
    const auto end = rest.substr(0, max).find('\n');
    const std::size_t size = end == std::string_view::npos ? std::min(rest.size(), max) : end + 1;
    std::string line(rest.substr(0, size));
    rest.remove_prefix(size);
    return line;
}

// What the relay reports for a connection that sent `bytes` and then closed
// its side: nothing when the handshake fails.
std::vector<std::string> expected_items(std::string_view bytes) {
    std::string_view rest = bytes;
    if (strip(take_line(rest, 256)) != kToken) return {};
    const std::string channel_line = take_line(rest, kMaxRelayChannel + 2);
    const std::string_view channel = strip(channel_line);
    if (!channel_line.ends_with('\n') || channel.size() > kMaxRelayChannel) return {};
    for (char c : channel)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_') return {};
    const std::string name(channel);
    std::vector<std::string> items{"connected " + name};
    while (!rest.empty()) {
        const std::string line = take_line(rest, rest.size());
        items.push_back(name + ": " + orvane::base::lossy_utf8(strip(line)));
        if (!line.ends_with('\n')) break;
    }
    items.push_back("left " + name);
    return items;
}

const std::vector<std::string> kRelaySeeds = {
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"ostrel_browser_tabs","arguments":{}}})" "\n",
    "first\r\nsecond\n\nthird without an end",
    "\xff\xfe\xc3(\n\xe2\x82\n",
    "",
    "\x01" + kToken + "\nside\n" + "line\n",
};

TEST(Fuzz, McpRelayLines) {
    ostrel::testing::TempDir dir;
    fs::create_directory(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
    const RuntimeFolder runtime(dir.path() / "run");
    RelayRecorder recorder;
    auto relay = McpRelay::start(kPipe, kToken, recorder.sink());
    ASSERT_TRUE(relay) << to_string(relay.error());
    auto endpoint = mcp_endpoint_path(kPipe);
    ASSERT_TRUE(endpoint);

    ostrel::testing::fuzz(
        kRelaySeeds,
        [&](std::string_view input) {
            // Mostly after a good handshake, so that the lines are what varies;
            // an odd first byte sends the bytes alone.
            const bool joined = input.empty() || static_cast<unsigned char>(input.front()) % 2 == 0;
            const std::string bytes = joined ? kToken + "\nfuzz\n" + std::string(input) : std::string(input);
            auto fd = pal::connect_local_socket(*endpoint);
            ASSERT_TRUE(fd) << pal::system_error_text(fd.error());
            (void)pal::send_all(*fd, bytes);  // the relay may close first
            ::shutdown(*fd, SHUT_WR);
            char buffer[256];
            while (::recv(*fd, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(*fd);
            const auto expected = expected_items(bytes);
            if (expected.empty()) {
                // The relay closed the connection before we saw its end, and
                // a refused handshake reports nothing.
                EXPECT_EQ(recorder.pending(), 0u);
                return;
            }
            EXPECT_EQ(items_until(recorder, expected.back()), expected);
        },
        {.max_size = 2048,
         .dictionary = {"\n", "\r\n", "\r", kToken, "\xff", "\xc3\xa9", "\xf0\x9f\x98", "{\"jsonrpc\":\"2.0\"}", std::string(1, '\0')}});
    relay->stop();
}

}  // namespace
}  // namespace ostrel::agent
