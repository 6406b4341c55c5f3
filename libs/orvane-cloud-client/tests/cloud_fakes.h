/*
 * Lets tests drive cloud client code without real storage, user interface or waiting time. Host
 * storage calls go through three private helpers that take one lock, consult the fault hook and
 * then touch a map, so a test can seed or inspect the maps and break a chosen key. Shutdown calls
 * share a helper that logs the call and then gives the error set for it, if there is one. The
 * clock keeps its own time, which moves only through sleeps and explicit advances. Hooks are plain
 * function members, and an empty one is skipped, except that opening an authorization surface
 * without its hook is an error.
 */
#pragma once
// An in-memory cloud host adapter that can fail or tamper with chosen
// operations and records the barrier calls, and a clock whose waits pass at
// once and are recorded.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/host_adapter.h"
#include "ostrel/testing/loopback_http_server.h"

namespace ostrel::cloud::testing {

// A whole HTTP answer that closes its connection.
inline std::string http_answer(int status, std::string_view body, std::string_view extra_headers = "") {
    // Extra headers go in verbatim just before the blank line, so each must bring its own line
    // ending, as in "X-A: 1\r\n". The length counts body bytes: a body of "hi" gives
    // Content-Length: 2.
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}

// A loopback server that reads request bodies too.
inline ostrel::testing::LoopbackServerOptions with_bodies() {
    ostrel::testing::LoopbackServerOptions options;
    options.read_body = true;
    return options;
}

class FakeHost final : public CloudHostAdapter {
public:
    enum class Op { Get, Set, Delete };
    // Gives an error to fail an operation on a key, none to let it run.
    using Fault = std::function<std::optional<ApiError>(Op, std::string_view key)>;

    // Secret and auth secret calls share this map, so the same key used through both names one
    // entry. Tests that touch the maps directly bypass the lock and must not do so while another
    // thread is calling the host.
    std::map<std::string, std::string, std::less<>> secrets;  // secure and token entries
    std::map<std::string, std::string, std::less<>> state;    // metadata entries
    Fault fault;
    // Rewrites what a get answers (verification faults).
    std::function<std::optional<std::string>(std::string_view key, std::optional<std::string> value)> tamper;
    std::vector<std::string> events;  // barrier calls, in order
    // Each stays in force until the test resets it, so repeated calls keep failing.
    std::optional<ApiError> begin_error, shutdown_error, end_error;
    std::function<void(const std::string&)> on_event;

    CloudResult<std::optional<std::string>> get_secret(std::string_view key) override { return get(secrets, key); }
    CloudResult<void> set_secret(std::string_view key, std::string_view value) override {
        return set(secrets, key, value);
    }
    CloudResult<void> delete_secret(std::string_view key) override { return erase(secrets, key); }
    CloudResult<std::optional<std::string>> get_auth_secret(std::string_view key) override {
        return get(secrets, key);
    }
    CloudResult<void> set_auth_secret(std::string_view key, std::string_view value) override {
        return set(secrets, key, value);
    }
    CloudResult<void> delete_auth_secret(std::string_view key) override { return erase(secrets, key); }
    CloudResult<std::optional<std::string>> read_state(std::string_view key) override { return get(state, key); }
    CloudResult<void> write_state(std::string_view key, std::string_view bytes) override {
        return set(state, key, bytes);
    }
    CloudResult<void> delete_state(std::string_view key) override { return erase(state, key); }

