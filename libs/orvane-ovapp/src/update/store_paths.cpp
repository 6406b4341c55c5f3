/*
 * Refuses a path unless its normalised text, worked out without touching the disk, lies strictly
 * below the root.
 */
#include "update/store_paths.h"

#include <fmt/format.h>

#include "orvane/base/tree_removal.h"
#include "common/lossy_text.h"

namespace orvane::ovapp::detail {

std::expected<void, std::string> remove_below(const std::filesystem::path& root, const std::filesystem::path& path) {
    const auto relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    // Under root "/c/d", "/c/d/a.zst" gives "a.zst" and passes; "/c/x" gives "../x" and is
    // refused.
    const bool inside = !relative.empty() && relative != "." && *relative.begin() != "..";
    if (!inside)
        return std::unexpected(fmt::format("{} is not inside {}", lossy_path_text(path), lossy_path_text(root)));
    if (auto removed = base::remove_tree_below(root, path); !removed) return std::unexpected(removed.error().message());
    return {};
}

}  // namespace orvane::ovapp::detail
