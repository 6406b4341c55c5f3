#include "ostrel/tv/client.h"

#include <thread>

#include <fmt/format.h>

#include "orvane/log/logging.h"
#include "ostrel/tv/liveness.h"
#include "common.h"

namespace ostrel::tv {
namespace {

using detail::kLogTarget;
constexpr auto kPendingRetryDelay = std::chrono::milliseconds(500);

}  // namespace

std::expected<HttpClient, TvError> build_http_client(std::chrono::milliseconds connect_timeout,
                                                     std::chrono::milliseconds request_timeout) {
    // libcurl handles are made per request; the settings are all there is.
    if (connect_timeout.count() < 0 || request_timeout.count() < 0)
        return std::unexpected(TvError(TvErrorKind::Io, "cannot build HTTP client: negative time-out"));
    return HttpClient(connect_timeout, request_timeout);
}

Client::Client(const ClientConfig& config, HttpClient control, HttpClient upload)
    : probe_timeout_(config.probe_timeout),
      control_(std::move(control)),
      upload_(std::move(upload)),
      store_(config.store ? config.store : std::make_shared<MemoryPairingStore>()),
      probe_limit_(config.probe_limit),
      control_port_(config.control_port),
      install_port_(config.install_port),
      udt_port_(config.udt_port),
      keys_(config.keys) {}

std::expected<std::shared_ptr<Client>, TvError> Client::create(ClientConfig config) {
    auto control = build_http_client(config.connect_timeout, config.request_timeout);
    if (!control) return std::unexpected(control.error());
    auto upload = build_http_client(config.connect_timeout, config.upload_timeout);
    if (!upload) return std::unexpected(upload.error());
    return std::shared_ptr<Client>(new Client(config, std::move(*control), std::move(*upload)));
}

std::shared_ptr<const Tv> Client::tv(Ipv4 address) const {
    return std::make_shared<const Tv>(shared_from_this(), address);
}

Tv::Tv(std::shared_ptr<const Client> client, Ipv4 address)
    : client_(std::move(client)),
      address_(address),
      control_base_(fmt::format("http://{}:{}", address.to_string(), client_->control_port())),
      install_base_(fmt::format("http://{}:{}", address.to_string(), client_->install_port())) {}

std::expected<std::optional<int>, TvError> probe_protocol(const Tv& tv) {
    const std::string url = tv.control_base() + "/request?action=isAlive";
    orvane::log::debug(kLogTarget, "GET " + url);
    auto reply = tv.http().get(url);
    if (!reply) return std::unexpected(tv_error_from_http("isAlive", std::move(reply.error())));
    if (!reply->success())
        return std::unexpected(
            TvError(TvErrorKind::Rejected, fmt::format("isAlive: HTTP {}: {}", status_text(reply->status), reply->body)));
    return read_is_alive_reply(reply->body).protocol;
}

std::expected<RawAuth, TvError> request_v2(const std::string& url, std::string_view name, const HttpClient& http) {
    auto reply = http.get(url);
    if (!reply) return std::unexpected(tv_error_from_http(name, std::move(reply.error())));
    if (!reply->success())
        return std::unexpected(TvError(TvErrorKind::Rejected, fmt::format("{}: HTTP {}", name, status_text(reply->status))));
    orvane::log::debug(kLogTarget, fmt::format("{}: {}", name, reply->body));
    auto parsed = parse_raw_auth(reply->body);
    if (!parsed)
        return std::unexpected(TvError(TvErrorKind::Protocol,
                                       fmt::format("{}: unexpected response ({}): {}", name, parsed.error().message, reply->body)));
    return std::move(*parsed);
}

void cancel_auth(const std::string& control_base, std::string_view device_id, const HttpClient& http) {
    (void)http.get(fmt::format("{}/cancelAuth?device_id={}", control_base, device_id));
}

std::expected<AuthData, TvError> confirm_trust(const Tv& tv, const PairingRecord& record) {
    if (auto valid = validate_client_id(record.device_id); !valid) return std::unexpected(valid.error());
    const std::string url = fmt::format("{}/requestAuth?device_id={}", tv.control_base(), record.device_id);
    auto reply = request_v2(url, "requestAuth", tv.http());
    if (!reply) return std::unexpected(reply.error());
    if (reply->code == kAuthPending) {
        cancel_auth(tv.control_base(), record.device_id, tv.http());
        std::this_thread::sleep_for(kPendingRetryDelay);
        reply = request_v2(url, "requestAuth", tv.http());
        if (!reply) return std::unexpected(reply.error());
    }
    auto data = check_auth_reply(std::move(*reply), "requestAuth");
    if (!data) return std::unexpected(data.error());
    if (data->public_key) {
        cancel_auth(tv.control_base(), record.device_id, tv.http());
        if (auto removed = tv.client().store().remove(tv.address()); !removed) return std::unexpected(removed.error());
        return std::unexpected(TvError(TvErrorKind::NotPaired, "the TV no longer trusts this client: pair again"));
    }
    return std::move(*data);
}

}  // namespace ostrel::tv
