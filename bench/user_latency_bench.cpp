// The latencies a user of the built `ostrel` meets, measured from outside on an
// X server of the benchmark's own, each beside its anchor in the same run:
// - the start of the executable to the shell shown (the host logs that its
//   window shows the home page), beside a bare browser's start to its first page;
// - a pointer click (XTest) on the sidebar's "About" row to that page's first
//   animation frame (a copy of the host whose About page logs it), the host
//   started afresh each time;
// - `ostrel --cli browser snapshot` of a loopback page of 2,000 elements, beside
//   the bare browser's own accessibility tree of the same page over DevTools;
// - `ostrel --cli browser click --wait-navigation --complete` on that page's link
//   to the next page loaded, beside the bare browser clicking it with a script
//   and waiting for the next page's load event.
// Pages come from a loopback server; nothing reaches other addresses.
// Spare iterations with --benchmark_min_time (e.g. 5s) give steadier numbers.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <ostrel/winsys/testing/xvfb.h>

#include "bare_browser.h"
#include "generated_page.h"
#include "ostrel_host.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kElements = 2000;
using bench::kShellShown;

constexpr std::string_view kAboutFrame = "about: first frame";

// A copy of the executable with its assets in `folder`, whose About page logs
// its first animation frame once it has one; gives the copy's path.
std::optional<fs::path> host_with_frame_probe(const fs::path& folder) {
    if (!bench::copy_of_host(folder)) return std::nullopt;
    const auto page = folder / "assets" / "app.ostrel.home" / "pages" / "about" / "index.html";
    const bool probed = bench::insert_before_body_end(
        page, "<script>requestAnimationFrame(function () { requestAnimationFrame(function () {"
              " chrome.webview.postMessage(JSON.stringify({ __orvane_console__: true, level: 'info',"
              " message: '" + std::string(kAboutFrame) + "' })); }); });</script>");
    return probed ? std::optional(folder / "ostrel") : std::nullopt;
}

// A page of kElements elements led by a link to the next page.
std::string start_page() {
    return bench::generated_page(kElements, "Start", "<a id=\"next\" href=\"/next\">Next page</a>", 1);
}

// A threaded loopback HTTP server in a child process, serving `page` at every
// path but "/next": a browser's idle spare connections must not hold up its
// page loads, which a one-connection-at-a-time server would do.
class Site {
public:
    explicit Site(const std::string& page) {
        char folder[] = "/tmp/ostrel-latency-site-XXXXXX";
        if (::mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        { std::FILE* f = std::fopen((folder_ / "page.html").c_str(), "wb");
          if (!f) return;
          std::fwrite(page.data(), 1, page.size(), f);
          std::fclose(f); }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        static constexpr const char* kServer = R"(
import http.server, sys
page = open(sys.argv[1], "rb").read()
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>Next</title><h1>Next</h1>" if self.path == "/next" else page
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args): pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
)";
        const std::string page_path = (folder_ / "page.html").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(fds[1], STDOUT_FILENO);
            const char* argv[] = {"python3", "-c", kServer, page_path.c_str(), nullptr};
            ::execvp("python3", const_cast<char**>(argv));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string port;
        pollfd readable{fds[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&readable, 1, 30000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            port += c;
        }
        ::close(fds[0]);
        if (!port.empty()) origin_ = "http://127.0.0.1:" + port;
    }
    ~Site() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!folder_.empty()) fs::remove_all(folder_, ec);
    }
    Site(const Site&) = delete;
    Site& operator=(const Site&) = delete;

    // "http://127.0.0.1:<port>", or empty when the server did not start.
    const std::string& origin() const { return origin_; }

private:
    fs::path folder_;
    pid_t pid_ = -1;
    std::string origin_;
};

// The display and the loopback site every host of this run shares.
struct World {
    ostrel::winsys::testing::Xvfb xvfb;
    Site site{start_page()};

    static World& get() {
        static World world;
        return world;
    }
};

// One `ostrel` on this run's display.
class Host : public bench::OstrelHost {
public:
    // With `frame_probe`, the host is a copy whose About page logs its first frame.
    explicit Host(bool frame_probe = false) : OstrelHost(World::get().xvfb.display()) {
        if (!frame_probe || root().empty()) return;
        if (const auto copy = host_with_frame_probe(root() / "host")) use_executable(*copy);
        else disable();
    }
};

