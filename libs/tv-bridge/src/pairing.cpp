#include "ostrel/tv/bridge/pairing.h"

#include <random>

#include <fmt/format.h>

#include "ostrel/tv/bridge/transports.h"
#include "ostrel/tv/crypto.h"
#include "ostrel/tv/pairing_store.h"
#include "ostrel/tv/records.h"

namespace ostrel::tv::bridge {
namespace {

constexpr auto kPendingRetryDelay = std::chrono::milliseconds(500);
constexpr std::uint32_t kFirstSerial = 200;

std::string fresh_client_id(std::string_view client_id) {
    thread_local std::mt19937 random{std::random_device{}()};
    return fmt::format("{}-{:04x}", client_id, random() & 0xffffu);
}

}  // namespace

std::expected<AuthData, TvError> request_auth(const Tv& tv, std::string_view client_id, const PairingPause& pause) {
    if (auto valid = validate_client_id(client_id); !valid) return std::unexpected(valid.error());
    const std::string url = fmt::format("{}/requestAuth?device_id={}", tv.control_base(), client_id);
    auto reply = request_v2(url, "requestAuth", tv.http());
    if (!reply) return std::unexpected(reply.error());
    if (reply->code == kAuthPending) {
        cancel_auth(tv.control_base(), client_id, tv.http());
        if (!pause(kPendingRetryDelay)) return std::unexpected(TvError(TvErrorKind::Cancelled, "cancelled"));
        reply = request_v2(url, "requestAuth", tv.http());
        if (!reply) return std::unexpected(reply.error());
    }
    return check_auth_reply(std::move(*reply), "requestAuth");
}

std::expected<std::optional<PendingPairing>, TvError> begin_pairing(std::shared_ptr<const Tv> tv,
                                                                    const PairingPause& pause) {
    auto& store = tv->client().store();
    auto stored = store.get(tv->address());
    if (!stored) return std::unexpected(stored.error());
    std::string client_id;
    if (*stored) {
        client_id = (*stored)->device_id;
    } else {
        auto own = store.client_id();
        if (!own) return std::unexpected(own.error());
        client_id = std::move(*own);
    }
    auto data = request_auth(*tv, client_id, pause);
    if (!data) return std::unexpected(data.error());
    const auto pending = [&](std::string id, AuthData& reply) {
        return PendingPairing{std::move(id), std::move(*reply.public_key), reply.verify_code_additional.value_or(""),
                              tv};
    };
    if (data->public_key) return pending(std::move(client_id), *data);
    if (*stored) return std::optional<PendingPairing>();

    // The TV calls this id paired but nothing is stored for it: start afresh.
    std::string fresh = fresh_client_id(client_id);
    auto again = request_auth(*tv, fresh, pause);
    if (!again) return std::unexpected(again.error());
    if (again->public_key) return pending(std::move(fresh), *again);
    return std::unexpected(TvError(TvErrorKind::Protocol, "the TV reports a brand-new client id as already paired"));
}

std::expected<std::string, TvError> check_pin(const PendingPairing& pending, std::string_view pin) {
    return verify_pin(pin, pending.verify_code_additional, pending.public_key, pending.tv->client().keys());
}

std::expected<void, TvError> complete_pairing(const PendingPairing& pending, const std::string& tv_public_key) {
    const Tv& tv = *pending.tv;
    auto client_pub = make_client_public_key();
    if (!client_pub) return std::unexpected(client_pub.error());
    if (auto valid = validate_client_id(pending.client_id); !valid) return std::unexpected(valid.error());
    const std::string payload = fmt::format("airkandevicePublicKey={}&serial_num=1", *client_pub);
    auto encrypted = encrypt_for_tv(
        tv_public_key, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    if (!encrypted) return std::unexpected(encrypted.error());
    const std::string url = fmt::format("{}/completeAuth?device_id={}&magic={}&tail=0&encrypt={}", tv.control_base(),
                                        pending.client_id, make_random_code(), *encrypted);
    auto reply = request_v2(url, "completeAuth", tv.http());
    if (!reply) return std::unexpected(reply.error());
    auto data = check_auth_reply(std::move(*reply), "completeAuth");
    if (!data) return std::unexpected(data.error());
    if (!data->tv_id) return std::unexpected(TvError(TvErrorKind::Protocol, "completeAuth: response has no tv_id"));

    PairingRecord record;
    record.device_id = pending.client_id;
    record.client_pub_b64 = std::move(*client_pub);
    record.tv_id = std::move(*data->tv_id);
    record.tv_pubkey_b64 = tv_public_key;
    record.serial_num = kFirstSerial;
    // The device id is a nicety: a TV that will not tell it still pairs.
    if (auto system = get_system_info(tv); system && !system->deviceid.empty())
        record.tv_device_id = std::move(system->deviceid);
    return tv.client().store().put(tv.address(), record);
}

}  // namespace ostrel::tv::bridge
