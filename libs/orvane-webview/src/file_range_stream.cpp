/*
 * Serves a byte range of an open file as a seekable, read-only stream. The descriptor belongs to
 * the stream from construction and is closed in the destructor. The current position is kept in
 * State, relative to the start of the range, and reads use pread, so the descriptor's own offset
 * is neither used nor moved. One mutex guards that position across read, seek and position.
 */
#include <orvane/webview/file_range_stream.h>

#include <cerrno>
#include <limits>
#include <mutex>

#include <unistd.h>

namespace orvane::webview {

struct FileRangeStream::State {
    mutable std::mutex mutex;
    int fd = -1;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint64_t position = 0;
};

FileRangeStream::FileRangeStream(int fd, std::uint64_t start, std::uint64_t length)
    : state_(std::make_unique<State>()) {
    state_->fd = fd;
    state_->start = start;
    state_->length = length;
}

std::shared_ptr<FileRangeStream> FileRangeStream::create(int fd, std::uint64_t start, std::uint64_t length) {
    return std::shared_ptr<FileRangeStream>(new FileRangeStream(fd, start, length));
}

FileRangeStream::~FileRangeStream() {
    if (state_->fd >= 0) ::close(state_->fd);
}

// Reads at most what is left of the range. With start 100, length 10 and position 8, a request for
// 4 bytes reads 2 at file offset 108, moves the position to 10 and returns False for the short
// read. A fault returns before the position or bytes_read changes.
StreamStatus FileRangeStream::read(void* buffer, std::uint32_t count, std::uint32_t* bytes_read) {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    const std::uint64_t left = s.position < s.length ? s.length - s.position : 0;
    const std::uint64_t n = std::min<std::uint64_t>(count, left);
    std::uint64_t got = 0;
    if (n > 0 && buffer) {
        if (s.start > std::numeric_limits<std::uint64_t>::max() - s.position) return StreamStatus::ReadFault;
        const std::uint64_t base = s.start + s.position;
        if (base > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return StreamStatus::ReadFault;
        auto* out = static_cast<char*>(buffer);
        while (got < n) {
            const ssize_t r = ::pread(s.fd, out + got, n - got, static_cast<off_t>(base + got));
            if (r < 0) {
                // A signal interrupted the call before any data arrived, so it is repeated.
                if (errno == EINTR) continue;
                return StreamStatus::ReadFault;
            }
            // The file ends before the range does; what was read so far still counts.
            if (r == 0) break;
            got += static_cast<std::uint64_t>(r);
        }
    }
    s.position += got;
    if (bytes_read) *bytes_read = static_cast<std::uint32_t>(got);
    return got < count ? StreamStatus::False : StreamStatus::Ok;
}

StreamStatus FileRangeStream::write(const void*, std::uint32_t, std::uint32_t*) { return StreamStatus::AccessDenied; }

// Positions past the end of the range are accepted, and later reads there return no bytes. A
// target below 0 or beyond 64 bits is refused and the position stays as it was.
StreamStatus FileRangeStream::seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* new_position) {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    std::uint64_t base = 0;
    switch (static_cast<StreamSeekOrigin>(origin)) {
        case StreamSeekOrigin::Set: base = 0; break;
        case StreamSeekOrigin::Current: base = s.position; break;
        case StreamSeekOrigin::End: base = s.length; break;
        default: return StreamStatus::InvalidFunction;
    }
    std::uint64_t target;
    if (offset >= 0) {
        if (base > std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(offset))
            return StreamStatus::InvalidFunction;
        target = base + static_cast<std::uint64_t>(offset);
    } else {
        // Adding 1 before negating avoids signed overflow for the smallest value: -3 gives 2 + 1 =
        // 3, and -2^63 gives (2^63 - 1) + 1.
        const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
        if (back > base) return StreamStatus::InvalidFunction;
        target = base - back;
    }
    s.position = target;
    if (new_position) *new_position = target;
    return StreamStatus::Ok;
}

StreamStatus FileRangeStream::set_size(std::uint64_t) { return StreamStatus::NotImplemented; }

StreamStatus FileRangeStream::copy_to(FileRangeStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) {
    return StreamStatus::NotImplemented;
}

// The stream accepts no writes, so there is nothing to flush and success is reported.
StreamStatus FileRangeStream::commit(std::uint32_t) { return StreamStatus::Ok; }

StreamStatus FileRangeStream::revert() { return StreamStatus::Ok; }

StreamStatus FileRangeStream::lock_region(std::uint64_t, std::uint64_t, std::uint32_t) {
    return StreamStatus::InvalidFunction;
}

StreamStatus FileRangeStream::unlock_region(std::uint64_t, std::uint64_t, std::uint32_t) {
    return StreamStatus::InvalidFunction;
}

StreamStatus FileRangeStream::stat(StreamStat* out, std::uint32_t) {
    if (out) {
        std::lock_guard lock(state_->mutex);
        *out = StreamStat{state_->length};
    }
    return StreamStatus::Ok;
}

StreamStatus FileRangeStream::clone(std::shared_ptr<FileRangeStream>*) { return StreamStatus::NotImplemented; }

std::uint64_t FileRangeStream::position() const {
    std::lock_guard lock(state_->mutex);
    return state_->position;
}

}  // namespace orvane::webview
