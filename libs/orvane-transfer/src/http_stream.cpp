#include "orvane/transfer/http_stream.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>

#include "curl_url.h"
#include "orvane/base/text.h"
#include "orvane/base/thread_set.h"
#include "orvane/transfer/http_client.h"
#include "orvane/transfer/upload_text.h"

namespace orvane::transfer {

// What the transfer thread and the reader share.
namespace {
// How long a wait goes without a look at its stop: a stop that nothing wakes
// (the process ending) is still seen while the server is silent.
constexpr auto kStopLook = std::chrono::milliseconds(250);
}  // namespace

struct HttpStream::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<HttpStreamHead> head;
    std::optional<HttpStreamFailure> failure;  // before the head
    std::chrono::steady_clock::time_point head_deadline;
    bool head_arrived = false;  // a head's fields ended (a redirect's too): its timer stops
    std::deque<std::expected<std::string, std::string>> items;  // pieces, or a read error
    bool body_ended = false;
    bool reader_gone = false;
};

namespace {

constexpr long kStreamMaxRedirects = 10;
constexpr std::size_t kStreamMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kStreamChannelItems = 2;
constexpr const char* kStreamProtocols = "http,https";
constexpr long kStreamBufferBytes = 256 * 1024;
constexpr auto kStreamPieceBytes = static_cast<std::size_t>(kStreamBufferBytes);
// Loopback never goes through a proxy.
constexpr const char* kStreamNoProxy = "localhost,127.0.0.0/8,::1";

// The transfer thread's own state.
struct Transfer {
    std::shared_ptr<HttpStream::Shared> shared;
    CURL* easy = nullptr;
    HttpStreamHead head;  // being collected
    std::size_t header_bytes = 0;
    bool head_delivered = false;
    std::optional<std::string> own_failure;  // found by a callback
    bool hook_refused = false;                // own_failure is the hook's refusal

    // Redirects followed here (a hook is set): the hop being sent, the status
    // of the answer being read, and where its redirect points.
    const NetworkAccessHook* hook = nullptr;
    std::string hop_url;
    std::string hop_host;
    std::uint16_t hop_status = 0;
    std::optional<std::string> next_url;

    bool reader_gone() {
        std::lock_guard lock(shared->mutex);
        return shared->reader_gone;
    }
    void set_head_arrived(bool arrived) {
        {
            std::lock_guard lock(shared->mutex);
            shared->head_arrived = arrived;
        }
        shared->changed.notify_all();
    }
    void deliver_head() {
        if (head_delivered) return;
        head_delivered = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        head.status = static_cast<std::uint16_t>(status);
        {
            std::lock_guard lock(shared->mutex);
            shared->head = head;
        }
        shared->changed.notify_all();
    }
    // Hands a piece over, waiting for room; false when the reader is gone.
    bool hand_over(std::expected<std::string, std::string> item) {
        std::unique_lock lock(shared->mutex);
        shared->changed.wait(lock, [&] { return shared->reader_gone || shared->items.size() < kStreamChannelItems; });
        if (shared->reader_gone) return false;
        shared->items.push_back(std::move(item));
        lock.unlock();
        shared->changed.notify_all();
        return true;
    }
    // Body bytes join the last piece still waiting while it stays within the
    // buffer's size, else go as a piece of their own: the client passes a
    // body on 16 KiB at a time, and a hand-over and a file write for each
    // cost more than the copy. A reader that keeps up still gets each at once.
    bool hand_over_bytes(std::string_view bytes) {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->reader_gone) return false;
            auto& items = shared->items;
            if (!items.empty() && items.back() && items.back()->size() + bytes.size() <= kStreamPieceBytes) {
                auto& piece = *items.back();
                if (piece.capacity() < kStreamPieceBytes) piece.reserve(kStreamPieceBytes);
                piece.append(bytes);
                return true;  // the reader was told of this piece when it was queued
            }
        }
        return hand_over(std::string(bytes));
    }
};

