/*
 * Measures how much the temp, cache and data folders hold, decides whether a file of a given new
 * length fits the limits, and deletes old files where that can make room. Folder measurements rest
 * on walk, which feeds either a sum of lengths or a list of candidates; these are sorted oldest
 * first and deleted until usage falls to a target. The temp check has its own deletion loop, the
 * cache functions share collect_eviction_candidates and remove_evicted_file, and the userdata
 * check only measures. No state or lock is kept between calls, so a result describes the folders
 * as they were when walked.
 */
#include "orvane/transfer/storage_limits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/base/tree_removal.h"
#include "file_probe.h"

namespace orvane::transfer {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMiB = 1024 * 1024;

// Sums and differences clamp instead of wrapping: add stops at kMax and sub at 0. A wrapped sum
// would look like a small usage and let an oversized file pass.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
// Multiplies before dividing to keep precision, so 1000 gives 800. Above kMax / 8 the product
// would overflow, so it is clamped to kMax first and the result is then kMax / 10.
std::uint64_t eighty_percent(std::uint64_t limit) { return (limit > kMax / 8 ? kMax : limit * 8) / 10; }

bool valid_utf8(const std::string& text) { return base::lossy_utf8(text) == text; }

// The length of a regular file at `path` (links not followed); 0 otherwise.
std::uint64_t size_or_zero(const fs::path& path) { return detail::regular_file_size(path).value_or(0); }

struct WalkedFile {
    fs::path path;
    std::uint64_t size = 0;
    fs::file_time_type modified{};
};

// Every regular file under `root`, depth first; links are neither followed nor
// reported, unreadable folders and entries skipped. `skip_dir` prunes folders.
template <class SkipDir, class Visit>
void walk(const fs::path& root, SkipDir&& skip_dir, Visit&& visit) {
    std::error_code ec;
    // symlink_status keeps a root that is itself a link from being entered; such a root, like a
    // missing one, yields no files.
    const auto root_status = fs::symlink_status(root, ec);
    if (ec || !fs::is_directory(root_status)) return;
    // Pending folders sit on an explicit stack, so a deeply nested tree cannot exhaust the call
    // stack.
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        const fs::path dir = std::move(stack.back());
        stack.pop_back();
        fs::directory_iterator it(dir, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            // One lstat an entry gives its kind, length and time.
            struct stat st {};
            // An entry may vanish between listing and lstat when another process deletes it; it is
            // then passed over.
            if (::lstat(it->path().c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (!skip_dir(it->path())) stack.push_back(it->path());
                continue;
            }
            if (!S_ISREG(st.st_mode)) continue;  // links, sockets, ...
            // Seconds and nanoseconds are both kept, so files written within the same second can
            // still be ordered by age.
            const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
            WalkedFile file{it->path(), static_cast<std::uint64_t>(st.st_size),
                            fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(
                                std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)))};
            visit(file);
        }
    }
}

fs::path canonical_or_same(const fs::path& path) {
    std::error_code ec;
    auto resolved = fs::canonical(path, ec);
    return ec ? path : resolved;
}

// Compares whole components, so /a/bc is not inside /a/b, while /a/b counts as inside itself. The
// test is purely lexical: callers pass both paths either normalised or resolved. Empty parts are
// skipped because a trailing slash on root produces one.
bool lies_inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (const auto& part : root) {
        if (part.empty()) continue;
        if (p == path.end() || *p != part) return false;
        ++p;
    }
    return true;
}

// Resolves the paths once, ahead of the deletion loops. A path that does not resolve, such as a
// file not yet created, is dropped.
std::vector<fs::path> resolve_all(PathList paths) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& p : paths)
        if (auto resolved = fs::canonical(p, ec); !ec) out.push_back(std::move(resolved));
    return out;
}

// Compares resolved paths, so a protected file is recognised even when it was named through a
// link. A candidate that cannot be resolved reports false here, but remove_evicted_file resolves
// it again and refuses it.
bool is_protected(const fs::path& candidate, const std::vector<fs::path>& protected_paths) {
    std::error_code ec;
    const auto resolved = fs::canonical(candidate, ec);
    if (ec) return false;
    return std::ranges::find(protected_paths, resolved) != protected_paths.end();
}

void sort_oldest_first(std::vector<EvictionCandidate>& candidates) {
    std::ranges::stable_sort(candidates, {}, &EvictionCandidate::modified);
}

