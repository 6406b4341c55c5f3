#pragma once
// A browser of its own for the benchmarks' anchors, driven over its DevTools
// pipe by a few lines of client: nothing of our stack is on its path.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <orvane/webview/chromium_engine.h>

namespace bench {

using orvane::webview::chromium_available;
using orvane::webview::default_chromium_executable;

// A browser of its own, driven over its DevTools pipe by this minimal client:
// one page target, attached with a flat session.
// Headless, or with `display` a window of its own on that X display at the
// screen's top-left corner, `width` × `height` with the browser's own frame.
struct BareBrowserOptions {
    std::string display;
    int width = 800, height = 600;
    // A profile kept between launches (the browser's own, made and removed with it, when empty).
    std::filesystem::path profile = {};
    // Without a page of its own at its start, as the host's browser starts.
    bool no_startup_window = false;
    std::vector<std::string> extra_args = {};
};

class BareBrowser {
public:
    using Options = BareBrowserOptions;
    static std::unique_ptr<BareBrowser> start(const Options& options = Options{}) {
        auto browser = std::unique_ptr<BareBrowser>(new BareBrowser);
        return browser->launch(options) && browser->open_page() ? std::move(browser) : nullptr;
    }
    // The browser spawned, with no target opened or asked for.
    static std::unique_ptr<BareBrowser> launch_only(const Options& options) {
        auto browser = std::unique_ptr<BareBrowser>(new BareBrowser);
        return browser->launch(options) ? std::move(browser) : nullptr;
    }
    ~BareBrowser() {
        if (to_browser_ >= 0) ::close(to_browser_);
        if (from_browser_ >= 0) ::close(from_browser_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!profile_.empty() && !profile_kept_) std::filesystem::remove_all(profile_, ec);
    }

    // Ends the browser as a person closes it: its profile is left closed cleanly.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // The page's screenshot as PNG, base64: its answer is read whole.
    std::optional<std::string> screenshot_png_base64() {
        parse_whole_ = true;
        auto answer = call("Page.captureScreenshot", {{"format", "png"}});
        parse_whole_ = false;
        if (!answer || !answer->contains("result")) return std::nullopt;
        return (*answer)["result"].value("data", std::string());
    }

    // Sends a method on the page's session and reads until its answer; events
    // read meanwhile are kept for wait_event.
    std::optional<nlohmann::json> call(const std::string& method, nlohmann::json params) {
        return call_on(session_, method, std::move(params));
    }

    // What of our web view's set-up a second page of this browser gets, each
    // level adding to the one before, to show what the browser's share of a
    // call owes to which: none, a browser context of its own in memory (a
    // page's default profile), its own window of our size, our screen-size
    // and user-agent emulation, our protocol domains (Page, Fetch of
    // documents, Runtime with our binding), our document scripts (then loaded
    // into a new blank document).
    enum class Setup : int { Bare = 0, OwnContext, OwnWindow, Emulation, Domains, PageScripts };

