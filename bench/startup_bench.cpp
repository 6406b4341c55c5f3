// Start-up of the `ostrel` executable on the sample assets, on an X server of
// the benchmark's own, measured from outside: from the spawn to the home
// mini-app's page on the screen (a small square of a colour nothing else
// draws, added to the home page, read from the display), once with fresh
// per-user state (the home app is installed from the assets) and once with the
// state of an earlier run. Beside it, as counters of the same starts:
//   onshow_ms        the home app's onShow line on the host's standard error
//   frame_logged_ms  the host's own line that its window shows the page (its
//                    compositor's first drawn frame of it)
// The anchors in the same run: a bare browser of the machine started on the
// same screen with the same marked page from a file, to the marker on the
// screen (a profile of its own, kept between its starts as the host's state
// is), once as an app window and once as the browser's plain window with tabs
// and toolbar; the same browser started as the host starts its own, its page
// made and served over its pipe the way our engine makes one; and the floor
// of any start-up, spawning a process that exits at once.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <orvane/base/base64url.h>

#include "bare_browser.h"
#include "ostrel_host.h"
#include "own_screen.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMarker = 0x13579B;
constexpr std::string_view kOnShow = "home: onShow";
constexpr std::string_view kMarkerHtml =
    "<div style=\"position:fixed;left:8px;top:8px;width:24px;height:24px;background:#13579b\"></div>";

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The middle of the marker once it shows on the screen; none when it never does.
std::optional<std::pair<int, int>> marker_middle() {
    const auto give_up = Clock::now() + bench::kHostGiveUp;
    std::optional<bench::ScreenBox> found;
    while (!(found = bench::OwnScreen::get().find(kMarker)) && Clock::now() < give_up)
        std::this_thread::sleep_for(20ms);
    if (!found) return std::nullopt;
    return std::pair{(found->left + found->right) / 2, (found->top + found->bottom) / 2};
}

// A host whose home page carries the marker, and where the marker's middle
// shows on the screen once the page is drawn (found in its first start, which
// also installs the home app).
class MarkedHost : public bench::OstrelHost {
public:
    MarkedHost() : OstrelHost(bench::OwnScreen::get().display()) {
        if (root().empty()) return;
        const auto copy = bench::copy_of_host(root() / "host");
        const bool marked =
            copy && bench::insert_before_body_end(root() / "host/assets/app.ostrel.home/pages/index/index.html", kMarkerHtml);
        if (marked) use_executable(*copy);
        else disable();
    }

    // The first start: true once the marker is found on the screen.
    bool calibrate() {
        if (!start()) return false;
        const auto found = marker_middle();
        stop();
        if (found) point_ = *found;
        return found.has_value();
    }

    struct Times {
        double screen_ms, onshow_ms, frame_logged_ms;
    };

    // One start to the marker on the screen, the host then ended; none when it did not show.
    std::optional<Times> timed_start() {
        auto& screen = bench::OwnScreen::get();
        const auto spawned = launch();
        if (!spawned) return std::nullopt;
        std::optional<Clock::time_point> shown, logged, drawn;
        const auto give_up = *spawned + bench::kHostGiveUp;
        while (!drawn && Clock::now() < give_up && pid() > 0) {
            const auto now = Clock::now();
            if (!shown && count(kOnShow) > 0) shown = now;
            if (!logged && count(bench::kShellShown) > 0) logged = now;
            if (screen.pixel(point_.first, point_.second) == kMarker) drawn = now;
            else std::this_thread::sleep_for(1ms);
        }
        // The lines may come after the frame: they are waited for, not polled, from here.
        if (drawn && !shown && wait_for(kOnShow, 1)) shown = Clock::now();
        if (drawn && !logged && wait_for(bench::kShellShown, 1)) logged = Clock::now();
        if (drawn) keep_log(*spawned, *drawn);
        stop();
        if (!drawn || !shown || !logged) return std::nullopt;
        return Times{ms_between(*spawned, *drawn), ms_between(*spawned, *shown), ms_between(*spawned, *logged)};
    }

private:
    // With OSTREL_BENCH_STARTUP_LOG set, each start's log is appended to that
    // file after the wall-clock times of the spawn and the drawn marker, each
    // line led by its milliseconds since the spawn, so that the host's own
    // lines can be read as stages of the start.
    void keep_log(Clock::time_point spawned, Clock::time_point drawn) {
        const char* path = std::getenv("OSTREL_BENCH_STARTUP_LOG");
        if (path == nullptr || *path == '\0') return;
        const auto wall = [](Clock::time_point at) {
            const auto t = std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - at);
            const auto seconds = std::chrono::system_clock::to_time_t(t);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
            std::tm parts{};
            ::localtime_r(&seconds, &parts);
            char text[40];
            std::snprintf(text + std::strftime(text, sizeof text, "%F %T", &parts), 8, ".%03d", int(ms));
            return std::string(text);
        };
        std::ofstream(path, std::ios::app) << "== spawned " << wall(spawned) << ", marker drawn " << wall(drawn) << "\n"
                                           << timed_log() << "\n";
    }

    std::pair<int, int> point_;
};

