#pragma once
// Where a download lands: its file name, the name made safe for the file
// system, a free name claimed in a folder without clobbering another file or
// another download, the in-progress file beside the target, and the default
// download folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "orvane/transfer/transfer_error.h"

namespace orvane::transfer {

// What a download's name is chosen from.
struct DownloadNameSource {
    std::string url;
    std::optional<std::string> content_disposition;
    std::optional<std::string> suggested_filename;
};

// Trimmed; '"', '*', '/', ':', '<', '>', '?', '\\', '|', the C0 controls
// (NUL included: it would cut the name short) and DEL become '_'; trailing
// dots dropped; "", "." and ".." become "download.bin". Never empty.
std::string sanitize_download_file_name(std::string_view name);

// The suggested name, else Content-Disposition's first "filename*=" piece
// (percent-decoded, charset dropped), else its first "filename=" piece, else
// the URL path's last segment, else "download.bin"; each sanitised. A present
// suggested name or piece decides even when it sanitises to "download.bin".
std::string download_file_name(const DownloadNameSource& source);

// Split at the last dot; no extension when there is none, or it is the first
// or the last character.
std::pair<std::string, std::optional<std::string>> split_file_extension(std::string_view name);

// The in-progress file of a target: its whole name with ".part" appended
// (report.pdf: report.pdf.part), so each target has one of its own and two
// downloads never share one.
std::filesystem::path download_part_path(const std::filesystem::path& target);

// Claims a name for a new download in `folder`: the sanitised name, else
// "stem (1).ext", "stem (2).ext", ... A name is taken when neither it nor its
// in-progress file exists; the in-progress file is created empty (exclusively,
// never through a link) to hold the name. A name longer than the file system
// allows (255 bytes with ".part") loses the end of its stem, never a part of a
// UTF-8 sequence, and keeps its extension; one whose extension leaves no room
// becomes "download.bin". Blocks on the file system. Errors
// (the message is the text callers show): Io with the file system's text, or
// Runtime "download filename suffix overflow".
std::expected<std::filesystem::path, TransferError> reserve_download_path(const std::filesystem::path& folder,
                                                                          std::string_view name);
// The same, trying suffixes from `first_suffix` on.
std::expected<std::filesystem::path, TransferError> reserve_download_path_from(const std::filesystem::path& folder,
                                                                               std::string_view name,
                                                                               std::uint32_t first_suffix);

// The host settings' `downloadDir` of `base_dir` when set and not blank (as
// stored), else the user's download folder, else `base_dir`/downloads. Never
// fails; blocks (it may run a program): call it on the blocking pool.
std::filesystem::path default_download_dir(const std::filesystem::path& base_dir);

}  // namespace orvane::transfer

namespace orvane::transfer {

// Moves a finished in-progress file onto its target. With `replace` a file at
// the target is replaced (rename); without, the target must not exist (a
// no-replace rename, or link + unlink where the file system has none): the
// error is then std::errc::file_exists.
std::expected<void, std::error_code> commit_download_file(const std::filesystem::path& partial,
                                                          const std::filesystem::path& target, bool replace);

}  // namespace orvane::transfer
