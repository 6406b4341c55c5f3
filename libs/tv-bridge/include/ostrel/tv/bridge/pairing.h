#pragma once
// The PIN pairing with an airkan TV, step by step: start a pairing (the TV
// shows a PIN), withdraw it, check a typed PIN against what the TV sent, and
// complete it (a fresh client key, "completeAuth", the stored pairing).
//
// Every call blocks its thread (HTTP, and verify_pin's 10000 HMAC rounds):
// run them on the blocking pool. Nothing is stored before completeAuth has
// succeeded.
#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/tv/client.h"
#include "ostrel/tv/error.h"

namespace ostrel::tv::bridge {

// One started pairing: the client id it was asked under and what the TV sent.
struct PendingPairing {
    std::string client_id;
    std::string public_key;              // the TV's key, enciphered for the PIN
    std::string verify_code_additional;  // empty when the TV sent none
    std::shared_ptr<const Tv> tv;
};

// Waits a pause unless the flow is stopped first (false then).
using PairingPause = std::function<bool(std::chrono::milliseconds)>;

// "requestAuth" under `client_id`; a first reply of code 60006 is withdrawn
// and, 500 ms later, asked once more (that reply counts whatever its code).
// Errors: validate_client_id's; request_v2's ("requestAuth: ..."); the
// reply's refusal (check_auth_reply); Cancelled "cancelled" when `pause`
// is cut short.
std::expected<AuthData, TvError> request_auth(const Tv& tv, std::string_view client_id, const PairingPause& pause);

// A pending pairing, or none when the TV already trusts the stored pairing.
// The client id is the stored pairing's, else the store's own; a TV that
// calls an unknown client paired is asked again under "<id>-<4 hex digits>".
// Errors: the store's, request_auth's, Protocol "the TV reports a brand-new
// client id as already paired".
std::expected<std::optional<PendingPairing>, TvError> begin_pairing(std::shared_ptr<const Tv> tv,
                                                                    const PairingPause& pause);

// The TV's public key from the PIN (verify_pin with the client's keys).
std::expected<std::string, TvError> check_pin(const PendingPairing& pending, std::string_view pin);

// "completeAuth" with a fresh client key enciphered under the TV's key, then
// the stored pairing (serial 200, the TV's device id when its system
// information gives one). Errors: make_client_public_key's,
// validate_client_id's, encrypt_for_tv's, the reply's ("completeAuth: ...",
// Protocol "completeAuth: response has no tv_id"), the store's.
std::expected<void, TvError> complete_pairing(const PendingPairing& pending, const std::string& tv_public_key);

}  // namespace ostrel::tv::bridge
