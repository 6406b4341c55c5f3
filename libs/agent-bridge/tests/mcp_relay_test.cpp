// The MCP relay with real local sockets: the handshake's refusals, the line
// splitting and its limits, sends through the connection table, the
// connection limit, strangers, and the end of the relay.
#include "ostrel/agent/mcp_relay.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <orvane/log/testing/log_capture.h>

#include "agent_fixtures.h"
#include "relay_recorder.h"
#include "ostrel/pal/local_socket.h"
#include "ostrel/testing/run_awaitable.h"
#include "ostrel/testing/temp_dir.h"

namespace ostrel::agent {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::run_awaitable;

// Runs a relay on a real local socket inside a temporary runtime folder and checks it from three
// sides: the items its sink gets, the lines it logs, and what a raw client descriptor can read.
// The fixture starts the relay and opens the clients, and the recorder gives the relay's items
// back oldest first, so a test has to take them in the order in which they must arrive. The
// deadline and peer check hooks are set before start() and cleared right after it; the started
// relay goes on using what it found. Time on the handshake moves only when ManualDeadlines::pass()
// is called.
const std::string kToken(64, 'a');

using Recorder = RelayRecorder;

// Handshake deadlines that pass only when the test says so.
class ManualDeadlines {
public:
    // The closures hold the shared Inner and not `this`, so the relay's threads may arm or disarm
    // a deadline even after the ManualDeadlines object is gone.
    McpRelay::Deadline deadline() {
        return [inner = inner_](std::chrono::steady_clock::duration limit, std::function<void()> expired) {
            std::lock_guard lock(inner->mutex);
            // An index, not a pointer, names the entry: a later push_back may move the vector's
            // storage, while entries are never erased and so keep their index.
            const std::size_t index = inner->armed.size();
            inner->armed.push_back({limit, std::move(expired), false});
            inner->changed.notify_all();
            return std::function<void()>([inner, index] {
                std::lock_guard lock(inner->mutex);
                inner->armed[index].done = true;
            });
        };
    }
    // The limits of the first `count` deadlines armed, waited for.
    std::vector<std::chrono::steady_clock::duration> limits(std::size_t count) {
        // `count` runs over the whole test, since disarmed and expired deadlines stay in the list.
        // The result holds every limit armed so far and may be longer than `count`.
        std::unique_lock lock(inner_->mutex);
        inner_->changed.wait(lock, [&] { return inner_->armed.size() >= count; });
        std::vector<std::chrono::steady_clock::duration> limits;
        for (const auto& deadline : inner_->armed) limits.push_back(deadline.limit);
        return limits;
    }
    // Lets the time of every armed deadline pass; gives how many expired.
    std::size_t pass() {
        // The callbacks are copied out under the lock and run after it is released: one that
        // disarms its own deadline takes the same mutex, which would deadlock here.
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(inner_->mutex);
            for (auto& deadline : inner_->armed)
                if (!deadline.done) {
                    // Marked before the callback runs, so a second pass() does not expire the same
                    // deadline again.
                    deadline.done = true;
                    due.push_back(deadline.expired);
                }
        }
        for (auto& expired : due) expired();
        return due.size();
    }

private:
    struct Deadline {
        std::chrono::steady_clock::duration limit;
        std::function<void()> expired;
        // True once the deadline was disarmed or has expired; pass() skips it from then on.
        bool done;
    };
    struct Inner {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Deadline> armed;
    };
    std::shared_ptr<Inner> inner_ = std::make_shared<Inner>();
};

// The order of the checks matters: an overflow item gives one fixed word without its channel, and
// `connected` holds a value only for arrivals and departures. With connected = false on channel
// main the text is "left main"; a plain line "one" gives "main: one".
std::string describe(const McpRelayItem& item) {
    if (item.overflow) return "overflow";
    if (item.connected) return (*item.connected ? "connected " : "left ") + item.channel;
    return item.channel + ": " + item.line;
}

class McpRelayTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so XDG_RUNTIME_DIR already names the folder
    // being made here. It has to exist, with access for the owner alone, before start() is called.
    McpRelayTest() {
        fs::create_directory(dir_ / "run");
        fs::permissions(dir_ / "run", fs::perms::owner_all);
    }
    // Client descriptors stay open until the test is over. A test that wants to end a connection
    // shuts down its writing side instead of closing it, or the number would be closed twice.
    ~McpRelayTest() override {
        for (const int fd : clients_) ::close(fd);
    }

    // The pipe name is the one connect() resolves to a path; the two must stay the same.
    McpRelay start() {
        auto relay = McpRelay::start(std::string(kMcpPipePrefix) + "00112233aabbccdd", kToken, recorder_.sink());
        EXPECT_TRUE(relay) << to_string(relay.error());
        return *relay;
    }

    // A client that has sent `handshake` (or tried to, when the relay may
    // close it first).
    int connect(const std::string& handshake, bool must_send = true) {
        auto path = mcp_endpoint_path(std::string(kMcpPipePrefix) + "00112233aabbccdd");
        EXPECT_TRUE(path);
        auto fd = pal::connect_local_socket(*path);
        EXPECT_TRUE(fd) << pal::system_error_text(fd.error());
        if (!fd) return -1;
        // Stored before the send, so that the descriptor is closed at the end even when sending
        // fails.
        clients_.push_back(*fd);
        const bool sent = pal::send_all(*fd, handshake).has_value();
        if (must_send) {
            EXPECT_TRUE(sent);
        }
        return *fd;
    }
    int join(const std::string& channel) { return connect(kToken + "\n" + channel + "\n"); }

    // Everything the peer sends until it closes.
    static std::string read_to_end(int fd) {
        // A recv error counts as the end just as an orderly close does. The call blocks while the
        // peer keeps the connection open, so returning at all shows that the relay let go.
        std::string all;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return all;
            all.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Reads one byte at a time so that nothing after the line feed is consumed and the next call
    // starts on the next line. A carriage return is kept.
    static std::string read_line(int fd) {
        std::string line;
        char c;
        while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
        return line;
    }

    std::string send(const McpRelay& relay, std::string channel, std::string line) {
        auto sent = run_awaitable(relay.send_line(std::move(channel), std::move(line)));
        if (sent) return "sent";
        return sent.error().not_connected ? "not connected" : "failed: " + sent.error().text;
    }

    ostrel::testing::TempDir dir_;
    // Needs dir_ for its value, so it must be declared after it.
    testing::EnvGuard runtime_{{"XDG_RUNTIME_DIR", (dir_ / "run").string()}};
    // The sink holds a bare pointer to this recorder, which must therefore outlive the relay;
    // tests keep the relay as a local, which goes before the fixture.
    Recorder recorder_;
    std::vector<int> clients_;
};

TEST_F(McpRelayTest, TheHandshakeAdmitsTheTokenAndAValidChannelOnly) {
    orvane::log::testing::LogCapture logs;
    auto relay = start();
    const std::string long_channel(64, 'c');
    // Both sides of each limit are here: 64 characters make a valid channel and one more is
    // refused, an empty channel is admitted, and a token fails both when one character short and
    // when only its last character differs.
    const struct {
        std::string handshake;
        std::string outcome;  // the first item, or the warning
    } cases[] = {
        {kToken + "\nmain\n", "connected main"},
        {kToken + "\r\nwin\r\n", "connected win"},
        {kToken + "\n\n", "connected "},
        {kToken + "\n" + long_channel + "\n", "connected " + long_channel},
        {kToken + "\n" + long_channel + "c\n", "without a valid channel"},
        {kToken + "\nsp ace\n", "without a valid channel"},
        {kToken + "\nmain", "without a valid channel"},
        {kToken.substr(1) + "\nmain\n", "with a bad token"},
        {std::string(kToken).replace(63, 1, "b") + "\nmain\n", "with a bad token"},
        {"\n", "with a bad token"},
    };
    for (const auto& c : cases) {
        const int fd = connect(c.handshake);
        if (c.outcome.starts_with("connected")) {
            EXPECT_EQ(describe(recorder_.next()), c.outcome);
        } else {
            // Picks the one row that has no final line feed. Ending the client's side makes the
            // relay judge the unfinished line now instead of waiting for its deadline.
            if (c.handshake.ends_with("main")) ::shutdown(fd, SHUT_WR);  // no line feed ever comes
            EXPECT_EQ(read_to_end(fd), "") << c.handshake;
            EXPECT_TRUE(logs.wait_for("agent-cli: MCP relay connection " + c.outcome + " dropped")) << c.outcome;
        }
    }
    // The first four rows were admitted and are still open; refused ones leave no connection
    // counted and no item behind.
    EXPECT_EQ(relay.live_connections(), 4u);
    EXPECT_EQ(recorder_.pending(), 0u);
}

