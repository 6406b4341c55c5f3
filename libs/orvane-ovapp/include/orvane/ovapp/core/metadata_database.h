#pragma once
// The store's index database `ovapp-index.kvs`: a key-value file under
// <data>/orvane with the tables `installed`, `downloaded`, `registry` and
// `app_display`, and the process-wide slot that holds its handle.
//
// The mini-app manager opens the file at start-up (open_metadata_database) and
// publishes the handle (install_metadata_database); from then on every table
// operation takes it with metadata_database(). Rows are compact JSON texts.
//
// Threads: every function here may be called from any thread. The handle is
// shared; see orvane/base/kv_store.h for its transaction rules.
#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "orvane/base/kv_store.h"
#include "orvane/ovapp/common/error.h"

namespace orvane::ovapp {

inline constexpr std::string_view kMetadataFileName = "ovapp-index.kvs";

inline constexpr std::string_view kInstalledTable = "installed";
inline constexpr std::string_view kDownloadedTable = "downloaded";
inline constexpr std::string_view kRegistryTable = "registry";
inline constexpr std::string_view kAppDisplayTable = "app_display";
// In the order they are created.
inline constexpr std::array<std::string_view, 4> kMetadataTables = {kInstalledTable, kDownloadedTable,
                                                                    kRegistryTable, kAppDisplayTable};

using MetadataDatabase = base::KvStore;

// Opens `file` (its directory must exist), or creates it when it does not exist,
// and creates or opens the four tables in one write transaction. Errors: Runtime
// "metadata database {context} failed: {store error}", the context being "open
// database" (an existing file) or "create database" (a new one), "begin write
// transaction", "open installed table", "open downloaded table", "open registry
// table", "open app display table" or "commit table creation". The file is held
// for this process alone: while another process (a second host on the same
// profile) holds it, "open database" fails with "database file {file} is in use
// by another process"; a file cut shorter than its content fails the same step.
std::expected<std::shared_ptr<MetadataDatabase>, OvAppError> open_metadata_database(const std::filesystem::path& file);

// Publishes `database` in the process-wide slot unless the slot is already
// filled; gives the handle the slot holds afterwards (the earlier one when there
// was one, and `database` is then dropped by the caller).
std::shared_ptr<MetadataDatabase> install_metadata_database(std::shared_ptr<MetadataDatabase> database);

// The published handle, or Runtime "metadata database not initialized".
std::expected<std::shared_ptr<MetadataDatabase>, OvAppError> metadata_database();

// A read transaction on the published database with one table open; the
// handle lives as long as the transaction.
struct MetadataTableRead {
    std::shared_ptr<MetadataDatabase> db;
    base::KvReadTransaction txn;
    base::KvTable table;
};

// Errors: Runtime "metadata database not initialized", or "metadata database
// {context} failed: {error}" with "begin read transaction" or `open_context`.
std::expected<MetadataTableRead, OvAppError> read_metadata_table(std::string_view table, std::string_view open_context);

// The step names of a row deletion, as its errors name them.
struct RowDeleteSteps {
    std::string_view table;
    std::string_view open;    // e.g. "open installed table"
    std::string_view erase;   // e.g. "delete installed record"
    std::string_view commit;  // e.g. "commit installed delete"
};

// Deletes the row under `key` in one write transaction; no row is success.
// Errors: Runtime "metadata database not initialized", or "metadata database
// {step} failed: {error}" with "begin write transaction" or a step of `steps`.
std::expected<void, OvAppError> delete_metadata_row(const RowDeleteSteps& steps, std::string_view key);

// Runtime "metadata database {context} failed: {store error text}".
OvAppError metadata_store_error(std::string_view context, const base::KvError& error);
// Bridge "JSON Processing Error: {text}", for rows that do not read or write.
OvAppError json_processing_error(std::string_view text);

}  // namespace orvane::ovapp
