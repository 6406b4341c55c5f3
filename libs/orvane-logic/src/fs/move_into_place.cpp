/*
 * Puts a file at its final name so that a reader of that name meets a complete file, not one still
 * being written. The work funnels into replace_file: move_file reaches it when it has to copy
 * first, and the two *_into_place functions reach it after filling a temporary sibling. Each path
 * looks at the destination early to give a clear refusal, then relies on the last rename for the
 * case where the destination changes in between. The caller that made a temporary file deletes it
 * on failure, since replace_file leaves its source alone. The only state shared between calls is
 * the counter for temporary names.
 */
#include "fs/move_into_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "orvane/base/tree_removal.h"
#include "orvane/base/unique_fd.h"
#include "ostrel/pal/durable_io.h"
#include "ostrel/pal/file_replace.h"

namespace orvane::logic::fs {
namespace {

namespace stdfs = std::filesystem;

// Both refusals carry the same code, file_exists, so only the text tells a directory in the way
// from a file in the way.
MoveError refusal(std::string_view text) { return {std::make_error_code(std::errc::file_exists), std::string(text)}; }
MoveError io_error(std::error_code code) { return {code, code.message()}; }

// Looks at the path itself, never through a link.
struct Lookup {
    bool exists = false;
    bool directory = false;
};
// Any lookup error reads as "nothing there", not just a missing file; the step that follows then
// meets the real obstacle and reports it. A link to a directory gives directory = false, because
// the link itself is what a rename would replace.
Lookup look_at(const stdfs::path& path) {
    std::error_code error;
    const auto status = stdfs::symlink_status(path, error);
    if (error || status.type() == stdfs::file_type::not_found) return {};
    return {true, status.type() == stdfs::file_type::directory};
}

void remove_quietly(const stdfs::path& path) {
    std::error_code ignored;
    stdfs::remove(path, ignored);
}

// Closes the descriptor on every return path; -1 means the open failed and there is nothing to
// close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Must run before any other call that may set errno, clean-up included.
std::error_code errno_code() { return {errno, std::system_category()}; }

// Copies from the current offsets of both descriptors to the end of `in`, so it can finish a copy
// that was begun by other means.
std::error_code copy_by_reading(int in, int out) {
    std::array<char, 1 << 16> buffer;
    for (;;) {
        const auto got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno_code();
        }
        if (got == 0) return {};
        // A write may take less than it was given. With 65536 bytes read and 40000 written, the
        // next round writes the remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < got;) {
            const auto put = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return errno_code();
            }
            done += put;
        }
    }
}

// The no-replace rename's refusal of a destination that appeared meanwhile.
MoveStatus rename_without_replacing(const MoveSteps& steps, const stdfs::path& from, const stdfs::path& to) {
    if (const auto error = steps.rename_no_replace(from, to)) {
        if (error == std::errc::file_exists) return std::unexpected(refusal("destination already exists"));
        return std::unexpected(io_error(error));
    }
    return {};
}

}  // namespace

// The new file has mode 0644 less the umask; a caller that wants the source's bits sets them
// afterwards. On failure a partly written `to` may remain, and removing it is the caller's job.
std::error_code copy_file_contents(const stdfs::path& from, const stdfs::path& to) {
    // A FIFO or device must not hold the caller up: opened without blocking
    // and refused as not a regular file.
    Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (in.fd < 0) return errno_code();
    struct stat info{};
    if (::fstat(in.fd, &info) != 0) return errno_code();
    if (!S_ISREG(info.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    // O_EXCL makes an existing name an error, so the copy never writes into a file that someone
    // else made.
    Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644)};
    if (out.fd < 0) return errno_code();
    for (;;) {
        // Null offsets make the kernel advance both file positions itself. That is why the loop
        // needs no count of its own, and why the fallback can carry on at the right byte. Each
        // call asks for up to 1 GiB, and 0 means the end of the source.
        const auto copied = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, std::size_t{1} << 30, 0);
        if (copied > 0) continue;
        if (copied == 0) return {};
        if (errno == EINTR) continue;
        // Across file systems (older kernels) or where the kernel cannot: plain
        // reads and writes from where the kernel stopped.
        if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM)
            return copy_by_reading(in.fd, out.fd);
        return errno_code();
    }
}

const MoveSteps& system_move_steps() {
    // Built once on first use, even with several threads arriving together, and then shared by
    // every call that passes no steps.
    static const MoveSteps steps{
        .rename = [](const stdfs::path& from, const stdfs::path& to) {
            // The arguments swap here: replace_file takes the destination first, while
            // move_file_no_replace below takes the source first.
            auto replaced = ostrel::pal::replace_file(to, from);
            return replaced ? std::error_code() : replaced.error();
        },
        .rename_no_replace = [](const stdfs::path& from, const stdfs::path& to) {
            auto moved = ostrel::pal::move_file_no_replace(from, to);
            return moved ? std::error_code() : moved.error();
        },
        .copy = copy_file_contents,
    };
    return steps;
}

// The sibling lives in the destination's own folder so that the final rename stays within one
// directory. For "docs/a.txt" the result is "docs/.a.txt.orvane-tmp-<ns>-<counter>"; a bare
// "a.txt" gets "." as its folder.
stdfs::path temp_sibling_path(const stdfs::path& destination) {
    static std::atomic<std::uint64_t> counter{0};
    const auto parent = destination.has_parent_path() ? destination.parent_path() : stdfs::path(".");
    std::string name = "file";
    if (destination.has_filename()) name = destination.filename().string();
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 would give a negative number, so 0 is used instead. Names still
    // differ within the process, because the counter moves on with every call.
    const auto ns = since_epoch.count() < 0
                        ? 0
                        : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return parent / ("." + name + ".orvane-tmp-" + std::to_string(ns) + "-" + std::to_string(counter.fetch_add(1)));
}

