/*
 * Answers HTTP requests inside the test process and remembers them for later checks. Each request
 * head is parsed, appended to the record and then handed to the handler, whose answer is turned
 * into the raw response text. Since the record is filled while the test may be reading it, one
 * mutex guards it. A handler can return the ready-made range answer when a test needs resumable
 * content.
 */
#pragma once
// The download tests' HTTP server: the shared loopback server with answers
// from a handler the test gives, and a record of the requests it saw.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ostrel/testing/loopback_http_server.h"

namespace orvane::ovapp::test {

class HttpTestServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;  // lower-case names
        // The lookup is exact, so the name must be given in lower case.
        std::optional<std::string> header(const std::string& name) const {
            auto it = headers.find(name);
            if (it == headers.end()) return std::nullopt;
            return it->second;
        }
    };
    // Content-Length and Connection are added when the response is written; the headers here come
    // on top of those.
    struct Response {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    using Handler = std::function<Response(const Request&)>;

    // The callback captures this, which stays valid because the mutex member makes the class
    // neither copyable nor movable.
    explicit HttpTestServer(Handler handler)
        : handler_(std::move(handler)), server_([this](const std::string& head) { return respond(head); }) {}

    std::string url(std::string_view path) const { return fmt::format("{}{}", server_.origin(), path); }

    // Returns a copy, so the caller can inspect it without the lock while more requests arrive.
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t request_count() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

    // `content`, or the part a "bytes=N-" range asks for (206), or 416 when the
    // range starts past its end.
    static Response serve(const Request& request, const std::string& content) {
        auto range = request.header("range");
        if (!range || !range->starts_with("bytes=")) return {200, content, {}};
        const auto start = std::stoull(range->substr(6));
        if (start >= content.size()) return {416, "", {{"Content-Range", fmt::format("bytes */{}", content.size())}}};
        return {206,
                content.substr(start),
                {{"Content-Range", fmt::format("bytes {}-{}/{}", start, content.size() - 1, content.size())}}};
    }

private:
    std::string respond(const std::string& head) {
        auto parsed = ostrel::testing::parse_request_head(head);
        Request request{std::move(parsed.method), std::move(parsed.target), std::move(parsed.headers)};
        {
            // The request is recorded before the handler runs, so the handler's own
            // request_count() includes it. The lock is released first; otherwise that call would
            // deadlock.
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const auto response = handler_(request);
        std::string out = fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n", response.status,
                                      response.body.size());
        for (const auto& [name, value] : response.headers) out += fmt::format("{}: {}\r\n", name, value);
        out += "\r\n";
        // A HEAD answer keeps the Content-Length of the full body but leaves the body out.
        if (request.method != "HEAD") out += response.body;
        return out;
    }

    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    ostrel::testing::LoopbackHttpServer server_;  // last: its thread stops before the rest goes
};

}  // namespace orvane::ovapp::test
