// Package archives: zstd decompression feeding a tar reader, with every file
// and directory created by us below the destination.
#include "orvane/ovapp/archive/package_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <zstd.h>

#include "archive/limits.h"
#include "common/log_line.h"
#include "orvane/base/thread.h"
#include "orvane/base/tree_removal.h"
#include "orvane/base/unique_fd.h"
#include "common/lossy_text.h"

namespace orvane::ovapp {
namespace {

namespace fs = std::filesystem;
using log::Level;

// Compared with the first bytes of the file before the destination is touched.
constexpr unsigned char kZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};

std::string errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// ---- decompression -----------------------------------------------------------

// The zstd stream over the archive file, read by the tar reader. The file is
// read through one input buffer and decoded into one output chunk, both reused
// for the whole archive.
struct ZstdSource {
    ZSTD_DStream* stream = nullptr;
    // Borrowed: the destructor frees the stream only, and the OpenedArchive that owns the
    // descriptor must outlive this.
    int fd = -1;
    std::vector<char> read_chunk = std::vector<char>(archive_limits::kReadChunkBytes);
    ZSTD_inBuffer input{};
    bool end_of_file = false;
    std::vector<char> chunk = std::vector<char>(archive_limits::kDecodeChunkBytes);
    std::size_t last_hint = 0;  // 0 when the last frame ended cleanly

    ~ZstdSource() {
        if (stream) ZSTD_freeDStream(stream);
    }

    // Refills the input buffer once it is used up: as many bytes as fit, fewer
    // only at the end of the file. 0, or the read's errno.
    int refill() {
        // Unread input must stay where it is, since the buffer is reused and a refill would
        // overwrite it.
        if (input.pos < input.size || end_of_file) return 0;
        std::size_t filled = 0;
        // A read may return less than asked for, so it is repeated until the buffer is full or the
        // file ends. A file of 300 KiB gives 262144 bytes on the first refill and 45056 on the
        // second, which also meets the end and sets end_of_file.
        while (filled < read_chunk.size()) {
            const auto got = ::read(fd, read_chunk.data() + filled, read_chunk.size() - filled);
            if (got < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (got == 0) {
                end_of_file = true;
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        input = ZSTD_inBuffer{read_chunk.data(), filled, 0};
        return 0;
    }
};

// A failure of the stream: the errno-style code and the text for the reader.
struct StreamFailure {
    int code = 0;
    std::string text;
};

// Decodes the next bytes into `out`: how many (0 at the clean end of the
// stream), or the failure.
std::expected<std::size_t, StreamFailure> decode_next(ZstdSource& source, char* out, std::size_t capacity) {
    // A call of the decoder may use input without giving output, for instance while it is still in
    // a frame's header, so the loop goes on until there are bytes, the end or a failure. A 0 from
    // here is thus reserved for the end.
    for (;;) {
        if (const int error = source.refill(); error != 0)
            return std::unexpected(StreamFailure{error, "read: " + errno_text(error)});
        const bool input_left = source.input.pos < source.input.size;
        // Both conditions are needed. Input left after a finished frame is the start of another
        // frame, and a non-zero hint without input means the decoder may still hold output, which
        // the call below drains.
        if (!input_left && source.last_hint == 0) return 0;
        ZSTD_outBuffer output{out, capacity, 0};
        const auto hint = ZSTD_decompressStream(source.stream, &output, &source.input);
        if (ZSTD_isError(hint))
            return std::unexpected(StreamFailure{EILSEQ, fmt::format("zstd: {}", ZSTD_getErrorName(hint))});
        source.last_hint = hint;
        if (output.pos > 0) return output.pos;
        // Reached when the file is used up, the last frame is unfinished and the decoder had
        // nothing more to give. Checked after the output, so bytes decoded before the cut still
        // reach the reader first.
        if (!input_left) return std::unexpected(StreamFailure{EILSEQ, "zstd: truncated frame"});
    }
}

// The stream decoded on a thread of its own, up to kDecodeAheadChunks chunks
// ahead of the tar reader, so that decoding overlaps the reader's writes. The
// reader sees the same chunks, and a failure after them, as it would decoding
// in its own thread. Without a thread (one could not be started) the reader
// decodes in its own.
class DecodeAhead {
public:
    // The ring gets its buffers before the thread starts, as run() writes into them at once. If
    // the start fails, thread_ stays unjoinable, which is how next() knows to decode by itself.
    explicit DecodeAhead(ZstdSource& source) : source_(source) {
        for (auto& chunk : ring_) chunk.bytes.resize(archive_limits::kDecodeChunkBytes);
        auto started = base::Thread::start({"pkg-decode", 0}, [this] { run(); });
        if (started) thread_ = std::move(*started);
    }
    // Wakes a decoder waiting for a free slot; one in the middle of a chunk finishes it and sees
    // stop_ on its next round. The join has to come before the ring and the source go away,
    // because the thread uses both without the lock.
    ~DecodeAhead() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) (void)thread_.join();
    }
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // The next chunk for the reader; the one it had goes back to the decoder.
    std::expected<std::span<const char>, StreamFailure> next() {
        // No other thread exists here, so no lock is taken. Slot 0 is reused by each call, which
        // ends the life of the span returned before.
        if (!thread_.joinable()) {
            auto& chunk = ring_[0];
            auto got = decode_next(source_, chunk.bytes.data(), chunk.bytes.size());
            if (!got) return std::unexpected(std::move(got.error()));
            return std::span<const char>(chunk.bytes.data(), *got);
        }
        std::unique_lock lock(mutex_);
        // Asking for the next chunk says that the previous one has been read, so its slot may be
        // overwritten from here on. The span returned by a call is therefore valid only until the
        // next call.
        released_ = taken_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return produced_ > taken_ || finished_; });
        // The end or a failure is reported only once the ready chunks are handed out: with three
        // chunks decoded before an error, the reader gets three chunks and then the error. Since
        // finished_ stays set, further calls give the same answer without waiting.
        if (produced_ == taken_) {
            if (failure_) return std::unexpected(*failure_);
            return std::span<const char>();
        }
        // The counters only grow, and the slot is the count modulo the ring size: with taken_ at 5
        // and four slots, slot 1 is handed out and taken_ becomes 6.
        const auto& chunk = ring_[taken_++ % ring_.size()];
        return std::span<const char>(chunk.bytes.data(), chunk.size);
    }

private:
    struct Chunk {
        std::vector<char> bytes;
        std::size_t size = 0;
    };