// Whether `cache_dir` is one app's folder in the shared ".../orvane/usercache".
bool in_shared_usercache(const fs::path& cache_dir) {
    // Only the last two parent names matter: /x/orvane/usercache/app1 matches, /x/usercache/app1
    // does not.
    const fs::path parent = cache_dir.lexically_normal().parent_path();
    return parent.filename() == "usercache" && parent.parent_path().filename() == "orvane";
}

// The cache roots that eviction for `cache_dir` may touch.
std::vector<fs::path> cache_roots(const fs::path& cache_dir) {
    if (!in_shared_usercache(cache_dir)) return {cache_dir};
    std::vector<fs::path> roots;
    std::error_code ec;
    const fs::path parent = cache_dir.lexically_normal().parent_path();
    fs::directory_iterator it(parent, ec);
    // When the shared folder cannot be listed, eviction falls back to the app's own folder.
    if (ec) return {cache_dir};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        // The status is taken without following links, so a link to a folder elsewhere never
        // becomes a root.
        if (fs::is_directory(it->symlink_status(entry_ec)) && !entry_ec) roots.push_back(it->path());
    }
    return roots;
}

// Candidates from several roots are merged into one list, so each carries the root that
// remove_evicted_file must check it against.
struct RootedCandidate {
    EvictionCandidate candidate;
    fs::path root;
    fs::path resolved_root;
};

std::vector<RootedCandidate> collect_from_roots(const std::vector<fs::path>& roots) {
    std::vector<RootedCandidate> all;
    for (const auto& root : roots) {
        std::uint64_t ignored = 0;
        const auto resolved = canonical_or_same(root);
        for (auto& c : collect_eviction_candidates(root, ignored)) all.push_back({std::move(c), root, resolved});
    }
    // Sorting after the merge makes age count across all roots: the oldest file goes first,
    // whichever folder holds it.
    std::ranges::stable_sort(all, [](const RootedCandidate& a, const RootedCandidate& b) {
        return a.candidate.modified < b.candidate.modified;
    });
    return all;
}

// Measures the parents of the data and cache folders, so whatever lies beside them counts too. The
// target's present length comes off because the new file replaces it: 900 in use, an old file of
// 200 and a new one of 300 give 1000.
std::uint64_t app_usage(const fs::path& data_dir, const fs::path& cache_dir, const fs::path& target,
                        std::uint64_t new_length) {
    const fs::path d = data_dir.has_parent_path() ? data_dir.parent_path() : data_dir;
    const fs::path c = cache_dir.has_parent_path() ? cache_dir.parent_path() : cache_dir;
    std::uint64_t usage = folder_size(d);
    // One tree measured once when both folders share their parent.
    if (c.lexically_normal() != d.lexically_normal()) usage = add(usage, folder_size(c));
    return add(sub(usage, size_or_zero(target)), new_length);
}

}  // namespace

std::string_view code_text(StorageQuotaErrorKind kind) {
    switch (kind) {
        case StorageQuotaErrorKind::TempQuotaExceeded: return "TEMP_QUOTA_EXCEEDED";
        case StorageQuotaErrorKind::UsercacheQuotaExceeded: return "USERCACHE_QUOTA_EXCEEDED";
        case StorageQuotaErrorKind::UserdataQuotaExceeded: return "USERDATA_QUOTA_EXCEEDED";
        case StorageQuotaErrorKind::AppStorageQuotaExceeded: return "APP_STORAGE_QUOTA_EXCEEDED";
        case StorageQuotaErrorKind::DestinationAlreadyExists: return "DESTINATION_ALREADY_EXISTS";
        case StorageQuotaErrorKind::Fits: return "";
    }
    return "";
}

// The values are passed by position, in the order temp, usercache, userdata, app storage. The
// checks below treat a limit of 0 as no limit.
StorageLimits StorageLimits::configured() {
    return StorageLimits{app_context::temp_max_size_bytes(), app_context::cache_max_size_bytes(),
                         app_context::data_max_size_bytes(), app_context::app_storage_max_size_bytes()};
}

bool is_disk_full_error(const std::error_code& error) {
    if (error == std::errc::no_space_on_device) return true;
    // std::errc has no name for EDQUOT, a user's exhausted disk quota, so the raw system value is
    // compared.
    return error.category() == std::system_category() && (error.value() == ENOSPC || error.value() == EDQUOT);
}

