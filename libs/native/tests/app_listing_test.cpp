// The app listing over a scripted registry: order, fallbacks, channels, the
// bound on requests in flight and identity changes; the plain output's
// white-space rule.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "app_listing.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/channel.h"
#include "ostrel/cloud/cloud_runtime.h"

namespace ostrel::native {
namespace {

using Registry = orvane::ovapp::OvAppRegistryProvider;
using namespace std::chrono_literals;

// Unlike a one-way switch, the flag can be set back, so one test can run several identity changes
// on the same scope.
class SettableScope final : public ostrel::cloud::TenantScope {
public:
    bool is_current() const override { return current.load(); }
    std::atomic<bool> current{true};
};

// A registry whose answers, delays and requests the test sees.
struct ScriptedRegistry {
    std::map<std::string, Registry::FetchResult> answers;  // missing: no item
    std::map<std::string, std::chrono::milliseconds> delays;
    std::vector<std::string> asked;  // "id@channel", in order
    int in_flight = 0;
    int most_in_flight = 0;
    // Called inside a request before it waits, which lets a test change the identity while
    // requests are in flight.
    std::function<void(const std::string&)> on_request;

    // The returned closure is itself a coroutine, so its captures live in the closure object and
    // not in the coroutine frame. The services that hold it, and this registry, must outlive the
    // requests.
    AppListingServices::Fetch fetch() {
        return [this](std::string id, bool draft) -> asio::awaitable<Registry::FetchResult> {
            asked.push_back(id + (draft ? "@draft" : "@release"));
            // Raised before the first suspension and lowered after the wait, so the peak counts
            // overlapping requests. Plain integers suffice because list() runs everything on one
            // thread.
            most_in_flight = std::max(most_in_flight, ++in_flight);
            if (on_request) on_request(id);
            // Even a request without a set delay suspends for 1 ms, which gives the others a
            // chance to start beside it.
            asio::steady_timer wait(co_await asio::this_coro::executor, delays.contains(id) ? delays[id] : 1ms);
            co_await wait.async_wait(asio::use_awaitable);
            --in_flight;
            if (auto it = answers.find(id); it != answers.end()) co_return it->second;
            // A successful answer without an item, as distinct from a provider error.
            co_return std::optional<orvane::ovapp::RegistryEntry>();
        };
    }
};

orvane::ovapp::RegistryEntry item(std::string name, std::optional<std::string> description = std::nullopt) {
    orvane::ovapp::RegistryEntry entry;
    entry.name = std::move(name);
    entry.description = std::move(description);
    return entry;
}

class AppListing : public ::testing::Test {
protected:
    // Runs one listing to its end. The services are copied on each call, so a test may change
    // services_ between listings. run() returns once no work is left, so the future is ready by
    // the time get() is called.
    std::expected<std::vector<AppEntry>, std::string> list(std::vector<std::string> ids) {
        auto services = std::make_shared<AppListingServices>(services_);
        services->fetch = registry_.fetch();
        asio::io_context io(1);
        auto done = asio::co_spawn(io, list_apps_in_scope(AppDirectorySnapshot{scope_, std::move(ids)}, services),
                                   asio::use_future);
        io.run();
        return done.get();
    }
    // One line per app as "id|name|description", with "-" for no description. An error becomes a
    // single line, so success and failure are compared in the same way.
    static std::vector<std::string> described(const std::expected<std::vector<AppEntry>, std::string>& listed) {
        std::vector<std::string> out;
        if (!listed) return {"error: " + listed.error()};
        for (const auto& e : *listed) out.push_back(e.app_id + "|" + e.name + "|" + e.description.value_or("-"));
        return out;
    }

