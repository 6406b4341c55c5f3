/*
 * Checks keys and values against size limits, keeps entries in a map for the memory store, and
 * passes the free read, write and delete calls on to the one store installed in the platform
 * state. Each free call fetches that store first and gives a platform error while there is none.
 * The free functions check no limits themselves, so a store put in the slot has to do it, as the
 * memory store's methods do.
 */
#include "orvane/platform/secure_store.h"

#include <fmt/format.h>

#include "process_state.h"

namespace orvane::platform {
namespace {

// UTF-16 units of a UTF-8 text: one per code point, two past U+FFFF (a
// four-byte sequence). Bytes that are no lead byte add nothing.
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) continue;
        // "a", U+00E9, U+20AC and U+1F600 take 1, 2, 3 and 4 bytes, ten in all, and count 1 + 1 +
        // 1 + 2 = 5 units.
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

PlatformError not_installed() { return PlatformError::platform("secure store is not installed"); }

}  // namespace

std::expected<void, PlatformError> check_secure_store_key(std::string_view name_space, std::string_view key) {
    if (key.empty()) return std::unexpected(PlatformError::invalid_parameter("secure store key must not be empty"));
    // One unit is counted besides the two texts: a namespace of 4 units and a key of 10 come to
    // 15. A sum equal to the limit passes, and so does an empty namespace.
    if (utf16_units(name_space) + 1 + utf16_units(key) > kSecureStoreTargetLimit)
        return std::unexpected(PlatformError::invalid_parameter(fmt::format("secure store key is too long: {}", key)));
    return {};
}

std::expected<void, PlatformError> check_secure_store_value(std::string_view value) {
    if (value.size() > kSecureStoreValueLimit)
        return std::unexpected(PlatformError::invalid_parameter(
            fmt::format("secure store value exceeds the Credential Manager blob limit ({} > {} bytes)", value.size(),
                        kSecureStoreValueLimit)));
    return {};
}

std::expected<std::optional<std::string>, PlatformError> MemorySecureStore::read(std::string_view name_space,
                                                                                   std::string_view key) {
    if (auto checked = check_secure_store_key(name_space, key); !checked) return std::unexpected(checked.error());
    std::lock_guard lock(mutex_);
    const auto it = entries_.find({std::string(name_space), std::string(key)});
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

std::expected<void, PlatformError> MemorySecureStore::write(std::string_view name_space, std::string_view key,
                                                            std::string_view value) {
    // The value is judged first, so when both are bad the caller gets the value's error. The lock
    // is taken only once both have passed.
    if (auto checked = check_secure_store_value(value); !checked) return checked;
    if (auto checked = check_secure_store_key(name_space, key); !checked) return checked;
    std::lock_guard lock(mutex_);
    entries_[{std::string(name_space), std::string(key)}] = std::string(value);
    return {};
}

std::expected<void, PlatformError> MemorySecureStore::remove(std::string_view name_space, std::string_view key) {
    if (auto checked = check_secure_store_key(name_space, key); !checked) return checked;
    std::lock_guard lock(mutex_);
    // Erasing an entry that is not there is a success too.
    entries_.erase({std::string(name_space), std::string(key)});
    return {};
}

std::shared_ptr<SecureStore> install_secure_store(std::shared_ptr<SecureStore> store) {
    const detail::StateRef state;
    auto& slot = state->secure_store;
    std::lock_guard lock(slot.mutex);
    // The first store stays: a later caller gets that one back, not its own, and must use what is
    // returned. A null store leaves the slot open for the next.
    if (!slot.value) slot.value = std::move(store);
    return slot.value;
}

std::shared_ptr<SecureStore> installed_secure_store() {
    const detail::StateRef state;
    std::lock_guard lock(state->secure_store.mutex);
    return state->secure_store.value;
}

std::expected<std::optional<std::string>, PlatformError> secure_store_read(std::string_view name_space,
                                                                           std::string_view key) {
    // The copied pointer keeps the store alive, and the slot's lock is already released, so a slow
    // operation does not hold up others that fetch the store.
    auto store = installed_secure_store();
    if (!store) return std::unexpected(not_installed());
    return store->read(name_space, key);
}

std::expected<void, PlatformError> secure_store_write(std::string_view name_space, std::string_view key,
                                                      std::string_view value) {
    auto store = installed_secure_store();
    if (!store) return std::unexpected(not_installed());
    return store->write(name_space, key, value);
}

std::expected<void, PlatformError> secure_store_delete(std::string_view name_space, std::string_view key) {
    auto store = installed_secure_store();
    if (!store) return std::unexpected(not_installed());
    return store->remove(name_space, key);
}

}  // namespace orvane::platform