// Adds up file lengths, not allocated blocks, so a sparse file counts in full. A missing folder
// gives 0.
std::uint64_t folder_size(const fs::path& folder) {
    std::uint64_t total = 0;
    walk(folder, [](const fs::path&) { return false; }, [&](const WalkedFile& f) { total = add(total, f.size); });
    return total;
}

std::uint64_t path_size(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec) return 0;
    if (fs::is_directory(status)) return folder_size(path);
    return size_or_zero(path);
}

// Adds to `total` without resetting it, so callers start it at 0. The total also includes files
// that are held back from the list below, which means that evicting every candidate need not bring
// it to 0.
std::vector<EvictionCandidate> collect_eviction_candidates(const fs::path& root, std::uint64_t& total) {
    std::vector<EvictionCandidate> out;
    walk(root, [](const fs::path&) { return false; }, [&](const WalkedFile& f) {
        const std::string name = f.path.filename().string();
        // A name that is not valid UTF-8 is neither counted nor offered for deletion.
        if (!valid_utf8(name)) return;
        total = add(total, f.size);
        // Counted but never offered by themselves; an .ok file goes together with the file it
        // belongs to, in remove_evicted_file.
        if (name.ends_with(".lock") || name.ends_with(".part") || name.ends_with(".ok")) return;
        // Another writer's temporary sibling, about to be renamed into place.
        if (name.starts_with('.') && name.find(".orvane-tmp-") != std::string::npos) return;
        // A lock beside a file holds back the files sharing its stem: song.lock keeps song.mp3 off
        // the list.
        const std::string stem = f.path.stem().string();
        if (!stem.empty() && valid_utf8(stem)) {
            std::error_code ec;
            const fs::path folder = f.path.has_parent_path() ? f.path.parent_path() : fs::path(".");
            if (fs::exists(fs::symlink_status(folder / (stem + ".lock"), ec))) return;
        }
        out.push_back({f.path, f.size, f.modified});
    });
    return out;
}

bool remove_evicted_file(const fs::path& root, const fs::path& resolved_root, const EvictionCandidate& candidate) {
    std::error_code ec;
    const auto resolved = fs::canonical(candidate.path, ec);
    // Resolving again just before deletion catches a folder that has since become a link leading
    // outside the root. lies_inside accepts equal paths, so the root itself is refused separately.
    if (ec || !lies_inside(resolved, resolved_root) || resolved == resolved_root) return false;
    // Deleted through handles that never follow a link on the way.
    if (!base::remove_tree_below(root, candidate.path)) return false;
    (void)base::remove_tree_below(root, candidate.path.parent_path() / (candidate.path.stem().string() + ".ok"));
    // Climbs from the file's folder and removes folders left empty, stopping below the root. rmdir
    // fails on a folder that still has entries, which ends the climb. For root/a/b/f it tries b,
    // then a.
    for (fs::path dir = candidate.path.parent_path(); lies_inside(dir, root) && dir.lexically_normal() != root.lexically_normal();
         dir = dir.parent_path()) {
        if (::rmdir(dir.c_str()) != 0) break;
    }
    return true;
}

// Trimming starts at 80 percent of the limit and aims for half, so that it does not run again on
// each small write. With limit 1000, 750 held and 100 incoming, 850 reaches 800, and files go
// until 400 remain, making 500 after the write. A limit of 0 would empty the folder, so
// enforce_usercache_limit and enforce_app_storage_limit test for it first.
void trim_cache_folder(const fs::path& folder, std::uint64_t limit, std::uint64_t incoming, PathList protected_paths) {
    const fs::path resolved_root = canonical_or_same(folder);
    std::uint64_t total = 0;
    auto candidates = collect_eviction_candidates(folder, total);
    if (add(total, incoming) < eighty_percent(limit)) return;
    const auto protected_list = resolve_all(protected_paths);
    sort_oldest_first(candidates);
    const std::uint64_t target = sub(limit / 2, incoming);
    for (const auto& c : candidates) {
        if (total <= target) break;
        if (is_protected(c.path, protected_list)) continue;
        // Only a successful removal lowers the total; after a failure the loop goes on to the next
        // oldest file.
        if (remove_evicted_file(folder, resolved_root, c)) total = sub(total, c.size);
    }
}

