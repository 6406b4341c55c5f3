#pragma once
// FileRangeStream: a read-only, seekable stream over one byte range of an open
// file, handed to the engine as the body of a custom-scheme response (the whole
// file, or the part a range request asked for).
//
// Positions are relative to the start of the range. Reads past the range or past
// the end of the file return fewer bytes, never an error. The file's own offset
// is never relied on (each read says where it reads). Shared by reference count;
// every method may be called from any thread (one lock serialises them). The
// file descriptor is closed with the last reference.
//
// Results follow the stream interface's status codes:
//   Ok            everything asked for was done
//   False         fewer bytes than asked were read (end of range or file)
//   AccessDenied  writing
//   NotImplemented  SetSize, CopyTo, Clone
//   InvalidFunction a bad seek origin or target, LockRegion, UnlockRegion
//   ReadFault     the file could not be read
#include <cstdint>
#include <memory>

namespace orvane::webview {

enum class StreamStatus : std::uint8_t { Ok, False, AccessDenied, NotImplemented, InvalidFunction, ReadFault, Fail };

enum class StreamSeekOrigin : std::uint32_t { Set = 0, Current = 1, End = 2 };

struct StreamStat {
    std::uint64_t size = 0;  // the range's length, not the file's size
};

class FileRangeStream {
public:
    // Takes ownership of `fd` (open for reading). The position starts at 0.
    static std::shared_ptr<FileRangeStream> create(int fd, std::uint64_t start, std::uint64_t length);
    ~FileRangeStream();
    FileRangeStream(const FileRangeStream&) = delete;
    FileRangeStream& operator=(const FileRangeStream&) = delete;

    // Reads up to `count` bytes at the position into `buffer` and advances the
    // position by the bytes read, stored through `bytes_read` when not null. A null
    // buffer reads nothing. False when fewer than `count` bytes were read; a read
    // failure returns ReadFault and leaves the position unchanged.
    StreamStatus read(void* buffer, std::uint32_t count, std::uint32_t* bytes_read);
    StreamStatus write(const void* buffer, std::uint32_t count, std::uint32_t* bytes_written);
    // Moves to `offset` from the range's start, the position or the range's end
    // (`origin` as StreamSeekOrigin). A negative or overflowing target, or another
    // origin, returns InvalidFunction and keeps the position. The position may lie
    // beyond the range.
    StreamStatus seek(std::int64_t offset, std::uint32_t origin, std::uint64_t* new_position);
    StreamStatus set_size(std::uint64_t size);
    StreamStatus copy_to(FileRangeStream* target, std::uint64_t count, std::uint64_t* read, std::uint64_t* written);
    StreamStatus commit(std::uint32_t flags);
    StreamStatus revert();
    StreamStatus lock_region(std::uint64_t offset, std::uint64_t count, std::uint32_t lock_type);
    StreamStatus unlock_region(std::uint64_t offset, std::uint64_t count, std::uint32_t lock_type);
    // Fills `out` (when not null) with the range's length; flags are ignored.
    StreamStatus stat(StreamStat* out, std::uint32_t flags);
    StreamStatus clone(std::shared_ptr<FileRangeStream>* out);

    std::uint64_t position() const;

private:
    FileRangeStream(int fd, std::uint64_t start, std::uint64_t length);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvane::webview
