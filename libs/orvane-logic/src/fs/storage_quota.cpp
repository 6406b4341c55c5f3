#include "fs/storage_quota.h"

namespace orvane::logic::fs {

std::string_view storage_quota_error_code(transfer::StorageQuotaErrorKind kind) { return transfer::code_text(kind); }

ApiError quota_error_to_js_error(transfer::StorageQuotaErrorKind kind) {
    return js_error_invalid_arg(storage_quota_error_code(kind));
}

std::filesystem::path canonicalize_output_path(const std::filesystem::path& path) {
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    if (!error) return canonical;
    if (path.has_parent_path() && path.has_filename()) {
        auto parent = std::filesystem::canonical(path.parent_path(), error);
        if (!error) return parent / path.filename();
    }
    return path;
}

}  // namespace orvane::logic::fs