// Makes room for `new_file`, which may already be partly or fully on disk: its current length is
// replaced by `new_length` in the sum. Unlike the cache functions, this one has no lock or
// protected-path test.
StorageQuotaErrorKind enforce_temp_quota(const fs::path& temp_dir, const fs::path& new_file, std::uint64_t new_length,
                                         const StorageLimits& limits) {
    const std::uint64_t limit = limits.temp;
    if (limit == 0) return StorageQuotaErrorKind::Fits;
    std::vector<EvictionCandidate> entries;
    std::uint64_t sum = 0;
    // The script API stages downloads here: neither counted nor deleted.
    walk(temp_dir, [](const fs::path& dir) { return dir.filename() == ".download-staging"; },
         [&](const WalkedFile& f) {
             sum = add(sum, f.size);
             entries.push_back({f.path, f.size, f.modified});
         });
    const std::uint64_t current = size_or_zero(new_file);
    // Captures `sum` by reference, so each call reflects the deletions made so far.
    auto usage = [&] { return add(sub(sum, current), new_length); };
    if (usage() <= limit) return StorageQuotaErrorKind::Fits;
    sort_oldest_first(entries);
    const std::uint64_t growth = sub(new_length, current);
    std::uint64_t target = eighty_percent(limit);
    // Normally deletes down to 80 percent. When the new file alone grows by more than the spare 20
    // percent, it deletes only down to the limit: with limit 1000 the target is 800 for a growth
    // of 100, but 1000 for a growth of 300.
    if (growth > limit - target) target = limit;
    const fs::path new_normal = new_file.lexically_normal();
    for (const auto& e : entries) {
        if (usage() <= target) break;
        // The new file was listed by the walk as well and must not be evicted to make room for
        // itself.
        if (e.path.lexically_normal() == new_normal) continue;
        if (base::remove_tree_below(temp_dir, e.path)) sum = sub(sum, e.size);
    }
    // Files that could not be deleted may leave usage too high. The new file is then removed as
    // well, so a refusal does not leave it taking up the space.
    if (usage() <= limit) return StorageQuotaErrorKind::Fits;
    (void)base::remove_tree_below(temp_dir, new_file);
    return StorageQuotaErrorKind::TempQuotaExceeded;
}

// Never deletes anything. `moved_away` is the source of a move: if it lies in the data folder, its
// size is taken off, so moving 300 within a folder holding 900 still gives 900.
StorageQuotaErrorKind check_userdata_quota(const fs::path& data_dir, const fs::path& target, std::uint64_t new_length,
                                           const std::optional<fs::path>& moved_away, const StorageLimits& limits) {
    // A source equal to the target is excluded, since its length already comes off as the target's
    // and would be subtracted twice.
    const bool moved_counts = moved_away && lies_inside(moved_away->lexically_normal(), data_dir.lexically_normal()) &&
                              moved_away->lexically_normal() != target.lexically_normal();
    if (limits.userdata == 0) return StorageQuotaErrorKind::Fits;
    std::uint64_t usage = sub(folder_size(data_dir), size_or_zero(target));
    if (moved_counts) usage = sub(usage, path_size(*moved_away));
    usage = add(usage, new_length);
    return usage <= limits.userdata ? StorageQuotaErrorKind::Fits : StorageQuotaErrorKind::UserdataQuotaExceeded;
}

StorageQuotaErrorKind enforce_usercache_limit(const fs::path& cache_dir, const fs::path& target,
                                              std::uint64_t new_length, const std::optional<fs::path>& moved_away,
                                              PathList protected_paths, const StorageLimits& limits) {
    const std::uint64_t limit = limits.usercache;
    if (limit == 0) return StorageQuotaErrorKind::Fits;
    // A file larger than the whole limit can never fit, so it is refused before anything is
    // evicted for it.
    if (new_length > limit) return StorageQuotaErrorKind::UsercacheQuotaExceeded;
    const bool moved_counts = moved_away && lies_inside(moved_away->lexically_normal(), cache_dir.lexically_normal()) &&
                              moved_away->lexically_normal() != target.lexically_normal();
    const std::uint64_t moved = moved_counts ? path_size(*moved_away) : 0;
    // Only the net increase counts as incoming: a new length of 500 over an old 200, with 100
    // moved from within the cache, gives 200.
    const std::uint64_t growth = sub(new_length, add(size_or_zero(target), moved));
    std::vector<fs::path> protected_list{target};
    protected_list.insert(protected_list.end(), protected_paths.begin(), protected_paths.end());
    if (moved_away) protected_list.push_back(*moved_away);
    trim_cache_folder(cache_dir, limit, growth, protected_list);
    // The folder is measured afresh after trimming. Missing the trim's goal of half does not
    // matter as long as the result is within the limit.
    const std::uint64_t usage = add(sub(sub(folder_size(cache_dir), size_or_zero(target)), moved), new_length);
    return usage <= limit ? StorageQuotaErrorKind::Fits : StorageQuotaErrorKind::UsercacheQuotaExceeded;
}