// A left click at a point of the host window's content through the X server's
// XTest extension, as a user's pointer would. The client libraries are loaded
// at run time: the build needs no X development files for this.
class Pointer {
public:
    Pointer() {
        x11_ = ::dlopen("libX11.so.6", RTLD_NOW);
        xtst_ = ::dlopen("libXtst.so.6", RTLD_NOW);
        if (!x11_ || !xtst_) return;
        open_ = reinterpret_cast<OpenDisplay>(::dlsym(x11_, "XOpenDisplay"));
        sync_ = reinterpret_cast<Sync>(::dlsym(x11_, "XSync"));
        close_ = reinterpret_cast<CloseDisplay>(::dlsym(x11_, "XCloseDisplay"));
        motion_ = reinterpret_cast<Motion>(::dlsym(xtst_, "XTestFakeMotionEvent"));
        button_ = reinterpret_cast<Button>(::dlsym(xtst_, "XTestFakeButtonEvent"));
        if (open_ && sync_ && close_ && motion_ && button_)
            display_ = open_(World::get().xvfb.display().c_str());
    }
    ~Pointer() {
        if (display_) close_(display_);
        if (xtst_) ::dlclose(xtst_);
        if (x11_) ::dlclose(x11_);
    }
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;

    bool ready() const { return display_ != nullptr; }

    void click(int x, int y) {
        motion_(display_, -1, x, y, 0);
        button_(display_, 1, 1, 0);
        button_(display_, 1, 0, 0);
        sync_(display_, 0);
    }

private:
    using OpenDisplay = void* (*)(const char*);
    using Sync = int (*)(void*, int);
    using CloseDisplay = int (*)(void*);
    using Motion = int (*)(void*, int, int, int, unsigned long);
    using Button = int (*)(void*, unsigned, int, unsigned long);
    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    OpenDisplay open_ = nullptr;
    Sync sync_ = nullptr;
    CloseDisplay close_ = nullptr;
    Motion motion_ = nullptr;
    Button button_ = nullptr;
    void* display_ = nullptr;
};

// The host window's top-left corner on the screen, as xwininfo reports it.
std::optional<std::pair<int, int>> window_origin() {
    const std::string command = "DISPLAY=" + World::get().xvfb.display() + " xwininfo -name Ostrel 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::optional<int> x, y;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string_view text(line);
        if (const auto at = text.find("Absolute upper-left X:"); at != std::string_view::npos) x = std::atoi(line + at + 22);
        if (const auto at = text.find("Absolute upper-left Y:"); at != std::string_view::npos) y = std::atoi(line + at + 22);
    }
    ::pclose(pipe);
    if (!x || !y) return std::nullopt;
    return std::pair{*x, *y};
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_StartToShellShown(benchmark::State& state) {
    Host host;
    // The first start installs the home app; the timed ones start on that state.
    if (!host.start()) return state.SkipWithError("ostrel did not show its shell");
    host.stop();
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!host.start()) return state.SkipWithError("ostrel did not show its shell");
        state.SetIterationTime(seconds_since(start));
        state.PauseTiming();
        host.stop();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToShellShown)->UseManualTime()->Unit(benchmark::kMillisecond);