    void run() {
        for (;;) {
            std::size_t slot = 0;
            {
                std::unique_lock lock(mutex_);
                // Keeps released_ <= taken_ <= produced_ <= released_ + 4. With 6 produced and 2
                // released the decoder waits; once 3 are released it goes on with slot 6 % 4 = 2,
                // the one just given back.
                changed_.wait(lock, [&] { return stop_ || produced_ - released_ < ring_.size(); });
                if (stop_) return;
                slot = produced_ % ring_.size();
            }
            // The slot is the decoder's alone until it is counted as produced.
            auto& chunk = ring_[slot];
            // Decoded without the lock, so the reader can take finished chunks meanwhile.
            auto got = decode_next(source_, chunk.bytes.data(), chunk.bytes.size());
            std::lock_guard lock(mutex_);
            // The failure is stored under the same lock as finished_, so the reader cannot take a
            // failed stream for a clean end.
            if (!got || *got == 0) {
                if (!got) failure_ = std::move(got.error());
                finished_ = true;
                changed_.notify_all();
                return;
            }
            chunk.size = *got;
            ++produced_;
            changed_.notify_all();
        }
    }

    ZstdSource& source_;
    std::array<Chunk, archive_limits::kDecodeAheadChunks> ring_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t produced_ = 0;  // chunks decoded
    std::uint64_t taken_ = 0;     // chunks handed to the reader
    std::uint64_t released_ = 0;  // chunks the reader is done with
    bool finished_ = false;
    bool stop_ = false;
    std::optional<StreamFailure> failure_;
    base::Thread thread_;
};

