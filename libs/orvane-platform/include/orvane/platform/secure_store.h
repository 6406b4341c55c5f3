#pragma once
// The secure store: small secrets (tokens, installation ids) kept per user,
// each named by a namespace (the host app id) and a key; the entry's target
// name is namespace + "/" + key.
//
// Every operation first checks the key: empty → InvalidParameter "secure store
// key must not be empty"; a target name longer than 32766 UTF-16 units →
// InvalidParameter "secure store key is too long: {key}". A value longer than
// kSecureStoreValueLimit bytes is refused with InvalidParameter "secure store
// value exceeds the Credential Manager blob limit ({size} > 2560 bytes)".
// An absent entry reads as none; a present but empty value reads as empty
// bytes, which is not the same. A store that cannot be reached (a locked
// keyring, no session bus) fails with Platform and never answers "absent".
//
// A write checks the value before the key. The host installs the user's
// keyring through the Secret Service (KeyringSecureStore) once at start-up;
// MemorySecureStore keeps entries for one process.
//
// Threads: any thread; each store serialises its own operations.
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/platform_error.h"

namespace orvane::platform {

inline constexpr std::size_t kSecureStoreValueLimit = 2560;  // bytes per value, as the platform's blob limit
inline constexpr std::size_t kSecureStoreTargetLimit = 32766;  // UTF-16 units of namespace "/" key

// The checks every store runs before touching its backend.
std::expected<void, PlatformError> check_secure_store_key(std::string_view name_space, std::string_view key);
std::expected<void, PlatformError> check_secure_store_value(std::string_view value);

class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual std::expected<std::optional<std::string>, PlatformError> read(std::string_view name_space,
                                                                           std::string_view key) = 0;
    virtual std::expected<void, PlatformError> write(std::string_view name_space, std::string_view key,
                                                     std::string_view value) = 0;
    // A missing entry counts as deleted.
    virtual std::expected<void, PlatformError> remove(std::string_view name_space, std::string_view key) = 0;
};

// Entries for the life of the process, with the checks above.
class MemorySecureStore final : public SecureStore {
public:
    std::expected<std::optional<std::string>, PlatformError> read(std::string_view name_space,
                                                                   std::string_view key) override;
    std::expected<void, PlatformError> write(std::string_view name_space, std::string_view key,
                                             std::string_view value) override;
    std::expected<void, PlatformError> remove(std::string_view name_space, std::string_view key) override;

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> entries_;
};

// Entries as items of the Secret Service's default collection, with the
// attributes "namespace" and "key" and the label namespace "/" key. Each call
// opens its own service proxy; no bus, no service, a locked item or a locked
// collection fail with Platform (a locked keyring is never unlocked by a
// prompt from here).
//
// Reads are cached per store: a read of a cached entry costs one round trip
// to the service (the default collection's lock state), and the cache is
// dropped whenever the service has sent a signal since the entry was read
// (any process's change to any item or collection, a lock) or the service's
// owner on the bus changed. The service signals a change before it answers
// the call that made it, and the bus delivers its signals in order with its
// replies, so a change that another process's call finished before this read
// began is always seen.
class KeyringSecureStore final : public SecureStore {
public:
    KeyringSecureStore();
    ~KeyringSecureStore() override;
    KeyringSecureStore(const KeyringSecureStore&) = delete;
    KeyringSecureStore& operator=(const KeyringSecureStore&) = delete;

    std::expected<std::optional<std::string>, PlatformError> read(std::string_view name_space,
                                                                   std::string_view key) override;
    std::expected<void, PlatformError> write(std::string_view name_space, std::string_view key,
                                             std::string_view value) override;
    std::expected<void, PlatformError> remove(std::string_view name_space, std::string_view key) override;

private:
    struct Cache;
    std::unique_ptr<Cache> cache_;
};

// Installs the process's store; the first installation wins and is returned.
std::shared_ptr<SecureStore> install_secure_store(std::shared_ptr<SecureStore> store);
// The installed store, or null before start-up installed one.
std::shared_ptr<SecureStore> installed_secure_store();

// The installed store's operations; without one: Platform "secure store is not
// installed".
std::expected<std::optional<std::string>, PlatformError> secure_store_read(std::string_view name_space,
                                                                           std::string_view key);
std::expected<void, PlatformError> secure_store_write(std::string_view name_space, std::string_view key,
                                                      std::string_view value);
std::expected<void, PlatformError> secure_store_delete(std::string_view name_space, std::string_view key);

}  // namespace orvane::platform
