#include "app/app_display_patch.h"

#include <openssl/evp.h>

#include <array>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "app/icon_image.h"
#include "orvane/base/atomic_file.h"
#include "orvane/base/uuid.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/display_icon_store.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "orvane/ovapp/core/registry_records.h"
#include "ostrel/pal/file_replace.h"

namespace orvane::logic::display {
namespace {

namespace stdfs = std::filesystem;
using ovapp::AppDisplayRecord;
using ovapp::OvAppError;

OvAppError invalid(std::string text) { return OvAppError::invalid_parameter(std::move(text)); }
OvAppError io_error(const std::error_code& error) { return OvAppError::io_error(error.message()); }

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

// Leftovers of stores a crash or a failure interrupted.
void remove_unfinished_stores(const stdfs::path& dir) {
    std::error_code ec;
    for (stdfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (it->path().extension() == ".part") stdfs::remove(it->path(), ignored);
    }
}

// The icon's bytes, read once (links followed).
std::expected<std::string, OvAppError> read_icon(const stdfs::path& path) {
    std::error_code ec;
    const auto status = stdfs::status(path, ec);
    if (ec || !stdfs::exists(status)) return std::unexpected(invalid("icon file not found"));
    if (!stdfs::is_regular_file(status)) return std::unexpected(invalid("icon must be a file"));
    const auto size = stdfs::file_size(path, ec);
    if (ec) return std::unexpected(invalid("icon file not found"));
    if (size > ovapp::kMaxDisplayIconBytes) return std::unexpected(ovapp::icon_too_large_error());
    const auto target = stdfs::canonical(path, ec);
    if (ec) return std::unexpected(invalid("icon file is not readable"));
    // The file may have grown since: the read stops at the limit.
    auto bytes = base::read_regular_file(target, ovapp::kMaxDisplayIconBytes);
    if (!bytes && bytes.error() == std::errc::file_too_large) return std::unexpected(ovapp::icon_too_large_error());
    if (!bytes) return std::unexpected(invalid("icon file is not readable"));
    return std::move(*bytes);
}

bool holds_exactly(const stdfs::path& file, std::string_view bytes) {
    const auto held = base::read_regular_file(file, bytes.size());
    return held && *held == bytes;
}

// After a failed store: the named file goes unless a row names it.
void drop_if_unnamed(const stdfs::path& dir, const std::string& name) {
    if (auto referenced = ovapp::read_app_display_records()) ovapp::remove_orphaned_display_icon(dir, name, *referenced);
}

// Stores `bytes` as `name` in the store and gives the name once the file and
// its folder entry are on disk.
std::expected<std::string, OvAppError> store_icon(const stdfs::path& dir, std::string name, std::string_view bytes) {
    const auto target = dir / name;
    if (holds_exactly(target, bytes)) {
        // Its writer may have failed to flush the folder: make the entry durable before a row names it.
        if (auto flushed = ostrel::pal::fsync_directory(dir); !flushed) return std::unexpected(io_error(flushed.error()));
        return name;
    }
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    if (ec) return std::unexpected(io_error(ec));
    const auto part = dir / (base::uuid_v4() + ".part");
    std::error_code ignored;
    if (auto written = base::write_json_buffer(part, bytes); !written) {
        stdfs::remove(part, ignored);
        return std::unexpected(io_error(written.error()));
    }
    // Flushes the bytes, renames them over the target and flushes the folder.
    if (auto replaced = ostrel::pal::replace_file(target, part); !replaced) {
        if (!stdfs::exists(stdfs::symlink_status(part, ignored))) {
            // Renamed, but the folder flush failed: the file may not survive a crash.
            drop_if_unnamed(dir, name);
            return std::unexpected(io_error(replaced.error()));
        }
        stdfs::remove(part, ignored);
        // Another writer may have stored the same icon meanwhile.
        if (holds_exactly(target, bytes) && ostrel::pal::fsync_directory(dir)) return name;
        return std::unexpected(io_error(replaced.error()));
    }
    return name;
}

// Checks the image at `path` and stores it; gives its file name in the store.
std::expected<std::string, OvAppError> store_icon_file(const stdfs::path& dir, const stdfs::path& path) {
    auto bytes = read_icon(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto format = identify_icon(*bytes);
    if (!format) return std::unexpected(std::move(format.error()));
    if (auto decoded = check_icon_decodes(*format, *bytes); !decoded) return std::unexpected(std::move(decoded.error()));
    return store_icon(dir, sha256_hex(*bytes) + "." + std::string(icon_extension(*format)), *bytes);
}

OvAppError step_error(std::string_view step, const base::KvError& error) {
    return OvAppError::runtime(fmt::format("{}: {}", step, base::to_string(error)));
}

// Writes the row, or deletes it when both fields are empty, in one transaction.
std::expected<void, OvAppError> write_row(std::string_view app_id, const AppDisplayRecord& row) {
    auto db = ovapp::metadata_database();
    if (!db) return std::unexpected(std::move(db.error()));
    auto txn = (*db)->begin_write();
    if (!txn) return std::unexpected(step_error("begin write transaction", txn.error()));
    auto table = (*db)->table(ovapp::kAppDisplayTable);
    if (!table) return std::unexpected(step_error("open app display table", table.error()));
    const auto key = ovapp::registry_record_key(app_id);
    if (!row.name && !row.icon_file) {
        if (auto erased = txn->erase(*table, key); !erased)
            return std::unexpected(step_error("delete app display record", erased.error()));
    } else {
        auto text = ovapp::app_display_record_json(row);
        if (!text) return std::unexpected(ovapp::json_processing_error(text.error().message));
        if (auto put = txn->put(*table, key, *text); !put)
            return std::unexpected(step_error("write app display record", put.error()));
    }
    if (auto committed = txn->commit(); !committed)
        return std::unexpected(step_error("commit app display write", committed.error()));
    return {};
}

template <class T>
std::optional<T> changed_field(const FieldChange<T>& change, const std::optional<T>& current) {
    switch (change.kind) {
        case FieldChange<T>::Kind::Keep: return current;
        case FieldChange<T>::Kind::Clear: return std::nullopt;
        case FieldChange<T>::Kind::Set: break;
    }
    return change.value;
}

}  // namespace

std::expected<bool, OvAppError> apply_app_display_patch(const AppDisplayPatch& patch) {
    const auto dir = ovapp::display_icons_dir();
    if (!dir) return std::unexpected(OvAppError::runtime("runtime not ready"));
    const auto store_lock = ovapp::lock_display_icon_store();
    remove_unfinished_stores(*dir);

    auto current = ovapp::read_app_display_record(patch.app_id);
    if (!current) return std::unexpected(std::move(current.error()));
    const auto previous = current->value_or(AppDisplayRecord{});

    AppDisplayRecord next;
    next.name = changed_field(patch.name, previous.name);
    if (patch.icon.kind == FieldChange<stdfs::path>::Kind::Set) {
        auto stored = store_icon_file(*dir, patch.icon.value);
        if (!stored) return std::unexpected(std::move(stored.error()));
        next.icon_file = std::move(*stored);
    } else if (patch.icon.kind == FieldChange<stdfs::path>::Kind::Keep) {
        next.icon_file = previous.icon_file;
    }
    if (next == previous) return false;

    const auto written = write_row(patch.app_id, next);
    // The file the change left unnamed: the previous icon after a write, the new one after a failure.
    const auto& left = written ? previous.icon_file : next.icon_file;
    const auto& kept = written ? next.icon_file : previous.icon_file;
    if (left && left != kept) drop_if_unnamed(*dir, *left);
    ovapp::invalidate_app_display_cache(patch.app_id);
    if (!written) return std::unexpected(written.error());
    ovapp::notify_app_display_changed(patch.app_id);
    return true;
}

}  // namespace orvane::logic::display
