/*
 * Stores installed apps and downloaded updates as JSON rows in two metadata tables, one row for
 * each app, channel and service environment. Writing turns a record into JSON and puts it in a
 * write transaction; reading fetches the text and parses it against a fixed field list. Two
 * templates, read_row and write_row, do the database steps for both tables, with a set of step
 * names that says in errors what failed. The overloads without a database argument use the shared
 * metadata database and the current environment.
 */
#include "orvane/ovapp/core/index_tables.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/app_context/service_env.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "core/row_reading.h"

namespace orvane::ovapp {
namespace {

using namespace rows;

// These are the words accepted when reading release_type. The writers take theirs from
// update::channel_text, so the spellings must agree for a stored row to be read back.
constexpr std::string_view kChannelWords[] = {"release", "draft"};


// ---- JSON ----

Result<SemanticVersion> read_version(Reader& r) {
    static constexpr Field kFields[] = {{"major", true}, {"minor", true}, {"patch", true}};
    static constexpr RecordSpec kSpec{"SemanticVersion", kFields};
    SemanticVersion v;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        // Indexed by position in kFields, so the two lists must keep the same order.
        std::uint32_t* parts[] = {&v.major, &v.minor, &v.patch};
        // The upper limit makes the narrowing cast below lossless; a larger number is an error
        // instead of being cut.
        auto n = r.read_unsigned(UINT32_MAX, "u32");
        if (!n) return std::unexpected(n.error());
        *parts[i] = static_cast<std::uint32_t>(*n);
        return {};
    });
    if (!st) return std::unexpected(st.error());
    return v;
}

// Leaves the target path untouched when the string cannot be read.
Status read_path(Reader& r, std::filesystem::path& out) {
    auto s = r.read_string();
    if (!s) return std::unexpected(s.error());
    out = std::move(*s);
    return {};
}

Result<OvAppRecord> read_installed(Reader& r) {
    // The case numbers below are positions in this list: inserting or moving a field means
    // renumbering the switch. The last entry, checksum_sha256, lacks the true flag and goes
    // through read_optional in the default branch, so records without it still load.
    static constexpr Field kFields[] = {{"ovappid", true},      {"release_type", true}, {"version", true},
                                        {"fingermark", true},   {"install_path", true}, {"last_open_at", true},
                                        {"checksum_sha256"}};
    static constexpr RecordSpec kSpec{"OvAppRecord", kFields};
    OvAppRecord rec;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return json::read_into(rec.ovappid, r.read_string());
            case 1: return json::read_into(rec.release_type, json::read_word<ReleaseType>(r, kChannelWords));
            case 2: return json::read_into(rec.version, read_version(r));
            case 3: return json::read_into(rec.fingermark, r.read_string());
            case 4: return read_path(r, rec.install_path);
            case 5: return json::read_into(rec.last_open_at, r.read_signed());
            default: return json::read_optional(r, rec.checksum_sha256, [&] { return r.read_string(); });
        }
    });
    if (!st) return std::unexpected(st.error());
    return rec;
}

Result<PendingUpdateRecord> read_pending(Reader& r) {
    // Same scheme as read_installed with five fields, so the default branch is position 4, the
    // optional checksum.
    static constexpr Field kFields[] = {{"ovappid", true},  {"release_type", true}, {"version", true},
                                        {"zip_path", true}, {"checksum_sha256"}};
    static constexpr RecordSpec kSpec{"PendingUpdateRecord", kFields};
    PendingUpdateRecord rec;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return json::read_into(rec.ovappid, r.read_string());
            case 1: return json::read_into(rec.release_type, json::read_word<ReleaseType>(r, kChannelWords));
            case 2: return json::read_into(rec.version, read_version(r));
            case 3: return read_path(r, rec.zip_path);
            default: return json::read_optional(r, rec.checksum_sha256, [&] { return r.read_string(); });
        }
    });
    if (!st) return std::unexpected(st.error());
    return rec;
}

nlohmann::ordered_json version_json(const SemanticVersion& v) {
    // The ordered type keeps keys in insertion order, so equal records give the same text.
    nlohmann::ordered_json j;
    j["major"] = v.major;
    j["minor"] = v.minor;
    j["patch"] = v.patch;
    return j;
}

// JSON text is UTF-8; a file system path need not be.
std::expected<std::string, OvAppError> utf8_text(std::string text, std::string_view what) {
    // Checked up front because dumping a string with invalid UTF-8 makes the JSON library throw;
    // here the caller gets an error naming the field instead.
    if (!base::is_valid_utf8(text))
        return std::unexpected(OvAppError::invalid_parameter(fmt::format("{} contains invalid UTF-8 characters", what)));
    return text;
}

// ---- rows ----

