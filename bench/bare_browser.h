#pragma once
// A browser of its own for the benchmarks' anchors, driven over its DevTools
// pipe by a few lines of client: nothing of our stack is on its path.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <orvane/webview/chromium_engine.h>

namespace bench {

using orvane::webview::chromium_available;
using orvane::webview::default_chromium_executable;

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

inline BareBrowser* bare_browser() {
    static auto browser = chromium_available() ? BareBrowser::start() : nullptr;
    return browser.get();
}

// Anchor: the bare browser's page calls a DevTools binding with a payload of
// `bytes` characters that the host hands it; one round trip per iteration ends
// when the binding's call is reported and its payload copied out. The call's
// text is made once, and long frames are not parsed as a whole, so that the
// anchor pays no JSON library's costs our stack does not pay either.
inline void bare_binding_round_trips(benchmark::State& state, std::int64_t bytes) {
    auto* bare = bare_browser();
    if (!bare) {
        state.SkipWithError("the bare browser did not start");
        return;
    }
    if (!bare->call("Runtime.addBinding", {{"name", "__bareEcho"}})) {
        state.SkipWithError("Runtime.addBinding failed");
        return;
    }
    const std::string payload(static_cast<std::size_t>(bytes), 'x');
    const std::string params = nlohmann::json{{"expression", "__bareEcho(" + nlohmann::json(payload).dump() + ")"}}.dump();
    for (auto _ : state) {
        auto id = bare->send_text("Runtime.evaluate", params);
        if (!id || !bare->wait_event("Runtime.bindingCalled") || !bare->answer(*id)) {
            state.SkipWithError("the binding round trip failed");
            break;
        }
    }
}

}  // namespace bench