// The tar reader's read callback. A size of 0 tells libarchive that the stream has ended and -1
// that it failed; the text set here is what archive_error_string returns afterwards. It goes
// through "%s" so that a percent sign in it is not read as a format.
la_ssize_t read_decompressed(struct archive* reader, void* client, const void** buffer) {
    auto next = static_cast<DecodeAhead*>(client)->next();
    if (!next) {
        archive_set_error(reader, next.error().code, "%s", next.error().text.c_str());
        return -1;
    }
    *buffer = next->data();
    return static_cast<la_ssize_t>(next->size());
}

// ---- entry paths -------------------------------------------------------------

struct EntryPath {
    std::vector<std::string> parts;  // below the destination, never empty
    std::string text;                // the parts joined by "/"
};

enum class PathVerdict : std::uint8_t { Usable, Empty, Climbs };

// Drops a root or drive prefix and "." components; refuses "..".
std::pair<PathVerdict, EntryPath> entry_path(std::string_view raw) {
    if (raw.size() >= 3 && ((raw[0] >= 'A' && raw[0] <= 'Z') || (raw[0] >= 'a' && raw[0] <= 'z')) && raw[1] == ':' &&
        (raw[2] == '/' || raw[2] == '\\'))
        raw.remove_prefix(2);
    EntryPath path;
    std::size_t start = 0;
    // The bound includes the end, so an empty name or a trailing "/" makes one last empty part,
    // which is dropped; start then moves past the size and the loop stops.
    while (start <= raw.size()) {
        auto end = raw.find('/', start);
        if (end == std::string_view::npos) end = raw.size();
        const auto part = raw.substr(start, end - start);
        // Refused wherever it stands, even in "a/../b", which would stay inside. No path is
        // resolved by cancelling components.
        if (part == "..") return {PathVerdict::Climbs, {}};
        if (!part.empty() && part != ".") path.parts.emplace_back(part);
        start = end + 1;
    }
    if (path.parts.empty()) return {PathVerdict::Empty, {}};
    for (const auto& part : path.parts) {
        if (!path.text.empty()) path.text.push_back('/');
        path.text += part;
    }
    return {PathVerdict::Usable, std::move(path)};
}

// ---- the destination tree ------------------------------------------------------

// Directories below the destination, opened one component at a time without
// following links. Remembers the last directory opened, since tar archives
// list a directory's files together.
class Tree {
public:
    Tree(base::UniqueFd root, std::uint64_t max_folders) : root_(std::move(root)), max_folders_(max_folders) {}

    // The directory made of `parts[0, count)`, created when `create`.
    std::expected<int, std::string> directory(const std::vector<std::string>& parts, std::size_t count, bool create) {
        if (count == 0) return root_.get();
        // A hit skips the whole walk, including the attempt to create each level.
        if (cached_ && cached_parts_.size() == count && std::equal(parts.begin(), parts.begin() + count,
                                                                   cached_parts_.begin()))
            return cached_.get();
        base::UniqueFd current;
        int at = root_.get();
        std::string shown;
        for (std::size_t i = 0; i < count; ++i) {
            const auto& name = parts[i];
            if (!shown.empty()) shown.push_back('/');
            shown += name;
            if (create) {
                if (auto made = make_folder(at, name, 0755, shown); !made) return std::unexpected(made.error());
            }
            // Each level is opened relative to the descriptor of the one above, so a link put in
            // place of any component makes the open fail instead of leading elsewhere.
            base::UniqueFd next(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) return std::unexpected(fmt::format("{}: {}", shown, errno_text(errno)));
            // Closes the level above, which is possible only now: `at` still referred to it during
            // the open.
            current = std::move(next);
            at = current.get();
        }
        // Replaced only after the whole walk succeeded; a failure halfway leaves the earlier
        // cached directory and its parts matching.
        cached_ = std::move(current);
        cached_parts_.assign(parts.begin(), parts.begin() + count);
        return cached_.get();
    }

