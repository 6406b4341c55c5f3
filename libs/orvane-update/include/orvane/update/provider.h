#pragma once
// The update provider: the interface through which the store asks whether a
// newer package exists and what this device's fingerprint is. The product
// registers its provider once at start-up; until then, and in runs that never
// register one, a built-in provider answers: it never offers an update and has
// no fingerprint.
//
// Asynchrony: check_update is an Asio coroutine (`asio::awaitable`), because
// real providers wait on the network and their callers are tasks on the host's
// asynchronous runtime. The awaitable is lazy and owns copies of its arguments;
// destroying it before it finishes abandons the request.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>

#include "orvane/update/channel.h"
#include "orvane/update/update_info.h"

namespace orvane::update {

// The failure of a provider. Its display text is "[{code}] {message}".
struct ProviderError {
    // Kinds in their declared order; code text and business code of each.
    enum class Kind : std::uint8_t {
        InvalidRequest,    // "invalid_request", 1002
        NotFound,          // "not_found", 1003
        Network,           // "network", 5001
        Timeout,           // "timeout", 5002
        Server,            // "server", 5003
        PermissionDenied,  // "permission_denied", 3000
        Internal,          // "internal", 1005
    };

    Kind kind = Kind::Internal;
    std::string message;  // the detail text

    friend bool operator==(const ProviderError&, const ProviderError&) = default;
};

// "invalid_request", "not_found", ...
std::string_view provider_code(ProviderError::Kind kind);
// 1002, 1003, 5001, 5002, 5003, 3000, 1005.
std::uint32_t business_code(ProviderError::Kind kind);
// "[" code "] " message.
std::string to_string(const ProviderError& error);

// A provider that cannot tell the device fingerprint. Displays as
// "device_id_unavailable".
struct DeviceIdUnavailable {
    friend bool operator==(const DeviceIdUnavailable&, const DeviceIdUnavailable&) = default;
};
std::string_view to_string(const DeviceIdUnavailable&);

// What a request asks about.
enum class UpdateSubject : std::uint8_t {
    OvApp,   // a mini-app; `app_id` is its app id
    Plugin,  // a plugin; `app_id` holds its plugin id
    Host,    // the host application; `app_id` is unused
};

// The newest version, given the one installed now (if any).
struct LatestVersion {
    std::optional<std::string> current_version;
    friend bool operator==(const LatestVersion&, const LatestVersion&) = default;
};
// Exactly this version.
struct TargetVersion {
    std::string version;
    friend bool operator==(const TargetVersion&, const TargetVersion&) = default;
};
using UpdateTarget = std::variant<LatestVersion, TargetVersion>;

struct UpdateRequest {
    UpdateSubject subject = UpdateSubject::OvApp;
    UpdateTarget target;
    std::string app_id;
    ReleaseType channel = ReleaseType::Release;

    friend bool operator==(const UpdateRequest&, const UpdateRequest&) = default;
};

// No update (empty), an offer, or the provider's failure.
using CheckUpdateResult = std::expected<std::optional<UpdateInfo>, ProviderError>;

class OvAppProvider {
public:
    virtual ~OvAppProvider() = default;

    // Whether a newer package exists for `request`. Runs on the caller's executor;
    // implementations own their time-outs and never throw.
    virtual asio::awaitable<CheckUpdateResult> check_update(UpdateRequest request) = 0;

    // The device fingerprint for the draft or the release channel. Any thread.
    virtual std::expected<std::string, DeviceIdUnavailable> device_fingerprint(bool draft) = 0;
};

// Installs the product's provider for the rest of the process. A second call is
// a programming error: it throws std::logic_error "register_provider called more
// than once" (a panic; nothing catches it). Any thread.
void register_provider(std::shared_ptr<OvAppProvider> provider);

// The registered provider, or the built-in one while none is registered. Reads
// without a lock; any thread.
std::shared_ptr<OvAppProvider> registered_provider();

// The built-in provider: check_update answers no update at once;
// device_fingerprint fails with DeviceIdUnavailable.
std::shared_ptr<OvAppProvider> builtin_provider();

}  // namespace orvane::update
