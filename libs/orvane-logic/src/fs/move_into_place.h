#pragma once
// Moving a file to its final name: a rename when possible, else a copy to a
// temporary sibling and a rename of that. An existing destination is replaced
// by one rename(2) over it; every rename flushes the moved file first and its
// folder after (ostrel::pal::replace_file), so a crash leaves the old content
// or the new one and a finished move survives a power cut.
//
// Without `overwrite` the last rename is a no-replace rename, so a file that
// appears at the destination after the check is never replaced: the move
// fails with "destination already exists" and nothing is left behind.
//
// Temporary siblings: ".<name>.orvane-tmp-<unix ns>-<counter>" beside the
// destination; every failure deletes the ones it made.
//
// Threads: the caller's; synchronous file system calls, no locks (the counter
// is atomic).
#include <expected>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <system_error>

namespace orvane::logic::fs {

// An I/O failure: the system's code and text, or one of the two refusals
// ("destination is a directory", "destination already exists"), which carry
// std::errc::file_exists.
struct MoveError {
    std::error_code code;
    std::string text;
};
using MoveStatus = std::expected<void, MoveError>;

// The file system steps of a move; tests replace them to stage cross-device
// renames, full disks and racing writers.
struct MoveSteps {
    using Step = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
    Step rename;             // replaces `to` in one step
    Step rename_no_replace;  // EEXIST when `to` exists
    Step copy;               // a new file `to` (exclusive) with `from`'s bytes
};
const MoveSteps& system_move_steps();

// Copies with copy_file_range, falling back to read and write where the
// kernel cannot (EXDEV and the like). `to` is created exclusively. A source
// that is not a regular file (a FIFO, a device) gives EINVAL.
std::error_code copy_file_contents(const std::filesystem::path& from, const std::filesystem::path& to);

std::filesystem::path temp_sibling_path(const std::filesystem::path& destination);

MoveStatus move_file(const std::filesystem::path& source, const std::filesystem::path& destination, bool overwrite,
                     const MoveSteps& steps = system_move_steps());
MoveStatus replace_file(const std::filesystem::path& source, const std::filesystem::path& destination,
                        bool overwrite, const MoveSteps& steps = system_move_steps());

// Content into a new temporary sibling of `destination` (its folder made
// first), then put in place as replace_file does; the sibling is deleted on
// every failure. The copy keeps the source's permission bits.
MoveStatus write_file_into_place(std::span<const std::uint8_t> bytes, const std::filesystem::path& destination,
                                 bool overwrite);
MoveStatus copy_file_into_place(const std::filesystem::path& source, const std::filesystem::path& destination,
                                bool overwrite);

}  // namespace orvane::logic::fs