void run_starts(benchmark::State& state, bool fresh) {
    if (!bench::OwnScreen::get().client()) return state.SkipWithError("Xvfb could not be started");
    MarkedHost host;
    if (!host.calibrate()) return state.SkipWithError("the home page's marker never reached the screen");
    double onshow = 0, logged = 0;
    for (auto _ : state) {
        if (fresh) {
            state.PauseTiming();
            fs::remove_all(host.root() / "state");
            state.ResumeTiming();
        }
        const auto times = host.timed_start();
        if (!times) return state.SkipWithError(("ostrel did not show the home page:\n" + host.log()).c_str());
        state.SetIterationTime(times->screen_ms / 1000.0);
        onshow += times->onshow_ms;
        logged += times->frame_logged_ms;
    }
    state.counters["onshow_ms"] = benchmark::Counter(onshow, benchmark::Counter::kAvgIterations);
    state.counters["frame_logged_ms"] = benchmark::Counter(logged, benchmark::Counter::kAvgIterations);
}

void BM_StartupToHomeFrame_FreshState(benchmark::State& state) { run_starts(state, true); }
BENCHMARK(BM_StartupToHomeFrame_FreshState)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartupToHomeFrame_InstalledState(benchmark::State& state) { run_starts(state, false); }
BENCHMARK(BM_StartupToHomeFrame_InstalledState)->UseManualTime()->Unit(benchmark::kMillisecond);

// The bare browser's window at the screen's top-left, showing the marked page
// of a host copy's assets: as an app window (no tab strip, as the host shows
// none), or as the plain window a person opens, with tabs and toolbar (the
// kind the host's pages are made in on its browser display), without the
// omnibox popups that the host's browser goes without too.
enum class BareWindow { App, Tabbed };

