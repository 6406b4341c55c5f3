/*
 * Turns a list of entries into tar bytes, compresses them into one zstd frame and writes that to
 * disk; write_package chains the three steps, and tests that need raw or damaged bytes call them
 * singly. Paths, link targets and modes go into the archive unchecked, so refusing bad ones is
 * left to the code under test. A small valid app package can serve as the base to which hostile
 * entries are added. After extraction, tree_of gives the resulting paths as a sorted set for
 * comparison. An entry header that libarchive does not accept, or a zstd error, ends in
 * std::runtime_error.
 */
#pragma once
// Package archives for the tests, built with the archive writer and zstd, so
// that they may hold what no package should: climbing paths, absolute paths,
// links, FIFOs, set-id bits.
#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include "ostrel/testing/files.h"

namespace orvane::ovapp::test {

// Tests also fill this by braces, in the order path, content, kind, mode, mtime, so reordering the
// fields would break them.
struct TarEntry {
    enum class Kind { File, Directory, Symlink, Hardlink, Fifo };
    std::string path;
    std::string content;  // File: the bytes; Symlink and Hardlink: the target
    Kind kind = Kind::File;
    int mode = 0644;
    // Without a value build_tar uses a fixed time, not the clock, so equal entries give equal
    // bytes and equal checksums.
    std::optional<std::time_t> mtime;

    static TarEntry file(std::string path, std::string content, int mode = 0644) {
        return {std::move(path), std::move(content), Kind::File, mode, std::nullopt};
    }
    static TarEntry directory(std::string path, std::optional<std::time_t> mtime = std::nullopt) {
        return {std::move(path), "", Kind::Directory, 0755, mtime};
    }
};

// A pax tar archive of `entries`, in their order.
inline std::string build_tar(const std::vector<TarEntry>& entries) {
    std::string out;
    struct archive* writer = archive_write_new();
    // Restricted pax adds extended headers only for entries that plain ustar can't express.
    archive_write_set_format_pax_restricted(writer);
    // The tar stays uncompressed here, so that it can be used raw or wrapped by zstd_compress.
    archive_write_add_filter_none(writer);
    // Keeps the last block from being padded to the full block size, so small archives stay small.
    archive_write_set_bytes_in_last_block(writer, 1);
    // Captures nothing, so that it converts to the C callback; the output string arrives through
    // `client`. Returning the full size reports that all bytes were taken.
    auto append = [](struct archive*, void* client, const void* data, size_t size) -> la_ssize_t {
        static_cast<std::string*>(client)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
    };
    if (archive_write_open(writer, &out, nullptr, append, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer));
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
        archive_entry_set_mtime(entry, e.mtime.value_or(1'600'000'000), 0);
        switch (e.kind) {
            case TarEntry::Kind::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                // The size is part of the header, which precedes the data, so it must be known
                // before the header is written.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case TarEntry::Kind::Directory: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case TarEntry::Kind::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.content.c_str());
                break;
            case TarEntry::Kind::Hardlink:
                // A hard link is a regular file with a link target and no data of its own, so no
                // size is set.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.content.c_str());
                break;
            case TarEntry::Kind::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
        }
        if (archive_write_header(writer, entry) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(writer));
        // For links the content already went into the header as the target, and writing it as data
        // too would be wrong.
        if (e.kind == TarEntry::Kind::File && !e.content.empty())
            archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes the end-of-archive marker through `append`, so it has to happen before `out`
    // is returned.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

inline std::string zstd_compress(std::string_view data, int level = 3) {
    // The bound covers the worst case, so one call suffices, and the string is then cut to the
    // real size. Empty input still gives a valid, non-empty frame.
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const auto size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
    out.resize(size);
    return out;
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Writes a zstd-compressed tar of `entries` to `path`; gives its bytes.
inline std::string write_package(const std::filesystem::path& path, const std::vector<TarEntry>& entries) {
    auto bytes = zstd_compress(build_tar(entries));
    write_bytes(path, bytes);
    return bytes;
}

// Doubled braces are fmt's escape for single ones. `extra` lands right behind the pages array and
// must bring its own comma: `, "x": 1` ends the text with `], "x": 1}`. The arguments are not
// escaped, so a quote in them breaks the JSON.
inline std::string manifest_json(std::string_view app_id, std::string_view version, std::string_view extra = "") {
    return fmt::format(R"({{"appId": "{}", "appName": "Demo", "version": "{}",
        "pages": [{{"name": "index", "path": "pages/index/index"}}]{}}})",
                       app_id, version, extra);
}

// A package of an app: its manifest and one page.
inline std::vector<TarEntry> app_package(std::string_view app_id, std::string_view version,
                                         std::string_view extra = "") {
    return {TarEntry::file("ovapp.json", manifest_json(app_id, version, extra)),
            TarEntry::file("pages/index/index.html", "<p>page</p>")};
}

// Every path below `root`, relative, "/"-separated, not following links.
inline std::set<std::string> tree_of(const std::filesystem::path& root) {
    std::set<std::string> out;
    // Directories are listed as well as files. A missing `root` throws, so an empty result means
    // that the folder exists and holds nothing.
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
         ++it)
        out.insert(it->path().lexically_relative(root).generic_string());
    return out;
}

}  // namespace orvane::ovapp::test
