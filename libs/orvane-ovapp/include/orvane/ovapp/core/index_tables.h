#pragma once
// The `installed` and `downloaded` tables of the index database: one row per app,
// channel and service environment, keyed "{app id}::{release|draft}::{prod|dev}".
//
// Values are compact JSON with the keys in the order of the records below; an
// absent checksum is left out. Reading accepts the keys in any order, ignores
// unknown keys, also accepts an array of the values in order, and refuses a
// repeated key; every key but `checksum_sha256` is required.
//
// Errors: store failures are Runtime "metadata database {context} failed:
// {store error}"; a row that does not read, or a record that does not write, is
// Bridge "JSON Processing Error: {reader message}". Before the database was
// opened every operation fails with Runtime "metadata database not initialized".
//
// Threads: any thread. Each operation runs in its own transaction and returns
// after it ended; a write returns success only after its commit. Of two writes to
// one key the later commit wins. Nothing here logs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/app_context/app_config.h"
#include "orvane/ovapp/common/error.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "orvane/update/channel.h"
#include "orvane/update/version.h"

namespace orvane::ovapp {

using update::ReleaseType;
using update::SemanticVersion;

// One installed bundle of an app on a channel (table `installed`).
struct OvAppRecord {
    std::string ovappid;
    ReleaseType release_type = ReleaseType::Release;
    SemanticVersion version;
    std::string fingermark;                       // the per-device bundle key
    std::filesystem::path install_path;           // the directory of the bundle
    std::int64_t last_open_at = 0;                // Unix seconds, set by the writer
    std::optional<std::string> checksum_sha256;   // of the package archive, lower-case hex

    friend bool operator==(const OvAppRecord&, const OvAppRecord&) = default;
};

// One downloaded, verified update waiting to be applied (table `downloaded`).
struct PendingUpdateRecord {
    std::string ovappid;
    ReleaseType release_type = ReleaseType::Release;
    SemanticVersion version;
    std::filesystem::path zip_path;              // the downloaded package archive
    std::optional<std::string> checksum_sha256;  // expected SHA-256, lower-case hex

    friend bool operator==(const PendingUpdateRecord&, const PendingUpdateRecord&) = default;
};

// "{app id}::{channel}::{env}" for the current service environment ("prod" when
// it is production, else "dev"), or for the one given.
std::string channel_record_key(std::string_view app_id, ReleaseType channel);
std::string channel_record_key(std::string_view app_id, ReleaseType channel, app_context::ServiceEnv env);

// Row texts. Errors are InvalidParameter: a reader's holds the strict reader's
// message (with its position), a writer's names a field that is not UTF-8.
std::expected<std::string, OvAppError> installed_record_json(const OvAppRecord& record);
std::expected<OvAppRecord, OvAppError> parse_installed_record(std::string_view text);
std::expected<std::string, OvAppError> pending_update_record_json(const PendingUpdateRecord& record);
std::expected<PendingUpdateRecord, OvAppError> parse_pending_update_record(std::string_view text);

// The row of the app and channel under the current service environment, none
// when there is none; a stored value that does not read is an error, not none.
// Contexts: "begin read transaction", "open installed table", "read record".
std::expected<std::optional<OvAppRecord>, OvAppError> read_installed_record(std::string_view app_id,
                                                                            ReleaseType channel);
// Stores the record under its key, replacing any row there. Contexts: "begin
// write transaction", "open installed table", "write installed record", "commit
// installed write". On failure the table keeps its previous content.
std::expected<void, OvAppError> write_installed_record(const OvAppRecord& record);

// Deletes the row of the app and channel under the current service
// environment (no row: success). Contexts: "begin write transaction", "open
// installed table", "delete installed record", "commit installed delete".
std::expected<void, OvAppError> delete_installed_record(std::string_view app_id, ReleaseType channel);

// As above for `downloaded`. Contexts: "begin read transaction", "open downloaded
// table", "read downloaded record"; "begin write transaction", "open downloaded
// table", "write downloaded record", "commit downloaded write".
std::expected<std::optional<PendingUpdateRecord>, OvAppError> read_downloaded_record(std::string_view app_id,
                                                                                     ReleaseType channel);
std::expected<void, OvAppError> write_downloaded_record(const PendingUpdateRecord& record);

// The same operations on a given database and service environment.
std::expected<std::optional<OvAppRecord>, OvAppError> read_installed_record(const MetadataDatabase& db,
                                                                            std::string_view app_id,
                                                                            ReleaseType channel,
                                                                            app_context::ServiceEnv env);
std::expected<void, OvAppError> write_installed_record(MetadataDatabase& db, const OvAppRecord& record,
                                                       app_context::ServiceEnv env);
std::expected<std::optional<PendingUpdateRecord>, OvAppError> read_downloaded_record(const MetadataDatabase& db,
                                                                                     std::string_view app_id,
                                                                                     ReleaseType channel,
                                                                                     app_context::ServiceEnv env);
std::expected<void, OvAppError> write_downloaded_record(MetadataDatabase& db, const PendingUpdateRecord& record,
                                                        app_context::ServiceEnv env);

}  // namespace orvane::ovapp
