#include "ostrel/tv/upload.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace ostrel::tv {

UploadBodyStream::UploadBodyStream(std::string head, int fd, std::uint64_t total, std::string tail,
                                   ProgressCallback progress)
    : head_(std::move(head)), fd_(fd), tail_(std::move(tail)), total_(total), progress_(std::move(progress)) {}

UploadBodyStream::UploadBodyStream(UploadBodyStream&& other) noexcept
    : phase_(other.phase_),
      head_(std::move(other.head_)),
      fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      tail_(std::move(other.tail_)),
      sent_(other.sent_),
      total_(other.total_),
      progress_(std::move(other.progress_)) {}

UploadBodyStream& UploadBodyStream::operator=(UploadBodyStream&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        phase_ = other.phase_;
        head_ = std::move(other.head_);
        fd_ = std::exchange(other.fd_, -1);
        buffer_ = std::move(other.buffer_);
        tail_ = std::move(other.tail_);
        sent_ = other.sent_;
        total_ = other.total_;
        progress_ = std::move(other.progress_);
    }
    return *this;
}

UploadBodyStream::~UploadBodyStream() {
    if (fd_ >= 0) ::close(fd_);
}

UploadBodyStream::Item UploadBodyStream::next() {
    switch (phase_) {
        case Phase::Head:
            phase_ = Phase::File;
            return std::expected<std::string, std::error_code>(std::move(head_));
        case Phase::File: {
            if (fd_ >= 0) {
                buffer_.resize(kUploadChunk);
                ssize_t n;
                do {
                    n = ::read(fd_, buffer_.data(), buffer_.size());
                } while (n < 0 && errno == EINTR);
                if (n < 0) {
                    const std::error_code error(errno, std::system_category());
                    ::close(std::exchange(fd_, -1));
                    buffer_.clear();
                    phase_ = Phase::Tail;
                    return std::expected<std::string, std::error_code>(std::unexpected(error));
                }
                if (n > 0) {
                    buffer_.resize(static_cast<std::size_t>(n));
                    sent_ += static_cast<std::uint64_t>(n);
                    if (progress_) progress_(sent_, total_);
                    return std::expected<std::string, std::error_code>(std::exchange(buffer_, std::string()));
                }
                ::close(std::exchange(fd_, -1));
                buffer_.clear();
            }
            phase_ = Phase::Tail;
            [[fallthrough]];
        }
        case Phase::Tail:
            phase_ = Phase::Ended;
            return std::expected<std::string, std::error_code>(std::move(tail_));
        case Phase::Ended: break;
    }
    return std::nullopt;
}

namespace {

// Feeds a request from the stream's items.
class StreamSource {
public:
    StreamSource(UploadBodyStream stream, const std::atomic<bool>* stop) : stream_(std::move(stream)), stop_(stop) {}

    std::expected<std::size_t, std::error_code> fill(std::span<char> out) {
        if (stop_ && stop_->load()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
        while (offset_ == pending_.size()) {
            auto item = stream_.next();
            if (!item) return 0;
            if (!*item) return std::unexpected(item->error());
            pending_ = std::move(**item);
            offset_ = 0;
        }
        const std::size_t n = std::min(out.size(), pending_.size() - offset_);
        std::copy_n(pending_.data() + offset_, n, out.data());
        offset_ += n;
        return n;
    }

private:
    UploadBodyStream stream_;
    const std::atomic<bool>* stop_;
    std::string pending_;
    std::size_t offset_ = 0;
};

}  // namespace

BodySource body_source(UploadBodyStream stream, const std::atomic<bool>* stop) {
    auto source = std::make_shared<StreamSource>(std::move(stream), stop);
    return [source](std::span<char> out) { return source->fill(out); };
}

UploadBody upload_body_stream(std::string head, int fd, std::uint64_t total, std::string tail,
                              ProgressCallback progress) {
    if (progress) progress(0, total);
    const std::uint64_t length = total + head.size() + tail.size();
    return UploadBody{UploadBodyStream(std::move(head), fd, total, std::move(tail), std::move(progress)), length};
}

}  // namespace ostrel::tv
