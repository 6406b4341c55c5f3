/*
 * Replaces the installed host build with the one in a downloaded package. apply_host_package runs
 * the steps in order: check the SHA-256, unpack into a staging folder, copy that beside the
 * install, then exchange the two folders in a single rename. The install is left alone until that
 * exchange, so an earlier failure keeps the old build in place. The old tree is kept and its path
 * returned, and restore_old_build takes that path to undo the exchange. read_distribution_kind
 * stands apart and tells from a marker file how this install is updated.
 */
#include "orvane/update/self_update.h"
#include "orvane/update/update_helper.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "orvane/base/asset_reader.h"
#include "orvane/base/atomic_file.h"

namespace orvane::update {
namespace {

namespace fs = std::filesystem;

// The distribution marker is one short word.
constexpr std::size_t kMaxMarkerBytes = 4096;

struct ReaderFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
// Freeing the disk writer also closes it, and closing is when libarchive applies folder
// permissions it had to put off until the folder's contents were written.
struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

// Opens the package as zip or tar under whatever compression filter libarchive detects. A reader
// only moves forward, so extract_update_package opens a fresh one for each of its two passes.
std::expected<Reader, PlatformError> open_package(const fs::path& package) {
    Reader reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_all(reader.get());
    if (archive_read_open_filename(reader.get(), package.c_str(), 64 * 1024) != ARCHIVE_OK)
        return std::unexpected(PlatformError::platform(
            fmt::format("Failed to extract update archive {}: {}", package.string(), archive_error_string(reader.get()))));
    return reader;
}

// A relative name of plain components: no "..", no ".", no empty part except a trailing "/".
bool plain_relative_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
    // Folder entries end in one "/", so "lib/" passes as "lib"; a second slash is left in place
    // and fails below.
    if (name.back() == '/') name.remove_suffix(1);
    // The bound is <= so that an empty last part is seen: "a//" was cut to "a/", the part "a"
    // moves start to 2, which equals the size, and the empty part there is refused.
    for (std::size_t start = 0; start <= name.size();) {
        const auto end = std::min(name.find('/', start), name.size());
        const auto part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::expected<DistributionKind, PlatformError> read_distribution_kind(const fs::path& executable_dir) {
    const auto marker = base::read_file_bytes(executable_dir / ".orvane-distribution", kMaxMarkerBytes);
    // A missing marker is a normal case with its own kind, unlike a marker that exists but can't
    // be read.
    if (!marker && marker.error() == std::errc::no_such_file_or_directory) return DistributionKind::Mirror;
    if (!marker && marker.error() != std::errc::file_too_large)
        return std::unexpected(PlatformError::platform("Failed to read distribution marker"));
    // Only file_too_large is left here: a marker over the limit can't be a known word, so it is an
    // unknown kind and not a read failure.
    if (!marker) return std::unexpected(PlatformError::invalid_parameter("Unknown Linux distribution kind"));
    // The whole content must match, so a marker written with a trailing newline is an unknown
    // kind.
    if (*marker == "portable") return DistributionKind::Portable;
    if (*marker == "nsis")
        return std::unexpected(PlatformError::not_supported("this install is updated by its installer, not by the host"));
    return std::unexpected(PlatformError::invalid_parameter("Unknown Linux distribution kind"));
}

std::expected<void, PlatformError> verify_package_digest(const fs::path& package, std::string_view expected) {
    // A missing digest is an error and not a skipped check, so a package can't be installed
    // unverified by leaving it out.
    if (expected.empty()) return std::unexpected(PlatformError::invalid_parameter("update package has no digest"));
    auto in = platform::open_file_reader(package);
    if (!in) return std::unexpected(PlatformError::invalid_parameter(fmt::format("Update package does not exist: {}", package.string())));
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    // A package is up to a gigabyte: hashed in parts, never held whole.
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const auto n = in->read(buffer);
        if (!n)
            return std::unexpected(PlatformError::platform(
                fmt::format("Failed to read update package {}: {}", package.string(), n.error().message())));
        if (*n == 0) break;
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()), *n);
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // High half first: the byte 0xa3 adds "a3".
    for (const unsigned char b : digest) hex += {kHex[b >> 4], kHex[b & 15]};
    std::string wanted(expected);
    // Upper-case hex is accepted by lowering it to match kHex; nothing is trimmed, so a
    // surrounding space makes the comparison fail.
    for (char& c : wanted) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (wanted != hex) return std::unexpected(PlatformError::invalid_parameter("update package digest does not match"));
    return {};
}

std::expected<void, PlatformError> extract_update_package(const fs::path& package, const fs::path& destination) {
    // First every name, before anything is created.
    {
        auto reader = open_package(package);
        if (!reader) return std::unexpected(std::move(reader.error()));
        archive_entry* entry = nullptr;
        int r;
        while ((r = archive_read_next_header(reader->get(), &entry)) == ARCHIVE_OK) {
            const char* name = archive_entry_pathname(entry);
            const auto type = archive_entry_filetype(entry);
            if (!name || !plain_relative_name(name))
                return std::unexpected(PlatformError::invalid_parameter(
                    fmt::format("update archive entry has an unsafe name: {}", name ? name : "")));
            // A tar hard link can show up with the regular-file type, so it is asked for
            // separately. Refusing links keeps every entry's data inside the archive and its
            // target inside the destination.
            if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry))
                return std::unexpected(PlatformError::invalid_parameter(
                    fmt::format("update archive entry is not a file or folder: {}", name)));
        }
        // The loop stops at any result other than ARCHIVE_OK; only ARCHIVE_EOF means that every
        // name was seen.
        if (r != ARCHIVE_EOF)
            return std::unexpected(PlatformError::platform(
                fmt::format("Failed to extract update archive {}: {}", package.string(), archive_error_string(reader->get()))));
    }
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec)
        return std::unexpected(PlatformError::platform(
            fmt::format("Failed to create update staging directory {}: {}", destination.string(), ec.message())));
    auto reader = open_package(package);
    if (!reader) return std::unexpected(std::move(reader.error()));
    std::unique_ptr<archive, WriterFree> writer(archive_write_disk_new());
    // The names were checked above and are joined to `destination` here, so the
    // absolute-path guard would refuse our own prefix; the others stay on.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                     ARCHIVE_EXTRACT_PERM);
    // Reader and writer each keep their own error text, so the caller passes the one whose call
    // failed.
    auto failed = [&](archive* a) {
        return std::unexpected(PlatformError::platform(
            fmt::format("Failed to extract update archive {}: {}", package.string(), archive_error_string(a))));
    };
    archive_entry* entry = nullptr;
    int r;
    while ((r = archive_read_next_header(reader->get(), &entry)) == ARCHIVE_OK) {
        const fs::path target = destination / archive_entry_pathname(entry);
        // The writer creates entries at the path stored in them, so without this they would land
        // in the current directory.
        archive_entry_set_pathname(entry, target.c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return failed(writer.get());
        if (archive_entry_filetype(entry) == AE_IFREG)
            for (;;) {
                const void* block = nullptr;
                std::size_t size = 0;
                la_int64_t offset = 0;
                const int got = archive_read_data_block(reader->get(), &block, &size, &offset);
                if (got == ARCHIVE_EOF) break;
                if (got != ARCHIVE_OK) return failed(reader->get());
                // Each block carries its own offset, which lets a sparse file keep its holes.
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) return failed(writer.get());
            }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return failed(writer.get());
    }
    if (r != ARCHIVE_EOF) return failed(reader->get());
    return {};
}

