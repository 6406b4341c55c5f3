// Native half of the storage module: localStorage items in an LMDB file of
// the app's own, with the quota checked inside each write transaction.
#include "vesk/web_storage.h"

#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "orvane/base/kv_store.h"
#include "vesk/limits.h"

#include "engine_state.h"
#include "state.h"

namespace vesk {

namespace detail {

// One open file shared by every context given it; `usage` caches the stored
// size, guarded with the writes by `mutex`.
struct StorageArea {
    std::shared_ptr<orvane::base::KvStore> store;
    orvane::base::KvTable items;
    std::mutex mutex;
    // Bytes of keys plus values as scripts see them, without tags, digests or length prefixes: key
    // "ab" with value "xyz" counts 5.
    std::size_t usage = 0;
};

namespace {

constexpr std::string_view kItemsTable = "items";
// Record keys: a tag byte, then the key itself or, past the store's key
// limit, its SHA-256 digest (the record then starts with the key's length
// and the key).
constexpr char kDirectTag = '\x00';
constexpr char kDigestTag = '\x01';
// The tag byte counts towards this limit, so the longest key stored directly has 510 bytes.
constexpr std::size_t kStoreKeyLimit = 511;

// Kept in the context's store. Its presence is what storageAvailable reports, and area_of refuses
// to work without it.
struct StorageLocation {
    std::filesystem::path file;
};

Error storage_error(std::string_view what, std::string_view detail) {
    return host_error(kCodeInternal, fmt::format("localStorage {}: {}", what, detail));
}

struct Item {
    std::string key;
    std::string value;
};

// A 510-byte key gives a 511-byte record key; one of 511 bytes becomes the tag and a 32-byte
// digest, 33 in all. The tags keep the two forms from meeting, and they give even the empty key a
// record key of one byte.
std::string record_key(std::string_view key) {
    if (key.size() + 1 <= kStoreKeyLimit) return std::string(1, kDirectTag) + std::string(key);
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(1, kDigestTag) + std::string(reinterpret_cast<const char*>(digest), length);
}

// The length test must match the one in record_key, because decode_record picks the layout from
// the tag alone. A 600-byte key with a 10-byte value is stored as 4 + 600 + 10 = 614 bytes, since
// the digest cannot be turned back into the key.
std::string record_value(std::string_view key, std::string_view value) {
    if (key.size() + 1 <= kStoreKeyLimit) return std::string(value);
    auto length = static_cast<std::uint32_t>(key.size());
    std::string out(4, '\0');
    std::memcpy(out.data(), &length, 4);
    return out + std::string(key) + std::string(value);
}

// The item a record holds; none for a damaged record.
std::optional<Item> decode_record(std::string_view record, std::string_view stored) {
    if (record.empty()) return std::nullopt;
    if (record[0] == kDirectTag) return Item{std::string(record.substr(1)), std::string(stored)};
    if (stored.size() < 4) return std::nullopt;
    std::uint32_t length = 0;
    std::memcpy(&length, stored.data(), 4);
    // Subtracting from the size, which is known to be at least 4, avoids an overflow that adding 4
    // to the stored length could cause. For the 614-byte record, 610 is not below 600, so the key
    // is bytes 4 to 603 and the value is the rest.
    if (stored.size() - 4 < length) return std::nullopt;
    return Item{std::string(stored.substr(4, length)), std::string(stored.substr(4 + length))};
}

Result<std::shared_ptr<StorageArea>> open_area(const std::filesystem::path& given) {
    // One spelling per file: the store refuses a second handle.
    std::error_code absolute_error;
    // Makes the path absolute and removes "." and ".." parts, so "data/./s.db" and "data/s.db"
    // find the same registry entry.
    const std::filesystem::path file = std::filesystem::absolute(given, absolute_error).lexically_normal();
    if (absolute_error) return std::unexpected(storage_error("cannot resolve its file", absolute_error.message()));
    EngineRef engine;
    auto& registry = engine->storage_areas;
    // Held until the area is registered, so two contexts that ask for the same file at once cannot
    // both try to open it.
    std::lock_guard lock(registry.mutex);
    // The registry holds weak references: an area lives as long as some context or running call
    // uses it. An expired or brand-new entry locks to null, and the file is opened below; the same
    // happens again after a failed attempt.
    if (auto existing = registry.by_file[file].lock()) return existing;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(storage_error("cannot create its directory", ec.message()));
    const std::string_view tables[] = {kItemsTable};
    auto store = orvane::base::KvStore::open(file, tables);
    if (!store) return std::unexpected(storage_error("cannot open its file", store.error().error.message));
    auto area = std::make_shared<StorageArea>();
    area->store = std::move(*store);
    auto table = area->store->table(kItemsTable);
    if (!table) return std::unexpected(storage_error("cannot open its table", table.error().message));
    area->items = *table;
    auto read = area->store->begin_read();
    if (!read) return std::unexpected(storage_error("cannot read", read.error().message));
    std::size_t usage = 0;
    auto counted = read->for_each(area->items, [&usage](std::string_view record, std::string_view stored) {
        // Damaged records count as nothing. write_item treats them the same way when it replaces
        // one, so it never subtracts bytes that were not added here.
        if (auto item = decode_record(record, stored)) usage += item->key.size() + item->value.size();
        return true;
    });
    if (!counted) return std::unexpected(storage_error("cannot read", counted.error().message));
    area->usage = usage;
    // Registered last, so no other context can find an area whose usage has not been counted.
    registry.by_file[file] = area;
    return area;
}

// The context's area, opened on first use.
struct ContextArea {
    // The path `area` was opened for. area_of compares it with the current location to notice that
    // the location has changed.
    std::filesystem::path file;
    // A strong reference, which keeps the file open between calls.
    std::shared_ptr<StorageArea> area;
};

Result<std::shared_ptr<StorageArea>> area_of(const Context& context) {
    auto location = context.store().get<StorageLocation>();
    if (!location) return std::unexpected(host_error(kCodeNotSupported, "localStorage has no storage location"));
    auto opened = context.store().get_or_emplace<ContextArea>();
    if (!opened->area || opened->file != location->file) {
        auto area = open_area(location->file);
        if (!area) return std::unexpected(std::move(area.error()));
        // Reached only when opening worked. After a failure both fields keep their old values, so
        // the paths still differ and the next call tries again.
        opened->area = std::move(*area);
        opened->file = location->file;
    }
    return opened->area;
}

// Takes no lock, as `mutex` covers only writes and `usage`. An absent key and a damaged record
// both give none; the Item owns copies, so it may outlive the read transaction.
Result<std::optional<Item>> get_item(StorageArea& area, std::string_view key) {
    auto read = area.store->begin_read();
    if (!read) return std::unexpected(storage_error("cannot read", read.error().message));
    auto stored = read->get(area.items, record_key(key));
    if (!stored) return std::unexpected(storage_error("cannot read", stored.error().message));
    if (!*stored) return std::optional<Item>();
    return decode_record(record_key(key), **stored);
}

// Writes (or with no value, removes) one item in one transaction, within the
// quota. Gives false when the quota refuses it.
Result<bool> write_item(StorageArea& area, std::string_view key, std::optional<std::string_view> value) {
    // Covers the whole step from reading the old item to updating `usage`, so two writers cannot
    // both pass the quota check on the same figure.
    std::lock_guard lock(area.mutex);
    auto write = area.store->begin_write();
    if (!write) return std::unexpected(storage_error("cannot write", write.error().message));
    const std::string record = record_key(key);
    auto old = write->get(area.items, record);
    if (!old) return std::unexpected(storage_error("cannot read", old.error().message));
    std::size_t old_size = 0;
    if (*old) {
        if (auto item = decode_record(record, **old)) old_size = item->key.size() + item->value.size();
    }
    std::size_t new_size = value ? key.size() + value->size() : 0;
    // The old item's bytes are part of `area.usage`, so subtracting them first cannot go below
    // zero. With a usage of 90, replacing an item of 5 bytes by one of 10 gives 90 - 5 + 10 = 95.
    std::size_t usage = area.usage - old_size + new_size;
    // Only growth can be refused: a write that shrinks an item or keeps its size goes through even
    // when the total is over the quota. Returning before the commit leaves the stored item and
    // `usage` as they were.
    if (value && new_size > old_size && usage > kLocalStorageQuota) return false;
    if (value) {
        if (auto put = write->put(area.items, record, record_value(key, *value)); !put)
            return std::unexpected(storage_error("cannot write", put.error().message));
    } else if (*old) {
        if (auto erased = write->erase(area.items, record); !erased)
            return std::unexpected(storage_error("cannot write", erased.error().message));
    } else {
        // Removing an absent item succeeds without a commit, since there is nothing to change.
        return true;
    }
    if (auto committed = write->commit(); !committed)
        return std::unexpected(storage_error("cannot write", committed.error().message));
    // Updated only after the commit succeeded; earlier, a failed commit would leave the cached
    // figure out of step with the file.
    area.usage = usage;
    return true;
}

Result<void> clear_items(StorageArea& area) {
    std::lock_guard lock(area.mutex);
    auto write = area.store->begin_write();
    if (!write) return std::unexpected(storage_error("cannot write", write.error().message));
    // The keys are copied out first and erased after the walk, so the table does not change under
    // the iteration. Working from record keys also removes records that decode_record cannot read.
    std::vector<std::string> records;
    auto listed = write->for_each(area.items, [&records](std::string_view record, std::string_view) {
        records.emplace_back(record);
        return true;
    });
    if (!listed) return std::unexpected(storage_error("cannot read", listed.error().message));
    for (const auto& record : records)
        if (auto erased = write->erase(area.items, record); !erased)
            return std::unexpected(storage_error("cannot write", erased.error().message));
    if (auto committed = write->commit(); !committed)
        return std::unexpected(storage_error("cannot write", committed.error().message));
    area.usage = 0;
    return {};
}

using AreaFunction = Result<Value> (*)(const CallInfo&, StorageArea&);

// Adapts a function that needs an open area to the engine's callback form. The area is looked up
// at each call, not at installation, so the file is opened on first use; the local shared pointer
// keeps it alive until the function returns.
HostFunction with_area(AreaFunction function) {
    return [function](const CallInfo& call) -> Result<Value> {
        auto area = area_of(call.context);
        if (!area) return std::unexpected(std::move(area.error()));
        return function(call, **area);
    };
}

Result<std::string> string_arg(const CallInfo& call, std::size_t index) { return usv_utf8(call.context, call.arg(index)); }

}  // namespace

// Adds the native functions to `internals` one by one and stops at the first failure, leaving
// those already set in place.
Result<void> install_storage_module(const Context& context, const Value& internals) {
    auto set = [&](std::string_view name, int length, HostFunction function) {
        return internals.set(name, context.new_function(name, length, std::move(function)));
    };
    // Does without with_area, because it has to answer false, not fail, when there is no location.
    // It does not open the file either.
    if (auto r = set("storageAvailable", 0, [](const CallInfo& call) -> Result<Value> {
            return call.context.boolean(call.context.store().get<StorageLocation>() != nullptr);
        });
        !r)
        return r;
    if (auto r = set("storageGet", 1, with_area([](const CallInfo& call, StorageArea& area) -> Result<Value> {
            auto key = string_arg(call, 0);
            if (!key) return std::unexpected(std::move(key.error()));
            auto item = get_item(area, *key);
            if (!item) return std::unexpected(std::move(item.error()));
            // A missing item gives null, while an item holding the empty string gives "", so
            // script can tell the two apart.
            return *item ? call.context.string((*item)->value) : call.context.null();
        }));
        !r)
        return r;
    // storageSet(key, value): false when the quota refuses the write.
    if (auto r = set("storageSet", 2, with_area([](const CallInfo& call, StorageArea& area) -> Result<Value> {
            auto key = string_arg(call, 0);
            if (!key) return std::unexpected(std::move(key.error()));
            auto value = string_arg(call, 1);
            if (!value) return std::unexpected(std::move(value.error()));
            auto written = write_item(area, *key, std::string_view(*value));
            if (!written) return std::unexpected(std::move(written.error()));
            return call.context.boolean(*written);
        }));
        !r)
        return r;
    if (auto r = set("storageRemove", 1, with_area([](const CallInfo& call, StorageArea& area) -> Result<Value> {
            auto key = string_arg(call, 0);
            if (!key) return std::unexpected(std::move(key.error()));
            // Only errors matter here: with no value the quota check is skipped, so write_item can
            // return nothing but true.
            if (auto removed = write_item(area, *key, std::nullopt); !removed)
                return std::unexpected(std::move(removed.error()));
            return call.context.undefined();
        }));
        !r)
        return r;
    if (auto r = set("storageClear", 0, with_area([](const CallInfo& call, StorageArea& area) -> Result<Value> {
            if (auto cleared = clear_items(area); !cleared) return std::unexpected(std::move(cleared.error()));
            return call.context.undefined();
        }));
        !r)
        return r;
    // storageKey(index): the key at that place in the store's order, or null;
    // storageKey(-1): the number of items.
    return set("storageKey", 1, with_area([](const CallInfo& call, StorageArea& area) -> Result<Value> {
        // A missing or non-number argument counts as 0, the first key.
        const double wanted = call.arg(0).as_number().value_or(0);
        auto read = area.store->begin_read();
        if (!read) return std::unexpected(storage_error("cannot read", read.error().message));
        // A double, to compare directly with the number from script: 1.5 or NaN equals no index
        // and ends as null, with no cast that could go out of range.
        double index = 0;
        std::optional<std::string> found;
        auto walked = read->for_each(area.items, [&](std::string_view record, std::string_view stored) {
            // A negative number never matches, so the walk runs to the end and `index` holds the
            // count: 3 records give 3 for -1. Asking for index 5 also ends the walk, but gives
            // null. Each call walks from the start, so its cost grows with the index.
            if (index == wanted) {
                if (auto item = decode_record(record, stored)) found = std::move(item->key);
                return false;
            }
            ++index;
            return true;
        });
        if (!walked) return std::unexpected(storage_error("cannot read", walked.error().message));
        if (wanted < 0) return call.context.number(index);
        return found ? call.context.string(*found) : call.context.null();
    }));
}

}  // namespace detail

// Records the path only. The file is opened by the next storage call that needs it, through
// area_of.
void set_local_storage_file(const Context& context, std::filesystem::path file) {
    context.store().emplace<detail::StorageLocation>(detail::StorageLocation{std::move(file)});
}

}  // namespace vesk
