#pragma once
// The client of the TV-side service: settings, the two HTTP clients (control
// and upload), the pairing store, and one Tv handle per TV address. Immutable
// once made; shared by reference counting between threads.
//
// Every call that talks to a TV blocks its thread for the exchange (see
// http.h): run it on the blocking pool. Nothing is cached per TV.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/tv/address.h"
#include "ostrel/tv/crypto.h"
#include "ostrel/tv/error.h"
#include "ostrel/tv/http.h"
#include "ostrel/tv/pairing_store.h"
#include "ostrel/tv/records.h"

namespace ostrel::tv {

struct ClientConfig {
    std::chrono::milliseconds request_timeout{5000};   // control client, whole request
    std::chrono::milliseconds connect_timeout{3000};   // both clients
    std::chrono::milliseconds upload_timeout{600000};  // upload client, whole request
    std::chrono::milliseconds probe_timeout{1500};     // discovery's liveness requests
    std::shared_ptr<PairingStore> store;              // none: a fresh MemoryPairingStore
    std::size_t probe_limit = 256;
    std::uint16_t control_port = 6095;
    std::uint16_t install_port = 9095;
    std::uint16_t udt_port = 6093;
    TvKeys keys;
};

class Tv;

class Client : public std::enable_shared_from_this<Client> {
public:
    static std::expected<std::shared_ptr<Client>, TvError> create(ClientConfig config);

    // A handle for the TV at `address`; nothing is sent.
    std::shared_ptr<const Tv> tv(Ipv4 address) const;

    const HttpClient& control_http() const { return control_; }
    const HttpClient& upload_http() const { return upload_; }
    PairingStore& store() const { return *store_; }
    std::chrono::milliseconds probe_timeout() const { return probe_timeout_; }
    std::size_t probe_limit() const { return probe_limit_; }
    std::uint16_t control_port() const { return control_port_; }
    std::uint16_t install_port() const { return install_port_; }
    std::uint16_t udt_port() const { return udt_port_; }
    const TvKeys& keys() const { return keys_; }

private:
    Client(const ClientConfig& config, HttpClient control, HttpClient upload);

    std::chrono::milliseconds probe_timeout_;
    HttpClient control_;
    HttpClient upload_;
    std::shared_ptr<PairingStore> store_;
    std::size_t probe_limit_;
    std::uint16_t control_port_, install_port_, udt_port_;
    TvKeys keys_;
};

class Tv {
public:
    Tv(std::shared_ptr<const Client> client, Ipv4 address);

    const std::string& control_base() const { return control_base_; }  // "http://a.b.c.d:6095"
    const std::string& install_base() const { return install_base_; }  // "http://a.b.c.d:9095"
    const HttpClient& http() const { return client_->control_http(); }
    const Client& client() const { return *client_; }
    Ipv4 address() const { return address_; }
    std::uint16_t udt_port() const { return client_->udt_port(); }

private:
    std::shared_ptr<const Client> client_;
    Ipv4 address_;
    std::string control_base_;
    std::string install_base_;
};

// An HTTP client with these time-outs, no proxy and no redirects.
std::expected<HttpClient, TvError> build_http_client(std::chrono::milliseconds connect_timeout,
                                                     std::chrono::milliseconds request_timeout);

// The protocol the TV's liveness reply names (none: unknown). Errors:
// "isAlive: ..." from the HTTP client; Rejected
// "isAlive: HTTP {status}: {body}".
std::expected<std::optional<int>, TvError> probe_protocol(const Tv& tv);

// A pairing request whose reply is a RawAuth envelope. Errors: "{name}: ..."
// from the HTTP client; Rejected "{name}: HTTP {status}"; Protocol
// "{name}: unexpected response ({reason}): {body}" and
// "{name}: reply too large" past kMaxReplyBytes.
std::expected<RawAuth, TvError> request_v2(const std::string& url, std::string_view name, const HttpClient& http);

// Tells the TV to drop a pending authorization; the outcome is ignored.
void cancel_auth(const std::string& control_base, std::string_view device_id, const HttpClient& http);

// Asks the TV whether it still trusts this host (before a protocol-2
// install): a pending authorization (60006) is cancelled and asked once more
// 500 ms later. A reply that starts a new pairing removes the stored pairing
// and fails NotPaired "the TV no longer trusts this client: pair again".
std::expected<AuthData, TvError> confirm_trust(const Tv& tv, const PairingRecord& record);

}  // namespace ostrel::tv