struct TableSteps {
    // Names the table; the other members are the step texts handed to metadata_store_error when
    // that step fails.
    std::string_view table;
    std::string_view open;
    std::string_view read;
    std::string_view write;
    std::string_view commit;
};

constexpr TableSteps kInstalledSteps{kInstalledTable, "open installed table", "read record", "write installed record",
                                     "commit installed write"};
constexpr TableSteps kDownloadedSteps{kDownloadedTable, "open downloaded table", "read downloaded record",
                                      "write downloaded record", "commit downloaded write"};

template <class Record, class Parse>
std::expected<std::optional<Record>, OvAppError> read_row(const MetadataDatabase& db, const TableSteps& steps,
                                                          const std::string& key, Parse parse) {
    // Every failing step returns at once with its own step name, so an error tells a failed open
    // from a failed read.
    auto txn = db.begin_read();
    if (!txn) return std::unexpected(metadata_store_error("begin read transaction", txn.error()));
    auto table = db.table(steps.table);
    if (!table) return std::unexpected(metadata_store_error(steps.open, table.error()));
    auto value = txn->get(*table, key);
    if (!value) return std::unexpected(metadata_store_error(steps.read, value.error()));
    // The read transaction ends before parsing, so it is not kept open for the JSON work.
    txn->abort();
    // A missing row is a success with an empty optional; callers must not treat it as a failure.
    if (!*value) return std::optional<Record>{};
    auto record = parse(**value);
    // The parsers report invalid_parameter, which suits text from a caller. For a stored row the
    // message is wrapped again as a JSON processing error.
    if (!record) return std::unexpected(json_processing_error(record.error().message));
    return std::optional<Record>(std::move(*record));
}

template <class Serialise>
std::expected<void, OvAppError> write_row(MetadataDatabase& db, const TableSteps& steps, const std::string& key,
                                          Serialise serialise) {
    auto txn = db.begin_write();
    if (!txn) return std::unexpected(metadata_store_error("begin write transaction", txn.error()));
    auto table = db.table(steps.table);
    if (!table) return std::unexpected(metadata_store_error(steps.open, table.error()));
    // Serialising comes before the put, so a record that cannot become JSON is refused while the
    // row is still as it was.
    auto value = serialise();
    if (!value) return std::unexpected(json_processing_error(value.error().message));
    if (auto put = txn->put(*table, key, *value); !put)
        return std::unexpected(metadata_store_error(steps.write, put.error()));
    // The commit is what makes the put last. The early returns above leave this function without
    // having committed.
    if (auto done = txn->commit(); !done) return std::unexpected(metadata_store_error(steps.commit, done.error()));
    return {};
}


}  // namespace

// Joins the three parts with "::", so the same app can have separate rows for each channel and
// environment. App id "demo" with channel text "draft" and environment text "prod" gives
// "demo::draft::prod". Changing this format would make existing rows impossible to find.
std::string channel_record_key(std::string_view app_id, ReleaseType channel, ServiceEnv env) {
    return fmt::format("{}::{}::{}", app_id, update::channel_text(channel), app_context::to_string(env));
}

// The environment is looked up at each call, so the same app and channel lead to another row once
// it changes.
std::string channel_record_key(std::string_view app_id, ReleaseType channel) {
    return channel_record_key(app_id, channel, app_context::current_service_env());
}

// The keys written here must match kFields in read_installed, or the row cannot be read back.
std::expected<std::string, OvAppError> installed_record_json(const OvAppRecord& record) {
    nlohmann::ordered_json j;
    auto id = utf8_text(record.ovappid, "ovappid");
    if (!id) return std::unexpected(id.error());
    auto fingermark = utf8_text(record.fingermark, "fingermark");
    if (!fingermark) return std::unexpected(fingermark.error());
    auto path = utf8_text(record.install_path.string(), "path");
    if (!path) return std::unexpected(path.error());
    j["ovappid"] = std::move(*id);
    j["release_type"] = update::channel_text(record.release_type);
    j["version"] = version_json(record.version);
    j["fingermark"] = std::move(*fingermark);
    j["install_path"] = std::move(*path);
    j["last_open_at"] = record.last_open_at;
    // An absent checksum leaves the key out instead of writing null.
    if (record.checksum_sha256) {
        auto sum = utf8_text(*record.checksum_sha256, "checksum_sha256");
        if (!sum) return std::unexpected(sum.error());
        j["checksum_sha256"] = std::move(*sum);
    }
    return j.dump();
}