std::size_t on_stream_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    t->header_bytes += length;
    if (t->header_bytes > kStreamMaxHeaderBytes) {
        t->own_failure = "reply headers too large";
        return 0;
    }
    const std::string_view line(data, length);
    // Each answer (redirects, interim answers) starts its own list.
    if (line.starts_with("HTTP/")) {
        t->head.headers.clear();
        t->hop_status = status_of(line);
        t->set_head_arrived(false);
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        // A redirect followed here ends its exchange at its head: the body is
        // never read and the next hop is asked for first.
        if (t->hook && is_redirect(t->hop_status)) {
            if (auto location = t->head.header("location")) {
                if (auto next = resolve_location(t->hop_url, *location)) t->next_url = std::move(next);
                else t->own_failure = "request failed: invalid redirect location";
                return 0;
            }
        }
        t->set_head_arrived(true);
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    t->head.headers.emplace_back(base::ascii_lower(base::trim_white_space(line.substr(0, colon))),
                                 std::string(base::trim_white_space(line.substr(colon + 1))));
    return length;
}

std::size_t on_stream_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    t->deliver_head();
    if (!t->hand_over_bytes(std::string_view(data, length))) return CURL_WRITEFUNC_ERROR;
    return length;
}

int on_stream_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->reader_gone() ? 1 : 0;
}

