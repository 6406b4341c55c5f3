// The registry client against a loopback server.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "orvane/log/testing/log_capture.h"
#include "ostrel/cloud/registry_client.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/run_awaitable.h"

namespace ostrel::cloud {
namespace {

using orvane::ovapp::RegistryEntry;
using orvane::ovapp::RegistryStatus;
using Kind = orvane::update::ProviderError::Kind;

// True only for a request that succeeded without finding an entry; a failed fetch gives false
// here, so the two cannot be confused.
bool no_entry(const CloudRegistryProvider::FetchResult& result) { return result && !*result; }

// The server answers each request with the status and body set last and records the request
// target. The handler and the test share these fields, so both go through the mutex.
class Registry : public ::testing::Test {
protected:
    Registry()
        : server_([this](const std::string& head) {
              std::lock_guard lock(mutex_);
              targets_.push_back(ostrel::testing::parse_request_head(head).target);
              // The length is the body's size in bytes, and the connection closes after each
              // answer, so a new fetch cannot receive a reply prepared for an earlier one.
              return fmt::format("HTTP/1.1 {} Answer\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status_,
                                 body_.size(), body_);
          }) {}

    void answer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    std::string base() const { return fmt::format("http://127.0.0.1:{}", server_.port()); }
    CloudRegistryProvider provider(std::string server) {
        // The lambda keeps its own copy of the address, so passing a temporary string is fine.
        return CloudRegistryProvider([server] { return std::optional<std::string>(server); });
    }
    std::vector<std::string> targets() {
        std::lock_guard lock(mutex_);
        return targets_;
    }

