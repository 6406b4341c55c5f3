#include "ostrel/tv/bridge/authorize.h"

#include <cmath>
#include <exception>
#include <future>

#include <fmt/format.h>

#include "orvane/messaging/blocking_pool.h"
#include "ostrel/adb/device.h"
#include "ostrel/tv/bridge/errors.h"
#include "ostrel/tv/bridge/pairing.h"

namespace ostrel::tv::bridge {
namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{30000};
constexpr double kMinTimeoutMs = 1000;
constexpr double kMaxTimeoutMs = 120000;

bool six_digits(std::string_view code) {
    return code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<void, vesk::Error> authorize_adb(const AuthorizeJob& job, adb::Device& device, const DialogueIo& io) {
    adb::AuthorizeWait wait;
    wait.timeout = job.timeout;
    wait.now = job.now;
    wait.stop = &io.stop_flag();
    auto done = device.authorize(wait);
    if (io.cancelled()) return std::unexpected(io.cancelled_error());
    if (!done) return std::unexpected(adb_error_to_api(std::move(done.error())));
    job.authorized->store(true);
    return {};
}

// The PIN check's 10000 HMAC rounds on the blocking pool, awaited here.
std::expected<std::string, TvError> check_pin_on_pool(const PendingPairing& pending, std::string_view code) {
    auto done = std::make_shared<std::promise<std::expected<std::string, TvError>>>();
    auto result = done->get_future();
    orvane::messaging::post_blocking([done, pending, code = std::string(code)] {
        try {
            done->set_value(check_pin(pending, code));
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    try {
        return result.get();
    } catch (const std::exception& e) {
        return std::unexpected(TvError(TvErrorKind::Crypto, fmt::format("PIN check failed: {}", e.what())));
    }
}

// One submitted PIN against the pending pairing: the TV's key, then the completion.
std::expected<void, TvError> try_pin(const PendingPairing& pending, std::string_view code, const DialogueIo& io) {
    if (!six_digits(code)) return std::unexpected(TvError(TvErrorKind::WrongCode, "the PIN has 6 digits"));
    auto tv_key = check_pin_on_pool(pending, code);
    if (!tv_key) return std::unexpected(tv_key.error());
    if (io.cancelled()) return std::unexpected(TvError(TvErrorKind::Cancelled, "cancelled"));
    return complete_pairing(pending, *tv_key);
}

std::expected<void, vesk::Error> authorize_airkan(const AuthorizeJob& job, const std::shared_ptr<const Tv>& tv,
                                                  const DialogueIo& io) {
    const PairingPause pause = [&io](std::chrono::milliseconds d) { return io.pause(d); };
    WrongCodeCounter wrong;
    bool retry = false;
    for (;;) {
        auto pending = begin_pairing(tv, pause);
        if (io.cancelled()) return std::unexpected(io.cancelled_error());
        if (!pending) return std::unexpected(tv_error_to_api(std::move(pending.error())));
        if (!*pending) {
            job.authorized->store(true);
            return {};
        }
        for (;;) {
            io.emit_code_event("pin", retry);
            auto command = io.next_command();
            if (!command) return std::unexpected(std::move(command.error()));
            if (!command->code) {
                // A new PIN: the pending one is withdrawn first.
                cancel_auth(tv->control_base(), (*pending)->client_id, tv->http());
                if (!io.pause(job.resend_pause)) return std::unexpected(io.cancelled_error());
                retry = false;
                break;
            }
            auto attempt = try_pin(**pending, trim_unicode_space(*command->code), io);
            if (io.cancelled()) return std::unexpected(io.cancelled_error());
            if (attempt) {
                job.authorized->store(true);
                return {};
            }
            auto counted = wrong.count_failure(attempt.error().kind);
            if (!counted) return std::unexpected(std::move(counted.error()));
            if (!*counted) return std::unexpected(tv_error_to_api(std::move(attempt.error())));
            retry = true;
        }
    }
}

}  // namespace

std::chrono::milliseconds authorize_timeout(std::optional<double> timeout_ms) {
    if (!timeout_ms || !std::isfinite(*timeout_ms)) return kDefaultTimeout;
    const double bounded = std::clamp(*timeout_ms, kMinTimeoutMs, kMaxTimeoutMs);
    return std::chrono::milliseconds(static_cast<std::int64_t>(bounded));
}

std::expected<void, vesk::Error> run_authorization(const AuthorizeJob& job, const DialogueIo& io) {
    if (const auto* tv = std::get_if<std::shared_ptr<const Tv>>(&job.transport)) return authorize_airkan(job, *tv, io);
    return authorize_adb(job, *std::get<std::shared_ptr<adb::Device>>(job.transport), io);
}

}  // namespace ostrel::tv::bridge