// Connected, nothing sent: the address actually reached goes before the hook.
int on_stream_connected(void* user, char* primary_ip, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    if (auto allowed = t->hook->check_connected(t->hop_host, primary_ip != nullptr ? primary_ip : ""); !allowed) {
        t->own_failure = std::move(allowed.error().text);
        t->hook_refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

std::chrono::milliseconds head_time_limit(const HttpStreamRequest& request) {
    return request.request_timeout.count() > 0
               ? request.request_timeout
               : std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultTransferTimeout);
}

bool sendable_header(const std::string& name, const std::string& value) {
    const bool bad_value = std::ranges::any_of(value, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
    return !name.empty() && !contains_control_characters(name) && name.find(':') == std::string::npos && !bad_value;
}

struct StreamSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct StreamEasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// The transfer thread: the whole exchange, then its end handed to the reader.
using HeaderSlist = std::unique_ptr<curl_slist, StreamSlistFree>;

// The sendable headers; a hop off the first origin leaves the credentials behind.
std::expected<HeaderSlist, std::string> build_headers(const HttpStreamRequest& request, bool same_origin) {
    HeaderSlist headers;
    for (const auto& [name, value] : request.headers) {
        if (!sendable_header(name, value)) continue;
        if (!same_origin) {
            const auto lower = base::ascii_lower(name);
            if (lower == "cookie" || lower == "authorization") continue;
        }
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown) return std::unexpected(std::string("cannot build the request headers"));
        (void)headers.release();
        headers.reset(grown);
    }
    return headers;
}

// The transfer thread: the whole exchange, then its end handed to the reader.
void run_transfer(const HttpStreamRequest& request, const std::shared_ptr<HttpStream::Shared>& shared) {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    auto fail_before_head = [&](HttpStreamFailure failure) {
        {
            std::lock_guard lock(shared->mutex);
            shared->failure = std::move(failure);
        }
        shared->changed.notify_all();
    };
    auto headers = build_headers(request, true);
    if (!headers) return fail_before_head({headers.error()});
    std::unique_ptr<CURL, StreamEasyFree> easy(curl_easy_init());
    if (!easy) return fail_before_head({"cannot create an HTTP transfer"});
    CURL* h = easy.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Transfer t;
    t.shared = shared;
    t.easy = h;
    t.hook = request.network_access.get();
    const bool hooked = t.hook != nullptr;
    const auto head_limit = head_time_limit(request);
    const long stall_seconds =
        std::max<long>(1, static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(head_limit).count()));
    bool ok = set_option(h, CURLOPT_URL, request.url.c_str()) && set_option(h, CURLOPT_PROTOCOLS_STR, kStreamProtocols) &&
              set_option(h, CURLOPT_REDIR_PROTOCOLS_STR, kStreamProtocols) &&
              set_option(h, CURLOPT_FOLLOWLOCATION, hooked ? 0L : 1L) &&
              set_option(h, CURLOPT_MAXREDIRS, kStreamMaxRedirects) && set_option(h, CURLOPT_NOSIGNAL, 1L) &&
              // With a hook the connected peer must be the server whose address it checks.
              set_option(h, CURLOPT_NOPROXY, hooked ? "*" : kStreamNoProxy) &&
              set_option(h, CURLOPT_ERRORBUFFER, error_buffer) &&
              set_option(h, CURLOPT_LOW_SPEED_LIMIT, 1L) && set_option(h, CURLOPT_LOW_SPEED_TIME, stall_seconds) &&
              set_option(h, CURLOPT_USERAGENT, kDefaultUserAgent.data()) &&
              set_option(h, CURLOPT_HEADERFUNCTION, &on_stream_header) && set_option(h, CURLOPT_HEADERDATA, &t) &&
              set_option(h, CURLOPT_WRITEFUNCTION, &on_stream_body) && set_option(h, CURLOPT_WRITEDATA, &t) &&
              set_option(h, CURLOPT_NOPROGRESS, 0L) && set_option(h, CURLOPT_XFERINFOFUNCTION, &on_stream_progress) &&
              set_option(h, CURLOPT_XFERINFODATA, &t) &&
              // Larger pieces: fewer hand-overs and writes for a long body.
              set_option(h, CURLOPT_BUFFERSIZE, kStreamBufferBytes);
    if (ok && hooked)
        ok = set_option(h, CURLOPT_PREREQFUNCTION, &on_stream_connected) && set_option(h, CURLOPT_PREREQDATA, &t);
    if (ok && request.connect_timeout.count() > 0)
        ok = set_option(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (ok && *headers) ok = set_option(h, CURLOPT_HTTPHEADER, headers->get());
    if (!ok) return fail_before_head({"cannot configure the HTTP transfer"});

    // Without a hook the client follows redirects and this runs once.
    const std::string first_origin = hooked ? url_origin(request.url) : std::string();
    std::string url = request.url;
    CURLcode code = CURLE_OK;
    for (long hops = 0;; ++hops) {
        if (hooked) {
            if (auto allowed = t.hook->check_url(url); !allowed) {
                HttpStreamFailure refused{std::move(allowed.error().text)};
                refused.refused = true;
                return fail_before_head(std::move(refused));
            }
            t.hop_url = url;
            t.hop_host = url_host_text(url);
            if (hops > 0) {
                headers = build_headers(request, url_origin(url) == first_origin);
                if (!headers) return fail_before_head({headers.error()});
                if (!set_option(h, CURLOPT_URL, url.c_str()) ||
                    !set_option(h, CURLOPT_HTTPHEADER, headers->get()))
                    return fail_before_head({"cannot configure the HTTP transfer"});
            }
        }
        code = curl_easy_perform(h);
        if (!t.next_url) break;
        if (t.reader_gone()) return;
        if (hops + 1 > kStreamMaxRedirects)
            return fail_before_head({fmt::format("request failed: Maximum ({}) redirects followed", kStreamMaxRedirects)});
        url = std::move(*t.next_url);
        t.next_url.reset();
        t.head = {};
        t.header_bytes = 0;
        error_buffer[0] = '\0';
    }
    if (code == CURLE_OK) {
        t.deliver_head();  // an answer without a body still has its head
        {
            std::lock_guard lock(shared->mutex);
            shared->body_ended = true;
        }
        shared->changed.notify_all();
        return;
    }
    if (t.reader_gone()) return;
    std::string text = t.own_failure ? *t.own_failure : stream_client_text(code, error_buffer);
    if (t.head_delivered) {
        (void)t.hand_over(std::unexpected(std::move(text)));
        return;
    }
    HttpStreamFailure failure{std::move(text)};
    failure.unbuildable = code == CURLE_URL_MALFORMAT;
    failure.refused = code == CURLE_UNSUPPORTED_PROTOCOL || t.hook_refused;
    fail_before_head(std::move(failure));
}

}  // namespace