    // Makes the folder `name` in `at` (shown as `shown`) unless it exists;
    // past the limit of folders made, none is made.
    std::expected<void, std::string> make_folder(int at, const std::string& name, mode_t mode,
                                                 const std::string& shown) {
        // At the limit, names that exist still pass, so files can go on into folders already made.
        // With a limit of 2, "a/b/f" uses it up, "a/g" is still written and "c/h" is refused.
        if (folders_ >= max_folders_) {
            struct stat st {};
            if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return {};
            return std::unexpected(fmt::format("creates more than {} folders", max_folders_));
        }
        if (::mkdirat(at, name.c_str(), mode) == 0) {
            // Only folders really made are counted; one that exists costs nothing, however many
            // entries pass through it.
            ++folders_;
            return {};
        }
        // Whatever has the name counts as existing, and its mode is not changed. If it is no
        // directory, the open in directory() fails when something is to go below it.
        if (errno == EEXIST) return {};
        return std::unexpected(fmt::format("{}: {}", shown, errno_text(errno)));
    }

private:
    base::UniqueFd root_;
    base::UniqueFd cached_;
    std::vector<std::string> cached_parts_;
    std::uint64_t max_folders_;
    std::uint64_t folders_ = 0;
};

struct DeferredDirectory {
    EntryPath path;
    std::optional<timespec> mtime;
};

std::optional<timespec> entry_mtime(archive_entry* entry) {
    if (!archive_entry_mtime_is_set(entry)) return std::nullopt;
    timespec t{};
    t.tv_sec = archive_entry_mtime(entry);
    t.tv_nsec = archive_entry_mtime_nsec(entry);
    return t;
}

// Without a time nothing is set, and the file keeps the time of its writing. UTIME_OMIT leaves the
// access time as it is.
std::expected<void, std::string> set_mtime(int fd, const std::optional<timespec>& mtime, const std::string& shown) {
    if (!mtime) return {};
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = *mtime;
    if (::futimens(fd, times) != 0) return std::unexpected(fmt::format("{}: {}", shown, errno_text(errno)));
    return {};
}

// A write may take only part of the data, so the rest is retried from where it stopped. Writing at
// an explicit offset lets the blocks of a sparse entry leave gaps between them.
std::expected<void, std::string> write_all(int fd, const char* data, std::size_t size, std::int64_t offset,
                                           const std::string& shown) {
    while (size > 0) {
        const auto written = ::pwrite(fd, data, size, offset);
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("{}: {}", shown, errno_text(errno)));
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
    return {};
}

// Unpacks every entry of `reader` below `tree`.
class Unpacker {
public:
    Unpacker(struct archive* reader, Tree& tree, std::string archive_shown, const archive_limits::CreationLimits& limits)
        : reader_(reader), tree_(tree), archive_shown_(std::move(archive_shown)), max_depth_(limits.path_depth),
          max_entries_(limits.entries) {}

    std::expected<void, std::string> run() {
        for (;;) {
            archive_entry* entry = nullptr;
            const int status = archive_read_next_header(reader_, &entry);
            if (status == ARCHIVE_EOF) break;
            // libarchive's codes get lower as they get worse, so a warning still lets the entry
            // through and anything below it ends the extraction.
            if (status < ARCHIVE_WARN) return std::unexpected(reader_error());
            // Counts every header, including entries that are then skipped. With a limit of 2 the
            // third entry is refused before anything of it is made.
            if (++entries_ > max_entries_) return std::unexpected(fmt::format("more than {} entries", max_entries_));
            if (auto done = unpack(entry); !done) return done;
        }
        return finish_directories();
    }

private:
    std::string reader_error() const {
        const char* text = archive_error_string(reader_);
        return text ? text : "unknown tar reader error";
    }

    // Only logs; the callers return success, so one unsupported entry does not stop the rest of
    // the package.
    void skip(std::string_view what, std::string_view raw) const {
        detail::log_event(Level::Warn, {}, "Skipped {} '{}' in package archive {}", what, raw, archive_shown_);
    }

