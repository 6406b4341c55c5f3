#pragma once
// Storage-limit refusals as scripts see them, and the one form of an output
// path that may not exist yet.
//
// Threads: any (the error is built on the caller's worker).
#include <filesystem>
#include <string_view>

#include "orvane/logic/api_error.h"
#include "orvane/transfer/storage_limits.h"

namespace orvane::logic::fs {

// "TEMP_QUOTA_EXCEEDED", "USERCACHE_QUOTA_EXCEEDED", "USERDATA_QUOTA_EXCEEDED",
// "APP_STORAGE_QUOTA_EXCEEDED", "DESTINATION_ALREADY_EXISTS".
std::string_view storage_quota_error_code(transfer::StorageQuotaErrorKind kind);

// 1002 E_INVALID_ARG with the kind's code text as detail.
ApiError quota_error_to_js_error(transfer::StorageQuotaErrorKind kind);

// The canonical form of `path`; else its parent's canonical form joined with
// its file name; else `path` unchanged.
std::filesystem::path canonicalize_output_path(const std::filesystem::path& path);

}  // namespace orvane::logic::fs