std::optional<std::string> HttpStreamHead::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return std::nullopt;
}

HttpStream HttpStream::start(HttpStreamRequest request) {
    auto shared = std::make_shared<Shared>();
    shared->head_deadline = std::chrono::steady_clock::now() + head_time_limit(request);
    // The host's stop ends the transfer as a gone reader does. A reader still
    // waiting is left to its own stop, which tells why (a download's names the
    // process's end, so its record reads as interrupted, not failed).
    auto stop = [weak = std::weak_ptr<Shared>(shared)] {
        const auto held = weak.lock();
        if (!held) return;
        {
            std::lock_guard lock(held->mutex);
            held->reader_gone = true;
        }
        held->changed.notify_all();
    };
    auto started = base::background_threads().start(
        {"http-stream"}, [request = std::move(request), shared] { run_transfer(request, shared); }, std::move(stop));
    if (!started) {
        std::lock_guard lock(shared->mutex);
        shared->failure = HttpStreamFailure{"cannot start the transfer: " + started.error().message};
    }
    return HttpStream(std::move(shared));
}

HttpStream::HttpStream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
HttpStream::HttpStream(HttpStream&&) noexcept = default;
HttpStream& HttpStream::operator=(HttpStream&& other) noexcept {
    if (this != &other) {
        HttpStream released(std::move(*this));
        shared_ = std::move(other.shared_);
    }
    return *this;
}

HttpStream::~HttpStream() {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->reader_gone = true;
        shared_->items.clear();
    }
    shared_->changed.notify_all();
}

std::function<void()> HttpStream::waker() const {
    return [weak = std::weak_ptr<Shared>(shared_)] {
        if (auto shared = weak.lock()) {
            // Taking the lock orders the wake after a waiter's last look at its stop.
            { std::lock_guard lock(shared->mutex); }
            shared->changed.notify_all();
        }
    };
}

namespace {

HttpStreamFailure stopped_by(std::string text) {
    HttpStreamFailure stopped{std::move(text)};
    stopped.stopped = true;
    return stopped;
}

}  // namespace

std::expected<HttpStreamHead, HttpStreamFailure> HttpStream::head(const Stop& stop) {
    std::unique_lock lock(shared_->mutex);
    while (true) {
        if (auto text = stop ? stop() : std::nullopt) return std::unexpected(stopped_by(std::move(*text)));
        if (shared_->head) return *shared_->head;
        if (shared_->failure) return std::unexpected(*shared_->failure);
        // Only the head is timed; a slow body ends through the low-speed limit.
        if (shared_->head_arrived) {
            shared_->changed.wait_for(lock, kStopLook);
        } else {
            shared_->changed.wait_until(lock, std::min(shared_->head_deadline, std::chrono::steady_clock::now() + kStopLook));
            if (std::chrono::steady_clock::now() >= shared_->head_deadline && !shared_->head_arrived && !shared_->head &&
                !shared_->failure)
                return std::unexpected(HttpStreamFailure{"request timeout"});
        }
    }
}

std::expected<std::optional<std::string>, HttpStreamFailure> HttpStream::next(const Stop& stop) {
    std::unique_lock lock(shared_->mutex);
    while (true) {
        if (auto text = stop ? stop() : std::nullopt) return std::unexpected(stopped_by(std::move(*text)));
        if (!shared_->items.empty()) {
            auto item = std::move(shared_->items.front());
            shared_->items.pop_front();
            lock.unlock();
            shared_->changed.notify_all();  // room for the transfer thread
            if (!item) return std::unexpected(HttpStreamFailure{std::move(item.error())});
            return std::optional<std::string>(std::move(*item));
        }
        if (shared_->body_ended) return std::optional<std::string>{};
        shared_->changed.wait_for(lock, kStopLook);
    }
}

}  // namespace orvane::transfer