    std::expected<void, std::string> unpack(archive_entry* entry) {
        // The plain name can be missing when it cannot be expressed in the current locale, so the
        // UTF-8 form is tried before giving up.
        const char* name = archive_entry_pathname(entry);
        if (!name) name = archive_entry_pathname_utf8(entry);
        if (!name) return std::unexpected("entry without a readable path");
        const std::string_view raw(name);

        auto [verdict, path] = entry_path(raw);
        if (verdict == PathVerdict::Climbs) {
            skip("entry leaving the destination", raw);
            return {};
        }
        if (verdict == PathVerdict::Empty) return {};  // the archive's own root
        // The entry's own name counts as a level: "a/b/c.txt" has a depth of 3.
        if (path.parts.size() > max_depth_)
            return std::unexpected(fmt::format("an entry deeper than {} levels", max_depth_));

        // Comes before the switch because such an entry may also report itself as a regular file
        // and would then be written as one.
        if (archive_entry_hardlink(entry)) {
            skip("hard link", raw);
            return {};
        }
        switch (archive_entry_filetype(entry)) {
            case AE_IFREG: return write_file(entry, path);
            case AE_IFDIR: return make_directory(entry, std::move(path));
            case AE_IFLNK: skip("symbolic link", raw); return {};
            case AE_IFCHR:
            case AE_IFBLK: skip("device", raw); return {};
            case AE_IFIFO: skip("FIFO", raw); return {};
            case AE_IFSOCK: skip("socket", raw); return {};
            default: skip("entry of unknown kind", raw); return {};
        }
    }

    std::expected<void, std::string> write_file(archive_entry* entry, const EntryPath& path) {
        // An entry without a size counts as empty, so any data it brings fails the bounds check
        // below.
        const std::int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        if (size < 0) return std::unexpected(fmt::format("{}: negative size", path.text));
        // Adds the declared size before any data is read, and the loop below keeps the data within
        // that size. The sum cannot wrap: it was at most 4 GiB before, and one size is below 2^63.
        unpacked_ += static_cast<std::uint64_t>(size);
        if (unpacked_ > archive_limits::kMaxUnpackedBytes)
            return std::unexpected(fmt::format("unpacks to more than {} bytes", archive_limits::kMaxUnpackedBytes));

        // A file at the top level asks for 0 components and gets the root. The descriptor stays
        // good to the end of this method, as nothing here calls directory() again.
        auto parent = tree_.directory(path.parts, path.parts.size() - 1, true);
        if (!parent) return std::unexpected(parent.error());
        // A file the disk cannot hold is refused before any of it is written,
        // so a package never fills the disk up to the last byte.
        if (struct statvfs space {}; size > 0 && ::fstatvfs(*parent, &space) == 0 &&
                                     static_cast<std::uint64_t>(size) >
                                         static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize)
            return std::unexpected(fmt::format("{}: {} bytes do not fit on the disk", path.text, size));
        // Keeps the plain permission bits, dropping set-user-id and the like, and lets the owner
        // read and write: 0444 becomes 0644 and 04755 becomes 0755. The umask still applies.
        const mode_t mode = (archive_entry_perm(entry) & 0777) | 0600;
        // A path listed twice is truncated and written anew, so the later entry's content wins,
        // while the mode stays that of the first creation. A link under the last name is not
        // followed: the open fails.
        base::UniqueFd file(::openat(*parent, path.parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                         mode));
        if (!file) return std::unexpected(fmt::format("{}: {}", path.text, errno_text(errno)));

        for (;;) {
            const void* block = nullptr;
            std::size_t length = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block(reader_, &block, &length, &offset);
            if (status == ARCHIVE_EOF) break;
            if (status < ARCHIVE_WARN) return std::unexpected(reader_error());
            // With a size of 10, a block of 4 bytes at offset 8 would end at 12 and is refused.
            // Negative offsets go first, since the cast would turn them into huge numbers.
            if (offset < 0 || static_cast<std::uint64_t>(offset) + length > static_cast<std::uint64_t>(size))
                return std::unexpected(fmt::format("{}: data beyond the entry's size", path.text));
            if (auto done = write_all(file.get(), static_cast<const char*>(block), length, offset, path.text); !done)
                return done;
        }
        // Sparse entries may end in a hole.
        if (::ftruncate(file.get(), size) != 0) return std::unexpected(fmt::format("{}: {}", path.text, errno_text(errno)));
        // Has to follow the last write and the truncation, which would both set the time to now.
        if (auto done = set_mtime(file.get(), entry_mtime(entry), path.text); !done) return done;
        // Closed by hand to see the error: some file systems report a failed write only at this
        // point.
        if (const int error = file.close_checked(); error != 0)
            return std::unexpected(fmt::format("{}: {}", path.text, errno_text(error)));
        return {};
    }

