// Web views on a real headless browser, each beside its anchor in the same run:
//
//   a script evaluation awaited in a coroutine   vs  Runtime.evaluate answered on
//                                                    the pipe of a bare browser: of
//                                                    the bare expression, and of the
//                                                    very call our stack sends (the
//                                                    evaluation wrapper, awaited)
//   a host message through the page and back     vs  a bare DevTools binding round
//   (4 B, 64 KiB)                                    trip of the same payload
//
// The anchors talk to a second browser of their own over --remote-debugging-pipe
// with a few lines of client here: nothing of our stack is on their path.
// The creation of a web view is measured too.
#include <benchmark/benchmark.h>

#include <orvane/webview/chromium_engine.h>
#include <orvane/webview/native_view_host.h>
#include <orvane/webview/queries.h>
#include <orvane/webview/session.h>

#include "evaluation.h"  // the engine's evaluation wrapper, for the same-call anchor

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
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace orvane::webview;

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

// Counts the messages the page sends back.
class Echoes final : public PageWebViewDelegate {
public:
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

// ---------------------------------------------------------------- the bare browser

// A browser of its own, driven over its DevTools pipe by this minimal client:
// one page target, attached with a flat session.
class BareBrowser {
public:
    static std::unique_ptr<BareBrowser> start() {
        auto browser = std::unique_ptr<BareBrowser>(new BareBrowser);
        return browser->launch() && browser->open_page() ? std::move(browser) : nullptr;
    }
    ~BareBrowser() {
        if (to_browser_ >= 0) ::close(to_browser_);
        if (from_browser_ >= 0) ::close(from_browser_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!profile_.empty()) std::filesystem::remove_all(profile_, ec);
    }

    // Sends a method on the page's session and reads until its answer; events
    // read meanwhile are kept for wait_event.
    std::optional<nlohmann::json> call(const std::string& method, nlohmann::json params) {
        return call_on(session_, method, std::move(params));
    }

    // Sends a method without reading its answer; returns its id.
    std::optional<std::uint64_t> send(const std::string& method, nlohmann::json params) {
        return send_on(session_, method, std::move(params));
    }

    // The same with the parameters' JSON text made once beforehand.
    std::optional<std::uint64_t> send_text(const std::string& method, const std::string& params_text) {
        const std::uint64_t id = ++next_id_;
        std::string text = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
                           "\",\"sessionId\":\"" + session_ + "\",\"params\":" + params_text + "}";
        text.push_back('\0');
        return write_all(text) ? std::optional<std::uint64_t>(id) : std::nullopt;
    }

    // Reads until the answer of `id`.
    std::optional<nlohmann::json> answer(std::uint64_t id) {
        for (;;) {
            auto message = read_message();
            if (!message) return std::nullopt;
            if (message->contains("id") && (*message)["id"] == id) return message;
            if (message->contains("method")) events_.push_back(std::move(*message));
        }
    }

    // The next event named `method` (others are dropped).
    std::optional<nlohmann::json> wait_event(std::string_view method) {
        while (!events_.empty()) {
            auto event = std::move(events_.front());
            events_.pop_front();
            if (event["method"] == method) return event;
        }
        for (;;) {
            auto message = read_message();
            if (!message) return std::nullopt;
            if (message->value("method", "") == method) return message;
        }
    }

private:
    BareBrowser() = default;

