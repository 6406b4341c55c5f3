// The update provider's requests: which headers are kept, which identity
// they carry, how failures become ProviderErrors, the check's path and what
// its replies answer.
#include "ostrel/cloud/update_client.h"

#include <gtest/gtest.h>

#include "ostrel/cloud/cloud_client.h"

#include "ostrel/cloud/auth_store.h"
#include "ostrel/cloud/cloud_request.h"

namespace ostrel::cloud {
namespace {
// Named apart: unity builds share one anonymous namespace between files.
namespace update_client_tests {

using orvane::update::ProviderError;
using Kind = ProviderError::Kind;
using orvane::update::UpdateRequest;
using orvane::update::UpdateSubject;

TEST(CloudRequestHeaders, OnlyKnownSingleLineValuesAreSentTrimmed) {
    const struct {
        std::string value;
        std::optional<std::string> sent;
    } cases[] = {
        {"  x86_64 ", "x86_64"},       {"unknown", std::nullopt},    {" UNKNOWN ", std::nullopt},
        {"Unknown", std::nullopt},     {"unknown model", "unknown model"}, {"   ", std::nullopt},
        {"", std::nullopt},            {"a\r\nX-Evil: 1", std::nullopt}, {std::string("a\0b", 3), std::nullopt},
        {"tab\there", std::nullopt},   {"\xc2\xa0wide\xc2\xa0", "wide"},
    };
    for (const auto& c : cases) {
        std::vector<RequestHeader> headers;
        push_header_if_known(headers, "X-OV-Device-Model", c.value);
        if (c.sent) {
            ASSERT_EQ(headers.size(), 1u) << c.value;
            EXPECT_EQ(headers[0], (RequestHeader{"X-OV-Device-Model", *c.sent}));
        } else {
            EXPECT_TRUE(headers.empty()) << c.value;
        }
    }
    // Whatever else is unavailable here, the architecture is always sent, last.
    const auto headers = build_cloud_request_headers("http://127.0.0.1:1");
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers.back(), (RequestHeader{"X-OV-Arch", "x86_64"}));
}

TEST(CloudRequestHeaders, TheIdentityBelongsToOneOrvaneIdAndServer) {
    CloudClient client;
    CloudSession session;
    session.scope_key = "host.a";
    session.server = " http://cloud.test/// ";
    AuthStoreData data;
    StoredTenant tenant;
    tenant.id = "t1";
    data.tenants.push_back(tenant);
    data.active_tenant_id = "t1";
    publish_request_identity(session, data);

    const auto same = current_request_identity("host.a", "http://cloud.test");
    EXPECT_EQ(same.tenant_id, std::optional<std::string>("t1"));
    EXPECT_FALSE(same.user_id) << "a tenant without a user sends the tenant only";
    EXPECT_EQ(current_request_identity("host.b", "http://cloud.test"), RequestIdentity{});
    EXPECT_EQ(current_request_identity("host.a", "http://other.test"), RequestIdentity{});
    reset_request_identity();
    EXPECT_EQ(current_request_identity("host.a", "http://cloud.test"), RequestIdentity{});
}

TEST(CloudRequestErrors, StatusesBodiesAndTransportTexts) {
    const struct {
        std::uint16_t status;
        std::string body;
        std::optional<std::string> message;
        Kind kind;
    } replies[] = {
        {503, R"({"message":"  busy \n"})", "busy", Kind::Server},
        {429, R"({"code":7,"detail":"x"})", R"({"code":7,"detail":"x"})", Kind::InvalidRequest},
        {500, "<html>oops</html>", std::nullopt, Kind::Server},
        {400, R"({"message":5,"error":"e"})", R"({"message":5,"error":"e"})", Kind::InvalidRequest},
        {403, R"({"error":" denied "})", "denied", Kind::PermissionDenied},
        {401, "", std::nullopt, Kind::PermissionDenied},
        {404, "[]", "[]", Kind::NotFound},
        {408, "\"t\"", "\"t\"", Kind::Timeout},
        {504, "{}", "{}", Kind::Timeout},
        {302, "null", "null", Kind::Internal},
    };
    for (const auto& r : replies) {
        EXPECT_EQ(cloud_error_message(r.status, r.body), r.message) << r.status << " " << r.body;
        EXPECT_EQ(cloud_http_error(r.status, "m").kind, r.kind) << r.status;
    }
    EXPECT_EQ(cloud_transport_error("Request failed: Operation TIMED OUT").kind, Kind::Timeout);
    EXPECT_EQ(cloud_transport_error("Request failed: connect timeout").kind, Kind::Timeout);
    EXPECT_EQ(cloud_transport_error("Request failed: Connection refused"),
              (ProviderError{Kind::Network, "Request failed: Connection refused"}));
}

UpdateRequest app_request(std::string id, std::optional<std::string> target,
                          orvane::update::ReleaseType channel = orvane::update::ReleaseType::Release) {
    UpdateRequest request;
    request.subject = UpdateSubject::OvApp;
    request.app_id = std::move(id);
    request.channel = channel;
    if (target) request.target = orvane::update::TargetVersion{*target};
    return request;
}

TEST(CloudUpdateChecks, PathsCarryTheTrimmedEncodedValues) {
    EXPECT_EQ(update_check_path(app_request(" shop ", std::nullopt)), "/api/v2/ovapp/shop/update?channel=release");
    EXPECT_EQ(update_check_path(app_request("a b/c~-_.", " 1.2.0 ", orvane::update::ReleaseType::Draft)),
              "/api/v2/ovapp/a%20b%2Fc~-_./update?channel=draft&targetVersion=1.2.0");
    EXPECT_EQ(update_check_path(app_request("shop", "  ")).error(),
              (ProviderError{Kind::InvalidRequest, "targetVersion is required"}));
    EXPECT_EQ(update_check_path(app_request(" ", std::nullopt)).error(),
              (ProviderError{Kind::InvalidRequest, "ovapp id is required"}));

    UpdateRequest plugin;
    plugin.subject = UpdateSubject::Plugin;
    plugin.app_id = "pub.charts";
    plugin.target = orvane::update::TargetVersion{"2.0"};
    EXPECT_EQ(update_check_path(plugin), "/api/v2/ovapp/pub.charts/update?channel=release&targetVersion=2.0");
    plugin.target = orvane::update::TargetVersion{" "};
    EXPECT_EQ(update_check_path(plugin).error(), (ProviderError{Kind::InvalidRequest, "plugin id and version are required"}));
}

std::expected<orvane::transfer::HttpResponse, orvane::transfer::HttpFailure> reply(std::uint16_t status,
                                                                                  std::string body) {
    return orvane::transfer::HttpResponse{status, std::move(body), {}};
}

TEST(CloudUpdateChecks, RepliesGiveNoUpdateAnOfferOrTheError) {
    const auto app = app_request("shop", std::nullopt);
    UpdateRequest host;
    host.subject = UpdateSubject::Host;

    EXPECT_EQ(update_check_answer(app, reply(200, R"({"updateInfo":null})")), std::nullopt);
    EXPECT_EQ(update_check_answer(app, reply(200, "{}")), std::nullopt);
    auto bad = update_check_answer(app, reply(200, "nope"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, Kind::Server);
    EXPECT_TRUE(bad.error().message.starts_with("decode check_update response failed: ")) << bad.error().message;

    const std::string no_digest = R"({"updateInfo":{"version":"2","downloadUrl":"https://d/p.zip","releaseNotes":["  "]}})";
    auto offer = update_check_answer(host, reply(200, no_digest));
    ASSERT_TRUE(offer && *offer) << "a host offer is returned unchecked";
    EXPECT_EQ((*offer)->download_url, "https://d/p.zip");
    EXPECT_FALSE((*offer)->release_notes) << "blank notes are none";
    EXPECT_EQ(update_check_answer(app, reply(200, no_digest)).error(),
              (ProviderError{Kind::Server, "check_update response requires sha256 for downloadable updates"}));
    EXPECT_EQ(update_check_answer(app, reply(200, R"({"updateInfo":{"version":"2","downloadUrl":" "}})")).error(),
              (ProviderError{Kind::Server, "check_update response requires downloadUrl for ovapp updates"}));

    const auto refused = update_check_answer(app, reply(403, R"({"message":"not yours"})"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(orvane::update::to_string(refused.error()), "[permission_denied] not yours");
    EXPECT_EQ(orvane::update::to_string(update_check_answer(app, reply(502, "<html/>")).error()),
              "[server] API error: HTTP 502");
    EXPECT_EQ(update_check_answer(app, std::unexpected(orvane::transfer::HttpFailure{
                                           orvane::transfer::HttpFailureKind::Timeout, "timed out", 0}))
                  .error(),
              (ProviderError{Kind::Timeout, "Request failed: timed out"}));
}

}  // namespace update_client_tests
}  // namespace
}  // namespace ostrel::cloud
