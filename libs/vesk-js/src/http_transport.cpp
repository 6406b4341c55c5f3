/*
 * Runs HTTP transfers on libcurl's multi interface, driven by an asio loop. A Driver, one per
 * runtime, turns the socket and timer wishes of curl into asio waits and feeds the results back
 * through act(), which also collects finished transfers. A Transfer owns one easy handle; curl's
 * callbacks fill its head and body buffers and drain its upload buffer, pausing a direction when
 * its buffer is full or empty. State changes reach the owner through notify, which is posted to
 * the loop and not called from inside curl. take_body, write and finish_upload lift the pauses
 * again.
 */
#include "http_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <fmt/format.h>

#include "vesk/limits.h"
#include "vesk/network_policy.h"

namespace vesk::detail::http {

namespace {

// Gives the numeric form for error messages; a family other than IPv4 or IPv6 yields an empty
// string.
std::string address_text(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    return text;
}

// Strips blanks from both ends but line ends only from the back, where curl's header lines carry
// them: " text/html\r\n" becomes "text/html".
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

// Unpacks the raw socket address for the vesk check. An unknown family or a length too short for
// its family counts as not public, so on_open_socket refuses it unless private addresses are
// allowed.
bool is_public_address(const sockaddr* address, std::size_t length) {
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in))
        return vesk::is_public_address(
            asio::ip::address_v4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr)));
    if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        asio::ip::address_v6::bytes_type bytes;
        // Copied byte by byte, as both sides hold the 16 bytes in network order; the IPv4 branch
        // needs ntohl because asio takes that address as a host-order integer.
        std::memcpy(bytes.data(), reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr, bytes.size());
        return vesk::is_public_address(asio::ip::address_v6(bytes));
    }
    return false;
}

// ---- Transfer -------------------------------------------------------------

Transfer::Transfer(std::weak_ptr<Driver> driver, TransferRequest request)
    : driver_(std::move(driver)), request_(std::move(request)) {}

// Clearing the shared flag first turns an already posted notification into a no-op, since it holds
// a plain pointer to this. The handle must leave the multi handle before it is cleaned up, and the
// header list is freed last because curl only borrows it.
Transfer::~Transfer() {
    *alive_ = false;
    cancel();
    if (easy_) curl_easy_cleanup(easy_);
    if (header_list_) curl_slist_free_all(header_list_);
}