    std::shared_ptr<SettableScope> scope_ = std::make_shared<SettableScope>();
    AppListingServices services_;
    ScriptedRegistry registry_;
};

TEST_F(AppListing, HomeFirstWithRegistryNamesAndFallbacksForAnythingElse) {
    registry_.answers["a"] = item("Alpha", "First app");
    registry_.answers["b"] = item("Beta");
    registry_.answers["broken"] = std::unexpected(orvane::update::ProviderError{
        orvane::update::ProviderError::Kind::Server, "HTTP 500"});
    services_.home_app_id = " a ";
    // " a " is trimmed and moves "a" to the front. "broken" gets a provider error and "gone" has
    // no item, yet both stay in the list with the id as their name.
    EXPECT_EQ(described(list({"b", "broken", "a", "gone", "  "})),
              (std::vector<std::string>{"a|Alpha|First app", "b|Beta|-", "broken|broken|-", "gone|gone|-", "  |  |-"}));
    // The blank id asks nothing; production asks the release channel.
    EXPECT_EQ(registry_.asked.size(), 4u);
    EXPECT_EQ(registry_.asked.front(), "a@release");

    registry_.asked.clear();
    // Outside production the draft channel is asked. "h" is not among the ids given, but as the
    // home app it is listed and asked first.
    services_.production = false;
    services_.home_app_id = "h";
    EXPECT_EQ(described(list({"b", "a"})), (std::vector<std::string>{"h|h|-", "b|Beta|-", "a|Alpha|First app"}));
    EXPECT_EQ(registry_.asked, (std::vector<std::string>{"h@draft", "b@draft", "a@draft"}));
}

TEST_F(AppListing, AtMostEightRequestsAtOnceAndTheDirectoryOrderWhateverTheyEndIn) {
    std::vector<std::string> ids;
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        ids.push_back("app" + std::to_string(i));
        // From 40 ms for app0 down to 2 ms for app19, so a result list built in order of
        // completion would not match.
        registry_.delays[ids.back()] = std::chrono::milliseconds(40 - 2 * i);  // later ids end first
        expected.push_back(ids.back() + "|" + ids.back() + "|-");
    }
    EXPECT_EQ(described(list(ids)), expected);
    EXPECT_EQ(registry_.asked.size(), 20u);
    // Equality, not an upper bound: the listing must also use all eight places.
    EXPECT_EQ(registry_.most_in_flight, 8);
}

TEST_F(AppListing, AnIdentityChangeBeforeDuringOrAfterFailsTheListing) {
    const std::vector<std::string> changed{
        "error: (unavailable): Identity changed while listing apps; retry for the current identity."};
    // Before: the scope is checked ahead of the first request.
    scope_->current = false;
    EXPECT_EQ(described(list({"a"})), changed);
    EXPECT_TRUE(registry_.asked.empty()) << "no request once the identity is not current";

    // Published again while the requests run: the listing ends at once.
    scope_->current = true;
    // The scope stays current throughout this part, so only the publication can fail the listing.
    // The receiver sits behind a shared pointer because list() copies the services and with them
    // this closure; the copies then share one channel.
    auto [publish, published] = orvane::messaging::unbounded_channel<int>();
    auto receiver = std::make_shared<decltype(published)>(std::move(published));
    services_.identity_changed = [receiver]() -> asio::awaitable<void> {
        (void)co_await orvane::messaging::async_receive(*receiver, asio::use_awaitable);
    };
    // Sent from within the request for "b", when the listing is already under way.
    registry_.on_request = [&publish](const std::string& id) {
        if (id == "b") (void)publish.try_send(1);
    };
    EXPECT_EQ(described(list({"a", "b", "c"})), changed);

    // Gone when the work ends, though no publication came.
    services_.identity_changed = nullptr;
    // With no watcher set, only a check of the scope after the requests can catch this. The flag
    // falls inside the request, so the check before it has passed.
    registry_.on_request = [this](const std::string&) { scope_->current = false; };
    EXPECT_EQ(described(list({"a"})), changed);
}

// Runs of white space and control characters become one blank, and none is left at either end.
// Only the escape byte of "\x1b[31m" is a control, so "[31m" stays as text. Accented letters and
// the euro sign pass unchanged. Several literals are split because a hex escape would otherwise
// take in a following "b" or "c" as another digit.
TEST(AppListingText, WhiteSpaceAndControlsCollapseToOneBlank) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"  Shop \t app\r\n", "Shop app"},
        {"a\x1b[31mb", "a [31mb"},
        {"a\x7f" "b", "a b"},
        {"a\xc2\x85" "b\xc2\x9b" "c\xc2\xa0" "d", "a b c d"},
        {"a\xe2\x80\x83" "b\xe3\x80\x80" "c", "a b c"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
        {" \t ", ""},
        // Bidirectional controls are dropped: "U+202E gnp.exe" must not read as "exe.png".
        {"evil\xe2\x80\xae" "gnp.exe", "evilgnp.exe"},
        {"a\xe2\x81\xa7" "b\xe2\x80\x8e" "c", "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(collapse_whitespace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ostrel::native