// Works in two stages: first each cache root is trimmed against the usercache limit, then single
// files go, oldest first across the roots. The data folder counts towards usage but is not evicted
// from.
StorageQuotaErrorKind enforce_app_storage_limit(const fs::path& data_dir, const fs::path& cache_dir,
                                                const fs::path& target, std::uint64_t new_length,
                                                PathList protected_paths, const StorageLimits& limits) {
    const std::uint64_t limit = limits.app_storage;
    if (limit == 0) return StorageQuotaErrorKind::Fits;
    // Walks the folders anew on each call, so it also sees removed .ok files and changes by other
    // processes, at the cost of a full scan before each deletion below.
    auto usage = [&] { return app_usage(data_dir, cache_dir, target, new_length); };
    if (usage() <= limit) return StorageQuotaErrorKind::Fits;
    const auto roots = cache_roots(cache_dir);
    if (limits.usercache != 0) {
        for (const auto& root : roots) {
            std::vector<fs::path> inside;
            const auto normal_root = root.lexically_normal();
            for (const auto& p : protected_paths)
                if (lies_inside(p.lexically_normal(), normal_root)) inside.push_back(p);
            // Incoming is 0 because the new length is already part of usage(). A root below 80
            // percent of the usercache limit is left as it is.
            trim_cache_folder(root, limits.usercache, 0, inside);
        }
    }
    if (usage() <= limit) return StorageQuotaErrorKind::Fits;
    const auto protected_list = resolve_all(protected_paths);
    for (const auto& c : collect_from_roots(roots)) {
        if (usage() <= limit) return StorageQuotaErrorKind::Fits;
        if (!is_protected(c.candidate.path, protected_list)) remove_evicted_file(c.root, c.resolved_root, c.candidate);
    }
    return usage() <= limit ? StorageQuotaErrorKind::Fits : StorageQuotaErrorKind::AppStorageQuotaExceeded;
}

namespace {

// Deletes the oldest files until at least `bytes` are freed or the candidates run out; nothing
// tells the caller which. Zero bytes deletes nothing.
void free_from_roots(const std::vector<fs::path>& roots, std::uint64_t bytes, PathList protected_paths) {
    const auto protected_list = resolve_all(protected_paths);
    std::uint64_t freed = 0;
    for (const auto& c : collect_from_roots(roots)) {
        if (freed >= bytes) break;
        if (is_protected(c.candidate.path, protected_list)) continue;
        if (remove_evicted_file(c.root, c.resolved_root, c.candidate)) freed = add(freed, c.candidate.size);
    }
}

}  // namespace

// Treats each direct subfolder as a cache root of its own. Files lying directly in `folder` are
// not touched, and an unlistable folder frees nothing.
void free_cache_space(const fs::path& folder, std::uint64_t bytes, PathList protected_paths) {
    std::vector<fs::path> roots;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (fs::is_directory(it->symlink_status(entry_ec)) && !entry_ec) roots.push_back(it->path());
    }
    free_from_roots(roots, bytes, protected_paths);
}

void free_space_after_disk_full(const fs::path& cache_dir, std::uint64_t bytes, PathList protected_paths) {
    // Asks for a quarter more than needed, and at least 1 MiB: 8 MiB becomes 10 MiB, while 100 KiB
    // becomes 1 MiB.
    const std::uint64_t wanted = std::max(kMiB, add(bytes, bytes / 4));
    free_from_roots(cache_roots(cache_dir), wanted, protected_paths);
}

}  // namespace orvane::transfer