    std::mutex mutex_;
    int status_ = 200;
    std::string body_;
    std::vector<std::string> targets_;
    // Declared last, so it starts after the mutex and the fields its handler uses and is destroyed
    // before them. Placed earlier, a late request could touch members that are already gone.
    ostrel::testing::LoopbackHttpServer server_;
};

TEST_F(Registry, TheRequestCarriesTheEncodedIdAndChannelAndTheEntryIsDecoded) {
    answer(200, R"({"appId":"a/b","name":"  Shop ","description":" ","iconUrl":null,"status":"PUBLISHED",
                    "permissions":{"trustedDomains":["x.example"],"privileges":null,"other":1},"extra":{}})");
    // Blanks and trailing slashes around the server address must go, or the targets compared below
    // would start with extra slashes.
    auto client = provider("  " + base() + "///  ");
    auto fetched = ostrel::testing::run_awaitable(client.fetch("  a/b é ", true));
    ASSERT_TRUE(fetched) << orvane::update::to_string(fetched.error());
    ASSERT_TRUE(*fetched);
    // Fields not set here keep their defaults, so the comparison also shows that a blank
    // description and a `null` icon count as absent.
    RegistryEntry expected;
    expected.name = "Shop";
    expected.status = RegistryStatus::Published;
    expected.permissions = orvane::ovapp::RegistryPermissions{std::vector<std::string>{"x.example"}, std::nullopt};
    EXPECT_EQ(**fetched, expected);
    ASSERT_TRUE(client.fetch_blocking("app", false));
    // The id is trimmed and then encoded byte by byte: the slash becomes %2F, so it cannot split
    // the path, the blank becomes %20, and é becomes its two UTF-8 bytes %C3%A9. The flag selects
    // the channel, `draft` for true and `release` for false.
    EXPECT_EQ(targets(), (std::vector<std::string>{"/api/v2/ovapp/a%2Fb%20%C3%A9?channel=draft",
                                                   "/api/v2/ovapp/app?channel=release"}));
}

// Separates "no such app" from failure: a 404, a reply without a usable `appId`, a blank id and a
// missing server address all give an empty success.
TEST_F(Registry, AnswersWithoutAnEntry) {
    auto client = provider(base());
    answer(404, R"({"message":"no such app"})");
    EXPECT_TRUE(no_entry(client.fetch_blocking("app", false)));
    for (const auto* body : {R"({"name":"x"})", R"({"appId":"  ","name":"x"})"}) {
        answer(200, body);
        EXPECT_TRUE(no_entry(client.fetch_blocking("app", false))) << body;
    }
    EXPECT_TRUE(no_entry(client.fetch_blocking("  ", false)));

    orvane::log::testing::LogCapture log;
    // Once blanks and slashes are removed nothing is left of this address, so it counts as not
    // configured and is logged.
    EXPECT_TRUE(no_entry(provider(" / ").fetch_blocking("app", false)));
    EXPECT_EQ(log.count("[orvane-cloud] orvaneServer is not configured"), 1u);
    const auto asked = targets().size();
    // The three requests are the 404 and the two replies without a usable `appId`.
    EXPECT_EQ(asked, 3u) << "neither a blank id nor a missing server sends a request";

    // No server listening at all is a network failure.
    std::string closed_base;
    {
        // Started only to obtain a free port. The block destroys it, so nothing listens on that
        // port when the fetch below connects.
        ostrel::testing::LoopbackHttpServer closed([](const std::string&) { return std::string(); });
        closed_base = fmt::format("http://127.0.0.1:{}", closed.port());
    }
    auto refused = provider(closed_base).fetch_blocking("app", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::Network);
    EXPECT_TRUE(refused.error().message.starts_with("Request failed: ")) << refused.error().message;
}

TEST_F(Registry, ErrorStatusesBecomeProviderErrors) {
    struct Case {
        int status;
        std::string body;
        Kind kind;
        std::string message;
    };
    // The message comes from a text `message` first, then from `error`, trimmed. If `message` is
    // present but blank or not text, `error` is not tried and the whole JSON is given in compact
    // form, as for 504. An empty body or one that is not JSON gives the status line text.
    const Case cases[] = {
        {500, R"({"error":"  busy  "})", Kind::Server, "busy"},
        {401, "", Kind::PermissionDenied, "API error: HTTP 401"},
        {403, R"({"message":" denied ","error":"x"})", Kind::PermissionDenied, "denied"},
        {408, "<html>", Kind::Timeout, "API error: HTTP 408"},
        {504, R"({"message":5,"error":"ignored"})", Kind::Timeout, R"({"message":5,"error":"ignored"})"},
        {429, R"(  ["a", 1]  )", Kind::InvalidRequest, R"(["a",1])"},
        {503, R"({"message":"  "})", Kind::Server, R"({"message":"  "})"},
        {302, "", Kind::Internal, "API error: HTTP 302"},
    };
    auto client = provider(base());
    for (const auto& c : cases) {
        answer(c.status, c.body);
        auto failed = client.fetch_blocking("app", false);
        ASSERT_FALSE(failed) << c.status;
        EXPECT_EQ(failed.error(), (orvane::update::ProviderError{c.kind, c.message})) << c.status;
    }

    // A reply with status 200 that cannot be decoded is reported as a server error. Column 20 is
    // the closing quote of the second `appId` key.
    answer(200, R"({"appId":"a","appId":"b"})");
    auto undecodable = client.fetch_blocking("app", false);
    ASSERT_FALSE(undecodable);
    EXPECT_EQ(undecodable.error().kind, Kind::Server);
    EXPECT_EQ(undecodable.error().message, "decode registry response failed: duplicate field `appId` at line 1 column 20");
}

TEST_F(Registry, UnknownStatusesAreLoggedOnce) {
    orvane::log::testing::LogCapture log;
    answer(200, R"({"appId":"a","status":" archived "})");
    auto fetched = provider(base()).fetch_blocking("a", false);
    ASSERT_TRUE(fetched && *fetched);
    // A status the client does not know does not cost the entry: it is still returned, marked as
    // unknown, and the log shows the trimmed value.
    EXPECT_EQ((*fetched)->status, RegistryStatus::Unknown);
    EXPECT_FALSE((*fetched)->permissions);
    EXPECT_EQ(log.count("[orvane-cloud] Unrecognized registry status 'archived'"), 1u);
}

}  // namespace
}  // namespace ostrel::cloud