TEST_F(McpRelayTest, SilenceOnAHandshakeLineDropsTheConnectionAfterFiveSeconds) {
    orvane::log::testing::LogCapture logs;
    ManualDeadlines clock;
    set_mcp_deadline(clock.deadline());
    auto relay = start();
    set_mcp_deadline(nullptr);
    using std::chrono::seconds;

    // On time: both lines within their deadlines, which are then disarmed.
    join("main");
    EXPECT_EQ(describe(recorder_.next()), "connected main");
    // Two deadlines for one handshake, one for the token line and one for the channel line.
    EXPECT_EQ(clock.limits(2), (std::vector<std::chrono::steady_clock::duration>{seconds(5), seconds(5)}));
    EXPECT_EQ(clock.pass(), 0u);

    const int silent = connect("");
    // Waits until the silent connection's deadline is armed; a pass() before that would find
    // nothing to expire.
    clock.limits(3);
    EXPECT_EQ(clock.pass(), 1u);
    EXPECT_EQ(read_to_end(silent), "");
    // Silence on the token line is logged in the same words as a wrong token.
    EXPECT_TRUE(logs.wait_for("agent-cli: MCP relay connection with a bad token dropped"));

    // The channel line gets a fresh five seconds after the token line.
    const int no_channel = connect(kToken + "\n");
    // Three deadlines came before, the token line adds the fourth and the channel line the fifth,
    // so the last limit belongs to the channel line.
    EXPECT_EQ(clock.limits(5).back(), seconds(5));
    EXPECT_EQ(clock.pass(), 1u);
    EXPECT_EQ(read_to_end(no_channel), "");
    EXPECT_TRUE(logs.wait_for("agent-cli: MCP relay connection without a valid channel dropped"));
    EXPECT_EQ(relay.live_connections(), 1u);
    EXPECT_EQ(recorder_.pending(), 0u);
}

TEST_F(McpRelayTest, LinesAreSplitDecodedAndBounded) {
    auto relay = start();
    const int fd = join("main");
    EXPECT_EQ(describe(recorder_.next()), "connected main");
    const std::string at_limit(kMaxRelayLine, 'x');
    ASSERT_TRUE(pal::send_all(fd, "one\r\n\nbad \xff byte\n"));
    // The first long line is exactly at the limit and passes. The second is one byte over and
    // gives an overflow item; its rest is skipped up to the line feed, so "after" arrives whole.
    // "last" has no line feed and is reported because the client's side ends.
    ASSERT_TRUE(pal::send_all(fd, at_limit + "\n" + at_limit + "y\nafter\nlast"));
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(describe(recorder_.next()), "main: one");
    EXPECT_EQ(describe(recorder_.next()), "main: ");
    EXPECT_EQ(describe(recorder_.next()), "main: bad \uFFFD byte");
    const auto full = recorder_.next();
    EXPECT_EQ(full.line.size(), kMaxRelayLine);
    EXPECT_EQ(describe(recorder_.next()), "overflow");
    EXPECT_EQ(describe(recorder_.next()), "main: after");
    EXPECT_EQ(describe(recorder_.next()), "main: last");
    EXPECT_EQ(describe(recorder_.next()), "left main");
}

TEST_F(McpRelayTest, SendsReachTheLatestConnectionOfAChannel) {
    auto relay = start();
    EXPECT_EQ(send(relay, "main", "early"), "not connected");
    const int older = join("main");
    EXPECT_EQ(describe(recorder_.next()), "connected main");
    const int newer = join("main");
    EXPECT_EQ(describe(recorder_.next()), "connected main");
    // The relay adds a line feed and leaves the text alone: the carriage return arrives, and the
    // empty line below arrives as a lone line feed.
    EXPECT_EQ(send(relay, "main", "pong\r"), "sent");
    EXPECT_EQ(send(relay, "main", ""), "sent");
    EXPECT_EQ(read_line(newer), "pong\r");
    EXPECT_EQ(read_line(newer), "");
    // The older one still speaks, but is no longer spoken to; its end
    // changes nothing for the channel.
    ASSERT_TRUE(pal::send_all(older, "still here\n"));
    EXPECT_EQ(describe(recorder_.next()), "main: still here");
    ::shutdown(older, SHUT_WR);
    // Empty output shows that no send went to the older connection, and waiting for its close
    // makes sure it has ended before the next send.
    EXPECT_EQ(read_to_end(older), "");
    EXPECT_EQ(send(relay, "main", "again"), "sent");
    EXPECT_EQ(read_line(newer), "again");
    ::shutdown(newer, SHUT_WR);
    EXPECT_EQ(describe(recorder_.next()), "left main");
    EXPECT_EQ(send(relay, "main", "late"), "not connected");
    EXPECT_EQ(send(relay, "other", "x"), "not connected");
}

