/*
 * Opens the key-value store that holds the metadata tables, keeps one shared handle to it in the
 * process state, and puts short read and delete helpers on top. A handle from
 * open_metadata_database is not seen by the helpers until install_metadata_database stores it;
 * before that, metadata_database and both helpers return a runtime error. The slot is read and
 * written under metadata_database_mutex, while transactions run on a copy of the shared pointer
 * after that lock is released. Store errors are reworded as "metadata database", a context,
 * "failed:" and the store's own message.
 */
#include "orvane/ovapp/core/metadata_database.h"

#include <mutex>

#include <fmt/format.h>

#include "orvane/log/logging.h"

#include "core/process_state.h"

namespace orvane::ovapp {
namespace {

// Indexed by the table_index of a failed open, so the entries must keep the order of
// kMetadataTables. The assertion below compares only the counts, not the order.
constexpr std::string_view kOpenTableContexts[] = {"open installed table", "open downloaded table",
                                                   "open registry table", "open app display table"};
static_assert(std::size(kOpenTableContexts) == kMetadataTables.size());

}  // namespace

OvAppError metadata_store_error(std::string_view context, const base::KvError& error) {
    return OvAppError::runtime(fmt::format("metadata database {} failed: {}", context, error.message));
}

std::expected<MetadataTableRead, OvAppError> read_metadata_table(std::string_view table, std::string_view open_context) {
    auto db = metadata_database();
    if (!db) return std::unexpected(db.error());
    auto txn = (*db)->begin_read();
    if (!txn) return std::unexpected(metadata_store_error("begin read transaction", txn.error()));
    auto opened = (*db)->table(table);
    if (!opened) return std::unexpected(metadata_store_error(open_context, opened.error()));
    // The shared handle goes out together with the transaction and the table, so the reader holds
    // its own reference to the store.
    return MetadataTableRead{std::move(*db), std::move(*txn), std::move(*opened)};
}

std::expected<void, OvAppError> delete_metadata_row(const RowDeleteSteps& steps, std::string_view key) {
    auto db = metadata_database();
    if (!db) return std::unexpected(db.error());
    auto txn = (*db)->begin_write();
    if (!txn) return std::unexpected(metadata_store_error("begin write transaction", txn.error()));
    auto table = (*db)->table(steps.table);
    if (!table) return std::unexpected(metadata_store_error(steps.open, table.error()));
    // An erase error returns before the commit, so only a successful erase is ever committed.
    if (auto erased = txn->erase(*table, key); !erased) return std::unexpected(metadata_store_error(steps.erase, erased.error()));
    if (auto done = txn->commit(); !done) return std::unexpected(metadata_store_error(steps.commit, done.error()));
    return {};
}

OvAppError json_processing_error(std::string_view text) {
    return OvAppError::bridge(fmt::format("JSON Processing Error: {}", text));
}

std::expected<std::shared_ptr<MetadataDatabase>, OvAppError> open_metadata_database(const std::filesystem::path& file) {
    std::error_code ec;
    // Taken before the open, which may create the file. It only chooses between "open database"
    // and "create database" in the error text; if the check itself fails, the file counts as new.
    const bool existed = std::filesystem::exists(file, ec);
    // Held for this process alone: a second host on the same profile would
    // reinstall bundles and overwrite settings under the first one.
    auto opened = base::KvStore::open(file, kMetadataTables, base::KvStore::Options{.exclusive = true});
    if (opened) {
        // A read-only store is still a success: reads can go on, so the state is logged here and
        // not returned as an error.
        if ((*opened)->read_only())
            log::warn("orvane::ovapp::metadata", "{} is open read-only: its folder cannot be written; changes will fail",
                      file.string());
        return std::move(*opened);
    }
    const auto& e = opened.error();
    using Step = base::KvOpenError::Step;
    switch (e.step) {
        case Step::OpenEnvironment:
            return std::unexpected(metadata_store_error(existed ? "open database" : "create database", e.error));
        case Step::BeginTransaction: return std::unexpected(metadata_store_error("begin write transaction", e.error));
        case Step::OpenTable:
            // A table_index of 2, for example, gives "metadata database open registry table
            // failed: ...".
            return std::unexpected(metadata_store_error(kOpenTableContexts[e.table_index], e.error));
        case Step::Commit: break;
    }
    return std::unexpected(metadata_store_error("commit table creation", e.error));
}

std::shared_ptr<MetadataDatabase> install_metadata_database(std::shared_ptr<MetadataDatabase> database) {
    const detail::CoreStateRef state;
    std::lock_guard lock(state->metadata_database_mutex);
    // The first install wins. A later call drops its own argument and gets the handle already
    // stored, so callers must go on with the returned pointer, not the one they passed in.
    if (!state->metadata_database) state->metadata_database = std::move(database);
    return state->metadata_database;
}

std::expected<std::shared_ptr<MetadataDatabase>, OvAppError> metadata_database() {
    const detail::CoreStateRef state;
    std::lock_guard lock(state->metadata_database_mutex);
    if (!state->metadata_database) return std::unexpected(OvAppError::runtime("metadata database not initialized"));
    return state->metadata_database;
}

}  // namespace orvane::ovapp
