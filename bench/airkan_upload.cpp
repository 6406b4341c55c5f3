// The upload body stream of a 64 MiB file written into a loopback TCP sink,
// against a bare read of the same file in 64 KiB pieces in the same
// iteration. The "ratio" counter is stream time over bare-read time;
// "sink_ratio" is stream time over a bare read whose pieces are written to the
// same sink (the floor of any streamed upload). All read from the page cache
// after the first pass.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ostrel/tv/upload.h"

namespace {

namespace fs = std::filesystem;

// Keep this a multiple of make_file's 1 MiB block. The file is written in whole blocks, 64 of them
// here, while the upload stream is told this exact length.
constexpr std::size_t kFileBytes = 64u * 1024 * 1024;

fs::path make_file() {
    const fs::path path = fs::temp_directory_path() / ("airkan-upload-bench-" + std::to_string(::getpid()));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write the bench file");
    std::vector<char> block(1 << 20);
    // The product is cut to one byte, so the pattern repeats every 256 bytes: index 9 gives 279,
    // stored as 23. As 31 is odd, each byte value occurs once per repeat.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31);
    for (std::size_t done = 0; done < kFileBytes; done += block.size()) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
    return path;
}

// A TCP connection on 127.0.0.1 whose far end reads and drops everything.
class LoopbackSink {
public:
    // The port is left at 0, so the kernel picks a free one and getsockname writes it back into
    // `address`, which the connect below then uses. Listening comes before connecting, so the
    // connection can wait in the backlog even if the thread has not reached accept yet.
    LoopbackSink() {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("sink cannot listen");
        // The thread takes the listener by value and closes it itself. Its read loop ends when the
        // writing side is shut down.
        drain_ = std::jthread([listener] {
            const int connection = ::accept(listener, nullptr, nullptr);
            std::vector<char> buffer(1 << 16);
            while (::read(connection, buffer.data(), buffer.size()) > 0) {
            }
            ::close(connection);
            ::close(listener);
        });
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("sink cannot connect");
    }
    // Shutting down the sending side gives the drain thread its end of file. The join follows when
    // the members are destroyed, so without the shutdown or close before it the thread would stay
    // in read and the destructor would hang.
    ~LoopbackSink() {
        ::shutdown(fd_, SHUT_WR);
        ::close(fd_);
    }
    // A send may take only part of the bytes, so the loop resumes at `done`. MSG_NOSIGNAL turns a
    // closed peer into an error return, and so into the exception, instead of a SIGPIPE that would
    // end the process.
    void write_all(std::string_view bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("sink closed");
            done += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_ = -1;
    // A jthread joins when it is destroyed, after the destructor body has closed fd_.
    std::jthread drain_;
};

// Reads the file in upload-sized pieces; with a sink, writes each piece there.
std::uint64_t bare_read(const fs::path& path, LoopbackSink* sink = nullptr) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The buffer is as large as the upload's own chunk, so both sides ask the kernel for pieces of
    // the same size. At 64 KiB the file takes 1024 full reads and a last one that returns 0.
    std::string buffer(ostrel::tv::kUploadChunk, '\0');
    std::uint64_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
        total += static_cast<std::uint64_t>(n);
        // Only the n bytes just read are passed on; the buffer beyond them may hold data from the
        // previous piece.
        if (sink) sink->write_all(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return total;
}

// Each iteration runs three passes over one file: read only, read and send, then the body stream
// and send. The last two share a single connection, so neither time includes connecting.
void BM_UploadBodyStreamToLoopback(benchmark::State& state) {
    const fs::path path = make_file();
    LoopbackSink sink;
    double stream_seconds = 0;
    double bare_seconds = 0;
    double sink_seconds = 0;
    std::uint64_t progress_calls = 0;
    for (auto _ : state) {
        const auto bare_start = std::chrono::steady_clock::now();
        // The byte total is otherwise unused; DoNotOptimize keeps the compiler from treating it as
        // dead.
        benchmark::DoNotOptimize(bare_read(path));
        const auto bare_end = std::chrono::steady_clock::now();

        const auto sink_start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bare_read(path, &sink));
        const auto sink_end = std::chrono::steady_clock::now();
        sink_seconds += std::chrono::duration<double>(sink_end - sink_start).count();

        // The clock starts before the open because bare_read opens the file inside its timed span
        // too.
        const auto stream_start = std::chrono::steady_clock::now();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        auto body = ostrel::tv::upload_body_stream("head", fd, kFileBytes, "tail",
                                                   [&](std::uint64_t, std::uint64_t) { ++progress_calls; });
        // Each item has two layers: an empty one ends the stream, while one that is present but
        // holds no value is a failed read. Hence the double dereference to reach the bytes.
        while (auto item = body.stream.next()) {
            if (!*item) throw std::runtime_error("read failed");
            sink.write_all(**item);
        }
        // The time ends when the socket has accepted the last bytes, not when the sink has read
        // them. The sink pass ends at the same point, so the two stay comparable.
        const auto stream_end = std::chrono::steady_clock::now();
        const double stream = std::chrono::duration<double>(stream_end - stream_start).count();
        bare_seconds += std::chrono::duration<double>(bare_end - bare_start).count();
        stream_seconds += stream;
        // Only the stream pass is reported as the iteration's time; the two anchor passes reach
        // the results through the counters alone.
        state.SetIterationTime(stream);
    }
    state.counters["bare_read_ms"] = benchmark::Counter(bare_seconds * 1000 / static_cast<double>(state.iterations()));
    // Both ratios divide sums over the same iterations, so the count cancels out. With three
    // passes, 0.060 s of stream over 0.030 s of bare read gives 2, and bare_read_ms is 10.
    state.counters["ratio"] = stream_seconds / bare_seconds;
    state.counters["sink_ratio"] = stream_seconds / sink_seconds;
    // Counts the file's bytes only, leaving out the "head" and "tail" strings around them.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
    benchmark::DoNotOptimize(progress_calls);
    fs::remove(path);
}
BENCHMARK(BM_UploadBodyStreamToLoopback)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
