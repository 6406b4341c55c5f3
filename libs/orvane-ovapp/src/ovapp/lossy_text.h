#pragma once
// Text of byte strings that need not be UTF-8 (file system paths).
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::ovapp::detail {

// `bytes` with every sequence that is not well-formed UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

inline std::string lossy_path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace orvane::ovapp::detail
