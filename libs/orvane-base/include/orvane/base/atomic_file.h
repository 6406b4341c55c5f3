#pragma once
// The atomic JSON file writer, and the small file helpers its readers use.
//
// A state file is never written in place: the new bytes go to the sibling
// "<name>.tmp", which is flushed and then renamed over "<name>", and the folder
// is flushed. The sibling is created afresh (a link planted at its name is
// removed, never followed). Readers therefore see the whole old file or the whole new one,
// even after a crash. A file that needs a fallback copy keeps its previous
// content in "<name>.bak"; a reader that finds "<name>" missing restores the
// copy, and one that cannot parse "<name>" sets it aside (`set_aside`) and uses
// its defaults.
//
// Errors are the system's error codes (std::system_category, comparable with
// std::errc). Every call blocks on the disk: use a blocking pool or start-up
// code. The calls keep no state; writers of one file must not run at the same
// time (they share the ".tmp" sibling), so each owner serialises its writes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "orvane/base/limits.h"

namespace orvane::base {

using IoStatus = std::expected<void, std::error_code>;

// Sibling names used by the writer.
inline constexpr std::string_view kTempSuffix = ".tmp";
inline constexpr std::string_view kBackupSuffix = ".bak";

// `path` with `suffix` appended to its file name ("a/settings.json" and ".tmp"
// give "a/settings.json.tmp").
std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view suffix);

// Creates or truncates `path` and writes all of `bytes` (interrupted and short
// writes are continued). Does not flush to disk: it writes the temporary file
// that a replacement then flushes. On failure the file may hold part of the
// bytes. Errors: opening, writing or closing failed (ENOENT for a missing
// folder, ENOSPC, EIO, ...).
IoStatus write_json_buffer(const std::filesystem::path& path, std::string_view bytes);

// The step of write_file_atomic that failed.
enum class AtomicWriteStep : std::uint8_t {
    Write,         // writing "<name>.tmp"
    RemoveBackup,  // removing an old "<name>.bak" (restore_on_failure)
    Backup,        // copying or moving the previous file (or folder) to "<name>.bak"
    Replace,       // moving "<name>.tmp" to `path`, with the flushes
};

// Use at most one of the options that use "<name>.bak": keep_backup,
// restore_on_failure, displace_folder.
struct AtomicWriteOptions {
    // Copy the current file to "<name>.bak" (replacing an older copy) before
    // replacing it. Nothing is copied when the file does not exist yet.
    bool keep_backup = false;
    // When no file is at `path` (links followed) once "<name>.tmp" is written,
    // the new file is moved in without replacing: one that appeared meanwhile
    // stays, and the write fails with EEXIST.
    bool keep_newcomer = false;
    // The previous file (links not followed) is moved to "<name>.bak", after an
    // old copy there is removed, and moved back when the replacement fails, even
    // when only the folder flush after the rename failed: a failed write then
    // always leaves the previous content. The copy is removed after success.
    bool restore_on_failure = false;
    // A folder standing in the file's place (the write fails with EISDIR or
    // ENOTEMPTY) is moved to "<name>.bak", replacing what is there, and the write
    // is tried once more; when that fails too, the folder is moved back. After a
    // successful write whatever is at "<name>.bak" is removed, recursively.
    bool displace_folder = false;
    // Leave "<name>.tmp" behind after a failure (for a look at what was to be
    // written) instead of removing it.
    bool keep_temp_on_failure = false;
    // Create "<name>.tmp" readable and writable by the owner only (0600), for
    // files that hold secrets; otherwise 0666 less the umask.
    bool owner_only = false;
    // When not null, set to the step that failed.
    AtomicWriteStep* failed_step = nullptr;
};

// Replaces the file at `path` by `bytes` atomically: writes "<name>.tmp",
// saves the previous file as the options ask, then replaces `path` through
// ostrel::pal::replace_file (or ostrel::pal::move_file_no_replace, see
// keep_newcomer). The folder must exist.
// Errors: on any failure up to the rename, `path` keeps its previous content
// and the temporary file is removed (unless keep_temp_on_failure); a failure of
// the final folder flush means the new content is in place but may not survive
// a crash (unless restore_on_failure). A failed backup fails the write before
// the target is touched.
IoStatus write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                           AtomicWriteOptions options = {});

// The whole content of the file at `path`, at most `max_bytes` long (the caps
// per kind are in limits.h). A file that does not exist (also when a folder on
// the way is missing) fails with std::errc::no_such_file_or_directory, which
// callers test to use defaults; a longer file fails with
// std::errc::file_too_large before it is read; every other failure carries its
// own code (EACCES, EISDIR, EIO, ...).
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path,
                                                            std::size_t max_bytes = kDefaultReadCapBytes);

// The first bytes of the file at `path`, at most `max_bytes` of them: the whole
// file when it is shorter. Reads no further than that, so it also serves for a
// file's magic bytes or header line, /proc files and character devices.
// Errors as read_file_bytes, less file_too_large.
std::expected<std::string, std::error_code> read_file_head(const std::filesystem::path& path, std::size_t max_bytes);

// read_file_bytes for files that others name (icons, images): only a regular
// file is read. A symbolic link as the last component is refused (ELOOP), and
// the file is opened without waiting, so that a FIFO or device at the name
// cannot block the caller; once open, a folder fails with EISDIR and anything
// else that is not a regular file with EINVAL. Other errors as read_file_bytes.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes = kDefaultReadCapBytes);

// Moves the file at `path` to its sibling named by `suffix` (".corrupt",
// ".invalid", ...), replacing one that is there, and flushes the folder.
// Errors: the rename failed (ENOENT when `path` does not exist) or the flush did.
IoStatus set_aside(const std::filesystem::path& path, std::string_view suffix);

// Moves the file at `path` to the first free name of "<name><suffix>",
// "<name><suffix>.1", ... "<name><suffix>.65535", never replacing anything (a
// name taken between the test and the move is skipped), and flushes the
// folder. Gives the name used. Errors: the move's (ENOENT when `path` is
// gone), or EEXIST when every name is taken.
std::expected<std::filesystem::path, std::error_code> set_aside_numbered(const std::filesystem::path& path,
                                                                         std::string_view suffix);

}  // namespace orvane::base
