#pragma once
// The authorisation flow behind `TvDevice.authorize()`: over ADB the host's
// key is offered and the TV's own prompt awaited; over airkan a PIN pairing
// in which the script hands over the PIN the TV shows (code events "pin").
// Success sets the device's shared authorised flag; failures leave it alone.
// Runs as a dialogue flow (dialogue.h); the PIN check goes to the blocking pool.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <vesk/value.h>

#include "ostrel/tv/bridge/dialogue.h"
#include "ostrel/tv/bridge/screenshot.h"

namespace ostrel::tv::bridge {

struct AuthorizeJob {
    TvTransport transport;
    std::shared_ptr<std::atomic<bool>> authorized;
    std::chrono::milliseconds timeout{30000};  // the ADB prompt's
    // The clock the ADB prompt's time-out runs on; none: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now{};
    // The pause before a new PIN is asked for after a resend.
    std::chrono::milliseconds resend_pause{1500};
};

// "timeoutMs" as the flow uses it: 30000 when absent or not finite, else
// clamped to 1000..120000 and cut to whole milliseconds.
std::chrono::milliseconds authorize_timeout(std::optional<double> timeout_ms);

// The flow. Ends: success; the failures of the pairing steps and of the ADB
// handshake as TV script errors; E_TV_WRONG_CODE "5 wrong codes; start
// again"; E_TV_CRYPTO "PIN check failed: ..."; E_TV_CANCELLED "abandoned"
// or "authorization cancelled".
std::expected<void, vesk::Error> run_authorization(const AuthorizeJob& job, const DialogueIo& io);

}  // namespace ostrel::tv::bridge