TEST_F(McpRelayTest, TheThirtyThirdConnectionIsDropped) {
    orvane::log::testing::LogCapture logs;
    auto relay = start();
    // Each arrival is taken before the next join, so all 32 places are filled when the extra
    // client connects.
    for (int i = 0; i < 32; ++i) {
        join("c" + std::to_string(i));
        EXPECT_EQ(describe(recorder_.next()), "connected c" + std::to_string(i));
    }
    const int extra = join("extra");
    EXPECT_EQ(read_to_end(extra), "");
    EXPECT_TRUE(logs.wait_for("agent-cli: MCP relay connection over the limit of 32 dropped"));
    EXPECT_EQ(relay.live_connections(), 32u);
    EXPECT_EQ(recorder_.pending(), 0u);
}

TEST_F(McpRelayTest, AStrangerIsDroppedBeforeAnythingIsRead) {
    std::atomic<int> checked{0};
    set_mcp_peer_check([&checked](int) {
        ++checked;
        return false;
    });
    auto relay = start();
    // The check refers to a local of this test, so the hook must not stay set for relays started
    // later.
    set_mcp_peer_check(nullptr);
    const int fd = connect(kToken + "\nmain\n", false);
    EXPECT_EQ(read_to_end(fd), "");
    EXPECT_EQ(checked.load(), 1);
    EXPECT_EQ(relay.live_connections(), 0u);
    EXPECT_EQ(recorder_.pending(), 0u);
}

TEST_F(McpRelayTest, StoppingEndsConnectionsAndRemovesTheSocket) {
    auto path = mcp_endpoint_path(std::string(kMcpPipePrefix) + "00112233aabbccdd");
    ASSERT_TRUE(path);
    auto relay = start();
    struct stat st{};
    ASSERT_EQ(::stat(path->c_str(), &st), 0);
    // The mask leaves the permission bits alone: the socket is open to its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(path->parent_path(), dir_ / "run" / "ostrel");
    const int fd = join("main");
    EXPECT_EQ(describe(recorder_.next()), "connected main");
    relay.stop();
    // A second stop must do no harm.
    relay.stop();
    EXPECT_TRUE(relay.stopped());
    EXPECT_EQ(read_to_end(fd), "");
    EXPECT_FALSE(fs::exists(*path));
    EXPECT_EQ(send(relay, "main", "x"), "not connected");
    EXPECT_EQ(recorder_.pending(), 0u);  // an end after the stop is not reported
}

TEST_F(McpRelayTest, AcceptFailuresPauseWithoutEndingTheRelay) {
    auto relay = start();
    // One agent served first: the threads that serve the relay have made what
    // they keep open (a descriptor one of them opened during the filling below,
    // and closed again, let an accept through).
    join("first");
    ASSERT_EQ(describe(recorder_.next()), "connected first");
    auto path = mcp_endpoint_path(std::string(kMcpPipePrefix) + "00112233aabbccdd");
    ASSERT_TRUE(path);
    // The process runs out of descriptors after the client's own: the relay's
    // accepts fail until they are given back.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // A low soft limit keeps the filling short; the hard limit is left as it was, so the old value
    // can be set again.
    low.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const int base = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<int> filler;
    // Duplicates one descriptor until the process has none left. When /dev/null could not be
    // opened the loop is skipped, and the check on `base` fails further down.
    for (int fd; base >= 0 && (fd = ::fcntl(base, F_DUPFD_CLOEXEC, 0)) >= 0;) filler.push_back(fd);
    // Gives back exactly one descriptor, which the client's own socket then uses up.
    if (!filler.empty()) {
        ::close(filler.back());
        filler.pop_back();
    }
    // Connecting works without an accept, because the system queues the connection on the
    // listening socket; the handshake waits in the socket's buffer.
    auto client = pal::connect_local_socket(*path);
    if (client) (void)pal::send_all(*client, kToken + "\nmain\n");
    // Only gives the failing accepts a chance to run; nothing below depends on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Must be read before the descriptors are given back, since the relay may accept from then on.
    const bool starved = recorder_.pending() == 0;
    for (const int fd : filler) ::close(fd);
    if (base >= 0) ::close(base);
    // The limit goes back before `base` and `client` are asserted: a failed ASSERT leaves the test
    // at once, and the tests after it would run with 512 descriptors.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_GE(base, 0);
    ASSERT_TRUE(client) << pal::system_error_text(client.error());
    clients_.push_back(*client);
    EXPECT_TRUE(starved);
    // The connection queued during the shortage is served without the client trying again.
    EXPECT_EQ(describe(recorder_.next()), "connected main");
    join("second");
    EXPECT_EQ(describe(recorder_.next()), "connected second");
}

}  // namespace
}  // namespace ostrel::agent