    bool launch() {
        char pattern[] = "/tmp/webview-bench-bare-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return false;
        profile_ = pattern;
        int commands[2];  // browser reads fd 3
        int replies[2];   // browser writes fd 4
        if (::pipe2(commands, O_CLOEXEC) != 0) return false;
        if (::pipe2(replies, O_CLOEXEC) != 0) return false;
        // The child's ends move above 4 first: placing one on 3 or 4 must not
        // overwrite the other, nor leave it close-on-exec when it is already there.
        for (int* end : {&commands[0], &replies[1]}) {
            const int high = ::fcntl(*end, F_DUPFD_CLOEXEC, 10);
            if (high < 0) return false;
            ::close(*end);
            *end = high;
        }
        std::vector<std::string> args = {default_chromium_executable().string(),
                                         "--headless",
                                         "--remote-debugging-pipe",
                                         "--user-data-dir=" + profile_.string(),
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--mute-audio"};
        if (::geteuid() == 0) args.emplace_back("--no-sandbox");
        args.emplace_back("about:blank");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            ::dup2(commands[0], 3);
            ::dup2(replies[1], 4);
            const int null_fd = ::open("/dev/null", O_WRONLY);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(commands[0]);
        ::close(replies[1]);
        to_browser_ = commands[1];
        from_browser_ = replies[0];
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }

    bool open_page() {
        auto created = call_on("", "Target.createTarget", {{"url", "about:blank"}});
        if (!created || !created->contains("result")) return false;
        const std::string target = (*created)["result"]["targetId"];
        auto attached = call_on("", "Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
        if (!attached || !attached->contains("result")) return false;
        session_ = (*attached)["result"]["sessionId"];
        return call("Runtime.enable", nlohmann::json::object()).has_value();
    }

    std::optional<std::uint64_t> send_on(const std::string& session, const std::string& method,
                                         nlohmann::json params) {
        const std::uint64_t id = ++next_id_;
        nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
        if (!session.empty()) message["sessionId"] = session;
        std::string text = message.dump();
        text.push_back('\0');
        return write_all(text) ? std::optional<std::uint64_t>(id) : std::nullopt;
    }

    bool write_all(std::string_view text) {
        std::size_t sent = 0;
        while (sent < text.size()) {
            const auto n = ::write(to_browser_, text.data() + sent, text.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // A long frame without a general JSON parse (which alone costs about a
    // millisecond per 64 KiB): the answer's id, or the event's method with its
    // "payload" string copied out as it stands. The frames this client reads
    // put those members first.
    static std::optional<nlohmann::json> read_long_frame(std::string_view frame) {
        constexpr std::string_view kId = "{\"id\":";
        constexpr std::string_view kMethod = "{\"method\":\"";
        if (frame.starts_with(kId)) {
            std::uint64_t id = 0;
            for (std::size_t i = kId.size(); i < frame.size() && frame[i] >= '0' && frame[i] <= '9'; ++i)
                id = id * 10 + static_cast<std::uint64_t>(frame[i] - '0');
            return nlohmann::json{{"id", id}};
        }
        if (!frame.starts_with(kMethod)) return std::nullopt;
        const auto end = frame.find('"', kMethod.size());
        if (end == std::string_view::npos) return std::nullopt;
        nlohmann::json event = {{"method", std::string(frame.substr(kMethod.size(), end - kMethod.size()))}};
        constexpr std::string_view kPayload = "\"payload\":\"";
        if (const auto at = frame.find(kPayload); at != std::string_view::npos) {
            std::size_t i = at + kPayload.size();
            const std::size_t start = i;
            while (i < frame.size() && frame[i] != '"') i += frame[i] == '\\' ? 2 : 1;
            event["payload"] = std::string(frame.substr(start, i - start));
        }
        return event;
    }

    std::optional<nlohmann::json> call_on(const std::string& session, const std::string& method,
                                          nlohmann::json params) {
        auto id = send_on(session, method, std::move(params));
        if (!id) return std::nullopt;
        return answer(*id);
    }

    // One message: the bytes up to the next NUL.
    std::optional<nlohmann::json> read_message() {
        for (;;) {
            if (auto end = pending_.find('\0', scanned_); end != std::string::npos) {
                const std::string_view frame(pending_.data(), end);
                std::optional<nlohmann::json> message;
                if (frame.size() > kLongFrame) message = read_long_frame(frame);
                if (!message) {
                    auto parsed = nlohmann::json::parse(frame, nullptr, false);
                    if (!parsed.is_discarded()) message = std::move(parsed);
                }
                pending_.erase(0, end + 1);
                scanned_ = 0;
                return message;
            }
            scanned_ = pending_.size();
            char chunk[65536];
            const auto n = ::read(from_browser_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            pending_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    static constexpr std::size_t kLongFrame = 4096;

    pid_t pid_ = -1;
    int to_browser_ = -1;
    int from_browser_ = -1;
    std::filesystem::path profile_;
    std::string session_;
    std::uint64_t next_id_ = 0;
    std::string pending_;
    std::size_t scanned_ = 0;
    std::deque<nlohmann::json> events_;
};

BareBrowser* bare_browser() {
    static auto browser = chromium_available() ? BareBrowser::start() : nullptr;
    return browser.get();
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

// Anchor: the bare browser's page calls a DevTools binding with the payload the
// host hands it; the round trip ends when the binding's call is reported and its
// payload copied out. The call's text is made once, and long frames are not
// parsed as a whole, so that the anchor pays no JSON library's costs our
// stack does not pay either.
void BM_BareBindingRoundTrip(benchmark::State& state) {
    auto* bare = bare_browser();
    if (!bare) {
        state.SkipWithError("the bare browser did not start");
        return;
    }
    if (!bare->call("Runtime.addBinding", {{"name", "__bareEcho"}})) {
        state.SkipWithError("Runtime.addBinding failed");
        return;
    }
    const std::string params =
        nlohmann::json{{"expression", "__bareEcho(" + nlohmann::json(payload_of(state.range(0))).dump() + ")"}}.dump();
    for (auto _ : state) {
        auto id = bare->send_text("Runtime.evaluate", params);
        if (!id || !bare->wait_event("Runtime.bindingCalled") || !bare->answer(*id)) {
            state.SkipWithError("the binding round trip failed");
            break;
        }
    }
}
BENCHMARK(BM_BareBindingRoundTrip)->Arg(4)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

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

// Anchor: the call our stack puts on the pipe for the same script, byte for byte
// (the wrapper that makes every script one awaited JSON answer), answered on the
// bare browser's pipe. The gap to it is our stack's own cost.
void BM_BarePipeEvaluateSameCall(benchmark::State& state) {
    auto* bare = bare_browser();
    if (!bare) {
        state.SkipWithError("the bare browser did not start");
        return;
    }
    const nlohmann::json params = {
        {"expression", chromium::build_eval_expression("1")}, {"awaitPromise", true}, {"returnByValue", true}};
    for (auto _ : state) {
        auto answer = bare->call("Runtime.evaluate", params);
        if (!answer || !answer->contains("result")) {
            state.SkipWithError("Runtime.evaluate failed");
            break;
        }
    }
}
BENCHMARK(BM_BarePipeEvaluateSameCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
