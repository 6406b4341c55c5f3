// A download task's network-access hook against two loopback servers: every
// hop is asked before it is sent, every connection with the address it reached,
// and a refusal ends the task unsent and unretried.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "orvane/transfer/download_manager.h"
#include "orvane/transfer/network_access.h"
#include "ostrel/testing/files.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/temp_dir.h"

namespace orvane::transfer {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::LoopbackServerOptions;

// Refuses the URLs and connected addresses it is told to, and logs what it was asked.
class FakeHook final : public NetworkAccessHook {
public:
    // Matched against the whole URL, so a refused entry must be spelled exactly as the hop is
    // asked, path included. The lock does not cover the test's writes here: fill both sets before
    // the download starts.
    std::set<std::string> refused_urls;
    std::set<std::string> refused_addresses;

    std::expected<void, NetworkAccessRefusal> check_url(std::string_view url) const override {
        std::lock_guard lock(mutex_);
        // Logged before the decision, so a refused URL shows up in urls() just as an allowed one
        // does.
        urls_.emplace_back(url);
        if (refused_urls.contains(std::string(url)))
            return std::unexpected(
                NetworkAccessRefusal{NetworkAccessRefusal::Kind::NotAllowed, "Network access denied: hop " + std::string(url)});
        return {};
    }
    // Refuses by address alone; the host only goes into the log and the message. A name that
    // resolves to a listed address is therefore refused whatever the name is.
    std::expected<void, NetworkAccessRefusal> check_connected(std::string_view host, std::string_view address) const override {
        std::lock_guard lock(mutex_);
        connected_.emplace_back(host, address);
        if (refused_addresses.contains(std::string(address)))
            return std::unexpected(NetworkAccessRefusal{
                NetworkAccessRefusal::Kind::NonPublic,
                fmt::format("Network access denied: domain '{}' resolves to non-public address {}", host, address)});
        return {};
    }
    // Hands out a copy made under the lock, so a test can compare it without holding anything
    // while the hook may still be called.
    std::vector<std::string> urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }
    std::vector<std::pair<std::string, std::string>> connected() const {
        std::lock_guard lock(mutex_);
        return connected_;
    }

private:
    // Mutable, like both logs, because the hook interface's checks are const and still have to
    // record what they were asked.
    mutable std::mutex mutex_;
    mutable std::vector<std::string> urls_;
    mutable std::vector<std::pair<std::string, std::string>> connected_;
};

// Content-Length 4 is the length of the body "move"; change the two together, or the client
// misjudges where the answer ends.
std::string redirect_to(const std::string& location) {
    return fmt::format("HTTP/1.1 302 Found\r\nLocation: {}\r\nContent-Length: 4\r\n\r\nmove", location);
}
std::string ok(std::string_view body) {
    return fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
}

class NetworkAccessTest : public ::testing::Test {
protected:
    fs::path target() const { return dir_ / "files" / "data.bin"; }

    // Downloads to target() and returns once the outcome is known. The cookie travels in the
    // description and the other headers in their own list, so a test can see that both are held
    // back from a foreign origin.
    DownloadOutcome run(const std::string& url, HeaderList headers = {}, std::optional<std::string> cookie = {}) {
        DownloadRequest q;
        q.description.url = url;
        q.description.cookie = std::move(cookie);
        q.folder = target().parent_path();
        q.target_path = target();
        q.headers = std::move(headers);
        // The task takes whichever hook is in hook_ at this moment; a test that wants a fresh log
        // or other refusals replaces hook_ before it calls run().
        q.task = DownloadTaskContext{dir_ / "base", "net-1", {DownloadOwnerKind::OvApp, "com.example.app", std::nullopt, std::nullopt},
                                     false, hook_};
        // Retries are allowed and cost no waiting, so a refusal that was wrongly retried would
        // show as extra requests instead of being hidden by a limit of zero.
        q.behavior.max_retries = 3;
        q.behavior.retry_delay = std::chrono::nanoseconds(0);
        return start_registered_download(std::move(q), std::nullopt, {});
    }

    ostrel::testing::TempDir dir_;
    std::shared_ptr<FakeHook> hook_ = std::make_shared<FakeHook>();
};

