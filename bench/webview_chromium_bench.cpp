// Web views on a real headless browser, each beside its anchor in the same run:
//
//   a script evaluation awaited in a coroutine   vs  Runtime.evaluate answered on
//                                                    the pipe of a bare browser: of
//                                                    the bare expression, and of the
//                                                    very call our stack sends (the
//                                                    evaluation wrapper, awaited)
//   a host message through the page and back     vs  a bare DevTools binding round
//   (4 B, 64 KiB)                                    trip of the same payload, and
//                                                    the same calls our stack makes,
//                                                    from the bare client
//
// The anchors talk to a second browser of their own over --remote-debugging-pipe
// with a few lines of client here: nothing of our stack is on their path. Both
// anchors run again on pages given more and more of our web view's set-up
// (...OnPageSetUp/<level>, see BareBrowser::Setup), which splits the browser's
// share of a gap from our stack's; BM_BareShimRoundTrip adds our page scripts'
// own share of a host message.
// Our process's own per-message work is measured without a browser too, and
// the creation of a web view.
#include <benchmark/benchmark.h>

#include <orvane/webview/chromium_engine.h>
#include <orvane/webview/native_view_host.h>
#include <orvane/webview/queries.h>
#include <orvane/webview/session.h>

#include "bare_browser.h"
#include "browser_limits.h"    // the host's credit cadence, for the same-call anchor
#include "cdp_text.h"          // the pipe's JSON text, for our process's share of a long message
#include "document_scripts.h"  // the page scripts every web view runs, for the set-up anchors
#include "evaluation.h"        // the engine's evaluation wrapper, for the same-call anchor
#include "host_scheduling.h"
#include "nul_frames.h"        // the pipe's framing, for the same

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace orvane::webview;
using bench::bare_browser;

// One engine and one browser for the whole program; the browser is killed and
// its profile removed when the program ends.
struct World {
    std::filesystem::path root;
    std::shared_ptr<ChromiumEngine> engine;

    World() {
        char pattern[] = "/tmp/webview-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        root = pattern;
        ChromiumEngineOptions options;
        options.profile_root = root / "profiles";
        engine = std::make_shared<ChromiumEngine>(options);
        install_webview_engine(engine);
        install_webview_native_view_host(std::make_shared<HeadlessNativeViewHost>(800, 600));
        WebViewTimeLimits limits;
        limits.create_deadline = std::chrono::seconds(120);
        set_webview_time_limits(limits);
    }
    ~World() {
        if (engine) engine->shutdown();
        std::error_code ec;
        if (!root.empty()) std::filesystem::remove_all(root, ec);
    }
};

World* world() {
    static World w;
    return w.engine ? &w : nullptr;
}

// Counts the messages the page sends back. Counting waits for nothing, so it
// takes them on the engine's reader, as a page's delegate takes its answers.
class Echoes final : public PageWebViewDelegate {
public:
    bool take_web_message_now(const WebMessage& message) override {
        on_web_message(message);
        return true;
    }
    void on_web_message(const WebMessage&) override {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        arrived_.notify_all();
    }
    bool wait_for(std::uint64_t count) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(30), [&] { return count_ >= count; });
    }
    std::uint64_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::uint64_t count_ = 0;
};

std::string next_webtag(std::string_view page) {
    static std::atomic<unsigned> n{0};
    return "bench:" + std::string(page) + "#" + std::to_string(++n);
}

std::shared_ptr<WebViewSession> make_view(WebViewBuilder builder) {
    auto pending = builder.create();
    auto result = wait_webview_ready(pending);
    return result ? *result : nullptr;
}

// A message of `bytes` ASCII characters.
std::string payload_of(std::int64_t bytes) { return std::string(static_cast<std::size_t>(bytes), 'x'); }

bool skip_without_browser(benchmark::State& state) {
    if (!chromium_available()) {
        state.SkipWithError("Chromium is not installed");
        return true;
    }
    if (!world()) {
        state.SkipWithError("no temporary folder for the browser profile");
        return true;
    }
    return false;
}