    std::expected<void, std::string> make_directory(archive_entry* entry, EntryPath path) {
        auto parent = tree_.directory(path.parts, path.parts.size() - 1, true);
        if (!parent) return std::unexpected(parent.error());
        // The owner needs all three bits to open the folder and create files in it, so 0555
        // becomes 0755. This mode applies only if the folder is made here; one that a file's path
        // made earlier keeps its 0755.
        const mode_t mode = (archive_entry_perm(entry) & 0777) | 0700;
        if (auto made = tree_.make_folder(*parent, path.parts.back(), mode, path.text); !made) return made;
        // The time has to wait, because each file or folder created inside later would change it
        // again.
        deferred_.push_back({std::move(path), entry_mtime(entry)});
        return {};
    }

    // A directory's own settings go on after everything inside it exists:
    // deepest paths first (descending byte order).
    std::expected<void, std::string> finish_directories() {
        // A path sorts after its own prefix, so descending order puts "a/b" before "a".
        std::sort(deferred_.begin(), deferred_.end(),
                  [](const DeferredDirectory& a, const DeferredDirectory& b) { return a.path.text > b.path.text; });
        for (const auto& directory : deferred_) {
            if (!directory.mtime) continue;
            // Opens without creating, so a folder gone missing is an error and no new one takes
            // its place.
            auto fd = tree_.directory(directory.path.parts, directory.path.parts.size(), false);
            if (!fd) return std::unexpected(fd.error());
            if (auto done = set_mtime(*fd, directory.mtime, directory.path.text); !done) return done;
        }
        return {};
    }

    struct archive* reader_;
    // Shared with the caller, which must keep it alive; its folder count runs on across all
    // entries.
    Tree& tree_;
    std::string archive_shown_;
    std::size_t max_depth_;
    std::uint64_t max_entries_;
    std::uint64_t entries_ = 0;
    // Sum of the declared sizes of the files so far, not of the bytes on disk.
    std::uint64_t unpacked_ = 0;
    std::vector<DeferredDirectory> deferred_;
};

// The archive opened for reading: a regular file, with its size.
struct OpenedArchive {
    base::UniqueFd fd;
    std::uint64_t size = 0;
};