// Anchor: a bare browser's start to its first page attached over DevTools.
void BM_BareChromiumStart(benchmark::State& state) {
    if (!bench::chromium_available()) return state.SkipWithError("no browser to start");
    for (auto _ : state) {
        const auto start = Clock::now();
        auto browser = bench::BareBrowser::start();
        if (!browser) return state.SkipWithError("the bare browser did not start");
        state.SetIterationTime(seconds_since(start));
        state.PauseTiming();
        browser.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareChromiumStart)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SidebarClickToFirstFrame(benchmark::State& state) {
    Host host(true);
    Pointer pointer;
    if (!pointer.ready()) return state.SkipWithError("no XTest pointer on the display");
    for (auto _ : state) {
        state.PauseTiming();
        host.stop();
        if (!host.start()) return state.SkipWithError("ostrel did not show its shell");
        const auto origin = window_origin();
        if (!origin) return state.SkipWithError("no Ostrel window on the display");
        state.ResumeTiming();
        const auto start = Clock::now();
        pointer.click(origin->first + 80, origin->second + 111);
        if (!host.wait_for(kAboutFrame, 1)) return state.SkipWithError("the About page drew no frame");
        state.SetIterationTime(seconds_since(start));
    }
}
BENCHMARK(BM_SidebarClickToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

// The host with the start page open in a tab, kept for the CLI benchmarks.
struct BrowsingHost {
    Host host;
    std::string tab;
    bool start() {
        if (World::get().site.origin().empty() || !host.start()) return false;
        auto opened = host.cli({"browser", "open", World::get().site.origin() + "/"});
        if (!opened) return false;
        tab = opened->substr(0, opened->find_first_of("\r\n"));
        return !tab.empty();
    }
};

BrowsingHost* browsing_host() {
    static auto host = [] {
        auto made = std::make_unique<BrowsingHost>();
        return made->start() ? std::move(made) : nullptr;
    }();
    return host.get();
}

void BM_CliSnapshot2000Elements(benchmark::State& state) {
    auto* browsing = browsing_host();
    if (!browsing) return state.SkipWithError("ostrel did not open the page in a tab");
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto snapshot = browsing->host.cli(
            {"browser", "snapshot", "--tab", browsing->tab, "--max-nodes", "100000", "--max-chars", "10000000"});
        if (!snapshot || snapshot->find("Next page") == std::string::npos)
            return state.SkipWithError("the snapshot failed or lacks the page's link");
        if (snapshot->find("Act 199") == std::string::npos) return state.SkipWithError("the snapshot does not reach the page's end");
        bytes = snapshot->size();
    }
    state.counters["snapshot_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CliSnapshot2000Elements)->Unit(benchmark::kMillisecond)->UseRealTime();

// The bare browser on the same start page, its page events on.
bench::BareBrowser* bare_on_start_page() {
    auto* bare = bench::bare_browser();
    if (!bare || !bare->call("Page.enable", nlohmann::json::object())) return nullptr;
    return bare;
}

bool bare_load(bench::BareBrowser& bare, const std::string& url) {
    auto id = bare.send("Page.navigate", {{"url", url}});
    return id && bare.answer(*id) && bare.wait_event("Page.loadEventFired");
}

// Anchor: the bare browser's accessibility tree of the same page over DevTools.
void BM_BareDevToolsSnapshotWalk(benchmark::State& state) {
    auto* bare = bare_on_start_page();
    if (!bare || !bare_load(*bare, World::get().site.origin() + "/")) return state.SkipWithError("the bare browser did not load the page");
    for (auto _ : state) {
        auto tree = bare->call("Accessibility.getFullAXTree", nlohmann::json::object());
        // Its answer, a long frame, is read as far as its id: no parse the host's side is spared.
        if (!tree) return state.SkipWithError("no accessibility tree");
    }
}
BENCHMARK(BM_BareDevToolsSnapshotWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CliClickToNavigationDone(benchmark::State& state) {
    auto* browsing = browsing_host();
    if (!browsing) return state.SkipWithError("ostrel did not open the page in a tab");
    const std::string start_url = World::get().site.origin() + "/";
    for (auto _ : state) {
        if (!browsing->host.cli({"browser", "click", "--tab", browsing->tab, "--css", "#next", "--wait-navigation",
                                 "--complete"}))
            return state.SkipWithError("the click did not navigate");
        state.PauseTiming();
        const bool back = browsing->host.cli({"browser", "back", "--tab", browsing->tab}) &&
                          browsing->host.cli({"browser", "wait-url", "--tab", browsing->tab, "--url", start_url});
        if (!back) return state.SkipWithError("the tab did not go back to the start page");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CliClickToNavigationDone)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: the bare browser clicks the same link from a script and waits for the next page's load.
void BM_BareClickToNavigationDone(benchmark::State& state) {
    auto* bare = bare_on_start_page();
    const std::string start_url = World::get().site.origin() + "/";
    if (!bare || !bare_load(*bare, start_url)) return state.SkipWithError("the bare browser did not load the page");
    for (auto _ : state) {
        auto id = bare->send("Runtime.evaluate", {{"expression", "document.getElementById('next').click()"}});
        if (!id || !bare->answer(*id) || !bare->wait_event("Page.loadEventFired"))
            return state.SkipWithError("the click did not navigate");
        state.PauseTiming();
        if (!bare_load(*bare, start_url)) return state.SkipWithError("the bare browser did not go back");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareClickToNavigationDone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