std::expected<fs::path, PlatformError> swap_in_new_build(const fs::path& install, const fs::path& payload,
                                                         const UpdateFault& fault) {
    const fs::path parent = install.parent_path();
    // The parent must be writable too, because the new and old trees are created and renamed there
    // as siblings of the install.
    if (::access(install.c_str(), W_OK) != 0 || ::access(parent.c_str(), W_OK) != 0)
        return std::unexpected(PlatformError::platform(
            fmt::format("the install folder {} is not writable by this user; update it with the tools that installed it",
                        install.string())));
    const std::string id = update_run_id();
    // A sibling of the install is normally on the same file system, which the rename below
    // requires. For an install folder "app" and the id "7" this is ".app.ov-next-7".
    const fs::path next = parent / fmt::format(".{}.ov-next-{}", install.filename().string(), id);
    // Removes the partial copy on failure. It may be used only before the exchange succeeds, since
    // afterwards `next` is the old build.
    auto fail = [&](std::string text) {
        std::error_code ignored;
        fs::remove_all(next, ignored);
        return std::unexpected(PlatformError::platform(std::move(text)));
    };
    std::error_code ec;
    fs::create_directory(next, ec);
    if (ec) return fail(fmt::format("Failed to create {}: {}", next.string(), ec.message()));
    // The iterator gives a folder before its contents, so the parent of each copied file already
    // exists.
    for (auto it = fs::recursive_directory_iterator(payload, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path to = next / fs::relative(it->path(), payload);
        // Must come before is_directory, which follows links and would take a link to a folder for
        // a folder.
        if (it->is_symlink()) return fail(fmt::format("update payload holds a link: {}", it->path().string()));
        if (it->is_directory()) fs::create_directory(to, ec);
        else fs::copy_file(it->path(), to, fs::copy_options::copy_symlinks, ec);
        // Leaves before it.increment(ec), which would clear the error and let an incomplete copy
        // go on to the swap.
        if (ec) break;
        if (fault && fault("copy")) return fail("copying the new build failed");
    }
    if (ec) return fail(fmt::format("copying the new build failed: {}", ec.message()));
    if (fault && fault("swap")) return fail("exchanging the builds failed");
    // RENAME_EXCHANGE swaps both names atomically, so the install path holds a whole build at
    // every moment; a plain rename can't replace a folder that has contents.
    if (::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, install.c_str(), RENAME_EXCHANGE) != 0)
        return fail(fmt::format("exchanging the builds failed: {}", std::strerror(errno)));
    // `next` now holds the old tree.
    const fs::path old = parent / fmt::format(".{}.ov-old-{}", install.filename().string(), id);
    fs::rename(next, old, ec);
    // The new build is already in place, so a failed rename is no error; the result just names
    // where the old tree really is.
    return ec ? next : old;
}

