/*
 * Holds the process-wide update provider and the fixed codes for its failures. register_provider
 * publishes one provider in an atomic slot, and registered_provider hands out shared handles to
 * it, or to a built-in provider without updates while the slot is empty.
 */
#include "orvane/update/provider.h"

#include <atomic>
#include <stdexcept>

#include <fmt/format.h>

namespace orvane::update {
namespace {

class BuiltinProvider final : public OvAppProvider {
public:
    asio::awaitable<CheckUpdateResult> check_update(UpdateRequest) override { co_return std::nullopt; }
    std::expected<std::string, DeviceIdUnavailable> device_fingerprint(bool) override {
        return std::unexpected(DeviceIdUnavailable{});
    }
};

// The slot holds a pointer to a never-freed owner, published once; readers
// take no lock.
std::atomic<const std::shared_ptr<OvAppProvider>*> g_registered{nullptr};

}  // namespace

std::string_view provider_code(ProviderError::Kind kind) {
    switch (kind) {
        case ProviderError::Kind::InvalidRequest: return "invalid_request";
        case ProviderError::Kind::NotFound: return "not_found";
        case ProviderError::Kind::Network: return "network";
        case ProviderError::Kind::Timeout: return "timeout";
        case ProviderError::Kind::Server: return "server";
        case ProviderError::Kind::PermissionDenied: return "permission_denied";
        case ProviderError::Kind::Internal: return "internal";
    }
    // Reached only by a value outside the listed kinds, which then counts as Internal, like the
    // 1005 fallback in business_code.
    return "internal";
}

std::uint32_t business_code(ProviderError::Kind kind) {
    switch (kind) {
        case ProviderError::Kind::InvalidRequest: return 1002;
        case ProviderError::Kind::NotFound: return 1003;
        case ProviderError::Kind::Network: return 5001;
        case ProviderError::Kind::Timeout: return 5002;
        case ProviderError::Kind::Server: return 5003;
        case ProviderError::Kind::PermissionDenied: return 3000;
        case ProviderError::Kind::Internal: return 1005;
    }
    return 1005;
}

std::string to_string(const ProviderError& error) {
    return fmt::format("[{}] {}", provider_code(error.kind), error.message);
}

std::string_view to_string(const DeviceIdUnavailable&) { return "device_id_unavailable"; }

void register_provider(std::shared_ptr<OvAppProvider> provider) {
    auto* owner = new std::shared_ptr<OvAppProvider>(std::move(provider));
    const std::shared_ptr<OvAppProvider>* expected = nullptr;
    // Succeeds only while the slot is null, so of two racing callers one wins and the other
    // deletes its own owner and throws. The release half pairs with the acquire load in
    // registered_provider, so a reader that sees the pointer also sees a finished handle.
    if (!g_registered.compare_exchange_strong(expected, owner, std::memory_order_acq_rel)) {
        delete owner;
        throw std::logic_error("register_provider called more than once");
    }
}

std::shared_ptr<OvAppProvider> registered_provider() {
    if (const auto* owner = g_registered.load(std::memory_order_acquire)) return *owner;
    return builtin_provider();
}

std::shared_ptr<OvAppProvider> builtin_provider() {
    // Holds no state; the handle owns nothing, so every caller gets the same one.
    static BuiltinProvider builtin;
    // The aliasing constructor with an empty owner gives a non-null pointer with a use count of 0,
    // so no handle ever deletes the static object.
    return std::shared_ptr<OvAppProvider>(std::shared_ptr<void>(), &builtin);
}

}  // namespace orvane::update