    // The authorization surface: `surface` answers with the callback URL it reached.
    std::function<asio::awaitable<CloudResult<std::string>>(std::string url)> surface;
    asio::awaitable<CloudResult<std::string>> open_authorization_surface(std::string url, std::string,
                                                                         double) override {
        if (!surface) co_return std::unexpected(ApiError::make("E_NOT_SUPPORTED", "no surfaces here"));
        co_return co_await surface(std::move(url));
    }
    CloudResult<void> begin_ovapp_shutdown() override { return event("begin shutdown", begin_error); }
    // Being a coroutine, this logs its event when awaited, not when called.
    asio::awaitable<CloudResult<void>> shutdown_ovapps() override { co_return event("shut down apps", shutdown_error); }
    CloudResult<void> end_ovapp_shutdown() override { return event("finish shutdown", end_error); }
    std::filesystem::path app_state_dir() override { return state_dir; }
    std::filesystem::path cache_dir() override { return cache; }
    CloudResult<std::string> present_cached_asset(const std::filesystem::path& file) override {
        if (!grant_assets) return std::unexpected(ApiError::make("E_INTERNAL", "no assets here"));
        ++assets_presented;
        return "asset://" + std::to_string(assets_presented) + "/" + file.filename().string();
    }
    bool grant_assets = false;
    int assets_presented = 0;
    CloudResult<std::string> device_fingerprint() override { return std::string("fingerprint"); }
    CloudResult<UploadFile> resolve_upload_file(std::string_view path) override {
        if (!uploads_from) return std::unexpected(ApiError::make("E_NOT_SUPPORTED", "no uploads here"));
        return open_upload_file(*uploads_from / std::string(path));
    }
    std::optional<std::filesystem::path> uploads_from;  // the folder upload paths are taken against
    std::filesystem::path state_dir = "/nonexistent/app_state";
    std::filesystem::path cache = "/nonexistent/cache";
    void set_display_language(std::string_view) override {}
    std::optional<std::string> home_ovapp_id() override { return home; }
    std::optional<std::string> home;

    void record(const std::string& what) {
        std::lock_guard lock(mutex_);
        // The hook sees the list without the current event, and anything it appends lands ahead of
        // that event.
        if (on_event) on_event(what);  // may note what came just before
        events.push_back(what);
    }

private:
    using Map = std::map<std::string, std::string, std::less<>>;
    CloudResult<std::optional<std::string>> get(Map& map, std::string_view key) {
        std::lock_guard lock(mutex_);
        if (fault)
            if (auto e = fault(Op::Get, key)) return std::unexpected(*e);
        std::optional<std::string> value;
        if (auto it = map.find(key); it != map.end()) value = it->second;
        if (tamper) return tamper(key, std::move(value));
        return value;
    }
    CloudResult<void> set(Map& map, std::string_view key, std::string_view value) {
        std::lock_guard lock(mutex_);
        if (fault)
            if (auto e = fault(Op::Set, key)) return std::unexpected(*e);
        map.insert_or_assign(std::string(key), std::string(value));
        return {};
    }
    CloudResult<void> erase(Map& map, std::string_view key) {
        std::lock_guard lock(mutex_);
        if (fault)
            if (auto e = fault(Op::Delete, key)) return std::unexpected(*e);
        // Deleting a missing key succeeds.
        if (auto it = map.find(key); it != map.end()) map.erase(it);
        return {};
    }
    CloudResult<void> event(const std::string& what, const std::optional<ApiError>& error) {
        // Logged before the error check, so a failing call still shows up in the list.
        record(what);
        if (error) return std::unexpected(*error);
        return {};
    }
    // Recursive because hooks run under the lock and may call back into the host on the same
    // thread; a plain mutex would deadlock there.
    std::recursive_mutex mutex_;
};

// Waits pass at once; each is recorded and moves the clock on.
class FakeClock final : public CloudClock {
public:
    std::chrono::steady_clock::time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    asio::awaitable<bool> sleep(std::chrono::nanoseconds delay, std::shared_ptr<AbortSignal> abort) override {
        // An abort that has already fired leaves no recorded wait and doesn't move the clock.
        if (abort && abort->fired()) co_return false;
        {
            std::lock_guard lock(mutex_);
            // The record is cut to whole seconds while the clock moves by the full delay: a 1500
            // ms wait is listed as 1 s but adds 1.5 s.
            sleeps_.push_back(std::chrono::duration_cast<std::chrono::seconds>(delay));
            now_ += delay;
        }
        // Called with the lock released, since this mutex is not recursive and the hook may call
        // now(), advance() or sleeps().
        if (on_sleep) on_sleep(sleeps().size());
        // Checked again because the hook may fire the abort; the wait then gives false although it
        // was recorded and the time has moved.
        co_return !(abort && abort->fired());
    }
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(mutex_);
        now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
    }
    std::vector<std::chrono::seconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    std::function<void(std::size_t)> on_sleep;  // after each wait, with the count so far

private:
    mutable std::mutex mutex_;
    // Starts well past zero, so subtracting up to 1000 hours from the initial time doesn't go
    // below the epoch.
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
    std::vector<std::chrono::seconds> sleeps_;
};

}  // namespace ostrel::cloud::testing