std::expected<fs::path, PlatformError> apply_host_package(const fs::path& package, std::string_view expected_sha256,
                                                          const fs::path& staging, const fs::path& install,
                                                          const UpdateFault& fault) {
    // Checked first, so a mismatch stops before anything is unpacked.
    if (auto checked = verify_package_digest(package, expected_sha256); !checked)
        return std::unexpected(std::move(checked.error()));
    if (auto extracted = extract_update_package(package, staging); !extracted)
        return std::unexpected(std::move(extracted.error()));
    return swap_in_new_build(install, staging, fault);
}

// Takes the path that swap_in_new_build returned and exchanges again, so both folders must still
// exist. A failed exchange leaves both where they were.
std::expected<void, PlatformError> restore_old_build(const fs::path& install, const fs::path& kept_old) {
    if (::renameat2(AT_FDCWD, kept_old.c_str(), AT_FDCWD, install.c_str(), RENAME_EXCHANGE) != 0)
        return std::unexpected(PlatformError::platform(fmt::format("restoring the old build failed: {}", std::strerror(errno))));
    std::error_code ec;
    // A failed removal is ignored: the old build is already back, and what remains is only a
    // leftover folder.
    fs::remove_all(kept_old, ec);  // the new build, now at the kept path
    return {};
}

}  // namespace orvane::update
