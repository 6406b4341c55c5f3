#pragma once
// Bytes for a whole decoded photo, not zeroed, in huge pages where the
// kernel has them: fresh 4 KiB pages cost about a third of a 12-megapixel
// compression in page faults.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace orvane::platform::detail {

class LargeBuffer {
public:
    LargeBuffer() = default;
    // Empty (data() null) when the memory cannot be had.
    explicit LargeBuffer(std::size_t size) {
        if (size == 0) return;
        void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) return;
        // Advice only: without huge pages the buffer works all the same.
        (void)::madvise(at, size, MADV_HUGEPAGE);
        data_ = static_cast<std::uint8_t*>(at);
        size_ = size;
    }
    LargeBuffer(LargeBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    LargeBuffer& operator=(LargeBuffer&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    ~LargeBuffer() { release(); }

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    void release() {
        if (data_) ::munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace orvane::platform::detail
