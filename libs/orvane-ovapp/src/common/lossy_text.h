#pragma once
// Text of file system paths, which need not be UTF-8.
#include <filesystem>
#include <string>

#include "orvane/base/text.h"

namespace orvane::ovapp::detail {

inline std::string lossy_path_text(const std::filesystem::path& path) { return base::lossy_utf8(path.native()); }

}  // namespace orvane::ovapp::detail