// Configures the handle and gives it to the driver; the network work happens later from the loop.
// On false, error_ holds the reason. Curl borrows the body, the error buffer and this, so the
// transfer must stay at one address while the handle exists.
bool Transfer::start() {
    auto driver = driver_.lock();
    easy_ = curl_easy_init();
    if (!driver || !easy_) {
        error_ = "the HTTP client cannot start";
        return false;
    }
    CURL* e = easy_;
    curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked by the caller
    // No proxy from the environment: every connection is the one checked here.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    // Keeps curl from using signals for timeouts, which would affect the whole process.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // Larger reads: fewer callbacks and fewer, larger chunks for the script.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kHttpReadBufferBytes);
    // finish_done reads this pointer back to find the transfer a completed handle belongs to.
    curl_easy_setopt(e, CURLOPT_PRIVATE, this);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kHttpConnectTimeoutSeconds);
    // Together with the next line: less than 1 byte per second over the stall period ends the
    // transfer with a timeout, while a slow but moving one may run on.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kHttpStallTimeoutSeconds);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
    // Closing is tied to the driver and not to the transfer, because a connection kept for reuse
    // can outlive the transfer that opened it.
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Driver::on_close_socket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, driver.get());

    const auto& method = request_.method;
    // The order decides: HEAD wins over any body, and a streamed body wins over a fixed one.
    if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (request_.streamed_body) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::on_read);
        curl_easy_setopt(e, CURLOPT_READDATA, this);
        // -1 means the length is unknown; on_read signals the end by returning 0.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    } else if (request_.body) {
        // The size is set explicitly because a body may contain NUL bytes. Curl does not copy the
        // data, so request_ has to keep it.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, request_.body->data());
    } else if (method == "POST" || method == "PUT" || method == "PATCH") {
        // Methods that normally carry a body send an explicit length of 0 when there is none.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    // The options above only yield GET, HEAD or POST; other names replace the word in the request
    // line. DELETE without a body is set up as a GET and sent as "DELETE".
    if (method != "GET" && method != "HEAD" && method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    // The body options have switched curl to POST, so a GET with a body needs its name put back.
    if (method == "GET" && (request_.body || request_.streamed_body)) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");

    for (const auto& field : request_.headers) {
        // "Name;" is curl's way of sending a field with an empty value.
        const auto line = field.value.empty() ? field.name + ";" : field.name + ": " + field.value;
        // The append copies the text, so line may go out of scope; the list itself must live as
        // long as the handle uses it.
        header_list_ = curl_slist_append(header_list_, line.c_str());
    }
    // Curl's own defaults go: no 100-continue wait, no made-up form type.
    header_list_ = curl_slist_append(header_list_, "Expect:");
    const bool typed = std::any_of(request_.headers.begin(), request_.headers.end(), [](const HeaderField& field) {
        return field.name.size() == 12 && strncasecmp(field.name.c_str(), "content-type", 12) == 0;
    });
    if (!typed) header_list_ = curl_slist_append(header_list_, "Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list_);

    // added_ stays false on failure, so cancel() will not remove a handle that was never in.
    if (!driver->add(*this, e)) {
        error_ = "the HTTP client cannot start";
        return false;
    }
    added_ = true;
    return true;
}

// May be called repeatedly: the first call drops notify and detaches the handle, later ones find
// added_ false. If the driver is already gone there is nothing to detach from.
void Transfer::cancel() {
    notify = nullptr;
    if (!added_) return;
    added_ = false;
    if (auto driver = driver_.lock()) driver->remove(easy_);
}

std::string Transfer::take_body() {
    // The buffer is emptied before resuming, because curl may deliver held-back bytes during
    // resume. Those land in the new body_ for the next call, not in out.
    std::string out;
    out.swap(body_);
    if (receive_paused_) {
        // Cleared before resume, which builds its pause mask from the flags; on_body may set it
        // again during the call.
        receive_paused_ = false;
        resume(0);
    }
    return out;
}

void Transfer::write(std::string piece) {
    // Drops what curl has already taken, so the buffer does not grow with the whole upload. With
    // 10 bytes queued and 4 sent, 6 remain and the new piece follows them.
    if (upload_offset_ > 0) {
        upload_.erase(0, upload_offset_);
        upload_offset_ = 0;
    }
    upload_ += piece;
    if (send_paused_) {
        send_paused_ = false;
        resume(0);
    }
}

void Transfer::finish_upload() {
    // Only marks the end: on_read hands out the bytes still queued before it looks at this flag.
    upload_finished_ = true;
    if (send_paused_) {
        send_paused_ = false;
        resume(0);
    }
}

void Transfer::resume(int) {
    if (!added_ || finished_) return;
    // Each pause call sets both directions at once, so one that is still blocked must be named
    // again. If the body was just taken while the upload waits for data, the mask is
    // CURLPAUSE_SEND alone.
    const int still = (receive_paused_ ? CURLPAUSE_RECV : 0) | (send_paused_ ? CURLPAUSE_SEND : 0);
    // May run the held-back callbacks at once; never called from inside curl.
    curl_easy_pause(easy_, still);
    // Curl marks the transfer due at once but does not always tell the timer
    // callback: run its due work from the loop.
    if (auto driver = driver_.lock()) driver->kick();
}

// Posts instead of calling, because it is reached from curl callbacks, where settling could resume
// or remove the very handle curl is working on. Several events before the post runs share one
// notification.
void Transfer::schedule_notify() {
    if (notify_posted_) return;
    auto driver = driver_.lock();
    if (!driver) return;
    notify_posted_ = true;
    asio::post(driver->io(), [this, alive = alive_] {
        // The captured copy of the flag outlives the transfer; nothing of this may be touched
        // before the check.
        if (!*alive) return;
        // Reset before the call, so an event raised during it posts a new notification.
        notify_posted_ = false;
        if (notify) {
            auto call = notify;  // the call may cancel (and clear) it
            call();
        }
    });
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    if (t.head_done_) return length;  // trailers
    // Counted over all heads of the transfer, interim ones included; a new status line does not
    // reset it.
    t.header_bytes_ += length;
    if (t.header_bytes_ > kHttpMaxHeaderBytes) {
        t.header_too_large_ = true;
        // Taking fewer bytes than offered makes curl abort; the flag lets on_done report the size
        // limit instead of a general write error.
        return 0;
    }
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        // A new head (after a 1xx answer or the first one).
        t.headers_.clear();
        t.status_text_.clear();
        t.status_ = 0;
        // "HTTP/1.1 404 Not Found" leaves "404 Not Found" after the first space, giving status 404
        // and text "Not Found". "HTTP/2 200" has no second space, so its text stays empty.
        auto rest = trim(line);
        const auto space = rest.find(' ');
        if (space != std::string_view::npos) {
            rest.remove_prefix(space + 1);
            const auto code_end = rest.find(' ');
            const auto code = rest.substr(0, code_end);
            long status = 0;
            // A non-digit makes the value negative and later digits keep it so: "2x0" goes 2,
            // -1000, -10000. Such a head does not count as final below.
            for (char c : code) status = c >= '0' && c <= '9' ? status * 10 + (c - '0') : -1000;
            t.status_ = status;
            if (code_end != std::string_view::npos) t.status_text_ = std::string(trim(rest.substr(code_end + 1)));
        }
        return length;
    }
    if (trim(line).empty()) {
        // An empty line ends a head, but 1xx heads such as 103 are interim and the next status
        // line clears them. 101 is the exception, as no further head follows it.
        if (t.status_ >= 200 || t.status_ == 101) {
            t.head_done_ = true;
            t.schedule_notify();
        }
        return length;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t.headers_.empty()) {
        // An obsolete folded line continues the previous field.
        t.headers_.back().value += " " + std::string(trim(line));
        return length;
    }
    const auto colon = line.find(':');
    // Lines without a colon or without a name are skipped and do not fail the transfer.
    if (colon == std::string_view::npos || colon == 0) return length;
    t.headers_.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    return length;
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t length = size * count;
    // Tested before appending, so the buffer can pass the limit by up to one chunk but takes
    // nothing more until take_body empties it.
    if (t.body_.size() >= kHttpBodyBufferBytes) {
        // Curl keeps these bytes and hands them over again once resumed.
        t.receive_paused_ = true;
        t.schedule_notify();
        return CURL_WRITEFUNC_PAUSE;
    }
    t.body_.append(data, length);
    t.schedule_notify();
    return length;
}

std::size_t Transfer::on_read(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::size_t room = size * count;
    const std::size_t available = t.upload_.size() - t.upload_offset_;
    if (available > 0) {
        const std::size_t n = std::min(room, available);
        std::memcpy(data, t.upload_.data() + t.upload_offset_, n);
        t.upload_offset_ += n;
        // Everything queued is with curl now, so a pending httpWrite can be answered.
        if (t.upload_offset_ >= t.upload_.size()) t.schedule_notify();
        return n;
    }
    if (t.upload_finished_) return 0;
    // Nothing queued and no end marked: curl holds the upload until write or finish_upload clears
    // this flag.
    t.send_paused_ = true;
    t.schedule_notify();
    return CURL_READFUNC_PAUSE;
}

curl_socket_t Transfer::on_open_socket(void* self, curlsocktype, curl_sockaddr* address) {
    auto& t = *static_cast<Transfer*>(self);
    // Checks the resolved address curl is about to use, not the name, so a host name that passed
    // the policy but resolves to a private address is refused here.
    if (!t.request_.private_addresses_allowed && !is_public_address(&address->addr, address->addrlen)) {
        t.refused_address_ = address_text(&address->addr);
        return CURL_SOCKET_BAD;
    }
    // Close-on-exec keeps child processes from inheriting the connection.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Called by finish_done once curl is through with the handle. The owner hears of it through the
// posted notification, so the transfer is not destroyed during this call.
void Transfer::on_done(CURLcode code) {
    finished_ = true;
    if (added_) {
        added_ = false;
        if (auto driver = driver_.lock()) driver->remove(easy_);
    }
    if (code != CURLE_OK) {
        // The specific causes come first, because curl would report these deliberate aborts only
        // in general terms.
        if (header_too_large_) {
            error_ = fmt::format("the response head is larger than {} bytes", kHttpMaxHeaderBytes);
        } else if (!refused_address_.empty()) {
            error_ = fmt::format("connection to the non-public address {} refused", refused_address_);
        } else if (code == CURLE_OPERATION_TIMEDOUT) {
            error_ = fmt::format("timed out: {}", error_buffer_[0] ? error_buffer_ : curl_easy_strerror(code));
        } else {
            error_ = error_buffer_[0] ? std::string(error_buffer_) : std::string(curl_easy_strerror(code));
        }
    } else if (!head_done_) {
        error_ = "the server sent no response";
    }
    schedule_notify();
}

// ---- Driver ---------------------------------------------------------------

struct Driver::Socket {
    Socket(asio::io_context& io, curl_socket_t fd) : fd(fd), descriptor(io, fd) {}
    curl_socket_t fd;
    asio::posix::stream_descriptor descriptor;
    // The directions curl last asked for. reading and writing tell whether a wait is already out
    // for each, so that watch does not start a second one.
    int wanted = 0;
    bool reading = false;
    bool writing = false;
    bool closed = false;

    void close() {
        if (closed) return;
        closed = true;
        // The descriptor is curl's: stop watching it without closing it.
        descriptor.release();
    }
};

namespace {
struct DriverSlot {
    std::shared_ptr<Driver> driver;
};
}  // namespace

// Registers the callbacks through which curl asks for socket and timer events. They get a plain
// pointer to this, so the driver must outlive the multi handle.
Driver::Driver(asio::io_context& io) : io_(io), multi_(curl_multi_init()), timer_(io) {
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Driver::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Driver::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

Driver::~Driver() {
    timer_.cancel();
    // Closing the cached connections calls on_close_socket while this lives.
    curl_multi_cleanup(multi_);
    for (auto& [fd, socket] : sockets_) socket->close();
    sockets_.clear();
}

// Returns the runtime's driver and creates it on first use. The store owns it and transfers hold
// only weak references, so it goes with the runtime.
std::shared_ptr<Driver> Driver::of(Runtime& runtime) {
    if (auto slot = runtime.store().get<DriverSlot>()) return slot->driver;
    // A static local, so curl's global setup runs once per process, before the first multi handle
    // is made.
    static const bool initialized = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialized;
    auto slot = std::make_shared<DriverSlot>(DriverSlot{std::make_shared<Driver>(runtime.io())});
    runtime.store().insert(slot);
    return slot->driver;
}

bool Driver::add(Transfer&, CURL* easy) { return curl_multi_add_handle(multi_, easy) == CURLM_OK; }

void Driver::remove(CURL* easy) { curl_multi_remove_handle(multi_, easy); }

void Driver::kick() {
    if (kick_posted_) return;
    // Several resumes before the posted work runs need only one pass. The weak reference lets the
    // driver go in the meantime.
    kick_posted_ = true;
    asio::post(io_, [weak = weak_from_this()] {
        auto driver = weak.lock();
        if (!driver) return;
        driver->kick_posted_ = false;
        driver->act(CURL_SOCKET_TIMEOUT, 0);
    });
}

// The common way into curl for socket events, timeouts and kicks. Transfers can complete in any of
// these, so finished ones are collected after each.
void Driver::act(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    finish_done();
}

void Driver::finish_done() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
        // Copied out first, because on_done removes the handle and the message does not survive
        // that.
        const CURLcode code = message->data.result;
        if (transfer) transfer->on_done(code);
    }
}

// Starts one-shot waits for the wanted directions that have none. Each handler feeds curl and then
// calls watch again, which renews the wait only if curl still wants it.
void Driver::watch(const std::shared_ptr<Socket>& socket) {
    if (socket->closed) return;
    if ((socket->wanted & CURL_POLL_IN) && !socket->reading) {
        socket->reading = true;
        socket->descriptor.async_wait(asio::posix::descriptor_base::wait_read, [this, socket](std::error_code ec) {
            socket->reading = false;
            // This test must come before act: the handler holds the driver as a plain pointer, and
            // the driver's destructor marks its sockets closed.
            if (ec || socket->closed) return;
            act(socket->fd, CURL_CSELECT_IN);
            // act may have closed this socket; watch then returns at once.
            watch(socket);
        });
    }
    if ((socket->wanted & CURL_POLL_OUT) && !socket->writing) {
        socket->writing = true;
        socket->descriptor.async_wait(asio::posix::descriptor_base::wait_write, [this, socket](std::error_code ec) {
            socket->writing = false;
            if (ec || socket->closed) return;
            act(socket->fd, CURL_CSELECT_OUT);
            watch(socket);
        });
    }
}

int Driver::on_socket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    auto& driver = *static_cast<Driver*>(self);
    auto found = driver.sockets_.find(fd);
    // The entry must go, since the system may give the same number to a new connection, which then
    // gets a fresh Socket.
    if (what == CURL_POLL_REMOVE) {
        if (found != driver.sockets_.end()) {
            found->second->close();
            driver.sockets_.erase(found);
        }
        return 0;
    }
    if (found == driver.sockets_.end())
        found = driver.sockets_.emplace(fd, std::make_shared<Socket>(driver.io_, fd)).first;
    // A wait already out for a direction no longer wanted is not cancelled; it fires once more and
    // is not renewed.
    found->second->wanted = what;
    driver.watch(found->second);
    return 0;
}

int Driver::on_timer(CURLM*, long timeout_ms, void* self) {
    auto& driver = *static_cast<Driver*>(self);
    // A negative timeout is curl's request to delete the timer.
    if (timeout_ms < 0) {
        driver.timer_.cancel();
        return 0;
    }
    // Setting a new expiry cancels the earlier wait, whose handler then sees an error and does
    // nothing. Even a timeout of 0 goes through the loop, as curl must not be re-entered from its
    // own callback.
    driver.timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    driver.timer_.async_wait([&driver](std::error_code ec) {
        if (!ec) driver.act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
}

int Driver::on_close_socket(void* self, curl_socket_t fd) {
    auto& driver = *static_cast<Driver*>(self);
    // The descriptor has to be released from asio before the number is closed, or asio would go on
    // watching a number that may be reused.
    if (auto found = driver.sockets_.find(fd); found != driver.sockets_.end()) {
        found->second->close();
        driver.sockets_.erase(found);
    }
    return ::close(fd);
}

}  // namespace vesk::detail::http