class BareStart {
public:
    explicit BareStart(BareWindow window) : window_(window) {
        char pattern[] = "/tmp/startup-bench-bare-XXXXXX";
        if (!bench::chromium_available() || ::mkdtemp(pattern) == nullptr) return;
        root_ = pattern;
        const auto copy = bench::copy_of_host(root_ / "host");
        page_ = root_ / "host/assets/app.ostrel.home/pages/index/index.html";
        if (!copy || !bench::insert_before_body_end(page_, kMarkerHtml)) page_.clear();
    }
    ~BareStart() {
        stop();
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    bool calibrate() {
        if (page_.empty() || !launch()) return false;
        const auto found = marker_middle();
        stop();
        if (found) point_ = *found;
        return found.has_value();
    }

    // Spawn to the marker on the screen, in milliseconds; none when it did not show.
    std::optional<double> timed_start() {
        auto& screen = bench::OwnScreen::get();
        const auto spawned = Clock::now();
        if (!launch()) return std::nullopt;
        const auto give_up = spawned + bench::kHostGiveUp;
        std::optional<Clock::time_point> drawn;
        while (!drawn && Clock::now() < give_up) {
            if (screen.pixel(point_.first, point_.second) == kMarker) drawn = Clock::now();
            else std::this_thread::sleep_for(1ms);
        }
        stop();
        if (!drawn) return std::nullopt;
        return ms_between(spawned, *drawn);
    }

private:
    bool launch() {
        std::vector<std::string> args = {bench::default_chromium_executable().string(),
                                         "--user-data-dir=" + (root_ / "profile").string(),
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--mute-audio",
                                         "--window-position=0,0",
                                         "--window-size=1200,800",
                                         (window_ == BareWindow::App ? "--app=file://" : "file://") +
                                             page_.string()};
        // As the host's browser: no omnibox popups of their own in a window with a toolbar.
        if (window_ == BareWindow::Tabbed)
            args.emplace_back("--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup");
        if (::geteuid() == 0) args.emplace_back("--no-sandbox");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string display = "DISPLAY=" + bench::OwnScreen::get().display();
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::putenv(const_cast<char*>(display.c_str()));
            const int null_fd = ::open("/dev/null", O_RDWR);
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        return true;
    }
    // An ended browser leaves its profile as the host leaves its state: closed cleanly.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    BareWindow window_;
    fs::path root_, page_;
    pid_t pid_ = -1;
    std::pair<int, int> point_;
};

void bare_starts(benchmark::State& state, BareWindow window) {
    if (!bench::OwnScreen::get().client()) return state.SkipWithError("Xvfb could not be started");
    BareStart bare(window);
    if (!bare.calibrate()) return state.SkipWithError("the bare browser never showed the marked page");
    for (auto _ : state) {
        const auto ms = bare.timed_start();
        if (!ms) return state.SkipWithError("the bare browser did not show the marked page");
        state.SetIterationTime(*ms / 1000.0);
    }
}

void BM_BareBrowserToPageOnScreen(benchmark::State& state) { bare_starts(state, BareWindow::App); }
BENCHMARK(BM_BareBrowserToPageOnScreen)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BareTabbedBrowserToPageOnScreen(benchmark::State& state) { bare_starts(state, BareWindow::Tabbed); }
BENCHMARK(BM_BareTabbedBrowserToPageOnScreen)->UseManualTime()->Unit(benchmark::kMillisecond);

// The bare browser started as the host starts its own (no page at its start,
// the flags the host gives its browser), its page then made as our engine
// makes one: a browser context in memory, a target at about:blank in a window
// of its own, a flat session with the Page, Runtime and Fetch domains, then
// the marked home page at our origin, its document and the bridge runtime
// served through Fetch from the built assets. What that way of showing a page
// costs in the browser alone, with nothing of our stack on its path.
class ProtocolStart {
public:
    ProtocolStart() {
        char pattern[] = "/tmp/startup-bench-protocol-XXXXXX";
        if (!bench::chromium_available() || ::mkdtemp(pattern) == nullptr) return;
        root_ = pattern;
        const auto assets = bench::ostrel_executable().parent_path() / "assets";
        page_ = read_file(assets / "app.ostrel.home/pages/index/index.html");
        runtime_ = read_file(assets / "bridge-runtime.js");
        if (!bench::insert_before_body_end(page_, kMarkerHtml)) page_.clear();
    }
    ~ProtocolStart() {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }

    bool calibrate() {
        if (page_.empty() || runtime_.empty()) return false;
        std::optional<bench::ScreenBox> found;
        const bool shown = drive([&] { return (found = bench::OwnScreen::get().find(kMarker)).has_value(); });
        if (shown) point_ = {(found->left + found->right) / 2, (found->top + found->bottom) / 2};
        return shown;
    }

    // Spawn to the marker on the screen, in milliseconds; none when it did not show.
    std::optional<double> timed_start() {
        const auto spawned = Clock::now();
        std::optional<Clock::time_point> drawn;
        const bool shown = drive([&] {
            if (bench::OwnScreen::get().pixel(point_.first, point_.second) == kMarker) drawn = Clock::now();
            return drawn.has_value();
        });
        if (!shown) return std::nullopt;
        return ms_between(spawned, *drawn);
    }

private:
    static constexpr std::string_view kPageUrl = "https://ovapp.ov.localhost/app.ostrel.home/pages/index/index.html";

