// A video (16 and 200 MiB) read through ov:// the way a media element reads it: range
// after range ("bytes=N-"), each answered by the mini-app's scheme handler and
// put to the browser as the engine does (headers, the bounded chunk, base64 in
// the Fetch.fulfillRequest text). Reports the process's peak resident memory
// over the whole read (peak_rss_mib) beside its resident memory before it
// (base_rss_mib), and the chunks sent: the peak should not grow with the
// video. No browser is involved: what is measured is what the host holds.
// Its anchor: the same file read bare, chunk after chunk of the same size.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "browser_limits.h"
#include "installed_app.h"
#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/ovapp/core/metadata_database.h"
#include "orvane/ovapp/core/ov_scheme.h"
#include "orvane/ovapp/core/ovapp.h"
#include "orvane/webview/file_range_stream.h"
#include "scheme_answer.h"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
double status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::strtod(line.c_str() + field.size() + 1, nullptr);
    return 0;
}

// Resets the peak resident size to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct VideoApp {
    fs::path root;
    std::shared_ptr<ovapp::OvApp> app;

    VideoApp() {
        root = fs::temp_directory_path() / fmt::format("ov-scheme-bench-{}", ::getpid());
        app = ostrel_bench::installed_app(root, "bench.video", "Video");
    }
    // A sparse file of the given size, named after it: its pages are not ours
    // until we read them.
    std::string video(std::uint64_t bytes) const {
        const auto name = fmt::format("clip-{}.mp4", bytes);
        const auto path = app->user_data_dir() / name;
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) std::abort();
        ::close(fd);
        return "ov://userdata/" + name;
    }
    ~VideoApp() {
        app.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

VideoApp& video_app() {
    static VideoApp app;
    return app;
}

// One answer as the engine sends it; gives the bytes it carried.
std::uint64_t answer(const ovapp::OvApp& app, const std::string& url, std::uint64_t start, std::size_t& text_bytes) {
    auto response = ovapp::handle_ov_scheme_request(app, {url, fmt::format("bytes={}-", start)});
    auto& file = std::get<ovapp::SchemeFileRangeBody>(response.body);
    auto stream = webview::FileRangeStream::create(file.file.release(), file.start, file.length);
    auto headers = webview::chromium::scheme_answer_headers(response.headers);
    const auto length =
        webview::chromium::bound_partial_answer(response.status, headers, file.length, webview::chromium::kSchemeChunkBytes);
    auto body = webview::chromium::read_answer_body(*stream, length);
    if (!body) std::abort();
    const auto text = webview::chromium::fulfill_params_text("interception-job-1.0", response.status,
                                                             "Partial Content", headers, *body);
    text_bytes = text.size();
    return body->size();
}

void BM_OvSchemeVideo(benchmark::State& state) {
    const auto video_bytes = static_cast<std::uint64_t>(state.range(0)) * 1024 * 1024;
    auto& app = video_app();
    const auto url = app.video(video_bytes);
    double peak = 0;
    double base = 0;
    std::uint64_t chunks = 0;
    std::size_t text_bytes = 0;
    for (auto _ : state) {
        base = status_kib("VmRSS");
        reset_peak();
        chunks = 0;
        for (std::uint64_t start = 0; start < video_bytes; ++chunks) start += answer(*app.app, url, start, text_bytes);
        peak = status_kib("VmHWM");
    }
    state.counters["base_rss_mib"] = base / 1024;
    state.counters["peak_rss_mib"] = peak / 1024;
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["answer_text_mib"] = static_cast<double>(text_bytes) / (1024 * 1024);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * video_bytes));
}
// The argument is the video's size in MiB.
BENCHMARK(BM_OvSchemeVideo)->Arg(16)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BareFileRead(benchmark::State& state) {
    const auto video_bytes = static_cast<std::uint64_t>(state.range(0)) * 1024 * 1024;
    auto& app = video_app();
    (void)app.video(video_bytes);
    const auto path = app.app->user_data_dir() / fmt::format("clip-{}.mp4", video_bytes);
    std::string chunk(webview::chromium::kSchemeChunkBytes, '\0');
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return state.SkipWithError("the video cannot be opened");
        std::uint64_t read = 0;
        for (ssize_t n; (n = ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(read))) > 0;)
            read += static_cast<std::uint64_t>(n);
        ::close(fd);
        if (read != video_bytes) return state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * video_bytes));
}
BENCHMARK(BM_BareFileRead)->Arg(16)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