TEST_F(NetworkAccessTest, EveryHopAndConnectionIsAskedAndCredentialsStayWithTheFirstOrigin) {
    // Declared before the first server, whose handler refers to it: locals are destroyed in
    // reverse, so the referring server goes first. The second loopback address makes this a
    // different host, hence a different origin.
    LoopbackHttpServer other([](const std::string&) { return ok("there"); }, LoopbackServerOptions{.address = "127.0.0.2"});
    LoopbackHttpServer first([&](const std::string& text) {
        const auto head = ostrel::testing::parse_request_head(text);
        // The chain is /start to /same on the first server, then /final on the other: three URLs
        // asked, two requests here and one there.
        if (head.target == "/start") return redirect_to("/same");  // relative: the same origin
        return redirect_to(other.origin() + "/final");
    });
    const auto done = run(first.origin() + "/start", {{"authorization", "Bearer t"}, {"x-trace", "7"}}, "sid=1");
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(ostrel::testing::read_file(target()), "there");
    EXPECT_EQ(hook_->urls(),
              (std::vector<std::string>{first.origin() + "/start", first.origin() + "/same", other.origin() + "/final"}));
    // How many connections are logged depends on whether the client reuses one for /same, so only
    // the first and the last entry are pinned.
    const auto connected = hook_->connected();
    ASSERT_FALSE(connected.empty());
    EXPECT_EQ(connected.front(), (std::pair<std::string, std::string>{"127.0.0.1", "127.0.0.1"}));
    EXPECT_EQ(connected.back(), (std::pair<std::string, std::string>{"127.0.0.2", "127.0.0.2"}));

    const auto sent_first = first.requests();
    ASSERT_EQ(sent_first.size(), 2u);
    for (const auto& sent : sent_first) {
        EXPECT_EQ(sent.head.headers.count("cookie"), 1u) << "a hop on the same origin keeps the credentials";
        EXPECT_EQ(sent.head.headers.count("authorization"), 1u);
    }
    const auto sent_other = other.requests();
    ASSERT_EQ(sent_other.size(), 1u);
    const auto& h = sent_other[0].head.headers;
    EXPECT_FALSE(h.contains("cookie"));
    EXPECT_FALSE(h.contains("authorization"));
    // An ordinary caller header still crosses to the new origin; only the credentials are dropped.
    EXPECT_EQ(h.count("x-trace"), 1u);
}

TEST_F(NetworkAccessTest, ARefusalEndsTheTaskUnsentAndUnretried) {
    LoopbackHttpServer other([](const std::string&) { return ok("secret"); }, LoopbackServerOptions{.address = "127.0.0.2"});
    LoopbackHttpServer first([&](const std::string&) { return redirect_to(other.origin() + "/internal"); });
    // first_requests counts what this case alone adds at the first server: 1 when the refusal
    // falls on the redirect hop, 0 when it falls on the first URL or its connection.
    struct Case {
        const char* name;
        std::set<std::string> urls;
        std::set<std::string> addresses;
        std::string message;
        std::size_t first_requests;
    };
    const Case cases[] = {
        {"the redirect hop", {other.origin() + "/internal"}, {}, "Network access denied: hop " + other.origin() + "/internal", 1},
        {"the first URL", {first.origin() + "/a"}, {}, "Network access denied: hop " + first.origin() + "/a", 0},
        {"the connected address", {}, {"127.0.0.1"},
         "Network access denied: domain '127.0.0.1' resolves to non-public address 127.0.0.1", 0},
        {"the hop's connected address", {}, {"127.0.0.2"},
         "Network access denied: domain '127.0.0.2' resolves to non-public address 127.0.0.2", 1},
    };
    // The server's log grows through the whole loop, so each case is measured against the count
    // before it. The totals run 1, 1, 1, 2 for additions of 1, 0, 0, 1.
    std::size_t first_seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new hook for each case keeps the previous case's refusals out of this one.
        hook_ = std::make_shared<FakeHook>();
        hook_->refused_urls = c.urls;
        hook_->refused_addresses = c.addresses;
        const auto done = run(first.origin() + "/a");
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message, c.message);
        EXPECT_EQ(done.error().failure_class, TransferFailureClass::PermissionDenied);
        EXPECT_EQ(first.requests().size() - first_seen, c.first_requests) << "one attempt, never retried";
        first_seen = first.requests().size();
        // This log is cumulative as well, so it covers the last case, where the address is refused
        // only after a connection to it was made: no request may follow on that connection.
        EXPECT_TRUE(other.requests().empty()) << "the refused hop was never sent";
        // The cases share one target path, so a file left behind by one would also spoil the check
        // of the next.
        EXPECT_FALSE(fs::exists(target()));
    }
}

TEST_F(NetworkAccessTest, RedirectsFollowedHereStopAfterTen) {
    // Each answer points back to the same path, so only the client's own limit ends the chain.
    LoopbackHttpServer loop([](const std::string&) { return redirect_to("/again"); });
    const auto done = run(loop.origin() + "/again");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "request failed: Maximum (10) redirects followed");
    // The starting URL plus ten redirects makes eleven questions. The eleventh redirect answer
    // ends the download before its target is put to the hook.
    EXPECT_EQ(hook_->urls().size(), 11u);
}

}  // namespace
}  // namespace orvane::transfer