    static std::string read_file(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    static std::string base64_of(std::string_view text) {
        return orvane::base::base64_encode(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    // Starts the browser, makes its page and serves it until `shown()` is
    // true; false when a step failed or the page never showed. The browser is
    // ended after, its profile kept for the next start.
    template <class Shown>
    bool drive(Shown&& shown) {
        bench::BareBrowser::Options options;
        options.display = bench::OwnScreen::get().display();
        options.profile = root_ / "profile";
        options.no_startup_window = true;
        options.extra_args = {"--ozone-platform=x11", "--password-store=basic", "--disable-default-apps",
                              "--disable-gpu",
                              "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup,SpareRendererForSitePerProcess"};
        auto browser = bench::BareBrowser::launch_only(options);
        if (!browser) return false;
        using nlohmann::json;
        std::optional<std::uint64_t> context = browser->send_to("", "Target.createBrowserContext", json::object());
        std::optional<std::uint64_t> target, attach, fetch;
        std::string session;
        bool failed = !context, done = false;
        const auto give_up = Clock::now() + bench::kHostGiveUp;
        while (!failed && !(done = shown()) && Clock::now() < give_up) {
            bool ended = false;
            auto message = browser->poll_message(1, ended);
            if (ended) failed = true;
            if (!message) continue;
            // The result of the call `id` when this message answers it.
            const auto result_of = [&](const std::optional<std::uint64_t>& id) -> const json* {
                if (!id || !message->contains("id") || (*message)["id"] != *id) return nullptr;
                if (!message->contains("result")) failed = true;
                return failed ? nullptr : &(*message)["result"];
            };
            if (const auto* r = result_of(context)) {
                target = browser->send_to("", "Target.createTarget",
                                          {{"url", "about:blank"}, {"newWindow", true},
                                           {"browserContextId", r->value("browserContextId", "")},
                                           {"left", 0}, {"top", 0}, {"width", 1200}, {"height", 800}});
            } else if (const auto* r = result_of(target)) {
                attach = browser->send_to("", "Target.attachToTarget",
                                          {{"targetId", r->value("targetId", "")}, {"flatten", true}});
            } else if (const auto* r = result_of(attach)) {
                session = r->value("sessionId", "");
                browser->send_to(session, "Page.enable", json::object());
                browser->send_to(session, "Runtime.enable", json::object());
                fetch = browser->send_to(session, "Fetch.enable",
                                         {{"patterns", json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}});
            } else if (result_of(fetch)) {
                browser->send_to(session, "Page.navigate", {{"url", kPageUrl}});
            } else if (message->value("method", "") == "Fetch.requestPaused") {
                const auto& paused = (*message)["params"];
                const std::string url = paused["request"].value("url", "");
                const bool document = url == kPageUrl;
                const bool runtime = url.ends_with("/bridge-runtime.js");
                json headers = json::array(
                    {{{"name", "content-type"},
                      {"value", document ? "text/html; charset=utf-8" : "application/javascript; charset=utf-8"}}});
                browser->send_to(message->value("sessionId", ""), "Fetch.fulfillRequest",
                                 {{"requestId", paused.value("requestId", "")},
                                  {"responseCode", document || runtime ? 200 : 404},
                                  {"responseHeaders", headers},
                                  {"body", document ? base64_of(page_) : runtime ? base64_of(runtime_) : ""}});
            }
        }
        browser->stop();
        return done;
    }

    fs::path root_;
    std::string page_, runtime_;
    std::pair<int, int> point_;
};

// Anchor: the bare browser's page made and served the way our engine does it (ProtocolStart).
void BM_BareProtocolBrowserToPageOnScreen(benchmark::State& state) {
    if (!bench::OwnScreen::get().client()) return state.SkipWithError("Xvfb could not be started");
    ProtocolStart bare;
    if (!bare.calibrate()) return state.SkipWithError("the bare browser never showed the page it was served");
    for (auto _ : state) {
        const auto ms = bare.timed_start();
        if (!ms) return state.SkipWithError("the bare browser did not show the page it was served");
        state.SetIterationTime(*ms / 1000.0);
    }
}
BENCHMARK(BM_BareProtocolBrowserToPageOnScreen)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ProcessSpawnFloor(benchmark::State& state) {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot spawn /bin/true");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
}
BENCHMARK(BM_ProcessSpawnFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