    // The session of a page of this browser set up so, opened at the first
    // ask; none when a step failed.
    std::optional<std::string> page_set_up_as(Setup setup, const std::string& document_script) {
        if (auto known = set_up_pages_.find(setup); known != set_up_pages_.end()) return known->second;
        nlohmann::json target = {{"url", "about:blank"}};
        if (setup >= Setup::OwnContext) {
            auto context = call_on("", "Target.createBrowserContext", nlohmann::json::object());
            if (!context || !context->contains("result")) return std::nullopt;
            target["browserContextId"] = (*context)["result"]["browserContextId"];
        }
        if (setup >= Setup::OwnWindow) target.update({{"newWindow", true}, {"width", 800}, {"height", 600}});
        auto created = call_on("", "Target.createTarget", target);
        if (!created || !created->contains("result")) return std::nullopt;
        const std::string id = (*created)["result"]["targetId"];
        auto attached = call_on("", "Target.attachToTarget", {{"targetId", id}, {"flatten", true}});
        if (!attached || !attached->contains("result")) return std::nullopt;
        const std::string session = (*attached)["result"]["sessionId"];
        std::vector<std::pair<std::string, nlohmann::json>> steps;
        if (setup >= Setup::Domains) steps.push_back({"Page.enable", nlohmann::json::object()});
        if (setup >= Setup::PageScripts)
            steps.push_back({"Page.addScriptToEvaluateOnNewDocument", {{"source", document_script}}});
        if (setup >= Setup::Emulation) {
            steps.push_back({"Emulation.setUserAgentOverride", {{"userAgent", "Mozilla/5.0 Chrome/120.0"}}});
            steps.push_back({"Emulation.setDeviceMetricsOverride",
                             {{"width", 800}, {"height", 600}, {"deviceScaleFactor", 1.0}, {"mobile", false}}});
        }
        if (setup >= Setup::Domains) {
            nlohmann::json patterns = nlohmann::json::array();
            patterns.push_back({{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Request"}});
            patterns.push_back({{"urlPattern", "*"}, {"resourceType", "Document"}, {"requestStage", "Response"}});
            steps.push_back({"Runtime.addBinding", {{"name", "__orvaneHostPost"}}});
            steps.push_back({"Fetch.enable", {{"patterns", patterns}}});
        }
        steps.push_back({"Runtime.enable", nlohmann::json::object()});
        for (auto& [method, params] : steps) {
            auto done = call_on(session, method, std::move(params));
            if (!done || !done->contains("result")) return std::nullopt;
        }
        if (setup >= Setup::PageScripts) {
            // about:blank asks nothing of the network, so Fetch holds nothing here.
            auto navigated = call_on(session, "Page.navigate", {{"url", "about:blank"}});
            if (!navigated || !navigated->contains("result") || !wait_event("Page.loadEventFired")) return std::nullopt;
        }
        set_up_pages_.emplace(setup, session);
        return session;
    }

    // Sends a method on `session` (the browser itself when empty) without reading its answer; returns its id.
    std::optional<std::uint64_t> send_to(const std::string& session, const std::string& method,
                                         nlohmann::json params) {
        return send_on(session, method, std::move(params));
    }

    // The next message if one comes within `timeout_ms`; `ended` is set once
    // the pipe gives no more (it closed, or sent a frame that is no JSON).
    std::optional<nlohmann::json> poll_message(int timeout_ms, bool& ended) {
        if (pending_.find('\0', scanned_) == std::string::npos) {
            pollfd ready{from_browser_, POLLIN, 0};
            const int n = ::poll(&ready, 1, timeout_ms);
            if (n == 0 || (n < 0 && errno == EINTR)) return std::nullopt;
        }
        auto message = read_message();
        ended = !message;
        return message;
    }

    // Makes `session` the one call(), send() and send_text() address; gives the one before.
    std::string use_session(std::string session) { return std::exchange(session_, std::move(session)); }

    // A number not given before by this browser: makes a page's text new to it.
    std::uint64_t next_text_number() { return text_numbers_++; }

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

    // Opens `url` in a new page target on a session of its own, waits for its
    // load event and closes the target; false when a step failed.
    bool open_and_close(const std::string& url) {
        auto created = call_on("", "Target.createTarget", {{"url", "about:blank"}});
        if (!created || !created->contains("result")) return false;
        const std::string target = (*created)["result"]["targetId"];
        auto attached = call_on("", "Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
        if (!attached || !attached->contains("result")) return false;
        const std::string session = (*attached)["result"]["sessionId"];
        auto navigated = call_on(session, "Page.enable", nlohmann::json::object());
        if (navigated) navigated = call_on(session, "Page.navigate", {{"url", url}});
        const auto of_session = [&](const nlohmann::json& m) { return m.value("sessionId", "") == session; };
        const auto load = [&](const nlohmann::json& m) { return of_session(m) && m.value("method", "") == "Page.loadEventFired"; };
        // The load event may have come while the navigation's answer was read.
        bool loaded = navigated && std::any_of(events_.begin(), events_.end(), load);
        while (navigated && !loaded) {
            auto message = read_message();
            if (!message) return false;
            loaded = load(*message);
        }
        auto closed = call_on("", "Target.closeTarget", {{"targetId", target}});
        std::erase_if(events_, of_session);
        return loaded && closed && closed->contains("result");
    }

private:
    BareBrowser() = default;

    bool launch(const Options& options) {
        profile_kept_ = !options.profile.empty();
        if (profile_kept_) {
            profile_ = options.profile;
        } else {
            char pattern[] = "/tmp/webview-bench-bare-XXXXXX";
            if (::mkdtemp(pattern) == nullptr) return false;
            profile_ = pattern;
        }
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
                                         "--remote-debugging-pipe",
                                         "--user-data-dir=" + profile_.string(),
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--mute-audio",
                                         // As the host's browser: no omnibox popups in each window.
                                         "--disable-features=WebUIOmniboxPopup,WebUIOmniboxAimPopup"};
        if (::geteuid() == 0) args.emplace_back("--no-sandbox");
        if (options.display.empty()) {
            args.emplace_back("--headless");
        } else {
            args.emplace_back("--window-position=0,0");
            args.emplace_back("--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height));
        }
        args.insert(args.end(), options.extra_args.begin(), options.extra_args.end());
        args.emplace_back(options.no_startup_window ? "--no-startup-window" : "about:blank");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            if (!options.display.empty()) ::setenv("DISPLAY", options.display.c_str(), 1);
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
                if (frame.size() > kLongFrame && !parse_whole_) message = read_long_frame(frame);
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
    bool parse_whole_ = false;  // while an answer's long members are wanted

    pid_t pid_ = -1;
    int to_browser_ = -1;
    int from_browser_ = -1;
    std::filesystem::path profile_;
    bool profile_kept_ = false;
    std::string session_;
    std::uint64_t next_id_ = 0;
    std::uint64_t text_numbers_ = 0;
    std::string pending_;
    std::size_t scanned_ = 0;
    std::deque<nlohmann::json> events_;
    std::map<Setup, std::string> set_up_pages_;
};

inline BareBrowser* bare_browser() {
    static auto browser = chromium_available() ? BareBrowser::start() : nullptr;
    return browser.get();
}

// Anchor: the bare browser's page calls a DevTools binding with a payload of
// `bytes` characters that the host hands it; one round trip per iteration ends
// when the binding's call is reported and its payload copied out. The call's
// text is made once, and long frames are not parsed as a whole, so that the
// anchor pays no JSON library's costs our stack does not pay either. The same
// text each time is compiled once by the page; with `new_text` the payload's
// first digits count the round trips, so that the page compiles each call
// anew, as it does every message whose text changes (each answer of ours).
inline void bare_binding_round_trips(benchmark::State& state, std::int64_t bytes, bool new_text = false) {
    auto* bare = bare_browser();
    if (!bare) {
        state.SkipWithError("the bare browser did not start");
        return;
    }
    if (!bare->call("Runtime.addBinding", {{"name", "__bareEcho"}})) {
        state.SkipWithError("Runtime.addBinding failed");
        return;
    }
    constexpr std::size_t kDigits = 8;
    const auto length = static_cast<std::size_t>(bytes);
    const std::string payload(new_text ? std::max(length, kDigits) : length, 'x');
    std::string params = nlohmann::json{{"expression", "__bareEcho(" + nlohmann::json(payload).dump() + ")"}}.dump();
    const std::size_t digits_at = params.find(std::string(kDigits, 'x'));
    for (auto _ : state) {
        if (new_text) {
            auto n = bare->next_text_number();
            for (std::size_t i = kDigits; i-- > 0; n /= 10) params[digits_at + i] = static_cast<char>('0' + n % 10);
        }
        auto id = bare->send_text("Runtime.evaluate", params);
        if (!id || !bare->wait_event("Runtime.bindingCalled") || !bare->answer(*id)) {
            state.SkipWithError("the binding round trip failed");
            break;
        }
    }
}

}  // namespace bench
