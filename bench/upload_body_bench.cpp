// A 256 MiB multipart upload from a file, the way ov.uploadFile sends it
// (the body streamed chunk by chunk from the file), beside libcurl's own mime
// upload of the same file, in one run, to a loopback sink that reads and drops
// every byte. Each reports its bytes per second and how far the process's peak
// resident memory rose during the run: the body is never held whole, so that
// stays a few MiB for both.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "orvane/transfer/upload.h"
#include "ostrel/testing/loopback_listener.h"
#include "ostrel/testing/resident_memory.h"
#include "ostrel/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// 268,435,456 bytes, a whole number of the 1 MiB blocks upload_file writes. Any other size would
// be rounded down there, while report would still count the full value.
constexpr std::uint64_t kFileBytes = std::uint64_t{256} << 20;

// One connection at a time: reads the head, drops Content-Length bytes of
// body, answers 200.
class DrainingSink {
public:
    DrainingSink() {
        const auto made = ostrel::testing::listen_on_loopback();
        listener_ = made.fd;
        port_ = made.port;
        // Port 0 is taken as having no listener: no thread starts, and the destructor's joinable
        // check covers that case.
        if (port_ != 0) thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
    }
    // The thread is joined before the listener closes, so serve never polls a descriptor that is
    // closed or reused. An idle thread notices the stop within about 50 ms; one inside drain first
    // finishes its connection.
    ~DrainingSink() {
        thread_.request_stop();
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    std::string url() const { return fmt::format("http://127.0.0.1:{}/up", port_); }

private:
    void serve(std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd waiting{listener_, POLLIN, 0};
            // The 50 ms limit lets the loop look at the stop token regularly, which a blocking
            // accept could not do. Timeouts and errors both just go round again.
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            // Runs on the accepting thread, so a further connection waits in the listen queue
            // until this one is done.
            drain(connection);
            ::close(connection);
        }
    }

    static void drain(int connection) {
        std::string head;
        // The sink lives in the measured process, so this 1 MiB buffer can count towards the peak
        // memory of both benchmarks alike.
        std::vector<char> buffer(1 << 20);
        std::size_t end = std::string::npos;
        // Searches all the text gathered so far, because the blank line may be split between two
        // reads.
        while ((end = head.find("\r\n\r\n")) == std::string::npos) {
            const auto got = ::recv(connection, buffer.data(), 4096, 0);
            if (got <= 0) return;
            head.append(buffer.data(), static_cast<std::size_t>(got));
        }
        std::uint64_t length = 0;
        // Only these two spellings are matched. With neither present `length` stays 0 and the
        // answer is sent without reading further.
        for (const char* name : {"Content-Length: ", "content-length: "})
            if (const auto at = head.find(name); at != std::string::npos) {
                const auto* from = head.data() + at + std::char_traits<char>::length(name);
                // Parsing stops at the first character that is not a digit, here the carriage
                // return that ends the header line.
                std::from_chars(from, head.data() + head.size(), length);
            }
        // Reads of the head may already have taken some body. With 300 bytes read and the blank
        // line at 196, 300 - 196 - 4 = 100 body bytes are counted.
        std::uint64_t have = head.size() - end - 4;
        while (have < length) {
            const auto got = ::recv(connection, buffer.data(), buffer.size(), 0);
            if (got <= 0) return;
            have += static_cast<std::uint64_t>(got);
        }
        // "Connection: close" matches serve, which closes the socket after every answer.
        // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE, which would by
        // default end the process.
        const std::string_view reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    int listener_ = -1;
    int port_ = 0;
    std::jthread thread_;
};

// Started by the first benchmark that asks for the address and shared by both until the process
// exits.
DrainingSink& sink() {
    static DrainingSink server;
    return server;
}

fs::path upload_file() {
    // Static, so the directory outlives the call and the second benchmark finds the file already
    // written.
    static ostrel::testing::TempDir dir;
    const auto path = dir.path() / "upload.bin";
    if (!fs::exists(path)) {
        std::ofstream out(path, std::ios::binary);
        const std::string block(1 << 20, 'u');
        for (std::uint64_t i = 0; i < kFileBytes / block.size(); ++i) out << block;
    }
    return path;
}

void report(benchmark::State& state, std::size_t peak_before) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
    const auto peak = ostrel::testing::peak_resident_bytes();
    // Both values are unsigned, so a peak below the starting one is reported as 0 instead of
    // wrapping. A start of 40 MiB and a peak of 43 MiB give 3.
    state.counters["peak_rss_rise_MiB"] =
        static_cast<double>(peak > peak_before ? peak - peak_before : 0) / static_cast<double>(1 << 20);
}

void StreamedMultipartUpload(benchmark::State& state) {
    orvane::transfer::UploadRequest request;
    request.url = sink().url();
    request.file_path = upload_file();
    request.form_fields = {{"note", "bench"}};
    // Comes after the sink is started and the file is written, so the memory used by that
    // preparation does not set the peak.
    ostrel::testing::reset_peak_resident_bytes();
    const auto before = ostrel::testing::peak_resident_bytes();
    for (auto _ : state) {
        auto done = orvane::transfer::run_upload(request, [](const orvane::transfer::UploadProgress&) {});
        if (!done) {
            state.SkipWithError(done.error().message.c_str());
            break;
        }
    }
    report(state, before);
}
// Real time, because the transfer waits on sockets and on the sink's thread, which the calling
// thread's CPU time would leave out.
BENCHMARK(StreamedMultipartUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

// Claims the whole answer as handled, so the transfer goes on; without a callback libcurl would
// print the "ok" to standard output.
std::size_t drop_answer(char*, std::size_t size, std::size_t count, void*) { return size * count; }

void LibcurlMimeUpload(benchmark::State& state) {
    const auto url = sink().url();
    const auto file = upload_file().string();
    ostrel::testing::reset_peak_resident_bytes();
    const auto before = ostrel::testing::peak_resident_bytes();
    for (auto _ : state) {
        CURL* easy = curl_easy_init();
        curl_mime* mime = curl_mime_init(easy);
        curl_mimepart* note = curl_mime_addpart(mime);
        curl_mime_name(note, "note");
        curl_mime_data(note, "bench", CURL_ZERO_TERMINATED);
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, "file");
        // Records the path only; libcurl reads the file in pieces during the transfer, which keeps
        // the body out of memory.
        curl_mime_filedata(part, file.c_str());
        // An empty value removes the Expect header libcurl may add to large uploads. The sink
        // never sends "100 Continue", so libcurl would otherwise wait for its timeout before
        // sending the body.
        curl_slist* headers = curl_slist_append(nullptr, "Expect:");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 65536L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &drop_answer);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        const CURLcode code = curl_easy_perform(easy);
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // The header list and the mime parts are freed only now because the handle uses them
        // throughout the transfer.
        curl_slist_free_all(headers);
        curl_mime_free(mime);
        curl_easy_cleanup(easy);
        if (code != CURLE_OK || status != 200) {
            state.SkipWithError(curl_easy_strerror(code));
            break;
        }
    }
    report(state, before);
}
BENCHMARK(LibcurlMimeUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
