#pragma once
// The paths-in-use registry: a process-wide set of directories with a use
// count each. A directory with a use is never swept or cleaned: the temporary
// sweep of instance set-up and the cache clean-up ask it first.
//
// Threads: any thread; one lock guards the registry.
#include <filesystem>
#include <functional>

namespace orvane::ovapp {

// One use of a path; dropping it removes that use. Move-only; an empty
// (default or moved-from) registration holds nothing.
class PathInUse {
public:
    PathInUse() = default;
    PathInUse(PathInUse&& other) noexcept;
    PathInUse& operator=(PathInUse&& other) noexcept;
    PathInUse(const PathInUse&) = delete;
    PathInUse& operator=(const PathInUse&) = delete;
    ~PathInUse();

    const std::filesystem::path& path() const { return path_; }
    bool active() const { return active_; }

private:
    friend PathInUse register_paths_in_use(std::filesystem::path path);
    explicit PathInUse(std::filesystem::path path) : path_(std::move(path)), active_(true) {}
    void release() noexcept;

    std::filesystem::path path_;
    bool active_ = false;
};

// Adds one use of `path` (compared byte for byte, as given).
PathInUse register_paths_in_use(std::filesystem::path path);

// Whether `path` (exactly) has a use.
bool path_registry_contains(const std::filesystem::path& path);

// Runs `action` with the registry locked unless `path` (exactly) has a use, so
// that nobody registers the path while the action (a deletion) runs; gives
// whether it ran. `action` must not use the registry.
bool run_unless_in_use(const std::filesystem::path& path, const std::function<void()>& action);

}  // namespace orvane::ovapp
