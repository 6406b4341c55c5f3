#pragma once
// What an APK tells before it is installed: its size, the native-code
// directories under "lib/" and its manifest, read from the compiled binary
// XML of "AndroidManifest.xml". Only the archive's directory and the manifest
// entry are read. A missing or broken manifest is no failure (the manifest is
// then absent); a file that is not a zip archive is.
//
// The binary XML reader is bounded: every field is checked against the end of
// the data, each string of the pool is decoded once and shared by reference,
// and past a budget (kManifestTextBudget bytes of decoded text, kManifestListLimit
// entries per list, kManifestAttributeLimit attribute records) the walk stops
// as for a truncated chunk. Plain blocking functions; any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/tv/error.h"

namespace ostrel::tv {

inline constexpr std::size_t kManifestReadLimit = 8 * 1024 * 1024;
inline constexpr std::size_t kManifestTextBudget = 16 * 1024 * 1024;
inline constexpr std::size_t kManifestListLimit = 10000;
inline constexpr std::size_t kManifestAttributeLimit = 1000000;

struct ApkManifest {
    std::string package;
    std::optional<std::uint32_t> version_code;
    std::optional<std::string> version_name;
    std::optional<std::uint32_t> min_sdk_version;
    std::optional<std::uint32_t> target_sdk_version;
    std::optional<std::string> label;  // only a literal with a non-digit
    std::vector<std::string> permissions;
    std::vector<std::string> activities;
    std::optional<std::string> launcher_activity;
    friend bool operator==(const ApkManifest&, const ApkManifest&) = default;
};

struct ApkInfo {
    std::filesystem::path path;
    std::string file_name;  // the path's last component, "app.apk" when it has none or it is not UTF-8
    std::uint64_t size = 0;
    std::vector<std::string> native_abis;  // distinct, ascending byte order
    std::optional<ApkManifest> manifest;
};

// Protocol "AXML data too small", "Invalid AXML header type: 0x{type:04x}
// (expected 0x0003)"; anything after the first chunk header only shortens
// what is returned.
std::expected<ApkManifest, TvError> parse_manifest(std::span<const std::uint8_t> data);

// Reads the APK open at `fd` (read with pread: its offset is left alone; the
// descriptor stays the caller's). `path` names it in messages and in the
// result. InvalidApk errors: "{path}: not a file", "{path}: not a zip
// archive: {reason}", "{path}: {os error}".
std::expected<ApkInfo, TvError> read_apk(int fd, const std::filesystem::path& path);

// Opens `path` (following links) and reads it as above.
std::expected<ApkInfo, TvError> read_apk(const std::filesystem::path& path);

}  // namespace ostrel::tv
