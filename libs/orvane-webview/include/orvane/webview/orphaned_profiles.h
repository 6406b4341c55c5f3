#pragma once
// Clean-up of orphaned ephemeral profiles. Web views with ephemeral data get a
// private profile folder under one "ephemeral" directory, named after the
// owning process: "{pid}-{16 hex digits}", optionally followed by "-{digits}"
// when a fresh folder had to be made. A process that crashed or was killed
// leaves its folders behind; once per process a background thread
// ("orvane-webview-orphan-cleanup", "ov-wv-orphans" for the kernel) removes
// every such folder whose owner no longer exists.
//
// Only real directories whose whole name has that form are touched (never a
// file, a symbolic link, or a folder named otherwise), never one of this
// process, and no symbolic link is followed while removing. An owner counts as
// gone only when kill(pid, 0) fails with ESRCH; a live process, one of another
// user (EPERM) or a number no process can have keeps its folders.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvane::webview {

// The owning process id of a profile folder named `name`, or none when the name
// is not one this host gives: segments split at every "-": a decimal number that
// fits 32 bits (a leading "+" allowed), exactly 16 hexadecimal digits (either
// case), then any number of non-empty segments of hexadecimal digits.
std::optional<std::uint32_t> ephemeral_profile_owner(std::string_view name);

// One pass over `root`: removes the folders of processes that no longer exist
// and returns how many were removed. An unreadable or missing root is no work.
// Failures are logged ("failed to remove orphaned ephemeral WebView2 profile
// {}: {}"), a non-zero count too ("removed {} orphaned ephemeral WebView2
// profiles"). Blocks the calling thread.
std::size_t remove_orphaned_profiles(const std::filesystem::path& root);

// Runs remove_orphaned_profiles(root) on a detached thread, the first time it is
// called in the process; later calls do nothing. A thread that cannot be started
// is logged ("failed to start orphaned WebView2 profile cleanup: {}") and not
// retried. Any thread; never waits for the clean-up.
void start_orphaned_profile_cleanup(std::filesystem::path root);

}  // namespace orvane::webview
