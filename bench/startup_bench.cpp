// Start-up of the `ostrel` executable on the sample assets, on an X server of
// the benchmark's own, measured from outside: from the spawn to the home
// mini-app's page on the screen (a small square of a colour nothing else
// draws, added to the home page, read from the display), once with fresh
// per-user state (the home app is installed from the assets) and once with the
// state of an earlier run. Beside it, as counters of the same starts:
//   onshow_ms        the home app's onShow line on the host's standard error
//   frame_logged_ms  the host's own line that its window shows the page (its
//                    compositor's first drawn frame of it)
// The anchor in the same run is the floor of any start-up: spawning a process
// that exits at once and reaping it.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "ostrel_host.h"
#include "own_screen.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMarker = 0x13579B;
constexpr std::string_view kOnShow = "home: onShow";

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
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
            copy && bench::insert_before_body_end(root() / "host/assets/app.ostrel.home/pages/index/index.html",
                                                  "<div style=\"position:fixed;left:8px;top:8px;width:24px;height:24px;"
                                                  "background:#13579b\"></div>");
        if (marked) use_executable(*copy);
        else disable();
    }

    // The first start: true once the marker is found on the screen.
    bool calibrate() {
        if (!start()) return false;
        const auto give_up = Clock::now() + bench::kHostGiveUp;
        std::optional<bench::ScreenBox> found;
        while (!(found = bench::OwnScreen::get().find(kMarker)) && Clock::now() < give_up)
            std::this_thread::sleep_for(20ms);
        stop();
        if (found) point_ = std::pair{(found->left + found->right) / 2, (found->top + found->bottom) / 2};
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
        stop();
        if (!drawn || !shown || !logged) return std::nullopt;
        return Times{ms_between(*spawned, *drawn), ms_between(*spawned, *shown), ms_between(*spawned, *logged)};
    }

private:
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
