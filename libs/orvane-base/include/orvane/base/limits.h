#pragma once
// Size caps of the files the host reads whole, one per kind, checked before
// the bytes are read (read_file_bytes). A file over its cap is refused with
// std::errc::file_too_large; the caps sit far above what real files need and
// keep a hostile or damaged file from taking the memory of the process.
#include <cstddef>
#include <cstdint>

namespace orvane::base {

// ovapp.json, ovplugin.json, app.json: a few hundred lines of declarations.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;  // 1 MiB
// A page document (ui.json, a page's markup or data): large generated pages fit.
inline constexpr std::size_t kMaxPageDocumentBytes = std::size_t{16} << 20;  // 16 MiB
// The logic entry script of a mini-app or plug-in, bundled by its tool chain.
inline constexpr std::size_t kMaxLogicEntryBytes = std::size_t{32} << 20;  // 32 MiB
// A state file of ours (settings, shell state, service environment, navigation
// intents): small records that the host writes itself.
inline constexpr std::size_t kMaxStateFileBytes = std::size_t{4} << 20;  // 4 MiB
// A file of a development bundle, which may hold unminified sources and maps.
inline constexpr std::size_t kMaxDevelopmentFileBytes = std::size_t{64} << 20;  // 64 MiB
// A text file of the kernel's (/proc, /sys) or of the system's (os-release,
// machine-id, a package manager's file list of one package): tables of lines.
inline constexpr std::size_t kMaxSystemFileBytes = std::size_t{16} << 20;  // 16 MiB
// An image file a person picks (for the clipboard, a code scan): camera
// photos fit; the decoder caps the pixels on its own.
inline constexpr std::size_t kMaxImageFileBytes = std::size_t{64} << 20;  // 64 MiB
// A downloaded package when the offer names no size: packages are compressed
// archives of scripts and images.
inline constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t{1} << 30;  // 1 GiB
// A mini-app's registry icon, downloaded for the app list: a small image.
inline constexpr std::uint64_t kMaxIconDownloadBytes = std::uint64_t{8} << 20;  // 8 MiB

// read_file_bytes without a cap of its own kind: the largest of the caps above
// that a whole-file read may need.
inline constexpr std::size_t kDefaultReadCapBytes = kMaxDevelopmentFileBytes;

}  // namespace orvane::base