MoveStatus replace_file(const stdfs::path& source, const stdfs::path& destination, bool overwrite,
                        const MoveSteps& steps) {
    const auto target = look_at(destination);
    if (target.directory) return std::unexpected(refusal("destination is a directory"));
    if (target.exists && !overwrite) return std::unexpected(refusal("destination already exists"));
    // The check above can be out of date by now; the no-replace rename is what actually keeps a
    // file that has just appeared.
    if (!overwrite) return rename_without_replacing(steps, source, destination);
    // One rename over the old file: a crash leaves the old content or the new,
    // never neither.
    if (const auto error = steps.rename(source, destination)) return std::unexpected(io_error(error));
    return {};
}

MoveStatus move_file(const stdfs::path& source, const stdfs::path& destination, bool overwrite,
                     const MoveSteps& steps) {
    // Compares the paths as written, without asking the file system whether they name the same
    // file.
    if (source == destination) return {};
    if (destination.has_parent_path()) {
        std::error_code error;
        stdfs::create_directories(destination.parent_path(), error);
        if (error) return std::unexpected(io_error(error));
    }
    const auto target = look_at(destination);
    if (target.directory) return std::unexpected(refusal("destination is a directory"));
    if (target.exists && !overwrite) return std::unexpected(refusal("destination already exists"));

    // Replaces the destination through a temporary copy. The source is removed last, once the new
    // file is in place, so a failure at any earlier step leaves it where it was. A removal that
    // fails is not reported: the move still counts as done.
    const auto copy_then_replace = [&](bool replace) -> MoveStatus {
        const auto temp = temp_sibling_path(destination);
        if (const auto error = steps.copy(source, temp)) {
            remove_quietly(temp);
            return std::unexpected(io_error(error));
        }
        if (auto replaced = replace_file(temp, destination, replace, steps); !replaced) {
            remove_quietly(temp);
            return replaced;
        }
        remove_quietly(source);
        return {};
    };
    // Only reached with overwrite set, since the check above has already refused the other case.
    if (target.exists) return copy_then_replace(true);

    // An empty error code means success, so `!renamed` is the good outcome. Any error other than
    // the refusal below leads to an attempt by copying, not just a cross-device one.
    const auto renamed = overwrite ? steps.rename(source, destination) : steps.rename_no_replace(source, destination);
    if (!renamed) return {};
    if (!overwrite && renamed == std::errc::file_exists) return std::unexpected(refusal("destination already exists"));
    auto copied = copy_then_replace(overwrite);
    if (copied) return copied;
    // A failure to copy across devices says less than the rename's own.
    if (copied.error().code == std::errc::cross_device_link) return std::unexpected(io_error(renamed));
    return copied;
}

namespace {

// The destination checks and the folder every placement starts with.
MoveStatus prepare_destination(const stdfs::path& destination, bool overwrite) {
    // Looking comes before making folders, so a refused call creates nothing.
    const auto target = look_at(destination);
    if (target.directory) return std::unexpected(refusal("destination is a directory"));
    if (target.exists && !overwrite) return std::unexpected(refusal("destination already exists"));
    if (destination.has_parent_path()) {
        std::error_code error;
        stdfs::create_directories(destination.parent_path(), error);
        if (error) return std::unexpected(io_error(error));
    }
    return {};
}

MoveStatus place_sibling(const stdfs::path& temp, const stdfs::path& destination, bool overwrite) {
    auto placed = replace_file(temp, destination, overwrite);
    if (!placed) base::remove_file_quietly(temp);
    return placed;
}

}  // namespace

MoveStatus write_file_into_place(std::span<const std::uint8_t> bytes, const stdfs::path& destination, bool overwrite) {
    if (auto ready = prepare_destination(destination, overwrite); !ready) return ready;
    const auto temp = temp_sibling_path(destination);
    {
        // The inner block closes the descriptor before the rename. Empty `bytes` skips the loop
        // and places an empty file.
        base::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (fd.get() < 0) return std::unexpected(io_error(errno_code()));
        for (std::size_t done = 0; done < bytes.size();) {
            const auto put = ostrel::pal::durable_write(fd.get(), bytes.data() + done, bytes.size() - done);
            if (put < 0) {
                if (errno == EINTR) continue;
                // The error is saved first because closing and deleting may both overwrite errno.
                const auto error = errno_code();
                fd.reset();
                base::remove_file_quietly(temp);
                return std::unexpected(io_error(error));
            }
            done += static_cast<std::size_t>(put);
        }
    }
    // The rename flushes the content first and the folder after.
    return place_sibling(temp, destination, overwrite);
}

MoveStatus copy_file_into_place(const stdfs::path& source, const stdfs::path& destination, bool overwrite) {
    if (auto ready = prepare_destination(destination, overwrite); !ready) return ready;
    const auto temp = temp_sibling_path(destination);
    if (const auto error = copy_file_contents(source, temp)) {
        base::remove_file_quietly(temp);
        return std::unexpected(io_error(error));
    }
    // The copy carries the source's permission bits.
    struct stat info{};
    // Set on the sibling before the rename, so the destination never shows up with the default
    // bits. stat follows links, as the copy's open did, so the bits belong to the file that was
    // read. The mask keeps set-id and sticky bits too, and a failure here does not stop the copy.
    if (::stat(source.c_str(), &info) == 0) (void)::chmod(temp.c_str(), info.st_mode & 07777);
    return place_sibling(temp, destination, overwrite);
}

}  // namespace orvane::logic::fs
