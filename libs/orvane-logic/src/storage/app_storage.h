#pragma once
// ov.getStorage: a mini-app's own key-value store, one database file per app
// (the app's storage file), with one table "storage" of UTF-8 keys and UTF-8
// JSON values.
//
// Limits: keys up to 1,024 bytes, encoded values up to 5 MiB, and 20 MiB for
// the sum of key and value bytes over all entries. The database takes keys of
// 1 to 511 bytes only, so an empty key, a longer key and a key starting with
// 0xFF (never the first byte of UTF-8 text) are filed under 0xFF and the
// key's SHA-256, with the full key in front of the value; every read sees the
// full key, and sizes count the key and the encoded value only.
//
// One database handle per file per process: contexts of the same app share
// it. The size check of `set` runs inside its write transaction, so two
// writers cannot both pass it.
//
// Threads: AppStore may be used from any thread; the script side runs on the
// worker of its context.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::base {
class KvStore;
}

namespace orvane::logic::storage {

struct StorageLimits {
    std::uint64_t max_key_size = 1024;
    std::uint64_t max_value_size = 5 * 1024 * 1024;
    std::uint64_t max_data_size = 20 * 1024 * 1024;
};

struct StorageInfo {
    std::uint64_t current_size = 0;
    std::uint64_t key_count = 0;
};

// The store's failures are script errors: E_IO, E_OUT_OF_RANGE (a RangeError),
// E_INVALID_ARG, E_INVALID_DATA, E_INVALID_STATE.
using StorageResult = vesk::Result<void>;

class AppStore {
public:
    // Opens (or shares) the database of `file`, creating its directory and the
    // table. Errors (E_IO): "Failed to create directory {}: {}", "Failed to
    // open database at {}: {}", "Failed to begin write transaction: {}",
    // "Failed to create/open storage table: {}", "Failed to commit table
    // creation: {}".
    static vesk::Result<std::shared_ptr<AppStore>> open(const std::filesystem::path& file, StorageLimits limits = {});

    const StorageLimits& limits() const { return limits_; }

    // Key and value checks of `set` come first (check_key, then the caller's
    // encoding, then the value size); then the total, then the write.
    StorageResult check_key(std::string_view key) const;
    StorageResult set(std::string_view key, std::string_view encoded);
    vesk::Result<std::optional<std::string>> get(std::string_view key) const;
    // The encoded value of `key` (none when absent) handed to `read` inside the
    // read transaction, without a copy; what `read` gives is the answer.
    vesk::Result<vesk::Value> read(
        std::string_view key,
        const std::function<vesk::Result<vesk::Value>(std::optional<std::string_view> encoded)>& read) const;
    vesk::Result<bool> has(std::string_view key) const;
    StorageResult erase(std::string_view key);
    StorageResult clear();
    // Every key beginning with `prefix`, ascending by bytes, from one snapshot.
    vesk::Result<std::vector<std::string>> keys(std::string_view prefix) const;
    vesk::Result<StorageInfo> info() const;

    explicit AppStore(std::shared_ptr<base::KvStore> store, StorageLimits limits);

private:
    std::shared_ptr<base::KvStore> store_;
    StorageLimits limits_;
};

// The stored text of a script value, by the storage's encoding table.
vesk::Result<std::string> encode_storage_value(const vesk::Context& context, const vesk::Value& value);
// The script value of a stored text.
vesk::Result<vesk::Value> decode_storage_value(const vesk::Context& context, std::string_view text);

// ov.getStorage(): the context's storage object (one per context).
vesk::Result<vesk::Value> ov_get_storage(const vesk::CallInfo& call);

// Registers "getStorage"; once.
void register_storage_operations();

}  // namespace orvane::logic::storage