// The page echoes every host message straight back.
std::shared_ptr<WebViewSession> echo_page(std::shared_ptr<Echoes> echoes) {
    WebViewBuilder builder(next_webtag("echo"));
    builder.set_delegate(std::move(echoes));
    auto view = make_view(std::move(builder));
    if (!view) return nullptr;
    const char* page = "<!doctype html><script>window.__OrvaneRecvMessage = (m) => window.OrvaneProxy.postMessage(m);"
                       "</script>";
    if (!view->load_html({page, "https://bench.test/", std::nullopt})) return nullptr;
    for (int i = 0; i < 600; ++i) {
        auto ready = evaluate_script_blocking(view->address(), "typeof window.__OrvaneRecvMessage === 'function'");
        if (ready && *ready == true) return view;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

void BM_HostPageHostMessageRoundTrip(benchmark::State& state) {
    if (skip_without_browser(state)) return;
    auto echoes = std::make_shared<Echoes>();
    auto view = echo_page(echoes);
    if (!view) {
        state.SkipWithError("the echo page did not load");
        return;
    }
    const auto message = payload_of(state.range(0));
    std::uint64_t sent = echoes->count();
    for (auto _ : state) {
        if (!view->post_message(message)) {
            state.SkipWithError("post_message failed");
            break;
        }
        if (!echoes->wait_for(++sent)) {
            state.SkipWithError("no echo");
            break;
        }
    }
    destroy_webview(view->webtag(), view);
}
BENCHMARK(BM_HostPageHostMessageRoundTrip)->Arg(4)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Anchor: a bare DevTools binding round trip of the same payload (bare_browser.h).
void BM_BareBindingRoundTrip(benchmark::State& state) { bench::bare_binding_round_trips(state, state.range(0)); }
BENCHMARK(BM_BareBindingRoundTrip)->Arg(4)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The key our page scripts take credit with on the bare browser's pages.
constexpr std::string_view kCreditKey = "bench-credit-key";

// The bare browser's page given our web view's set-up up to `setup`
// (BareBrowser::Setup); runs `body` against it.
template <class Body>
void on_page_set_up(benchmark::State& state, bench::BareBrowser::Setup setup, Body&& body) {
    auto* bare = bare_browser();
    if (!bare) {
        state.SkipWithError("the bare browser did not start");
        return;
    }
    auto session =
        bare->page_set_up_as(setup, chromium::document_created_script(WebViewProfile::StrictDefault, kCreditKey));
    if (!session) {
        state.SkipWithError("the page could not be set up");
        return;
    }
    const auto previous = bare->use_session(*session);
    body(*bare);
    bare->use_session(previous);
}

// Round trips of the evaluation `post`, each until the page's binding call and
// the evaluation's answer, the page given credit as our host gives it
// (PageLink::count_message) for the `echoed` text each call brings back.
void credited_round_trips(benchmark::State& state, bench::BareBrowser& bare, const std::string& post,
                          std::string_view echoed) {
    std::size_t uncredited_messages = 0;
    std::size_t uncredited_bytes = 0;
    // Its answer is read, and passed over, with a later call's.
    const auto give_credit = [&] {
        const std::string credit =
            nlohmann::json{{"expression", chromium::page_credit_expression(kCreditKey, uncredited_messages)}}.dump();
        uncredited_messages = 0;
        uncredited_bytes = 0;
        return bare.send_text("Runtime.evaluate", credit).has_value();
    };
    for (auto _ : state) {
        auto id = bare.send_text("Runtime.evaluate", post);
        if (!id || !bare.answer(*id) || !bare.wait_event("Runtime.bindingCalled")) {
            state.SkipWithError("the round trip through the page scripts failed");
            break;
        }
        ++uncredited_messages;
        uncredited_bytes += chromium::page_message_cost(echoed);
        if ((uncredited_messages >= chromium::kPageCreditMessages || uncredited_bytes >= chromium::kPageCreditBytes) &&
            !give_credit()) {
            state.SkipWithError("the credit call failed");
            break;
        }
    }
    // The page is kept for the next run, whose count starts at zero: credit
    // left owing here would stay in the page's window, and at 64 KiB a few
    // such messages hold the next post in the page, whose event then never
    // comes while this client waits for it.
    if (uncredited_messages > 0 && !give_credit()) state.SkipWithError("the last credit call failed");
}

// Anchor: the same round trip through our page scripts, on the bare page with
// all of our set-up: the page posts through the web view's shim, and the client
// gives credit as often as our host does, so that the page's share of a host
// message shows beside the bare binding's.
void BM_BareShimRoundTrip(benchmark::State& state) {
    const std::string message = payload_of(state.range(0));
    const std::string post =
        nlohmann::json{{"expression", "chrome.webview.postMessage(" + nlohmann::json(message).dump() + ")"}}.dump();
    on_page_set_up(state, bench::BareBrowser::Setup::PageScripts,
                   [&](bench::BareBrowser& bare) { credited_round_trips(state, bare, post, message); });
}
BENCHMARK(BM_BareShimRoundTrip)->Arg(4)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Anchor: the very calls our engine makes for a host message that the page
// echoes (the dispatch expression, the page's echo through our page scripts,
// and credit as often as the host gives it), made by the bare client. Its gap
// to BM_HostPageHostMessageRoundTrip is our process's share of the round trip;
// the rest is the browser's.
void BM_BareHostMessageRoundTrip(benchmark::State& state) {
    const std::string message = payload_of(state.range(0));
    const std::string post = nlohmann::json{{"expression", chromium::host_message_expression(message)}}.dump();
    on_page_set_up(state, bench::BareBrowser::Setup::PageScripts, [&](bench::BareBrowser& bare) {
        auto echo = bare.call("Runtime.evaluate", {{"expression", "window.__OrvaneRecvMessage = (m) =>"
                                                                  " window.OrvaneProxy.postMessage(m), 1"}});
        if (!echo || !echo->contains("result")) {
            state.SkipWithError("the echo could not be set up");
            return;
        }
        credited_round_trips(state, bare, post, message);
    });
}
BENCHMARK(BM_BareHostMessageRoundTrip)->Arg(4)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A script evaluation awaited by a coroutine; the benchmark's thread runs the
// coroutine's executor, as a caller's own event loop would.
void BM_AwaitedEvaluateInCoroutine(benchmark::State& state) {
    if (skip_without_browser(state)) return;
    auto view = make_view(WebViewBuilder(next_webtag("eval")));
    if (!view) {
        state.SkipWithError("no web view");
        return;
    }
    asio::io_context io;
    const auto address = view->address();
    for (auto _ : state) {
        bool evaluated = false;
        asio::co_spawn(io, async_evaluate_script(address, "1"), [&](std::exception_ptr failure, EvalResult value) {
            evaluated = !failure && value.has_value();
        });
        io.restart();
        io.run();  // returns once the coroutine has finished
        if (!evaluated) {
            state.SkipWithError("evaluation failed");
            break;
        }
    }
    destroy_webview(view->webtag(), view);
}
BENCHMARK(BM_AwaitedEvaluateInCoroutine)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Anchor: the same evaluation answered on the bare browser's pipe.
void BM_BarePipeEvaluateRoundTrip(benchmark::State& state) {
    auto* bare = bare_browser();
    if (!bare) {
        state.SkipWithError("the bare browser did not start");
        return;
    }
    for (auto _ : state) {
        auto answer = bare->call("Runtime.evaluate", {{"expression", "1"}, {"returnByValue", true}});
        if (!answer || !answer->contains("result")) {
            state.SkipWithError("Runtime.evaluate failed");
            break;
        }
    }
}
BENCHMARK(BM_BarePipeEvaluateRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void evaluate_same_call(benchmark::State& state, bench::BareBrowser& bare) {
    const nlohmann::json params = {
        {"expression", chromium::build_eval_expression("1")}, {"awaitPromise", true}, {"returnByValue", true}};
    for (auto _ : state) {
        auto answer = bare.call("Runtime.evaluate", params);
        if (!answer || !answer->contains("result")) {
            state.SkipWithError("Runtime.evaluate failed");
            break;
        }
    }
}

// Anchor: the call our stack puts on the pipe for the same script, byte for byte
// (the wrapper that makes every script one awaited JSON answer), answered on the
// bare browser's pipe. The gap to it is our stack's own cost.
void BM_BarePipeEvaluateSameCall(benchmark::State& state) {
    auto* bare = bare_browser();
    if (!bare) {
        state.SkipWithError("the bare browser did not start");
        return;
    }
    evaluate_same_call(state, *bare);
}
BENCHMARK(BM_BarePipeEvaluateSameCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same call on pages with more and more of our set-up: which of it the
// browser's share of an awaited evaluation owes to.
void BM_BarePipeEvaluateSameCallOnPageSetUp(benchmark::State& state) {
    on_page_set_up(state, static_cast<bench::BareBrowser::Setup>(state.range(0)),
                   [&](bench::BareBrowser& bare) { evaluate_same_call(state, bare); });
}
BENCHMARK(BM_BarePipeEvaluateSameCallOnPageSetUp)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The binding round trip the same way, at the second argument's payload.
void BM_BareBindingRoundTripOnPageSetUp(benchmark::State& state) {
    on_page_set_up(state, static_cast<bench::BareBrowser::Setup>(state.range(0)),
                   [&](bench::BareBrowser&) { bench::bare_binding_round_trips(state, state.range(1)); });
}
BENCHMARK(BM_BareBindingRoundTripOnPageSetUp)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {4, 64 * 1024}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// Our process's own work on a host message of the round trip, without a
// browser: the call's text as the engine writes it (...CallText) beside the
// expression written apart and then as a JSON string (...CallTextApart), and
// the page's echo read from the pipe up to its message text (PageMessageRead:
// framing, parsing and the credit count), for the share of a round trip that
// grows with the message.
void BM_HostMessageCallText(benchmark::State& state) {
    const auto message = payload_of(state.range(0));
    for (auto _ : state) {
        std::string text;
        text.reserve(message.size() + 256);
        benchmark::DoNotOptimize(chromium::append_host_message_params(text, message));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_HostMessageCallText)->Arg(4)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond);

void BM_HostMessageCallTextApart(benchmark::State& state) {
    const auto message = payload_of(state.range(0));
    for (auto _ : state) {
        std::string text;
        chromium::append_json(text, nlohmann::json{{"expression", chromium::host_message_expression(message)}});
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_HostMessageCallTextApart)->Arg(4)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond);

void BM_PageMessageRead(benchmark::State& state) {
    std::string frame = R"({"method":"Runtime.bindingCalled","params":{"name":"__orvaneHostPost","payload":)";
    chromium::append_json_string(frame, payload_of(state.range(0)));
    frame += R"(,"executionContextId":3},"sessionId":"0123456789ABCDEF0123456789ABCDEF"})";
    frame.push_back('\0');
    chromium::NulFrameReader frames(chromium::kMaxBrowserMessageBytes);
    frames.limit_frames_starting_with(std::string(chromium::kPageMessagePrefix), chromium::kMaxPageMessageEventBytes);
    for (auto _ : state) {
        frames.feed(
            frame,
            [](std::string_view text) {
                auto message = chromium::parse_json_message(text);
                auto& payload = message["params"]["payload"].get_ref<std::string&>();
                benchmark::DoNotOptimize(chromium::page_message_cost(payload));
                std::string taken = std::move(payload);
                benchmark::DoNotOptimize(taken.data());
            },
            [](std::size_t) {});
    }
}
BENCHMARK(BM_PageMessageRead)->Arg(4)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond);

// The same for an awaited evaluation: the call's text as the engine writes it,
// and its answer read from the pipe up to the script's value (framing aside:
// parsing and the envelope).
void BM_EvaluateCallText(benchmark::State& state) {
    for (auto _ : state) {
        std::string text;
        text.reserve(chromium::kEvalParamsBytes);
        benchmark::DoNotOptimize(chromium::append_eval_params(text, "1"));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_EvaluateCallText);

void BM_EvaluateAnswerRead(benchmark::State& state) {
    const std::string frame =
        R"({"id":4711,"result":{"result":{"type":"string","value":"{\"ok\":true,\"value\":1}"}},)"
        R"("sessionId":"0123456789ABCDEF0123456789ABCDEF"})";
    for (auto _ : state) {
        auto message = chromium::parse_json_message(frame);
        auto value = chromium::parse_eval_response(message["result"]);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_EvaluateAnswerRead);

void BM_WebViewCreation(benchmark::State& state) {
    if (skip_without_browser(state)) return;
    // The browser itself is started outside the measurement.
    if (auto warm = make_view(WebViewBuilder(next_webtag("warm")))) destroy_webview(warm->webtag(), warm);
    for (auto _ : state) {
        auto view = make_view(WebViewBuilder(next_webtag("created")));
        if (!view) {
            state.SkipWithError("creation failed");
            break;
        }
        state.PauseTiming();
        destroy_webview(view->webtag(), view);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WebViewCreation)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
