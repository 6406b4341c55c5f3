#pragma once
// The digest of a downloaded file. Blocks on the disk: call it on the blocking
// pool. Any thread.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvane::ovapp {

// The SHA-256 of the file's content as 64 lowercase hexadecimal digits, read in
// chunks of 256 KiB. Errors: the system's error of opening or reading.
std::expected<std::string, std::error_code> file_sha256_hex(const std::filesystem::path& path);

}  // namespace orvane::ovapp