// Counterpart of read_pending, and bound to its field names in the same way. Here the path is the
// downloaded zip, not an install folder.
std::expected<std::string, OvAppError> pending_update_record_json(const PendingUpdateRecord& record) {
    nlohmann::ordered_json j;
    auto id = utf8_text(record.ovappid, "ovappid");
    if (!id) return std::unexpected(id.error());
    auto path = utf8_text(record.zip_path.string(), "path");
    if (!path) return std::unexpected(path.error());
    j["ovappid"] = std::move(*id);
    j["release_type"] = update::channel_text(record.release_type);
    j["version"] = version_json(record.version);
    j["zip_path"] = std::move(*path);
    if (record.checksum_sha256) {
        auto sum = utf8_text(*record.checksum_sha256, "checksum_sha256");
        if (!sum) return std::unexpected(sum.error());
        j["checksum_sha256"] = std::move(*sum);
    }
    return j.dump();
}

std::expected<OvAppRecord, OvAppError> parse_installed_record(std::string_view text) {
    // The reader does the field checks; its error, if there is one, is flattened to text for the
    // caller.
    auto rec = json::parse_document(text, read_installed);
    if (!rec) return std::unexpected(OvAppError::invalid_parameter(rec.error().to_string()));
    return std::move(*rec);
}

std::expected<PendingUpdateRecord, OvAppError> parse_pending_update_record(std::string_view text) {
    auto rec = json::parse_document(text, read_pending);
    if (!rec) return std::unexpected(OvAppError::invalid_parameter(rec.error().to_string()));
    return std::move(*rec);
}

std::expected<std::optional<OvAppRecord>, OvAppError> read_installed_record(const MetadataDatabase& db,
                                                                            std::string_view app_id,
                                                                            ReleaseType channel, ServiceEnv env) {
    return read_row<OvAppRecord>(db, kInstalledSteps, channel_record_key(app_id, channel, env),
                                 parse_installed_record);
}

std::expected<void, OvAppError> write_installed_record(MetadataDatabase& db, const OvAppRecord& record,
                                                       ServiceEnv env) {
    // The key is built from the record's own id and channel, so a row cannot be filed under a
    // different app than its content names. Writing again for the same app, channel and
    // environment addresses the same row.
    return write_row(db, kInstalledSteps, channel_record_key(record.ovappid, record.release_type, env),
                     [&] { return installed_record_json(record); });
}

std::expected<std::optional<PendingUpdateRecord>, OvAppError> read_downloaded_record(const MetadataDatabase& db,
                                                                                     std::string_view app_id,
                                                                                     ReleaseType channel,
                                                                                     ServiceEnv env) {
    // Uses the same key form as the installed table. The rows do not clash because the tables are
    // separate, so an app can have an installed version and a waiting update at once.
    return read_row<PendingUpdateRecord>(db, kDownloadedSteps, channel_record_key(app_id, channel, env),
                                         parse_pending_update_record);
}

std::expected<void, OvAppError> write_downloaded_record(MetadataDatabase& db, const PendingUpdateRecord& record,
                                                        ServiceEnv env) {
    return write_row(db, kDownloadedSteps, channel_record_key(record.ovappid, record.release_type, env),
                     [&] { return pending_update_record_json(record); });
}

std::expected<std::optional<OvAppRecord>, OvAppError> read_installed_record(std::string_view app_id,
                                                                            ReleaseType channel) {
    // If the shared database cannot be had, its error is passed on unchanged and no transaction is
    // begun.
    auto db = metadata_database();
    if (!db) return std::unexpected(db.error());
    return read_installed_record(**db, app_id, channel, app_context::current_service_env());
}

std::expected<void, OvAppError> write_installed_record(const OvAppRecord& record) {
    auto db = metadata_database();
    if (!db) return std::unexpected(db.error());
    return write_installed_record(**db, record, app_context::current_service_env());
}

std::expected<void, OvAppError> delete_installed_record(std::string_view app_id, ReleaseType channel) {
    // Goes through the shared delete helper with step names of its own, since TableSteps has none
    // for deleting. Just the installed row is addressed; a downloaded update under the same key is
    // left alone.
    return delete_metadata_row({kInstalledTable, "open installed table", "delete installed record", "commit installed delete"},
                               channel_record_key(app_id, channel, app_context::current_service_env()));
}

std::expected<std::optional<PendingUpdateRecord>, OvAppError> read_downloaded_record(std::string_view app_id,
                                                                                     ReleaseType channel) {
    auto db = metadata_database();
    if (!db) return std::unexpected(db.error());
    return read_downloaded_record(**db, app_id, channel, app_context::current_service_env());
}

std::expected<void, OvAppError> write_downloaded_record(const PendingUpdateRecord& record) {
    auto db = metadata_database();
    if (!db) return std::unexpected(db.error());
    // The environment is the one current at the time of writing, so a later read finds the row
    // only under that same environment.
    return write_downloaded_record(**db, record, app_context::current_service_env());
}

}  // namespace orvane::ovapp
