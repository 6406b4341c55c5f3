#pragma once
// The body of an APK upload: a fixed head, the file read in chunks of at most
// 64 KiB, a fixed tail. Progress (sent, total) is reported once when the
// stream is made and after every file chunk. At most one chunk of the file is
// held at a time. One thread at a time.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "ostrel/tv/http.h"

namespace ostrel::tv {

inline constexpr std::size_t kUploadChunk = 65536;

using ProgressCallback = std::function<void(std::uint64_t sent, std::uint64_t total)>;

class UploadBodyStream {
public:
    // One item: a chunk, an I/O error, or the end (none).
    using Item = std::optional<std::expected<std::string, std::error_code>>;

    // `fd` is an open file descriptor the stream owns from now on.
    UploadBodyStream(std::string head, int fd, std::uint64_t total, std::string tail, ProgressCallback progress);
    UploadBodyStream(UploadBodyStream&&) noexcept;
    UploadBodyStream& operator=(UploadBodyStream&&) noexcept;
    ~UploadBodyStream();

    // The head (also when empty), the file's chunks, the tail, then the end.
    // A read error is yielded once; the tail follows it.
    Item next();

    std::uint64_t sent() const { return sent_; }

private:
    enum class Phase { Head, File, Tail, Ended };
    Phase phase_ = Phase::Head;
    std::string head_;
    int fd_ = -1;
    std::string buffer_;
    std::string tail_;
    std::uint64_t sent_ = 0;
    std::uint64_t total_ = 0;
    ProgressCallback progress_;
};

struct UploadBody {
    UploadBodyStream stream;
    std::uint64_t length;  // total + head + tail: the request's Content-Length
};

// The stream as a request body; once `stop` is raised the next piece fails
// (operation_canceled), so a stopped upload ends mid-body.
BodySource body_source(UploadBodyStream stream, const std::atomic<bool>* stop = nullptr);

// Calls `progress` with (0, total) before it returns.
UploadBody upload_body_stream(std::string head, int fd, std::uint64_t total, std::string tail,
                              ProgressCallback progress);

}  // namespace ostrel::tv
