#pragma once
// Where a context's `localStorage` (the storage module) keeps its items.
//
// Each mini-app gets a key-value file of its own (LMDB, see
// orvane/base/kv_store.h), named by the host before the script first touches
// `localStorage`; until then `localStorage` throws a SecurityError
// DOMException. Contexts given the same file (an app's logic restarted on
// another worker, say) share one open store within the process; contexts
// given different files never see each other's items.
//
// Behaviour: every setItem, removeItem and clear is one committed write
// transaction, so a host killed between two writes keeps the first. Keys and
// values are stored as UTF-8 (lone surrogates become U+FFFD). The stored size
// of an app is the sum of the UTF-8 bytes of its keys and values; a setItem
// that would take it past kLocalStorageQuota (limits.h) throws a
// QuotaExceededError DOMException and changes nothing. Keys longer than the
// store's 511-byte key limit are kept under their SHA-256 digest with the
// full key beside the value. key(n) follows the store's byte order.
//
// Threads: call on the context's runtime thread, like everything else on a
// Context; the shared store may be used by several workers at once.
#include <filesystem>
#include <string_view>

#include "vesk/context.h"

namespace vesk {

// The file name hosts give the store inside an app's storage directory.
inline constexpr std::string_view kLocalStorageFileName = "local-storage.kvs";

// Names the file behind the context's `localStorage`; its directory is
// created on first use. Setting it again takes effect for later calls.
void set_local_storage_file(const Context& context, std::filesystem::path file);

}  // namespace vesk
