// Discovery and the OAuth form transport against loopback servers that
// capture what they are sent.
#include <gtest/gtest.h>

#include <memory>

#include "cloud_fakes.h"
#include "orvane/log/testing/log_capture.h"
#include "ostrel/cloud/discovery.h"
#include "ostrel/cloud/oauth.h"
#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/testing/run_awaitable.h"

namespace ostrel::cloud {
namespace {

using ostrel::testing::LoopbackHttpServer;
using ostrel::testing::run_awaitable;
using testing::http_answer;
using testing::with_bodies;

// Drives discovery, the OAuth form post and token refresh over real HTTP against loopback servers,
// then checks what was sent as well as what came back. This helper builds the context naming the
// server, the scope key and the host adapter. Discovery yields the endpoints, its cached form also
// records the sign-in mode in the host's secrets, and that mode steers whether discovery is
// retried. Refresh takes the token endpoint from a discovery record and turns the answer into a
// new tenant record. The pure parsing functions are tested directly, without a server.
CloudAppContext context_for(std::string server, std::shared_ptr<CloudHostAdapter> host) {
    CloudAppContext context;
    context.scope_key = "ostrel.test";
    context.server = std::move(server);
    context.adapter = std::move(host);
    return context;
}

TEST(Discovery, IsOnePostOfTheOrvaneIdWithoutAuthorization) {
    LoopbackHttpServer server([](const std::string&) { return http_answer(200, R"({"token_endpoint":"https://t/x"})"); },
                              with_bodies());
    auto host = std::make_shared<testing::FakeHost>();
    // The blanks and trailing slashes must go before the path is added, or the request target
    // checked below would begin with extra slashes.
    auto config = run_awaitable(fetch_discovery(context_for("  " + server.origin() + "///  ", host)));
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->token_endpoint, std::optional<std::string>("https://t/x"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head.method, "POST");
    EXPECT_EQ(requests[0].head.target, "/api/v1/discovery");
    // The id sent is the context's scope key.
    EXPECT_EQ(requests[0].body, R"({"orvaneId":"ostrel.test"})");
    EXPECT_EQ(requests[0].head.headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].head.headers.at("accept"), "application/json");
    EXPECT_FALSE(requests[0].head.headers.contains("authorization"));
}

TEST(Discovery, EachFailureClassHasItsText) {
    struct Case {
        int status;
        std::string body;
        std::string code;
        std::string message;
    };
    // The outcome depends on whether the body can be read as well as on the status. A 503 with an
    // HTML page counts as an unreachable service, but a 503 with a JSON body counts as an
    // unavailable one. The 401, 404 and 307 answers are rejections. A 200 still fails when its
    // record is invalid, here through a repeated member or a null where the list of urls belongs.
    const Case cases[] = {
        {503, "<html>down</html>", "E_NETWORK", "Cannot reach the cloud service."},
        {503, "{}", "E_NETWORK", "Cloud service is unavailable during discovery."},
        {404, "{}", "E_NETWORK", "Cloud service rejected the discovery request."},
        {401, R"({"error":"no"})", "E_NETWORK", "Cloud service rejected the discovery request."},
        {200, R"({"token_endpoint":"a","token_endpoint":"b"})", "E_NETWORK", "Cannot reach the cloud service."},
        {200, R"({"mqtt":{"urls":null}})", "E_NETWORK", "Cannot reach the cloud service."},
        {307, "{}", "E_NETWORK", "Cloud service rejected the discovery request."},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server([&](const std::string&) {
            // The redirect points at a port that other cases here treat as unreachable. Following
            // it would give "Cannot reach the cloud service.", so the rejection text shows that it
            // was not followed.
            return http_answer(c.status, c.body, c.status == 307 ? "Location: http://127.0.0.1:9/\r\n" : "");
        });
        // These failure cases run without an adapter, so none of them may depend on the host.
        auto fetched = run_awaitable(fetch_discovery(context_for(server.origin(), nullptr)));
        ASSERT_FALSE(fetched) << c.status << " " << c.body;
        EXPECT_EQ(fetched.error(), ApiError::make(c.code, c.message)) << c.status << " " << c.body;
    }
    // A blank server means nothing is configured and gets E_NOT_FOUND, whereas a server that does
    // not answer gets E_NETWORK.
    for (const auto* blank : {"   ", ""}) {
        auto fetched = run_awaitable(fetch_discovery(context_for(blank, nullptr)));
        ASSERT_FALSE(fetched);
        EXPECT_EQ(fetched.error(), ApiError::make("E_NOT_FOUND", "Cloud service is unavailable."));
    }
    auto unreachable = run_awaitable(fetch_discovery(context_for("http://127.0.0.1:9", nullptr)));
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error(), ApiError::make("E_NETWORK", "Cannot reach the cloud service."));
    // Slashes alone are not blank, so this passes the first check and fails later, with the text
    // for an unreachable service.
    auto slashes = run_awaitable(fetch_discovery(context_for("///", nullptr)));
    ASSERT_FALSE(slashes);
    EXPECT_EQ(slashes.error().message, "Cannot reach the cloud service.");
}

TEST(Discovery, RecordsAreReadStrictly) {
    auto empty = parse_discovery_config("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, DiscoveryConfig{});
    // A null member reads like a missing one, and "version" is ignored whatever its type. The
    // blank endpoint is kept in the record as it came, so users of the field have to pass it
    // through non_blank_text.
    auto nulls = parse_discovery_config(R"({"token_endpoint":null,"idinfo_endpoint":"   ","version":3,"mqtt":{}})");
    ASSERT_TRUE(nulls) << nulls.error().text;
    EXPECT_FALSE(nulls->token_endpoint);
    EXPECT_FALSE(non_blank_text(nulls->idinfo_endpoint)) << "a blank endpoint reads as absent";
    EXPECT_EQ(nulls->mqtt, DiscoveryMqttConfig{});
    // A record may also come as an array, with members assigned by position: the second element is
    // the token endpoint. The array may stop early, and the remaining members stay unset.
    auto positional = parse_discovery_config(R"(["https://a", "https://t"])");
    ASSERT_TRUE(positional) << positional.error().text;
    EXPECT_EQ(positional->token_endpoint, std::optional<std::string>("https://t"));
    // Text after the record makes the whole reply invalid.
    EXPECT_FALSE(parse_discovery_config(R"({} x)"));
}

TEST(Discovery, TheCacheHoldsOneOrvaneIdAndStoringRecordsTheSignInMode) {
    auto host = std::make_shared<testing::FakeHost>();
    const auto runtime = std::make_shared<CloudRuntime>(CloudRuntimeConfig{});
    auto a = context_for("https://cloud.example", host);
    DiscoveryConfig device;
    // A blank authorization endpoint counts as none, so the recorded mode is "device"; the real
    // one further down gives "interactive".
    device.authorization_endpoint = "   ";
    store_discovery(*runtime, a, device);
    EXPECT_EQ(host->secrets.at(auth_mode_key(a)), "device");
    EXPECT_TRUE(cached_discovery(*runtime, "ostrel.test"));
    EXPECT_FALSE(cached_discovery(*runtime, "other"));
    // The copy shares the host and differs only in its scope key, so the second store replaces the
    // cached record but writes its mode under a key of its own.
    auto b = a;
    b.scope_key = "other";
    DiscoveryConfig interactive;
    interactive.authorization_endpoint = "https://auth";
    store_discovery(*runtime, b, interactive);
    EXPECT_FALSE(cached_discovery(*runtime, "ostrel.test")) << "one entry at a time";
    EXPECT_EQ(host->secrets.at(auth_mode_key(b)), "interactive");
}

TEST(Discovery, RetriesArePersistentUnlessTheModeIsInteractive) {
    auto host = std::make_shared<testing::FakeHost>();
    auto context = context_for("https://cloud.example/", host);
    CloudRuntimeConfig config;
    // The configured address has blanks around it and the context's ends in a slash, yet the two
    // must be taken as the same server for the unscoped entry to apply.
    config.build_server_url = " https://cloud.example ";
    const auto runtime = std::make_shared<CloudRuntime>(config);
    EXPECT_TRUE(discovery_retry_persistent(*runtime, context)) << "an unknown mode retries";
    // This key is spelled out because it names only the scope, while auth_mode_key gives the entry
    // the later checks call scoped.
    host->secrets["orvane.cloud.auth.mode.v1.ostrel.test"] = "interactive";
    EXPECT_FALSE(discovery_retry_persistent(*runtime, context)) << "the unscoped entry counts for the default server";
    auto elsewhere = context;
    elsewhere.server = "https://elsewhere.example";
    EXPECT_TRUE(discovery_retry_persistent(*runtime, elsewhere)) << "but for no other server";
    // An unreadable scoped mode does not count as unknown, which would retry. The lookup goes on
    // to the unscoped entry, still "interactive", and the answer is false.
    host->secrets[auth_mode_key(context)] = "Device";
    EXPECT_FALSE(discovery_retry_persistent(*runtime, context)) << "\"Device\" is not a mode";
    host->secrets[auth_mode_key(context)] = "device";
    EXPECT_TRUE(discovery_retry_persistent(*runtime, context)) << "the scoped entry wins";

    // The override beats the stored "device" mode, which is still in place from the check above.
    config.sign_in_mode_override = SignInMode::Interactive;
    EXPECT_FALSE(discovery_retry_persistent(CloudRuntime(config), context));
    config.sign_in_mode_override.reset();
    // With the override gone and "device" stored, the mode alone would allow retries, so this
    // shows that the setting turns them off by itself.
    config.persistent_retry = false;
    EXPECT_FALSE(discovery_retry_persistent(CloudRuntime(config), context));
}

TEST(OAuthForm, IsFormEncodedAndFollowsNoRedirect) {
    // A blank becomes %20 and not a plus sign, a real plus becomes %2B, and the accented letter is
    // encoded as its two UTF-8 bytes. The characters - . _ ~ stay as they are.
    EXPECT_EQ(encode_form({{"a b", "x+y&z"}, {"k", "-._~é"}}), "a%20b=x%2By%26z&k=-._~%C3%A9");

    // The second server would answer a followed redirect with a token. Its empty request list is
    // the proof that neither the form nor the bearer token left for another origin.
    LoopbackHttpServer elsewhere([](const std::string&) { return http_answer(200, R"({"access_token":"stolen"})"); },
                                 with_bodies());
    const std::string location = "Location: " + elsewhere.origin() + "/token\r\n";
    LoopbackHttpServer server([&](const std::string&) { return http_answer(307, "", location); }, with_bodies());
    auto posted = run_awaitable(post_oauth_form(
        OAuthForm{server.origin() + "/token", {{"grant_type", "refresh_token"}, {"v", "a b"}}, std::string("tok")}));
    ASSERT_TRUE(posted) << posted.error().message;
    // The transport reports the status and leaves judging it to the caller, so even a 307 is a
    // successful post.
    EXPECT_EQ(posted->status, 307) << "a redirect is an answer";
    EXPECT_TRUE(elsewhere.requests().empty()) << "nothing went to the other port";
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The fields are sent in the order given, with the blank in the value encoded.
    EXPECT_EQ(requests[0].body, "grant_type=refresh_token&v=a%20b");
    EXPECT_EQ(requests[0].head.headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].head.headers.at("authorization"), "Bearer tok");

    // A token holding a line break is refused with nothing sent.
    auto refused =
        run_awaitable(post_oauth_form(OAuthForm{server.origin() + "/token", {}, std::string("tok\r\nX-Evil: 1")}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "E_INTERNAL");
    EXPECT_TRUE(refused.error().message.starts_with("invalid authorization header: ")) << refused.error().message;
    // The count is still that of the first post, so the refusal came before anything reached the
    // server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(OAuthForm, TokenAnswersMakeTenantRecords) {
    StoredTenant base;
    base.id = "t1";
    base.tenant_name = "  Name  ";
    base.refresh_token = "old-refresh";
    // The label passed here is what appears in the error text checked further down.
    const auto read = [](std::string_view body) { return parse_token_response(body, "refresh token response"); };
    auto tokens = read(R"({"access_token":"a","token_type":"Bearer","expires_in":60})");
    ASSERT_TRUE(tokens);
    // The answer has no refresh token, so the one from the previous record is carried over. The
    // expiry is the current time plus the lifetime in milliseconds: 1000 + 60 * 1000 = 61000. The
    // name is trimmed on the way.
    auto record = tenant_record_from_tokens(*tokens, "client", &base, base, 1000);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->tenant_name, "Name");
    EXPECT_EQ(record->refresh_token, std::optional<std::string>("old-refresh"));
    EXPECT_EQ(record->access_token_expires_at_ms, std::optional<std::uint64_t>(61000));
    // Without a previous record there is no refresh token to carry over, and the expiry is then
    // left out although the answer gives a lifetime of 60 seconds.
    auto no_previous = tenant_record_from_tokens(*tokens, "client", nullptr, base, 1000);
    ASSERT_TRUE(no_previous);
    EXPECT_FALSE(no_previous->access_token_expires_at_ms) << "no refresh token, no expiry";
    // This lifetime is the largest 64-bit value, so turning it into milliseconds would overflow.
    // The expiry must stop at the maximum, since a wrapped value could lie in the past.
    auto huge = read(R"({"access_token":"a","refresh_token":"r","expires_in":18446744073709551615})");
    ASSERT_TRUE(huge);
    EXPECT_EQ(tenant_record_from_tokens(*huge, "c", nullptr, base, 5)->access_token_expires_at_ms,
              std::optional<std::uint64_t>(UINT64_MAX));
    // An unsupported token type still parses; it is refused only when a tenant record is made from
    // it. Callers have to check both steps.
    auto mac = read(R"({"access_token":"a","token_type":"mac"})");
    ASSERT_TRUE(mac);
    EXPECT_EQ(tenant_record_from_tokens(*mac, "c", nullptr, base, 5).error(),
              ApiError::make("E_NOT_SUPPORTED", "Unsupported token type 'mac'"));
    // The four bodies have a negative lifetime, a fractional one, no access token and a repeated
    // member. None of them may be repaired or partly used.
    for (const auto* bad : {R"({"access_token":"a","expires_in":-1})", R"({"access_token":"a","expires_in":1.5})",
                            R"({"refresh_token":"r"})", R"({"access_token":"a","access_token":"b"})"}) {
        auto parsed = read(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error().code, "E_NETWORK");
        EXPECT_TRUE(parsed.error().message.starts_with("Cloud service returned an invalid refresh token response. ("))
            << parsed.error().message;
    }
    // An empty description is left out along with its separator, so the message does not end in a
    // colon.
    EXPECT_EQ(oauth_error_message(*parse_oauth_error(R"({"error":"invalid_grant","error_description":""})")),
              "invalid_grant");
    EXPECT_EQ(oauth_error_message(*parse_oauth_error(R"({"error":"invalid_grant","error_description":"gone"})")),
              "invalid_grant: gone");
    // A hostile service's words: escaped and bounded, one line however they come.
    const std::string hostile = R"({"error":"weird\u001b[31m\r\nFORGED LOG LINE","error_description":"\u001b[2J)" +
                                std::string(1 << 20, 'x') + "\"}";
    auto error = parse_oauth_error(hostile);
    ASSERT_TRUE(error);
    const std::string message = oauth_error_message(*error);
    // Control characters come out as visible text: the escape byte as \x1b and the line break as
    // \r\n. A log or terminal that shows the message therefore gets a single plain line.
    EXPECT_TRUE(message.starts_with("weird\\x1b[31m\\r\\nFORGED LOG LINE: \\x1b[2Jxxx")) << message.substr(0, 80);
    // The limit covers the whole message, including the note on its length at the end.
    EXPECT_LE(message.size(), 512u);
    // The note gives the size before escaping and cutting: the parsed error, two bytes for the
    // colon and blank, and the description.
    const auto whole = error->error.size() + 2 + error->error_description->size();
    EXPECT_TRUE(message.ends_with("\u2026 (" + std::to_string(whole) + " bytes)")) << message.substr(message.size() - 40);
    // Here a text stands where a number belongs, and the parse error may quote it. The quote has
    // to be escaped and cut short as well, though the limit is higher than for an OAuth message.
    auto token = read(R"({"access_token":"a","expires_in":"\u001b[2J)" + std::string(4096, 'k') + R"("})");
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message.find('\x1b'), std::string::npos);
    EXPECT_LE(token.error().message.size(), 640u) << token.error().message.size();
}

TEST(TokenRefresh, SendsTheTrimmedGrantAndReadsEveryAnswer) {
    struct Case {
        int status;
        std::string body;
        std::string message;  // empty: success
        bool invalid_grant;
    };
    // Only status 200 is a success: a 201 with a usable token is still refused. The invalid_grant
    // flag needs the exact lower-case code, so "INVALID_GRANT" shows up in the message but leaves
    // the flag false. Where the answer gives no OAuth error, the message is built from the status.
    const Case cases[] = {
        {200, R"({"access_token":"new"})", "", false},
        {400, R"({"error":"invalid_grant","error_description":"revoked"})", "invalid_grant: revoked", true},
        {400, R"({"error":"INVALID_GRANT"})", "INVALID_GRANT", false},
        {502, "<html>bad gateway</html>", "http_502: Unexpected refresh response", false},
        {201, R"({"access_token":"new"})", "http_201: Unexpected refresh response", false},
    };
    for (const auto& c : cases) {
        LoopbackHttpServer server([&](const std::string&) { return http_answer(c.status, c.body); }, with_bodies());
        DiscoveryConfig discovery;
        // The endpoint has blanks around it, and the request must still arrive at the exact path.
        discovery.token_endpoint = " " + server.origin() + "/oauth/token ";
        StoredTenant tenant;
        tenant.id = "t1";
        tenant.client_id = " client ";
        tenant.access_token = "old";
        // The outer blanks are trimmed for the request and the inner one is encoded. The stored
        // value keeps its blanks when the answer brings no new refresh token.
        tenant.refresh_token = "  the refresh  ";
        auto refreshed = run_awaitable(refresh_access_token(discovery, tenant));
        const auto requests = server.requests();
        // A failed refresh is not repeated by this function: every case, errors included, makes
        // exactly one request.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].head.target, "/oauth/token");
        EXPECT_EQ(requests[0].body, "grant_type=refresh_token&client_id=client&refresh_token=the%20refresh");
        if (c.message.empty()) {
            ASSERT_TRUE(refreshed) << refreshed.error().error.message;
            EXPECT_EQ(refreshed->access_token, "new");
            EXPECT_EQ(refreshed->refresh_token, std::optional<std::string>("  the refresh  ")) << "kept as stored";
            EXPECT_EQ(refreshed->client_id, " client ");
            continue;
        }
        ASSERT_FALSE(refreshed) << c.body;
        // Every refusal by the token service has the same code, so callers must look at the
        // invalid_grant flag to single out that case.
        EXPECT_EQ(refreshed.error().error, ApiError::make("E_PERMISSION_DENIED", c.message));
        EXPECT_EQ(refreshed.error().invalid_grant, c.invalid_grant) << c.body;
    }

    // Checks before anything is sent, in their order.
    StoredTenant bare;
    // This tenant lacks both a refresh token and a usable client id. Each step below supplies one
    // more piece, so the error moves on to the next check: endpoint, refresh token, client id,
    // then the network.
    bare.client_id = "  ";
    auto no_endpoint = run_awaitable(refresh_access_token(DiscoveryConfig{}, bare));
    EXPECT_EQ(no_endpoint.error().error, ApiError::make("E_NOT_FOUND", "Cloud authentication is unavailable."));
    DiscoveryConfig unreachable;
    // A request to this address would end in E_NETWORK, so the two messages about missing fields
    // show that those checks come before sending.
    unreachable.token_endpoint = "http://127.0.0.1:9/token";
    EXPECT_EQ(run_awaitable(refresh_access_token(unreachable, bare)).error().error.message,
              "Cannot refresh access token without a refresh_token.");
    bare.refresh_token = "r";
    EXPECT_EQ(run_awaitable(refresh_access_token(unreachable, bare)).error().error.message,
              "Cannot refresh access token without an OAuth client_id.");
    bare.client_id = "c";
    // With every field present the request is finally tried, and failing to connect gives
    // E_NETWORK instead of a permission error.
    EXPECT_EQ(run_awaitable(refresh_access_token(unreachable, bare)).error().error,
              ApiError::make("E_NETWORK", "Cannot reach the cloud service."));
}

}  // namespace
}  // namespace ostrel::cloud
