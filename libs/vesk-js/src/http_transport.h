#pragma once
// The http module's transport: libcurl's multi interface driven by the
// runtime's Asio loop (socket and timer callbacks, no thread per request).
// One driver per runtime (in its store); transfers belong to the context that
// started them. Runtime thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <curl/curl.h>

#include "vesk/context.h"
#include "vesk/runtime.h"

namespace vesk::detail::http {

// Whether a connection may go to this address: false for loopback, private,
// link-local, unique-local, documentation, multicast and the other
// special-purpose ranges (IPv4-mapped and -compatible IPv6 judged as IPv4).
bool is_public_address(const struct sockaddr* address, std::size_t length);

struct HeaderField {
    std::string name;
    std::string value;
};

struct TransferRequest {
    std::string url;  // already checked: http or https, host granted
    std::string method;
    std::vector<HeaderField> headers;
    // A body known in full, or a body that arrives in pieces (write()).
    std::optional<std::string> body;
    bool streamed_body = false;
    bool private_addresses_allowed = false;
};

class Driver;

// One request and its response. Curl's callbacks only record what happened
// and schedule `notify` on the loop; the owner reacts there, outside curl.
class Transfer {
public:
    Transfer(std::weak_ptr<Driver> driver, TransferRequest request);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Hands the transfer to curl; false with `error` set when it cannot start.
    bool start();
    // Ends it at once; nothing is notified afterwards.
    void cancel();

    // Response head.
    bool head_done() const { return head_done_; }
    long status() const { return status_; }
    const std::string& status_text() const { return status_text_; }
    const std::vector<HeaderField>& headers() const { return headers_; }

    // Received body bytes not yet taken; taking them may resume the transfer.
    bool has_body() const { return !body_.empty(); }
    std::string take_body();

    // Streamed request body: queues one piece (the transfer resumes sending);
    // `finish_upload` marks the end. upload_drained(): the queue is empty.
    void write(std::string piece);
    void finish_upload();
    bool upload_drained() const { return upload_offset_ >= upload_.size(); }

    bool finished() const { return finished_; }
    // The failure once finished (empty on success).
    const std::string& error() const { return error_; }

    // Called on the loop (never inside curl) after anything changed.
    std::function<void()> notify;

    // Curl callbacks.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_read(char* data, std::size_t size, std::size_t count, void* self);
    static curl_socket_t on_open_socket(void* self, curlsocktype purpose, struct curl_sockaddr* address);
    void on_done(CURLcode code);

private:
    void schedule_notify();
    void resume(int direction);

    std::weak_ptr<Driver> driver_;
    TransferRequest request_;
    CURL* easy_ = nullptr;
    curl_slist* header_list_ = nullptr;
    char error_buffer_[CURL_ERROR_SIZE] = {};
    bool added_ = false;

    bool head_done_ = false;
    long status_ = 0;
    std::string status_text_;
    std::vector<HeaderField> headers_;
    std::size_t header_bytes_ = 0;
    bool header_too_large_ = false;
    std::string refused_address_;

    std::string body_;
    bool receive_paused_ = false;

    std::string upload_;
    std::size_t upload_offset_ = 0;
    bool upload_finished_ = false;
    bool send_paused_ = false;

    bool finished_ = false;
    std::string error_;
    bool notify_posted_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    friend class Driver;
};

// The runtime's curl multi handle on its loop.
class Driver : public std::enable_shared_from_this<Driver> {
public:
    explicit Driver(asio::io_context& io);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // The runtime's driver, made on first use.
    static std::shared_ptr<Driver> of(Runtime& runtime);

    asio::io_context& io() { return io_; }
    bool add(Transfer& transfer, CURL* easy);
    void remove(CURL* easy);
    // Runs curl for a socket event or the time-out (CURL_SOCKET_TIMEOUT).
    void act(curl_socket_t socket, int events);
    // Runs curl's due work soon, from the loop.
    void kick();

private:
    struct Socket;
    static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void* socket_data);
    static int on_timer(CURLM* multi, long timeout_ms, void* self);
    static int on_close_socket(void* self, curl_socket_t socket);
    void watch(const std::shared_ptr<Socket>& socket);
    void finish_done();

    asio::io_context& io_;
    CURLM* multi_ = nullptr;
    asio::steady_timer timer_;
    std::map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
    bool kick_posted_ = false;

    friend class Transfer;
};

}  // namespace vesk::detail::http