// The kind is checked on the open descriptor rather than on the path, so the file checked is the
// file that is read.
std::expected<OpenedArchive, std::error_code> open_archive(const fs::path& path) {
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(std::error_code(errno, std::system_category()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return OpenedArchive{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

struct ReaderDeleter {
    void operator()(struct archive* reader) const { archive_read_free(reader); }
};

}  // namespace

// The empty braces stand for a default CreationLimits, that is, the full limits.
std::expected<void, OvAppError> extract_package_archive(const fs::path& archive, const fs::path& destination) {
    return extract_package_archive_within(archive, destination, {});
}

// Everything that can be told from the start of the archive is checked first, so a file that is
// missing or not zstd leaves an existing destination as it was. From step 6 on the old content is
// gone.
std::expected<void, OvAppError> extract_package_archive_within(const fs::path& archive, const fs::path& destination,
                                                               const archive_limits::CreationLimits& limits) {
    const auto archive_shown = detail::lossy_path_text(archive);
    const auto destination_shown = detail::lossy_path_text(destination);
    auto fail = [&](std::string_view reason) {
        return std::unexpected(OvAppError::io_error(fmt::format("Failed to extract archive {}: {}", archive_shown, reason)));
    };

    // 1-3: the file and its magic.
    auto opened = open_archive(archive);
    if (!opened)
        return std::unexpected(
            OvAppError::io_error(fmt::format("Failed to read archive {}: {}", archive_shown, opened.error().message())));
    ZstdSource source;
    source.fd = opened->fd.get();
    // Reads the first chunk in this thread, before the decoder exists. Looking at the magic does
    // not move input.pos, so the decoder later starts from the same first byte.
    if (const int error = source.refill(); error != 0)
        return std::unexpected(
            OvAppError::io_error(fmt::format("Failed to read archive {}: {}", archive_shown, errno_text(error))));
    if (source.input.size < 4) return fail(fmt::format("empty or truncated ({} bytes)", source.input.size));
    const auto* head = static_cast<const unsigned char*>(source.input.src);
    if (!std::equal(head, head + 4, kZstdMagic))
        return fail(fmt::format("not zstd (magic {:02x}{:02x}{:02x}{:02x}, {} bytes)", head[0], head[1], head[2],
                                head[3], opened->size));

    // 4-5: the decoder.
    source.stream = ZSTD_createDStream();
    if (!source.stream)
        return std::unexpected(OvAppError::io_error(
            fmt::format("Failed to create zstd decoder for {}: {}", archive_shown, "out of memory")));
    if (const auto init = ZSTD_initDStream(source.stream); ZSTD_isError(init))
        return std::unexpected(OvAppError::io_error(
            fmt::format("Failed to create zstd decoder for {}: {}", archive_shown, ZSTD_getErrorName(init))));
    // Must be set before decoding starts, as zstd refuses to change it in the middle of a frame. A
    // frame asking for a larger window then fails in decode_next.
    if (const auto set = ZSTD_DCtx_setParameter(source.stream, ZSTD_d_windowLogMax, archive_limits::kZstdWindowLogMax);
        ZSTD_isError(set))
        return std::unexpected(OvAppError::io_error(
            fmt::format("Failed to configure zstd decoder for {}: {}", archive_shown, ZSTD_getErrorName(set))));

    // 6-7: a fresh destination. Removal never follows links and stays below
    // the destination's parent.
    std::error_code ec;
    auto target = fs::absolute(destination, ec).lexically_normal();
    if (ec) return std::unexpected(OvAppError::io_error(ec.message()));
    // A trailing slash leaves an empty file name: "/x/pkg/" becomes "/x/pkg". Without this,
    // parent_path() below would give the destination itself and not the folder above it.
    if (!target.has_filename()) target = target.parent_path();
    // Looks at the name itself, so a link standing at the destination is what gets removed, not
    // the folder it points to.
    const auto status = fs::symlink_status(target, ec);
    if (!ec && fs::exists(status)) {
        if (auto removed = base::remove_tree_below(target.parent_path(), target); !removed)
            return std::unexpected(OvAppError::io_error(
                fmt::format("Failed to clean destination {}: {}", destination_shown, removed.error().message())));
    }
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(OvAppError::io_error(ec.message()));
    base::UniqueFd root(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root) return fail(fmt::format("{}: {}", destination_shown, errno_text(errno)));

    // 8: the tar stream, decoded ahead of the reader (and outliving it).
    DecodeAhead decoded(source);
    std::unique_ptr<struct archive, ReaderDeleter> reader(archive_read_new());
    if (!reader) return fail("cannot create the tar reader");
    archive_read_support_format_tar(reader.get());
    // Opening may already pull the first chunks through the callback, so a decoding failure can
    // show up here as well as in run().
    if (archive_read_open(reader.get(), &decoded, nullptr, read_decompressed, nullptr) != ARCHIVE_OK) {
        const char* text = archive_error_string(reader.get());
        return fail(text ? text : "cannot open the tar stream");
    }
    Tree tree(std::move(root), limits.folders);
    Unpacker unpacker(reader.get(), tree, archive_shown, limits);
    if (auto done = unpacker.run(); !done) {
        // A refused package leaves none of itself: up to a cap's worth of
        // files would otherwise wait for a caller that may never clean up.
        if (auto removed = base::remove_tree_below(target.parent_path(), target); !removed)
            detail::log_event(Level::Warn, {}, "Could not remove what the refused package archive {} left in {}: {}",
                              archive_shown, destination_shown, removed.error().message());
        else
            fs::create_directory(target, ec);
        // Reports why the extraction failed, even if the clean-up failed too; that is only logged.
        return fail(done.error());
    }
    return {};
}

}  // namespace orvane::ovapp
