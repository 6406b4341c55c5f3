#include "ostrel/adb/device.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "wire.h"

namespace ostrel::adb {
namespace {

using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

// What one stream may bring back: far above a screenshot or an app list.
constexpr std::size_t kMaxStreamBytes = 128u * 1024 * 1024;
constexpr std::size_t kMaxSyncPath = 1024;

AdbError error(AdbErrorKind kind, std::string message, std::string source = {}) {
    return AdbError(kind, std::move(message), std::move(source));
}

// Calls on one device wait their turn in arrival order. A caller whose
// deadline passes while it waits gives up its ticket, which is then skipped.
class FifoSlot {
public:
    // False when `deadline` passed before this caller's turn came.
    bool enter(std::optional<Clock::time_point> deadline) {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = next_++;
        const auto mine = [&] { return serving_ == ticket; };
        if (!deadline) {
            turn_.wait(lock, mine);
            return true;
        }
        if (turn_.wait_until(lock, *deadline, mine)) return true;
        abandoned_.insert(ticket);
        return false;
    }
    void leave() {
        {
            std::lock_guard lock(mutex_);
            ++serving_;
            while (abandoned_.erase(serving_) > 0) ++serving_;
        }
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
    std::set<std::uint64_t> abandoned_;
};

}  // namespace

struct Device::State {
    FifoSlot slot;
    asio::io_context io;
    std::optional<tcp::socket> socket;
    bool connected = false;
    std::string banner;  // of the device's CNXN
    // The largest payload the device takes (its CNXN's, at most ours).
    std::uint32_t peer_max_payload = kMaxPayload;
    std::uint32_t next_local_id = 1;
    Clock::time_point deadline;

    void close() {
        if (socket) {
            std::error_code ignored;
            socket->close(ignored);
        }
        socket.reset();
        connected = false;
    }

    // Runs one asynchronous operation until it completes or the deadline
    // passes; a late operation is cancelled by closing the socket.
    template <class Start>
    std::error_code run(Start start) {
        std::optional<std::error_code> result;
        start([&](std::error_code ec, auto&&...) { result = ec; });
        io.restart();
        io.run_until(deadline);
        if (!result) {
            if (socket) {
                std::error_code ignored;
                socket->close(ignored);
            }
            io.restart();
            io.run();
            return asio::error::timed_out;
        }
        return *result;
    }

    AdbError io_error(std::error_code ec) {
        close();
        if (ec == asio::error::timed_out) return error(AdbErrorKind::Timeout, "timed out waiting for the device");
        if (ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe)
            return error(AdbErrorKind::Disconnected, "the device closed the connection", ec.message());
        return error(AdbErrorKind::Io, "connection to the device failed: " + ec.message(), ec.message());
    }

    AdbResult<void> send(const wire::Message& m) {
        const std::string bytes = wire::encode(m);
        const auto ec = run([&](auto done) { asio::async_write(*socket, asio::buffer(bytes), done); });
        if (ec) return std::unexpected(io_error(ec));
        return {};
    }

    AdbResult<wire::Message> receive() {
        std::array<unsigned char, wire::kHeaderSize> head{};
        if (auto ec = run([&](auto done) { asio::async_read(*socket, asio::buffer(head), done); }))
            return std::unexpected(io_error(ec));
        const auto header = wire::decode_header(head);
        if (!header) {
            close();
            return std::unexpected(error(AdbErrorKind::Protocol, "malformed message header from the device"));
        }
        if (header->length > kMaxPayload) {
            close();
            return std::unexpected(error(AdbErrorKind::Protocol,
                                         fmt::format("message payload too large: {} bytes", header->length)));
        }
        wire::Message m{header->command, header->arg0, header->arg1, std::string(header->length, '\0')};
        if (header->length > 0) {
            if (auto ec = run([&](auto done) { asio::async_read(*socket, asio::buffer(m.payload), done); }))
                return std::unexpected(io_error(ec));
        }
        return m;
    }

    AdbError unexpected_message(const wire::Message& m, std::string_view during) {
        close();
        return error(AdbErrorKind::Protocol, fmt::format("unexpected {} {}", wire::command_name(m.command), during));
    }
};

namespace {

// Holds the device's FIFO slot for one call. The call's time limit runs from
// its start, waiting for the slot included.
class Turn {
public:
    Turn(Device::State& state, std::optional<std::chrono::milliseconds> timeout) : state_(state) {
        // The state belongs to the holder of the slot: set only once in.
        const auto deadline = timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
        entered_ = state_.slot.enter(deadline);
        if (entered_) state_.deadline = deadline.value_or(Clock::now());
    }
    ~Turn() {
        if (entered_) state_.slot.leave();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    // None when the slot was had in time.
    std::optional<AdbError> missed() const {
        if (entered_) return std::nullopt;
        return error(AdbErrorKind::Timeout, "timed out waiting for the device");
    }

private:
    Device::State& state_;
    bool entered_ = false;
};

// With `keep_open_on_refusal`, a refused signature leaves the connection open
// (for the public-key offer) and is reported as Unauthorized all the same.
AdbResult<void> handshake(Device::State& s, const std::string& host, std::uint16_t port, const RsaKey& key,
                          bool keep_open_on_refusal = false) {
    if (s.connected) return {};
    s.close();
    std::error_code ec;
    const auto address = asio::ip::make_address_v4(host, ec);
    if (ec) return std::unexpected(error(AdbErrorKind::InvalidArg, fmt::format("not an IPv4 address: {}", host)));
    s.socket.emplace(s.io);
    ec = s.run([&](auto done) { s.socket->async_connect(tcp::endpoint(address, port), done); });
    if (ec) {
        s.close();
        const bool timeout = ec == asio::error::timed_out;
        return std::unexpected(error(timeout ? AdbErrorKind::Timeout : AdbErrorKind::Unreachable,
                                     fmt::format("cannot connect to {}:{}: {}", host, port,
                                                 timeout ? std::string("connection timed out") : ec.message()),
                                     ec.message()));
    }
    std::error_code ignored;
    s.socket->set_option(tcp::no_delay(true), ignored);
    if (auto sent = s.send({wire::kCnxn, kProtocolVersion, kMaxPayload, std::string(kBanner)}); !sent)
        return std::unexpected(sent.error());
    bool signed_once = false;
    for (;;) {
        auto m = s.receive();
        if (!m) return std::unexpected(m.error());
        if (m->command == wire::kCnxn) {
            s.connected = true;
            s.banner = m->payload;
            s.peer_max_payload = std::min(m->arg1, kMaxPayload);
            return {};
        }
        if (m->command != wire::kAuth || m->arg0 != wire::kAuthToken)
            return std::unexpected(s.unexpected_message(*m, "during the handshake"));
        // A second token means the signature was refused. Offering the public
        // key would make the device prompt its user: not done here.
        if (signed_once) {
            if (!keep_open_on_refusal) s.close();
            return std::unexpected(error(AdbErrorKind::Unauthorized, "the device did not accept this host's key"));
        }
        const auto* token = reinterpret_cast<const std::uint8_t*>(m->payload.data());
        auto signature = key.sign_token(std::span(token, m->payload.size()));
        if (!signature) {
            s.close();
            return std::unexpected(error(AdbErrorKind::Protocol, signature.error().message));
        }
        if (auto sent = s.send({wire::kAuth, wire::kAuthSignature, 0, std::move(*signature)}); !sent)
            return std::unexpected(sent.error());
        signed_once = true;
    }
}

// An open stream: the ids of both ends.
struct Stream {
    std::uint32_t local = 0;
    std::uint32_t remote = 0;
};

AdbResult<Stream> open_stream(Device::State& s, std::string_view service) {
    // A device drops the connection on a message over its limit.
    if (service.size() + 1 > s.peer_max_payload)
        return std::unexpected(error(AdbErrorKind::InvalidArg,
                                     fmt::format("command too long for the device: {} bytes", service.size())));
    Stream stream{s.next_local_id++, 0};
    if (s.next_local_id == 0) s.next_local_id = 1;
    std::string payload(service);
    payload.push_back('\0');
    if (auto sent = s.send({wire::kOpen, stream.local, 0, std::move(payload)}); !sent) return std::unexpected(sent.error());
    for (;;) {
        auto m = s.receive();
        if (!m) return std::unexpected(m.error());
        if (m->arg1 != stream.local) continue;  // left over from an earlier stream
        if (m->command == wire::kOkay) {
            stream.remote = m->arg0;
            return stream;
        }
        if (m->command == wire::kClse) {
            const auto colon = service.find(':');
            return std::unexpected(error(AdbErrorKind::Rejected,
                                         fmt::format("the device refused the {} service", service.substr(0, colon + 1))));
        }
        return std::unexpected(s.unexpected_message(*m, "while opening a stream"));
    }
}

// Everything the device writes on the stream until it closes it.
AdbResult<std::string> read_to_close(Device::State& s, Stream stream) {
    std::string out;
    for (;;) {
        auto m = s.receive();
        if (!m) return std::unexpected(m.error());
        if (m->arg1 != stream.local) continue;
        if (m->command == wire::kWrte) {
            if (out.size() + m->payload.size() > kMaxStreamBytes) {
                s.close();
                return std::unexpected(error(AdbErrorKind::Protocol, "the device's reply is too large"));
            }
            out += m->payload;
            if (auto sent = s.send({wire::kOkay, stream.local, stream.remote, {}}); !sent)
                return std::unexpected(sent.error());
        } else if (m->command == wire::kClse) {
            if (auto sent = s.send({wire::kClse, stream.local, stream.remote, {}}); !sent)
                return std::unexpected(sent.error());
            return out;
        } else if (m->command != wire::kOkay) {
            return std::unexpected(s.unexpected_message(*m, "on a stream"));
        }
    }
}

// The file's bytes from the sync frames the device writes after RECV.
AdbResult<std::string> receive_file(Device::State& s, Stream stream, std::string_view path) {
    wire::SyncReceiver receiver(kMaxStreamBytes);
    for (;;) {
        auto m = s.receive();
        if (!m) return std::unexpected(m.error());
        if (m->arg1 != stream.local || m->command == wire::kOkay) continue;
        if (m->command == wire::kClse) {
            s.close();
            return std::unexpected(error(AdbErrorKind::Protocol, "the device closed the sync stream during a pull"));
        }
        if (m->command != wire::kWrte) return std::unexpected(s.unexpected_message(*m, "on a sync stream"));
        if (auto sent = s.send({wire::kOkay, stream.local, stream.remote, {}}); !sent) return std::unexpected(sent.error());
        switch (receiver.feed(m->payload)) {
            case wire::SyncReceiver::State::More: break;
            case wire::SyncReceiver::State::Done: return receiver.file();
            case wire::SyncReceiver::State::Failed:
                return std::unexpected(error(AdbErrorKind::NotFound, fmt::format("{}: {}", path, receiver.reason())));
            case wire::SyncReceiver::State::Broken:
                s.close();
                return std::unexpected(error(AdbErrorKind::Protocol, receiver.reason()));
        }
    }
}

// Closes our end of the stream and waits for the device's.
AdbResult<void> close_stream(Device::State& s, Stream stream) {
    if (auto sent = s.send({wire::kClse, stream.local, stream.remote, {}}); !sent) return std::unexpected(sent.error());
    for (;;) {
        auto m = s.receive();
        if (!m) return std::unexpected(m.error());
        if (m->arg1 == stream.local && m->command == wire::kClse) return {};
    }
}

}  // namespace

Device::Device(std::string host, std::uint16_t port, RsaKey key)
    : host_(std::move(host)), port_(port), key_(std::move(key)), state_(std::make_unique<State>()) {}

Device::~Device() = default;

AdbResult<void> Device::connect(std::chrono::milliseconds timeout) {
    Turn turn(*state_, timeout);
    if (auto missed = turn.missed()) return std::unexpected(std::move(*missed));
    return handshake(*state_, host_, port_, key_);
}

AdbResult<std::string> Device::banner(std::chrono::milliseconds timeout) {
    Turn turn(*state_, timeout);
    if (auto missed = turn.missed()) return std::unexpected(std::move(*missed));
    if (auto ok = handshake(*state_, host_, port_, key_); !ok) return std::unexpected(ok.error());
    return state_->banner;
}

void Device::disconnect() {
    Turn turn(*state_, std::nullopt);
    state_->close();
}

namespace {

AdbResult<std::string> run_service(Device::State& s, const std::string& host, std::uint16_t port, const RsaKey& key,
                                   std::string_view service) {
    if (auto ok = handshake(s, host, port, key); !ok) return std::unexpected(ok.error());
    auto stream = open_stream(s, service);
    if (!stream) return std::unexpected(stream.error());
    return read_to_close(s, *stream);
}

}  // namespace

AdbResult<std::string> Device::shell(std::string_view program, std::span<const std::string> args,
                                     std::chrono::milliseconds timeout) {
    Turn turn(*state_, timeout);
    if (auto missed = turn.missed()) return std::unexpected(std::move(*missed));
    return run_service(*state_, host_, port_, key_, "shell:" + shell_command(program, args));
}

AdbResult<std::string> Device::shell_line(std::string_view command_line, std::chrono::milliseconds timeout) {
    Turn turn(*state_, timeout);
    if (auto missed = turn.missed()) return std::unexpected(std::move(*missed));
    return run_service(*state_, host_, port_, key_, "shell:" + std::string(command_line));
}

AdbResult<std::string> Device::exec(std::string_view program, std::span<const std::string> args,
                                    std::chrono::milliseconds timeout) {
    Turn turn(*state_, timeout);
    if (auto missed = turn.missed()) return std::unexpected(std::move(*missed));
    return run_service(*state_, host_, port_, key_, "exec:" + shell_command(program, args));
}

AdbResult<std::string> Device::pull(std::string_view remote_path, std::chrono::milliseconds timeout) {
    if (remote_path.empty() || remote_path.size() > kMaxSyncPath)
        return std::unexpected(error(AdbErrorKind::InvalidArg, fmt::format("bad device path length: {}", remote_path.size())));
    Turn turn(*state_, timeout);
    if (auto missed = turn.missed()) return std::unexpected(std::move(*missed));
    auto& s = *state_;
    if (auto ok = handshake(s, host_, port_, key_); !ok) return std::unexpected(ok.error());
    auto stream = open_stream(s, "sync:");
    if (!stream) return std::unexpected(stream.error());
    if (auto sent = s.send({wire::kWrte, stream->local, stream->remote, wire::sync_frame(wire::kSyncRecv, remote_path)}); !sent)
        return std::unexpected(sent.error());
    auto file = receive_file(s, *stream, remote_path);
    if (!file) {
        // A FAIL leaves the stream usable: close it so the connection stays clean.
        if (file.error().kind == AdbErrorKind::NotFound) {
            if (auto closed = close_stream(s, *stream); !closed) s.close();
        }
        return std::unexpected(file.error());
    }
    if (auto closed = close_stream(s, *stream); !closed) return std::unexpected(closed.error());
    return file;
}

namespace {

// Whether the socket has bytes before `until`; the wait is cancelled, never
// the connection, when it has none.
bool wait_readable(Device::State& s, Clock::time_point until) {
    std::optional<std::error_code> result;
    s.socket->async_wait(tcp::socket::wait_read, [&](std::error_code ec) { result = ec; });
    s.io.restart();
    s.io.run_until(until);
    if (result) return true;  // readable, or an error the next read reports
    std::error_code ignored;
    s.socket->cancel(ignored);
    s.io.restart();
    s.io.run();
    return false;
}

// "30s", "1.5s": seconds with a fraction only when there is one.
std::string seconds_text(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::string fraction = fmt::format("{:03}", ms % 1000);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + "s";
}

std::string adb_command_name(std::uint32_t command) {
    for (std::uint32_t known : {wire::kSync, wire::kOpen, wire::kStls, wire::kCnxn, wire::kClse, wire::kAuth,
                                wire::kWrte, wire::kOkay})
        if (command == known) return "A_" + wire::command_name(command);
    return "UNKNOWN";
}

}  // namespace

namespace {

// Moves the open socket of `from` onto `to`'s own I/O context.
bool move_socket(Device::State& from, Device::State& to) {
    std::error_code ec;
    const int fd = from.socket->release(ec);
    from.socket.reset();
    from.connected = false;
    if (ec) return false;
    to.socket.emplace(to.io);
    to.socket->assign(tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        to.socket.reset();
        return false;
    }
    return true;
}

}  // namespace

AdbResult<void> Device::authorize(const AuthorizeWait& wait) {
    const auto stopped = [&] { return wait.stop && wait.stop->load(); };
    const auto cancelled = [] { return error(AdbErrorKind::Cancelled, "authorization cancelled"); };
    // The connection that waits for the user's answer, apart from the
    // device's slot: other calls are not held up while the prompt is open.
    State s;
    {
        auto& slot = *state_;
        Turn turn(slot, std::nullopt);
        if (slot.connected) return {};
        slot.deadline = Clock::now() + kDefaultTimeout;
        auto shaken = handshake(slot, host_, port_, key_, true);
        if (shaken) return {};
        if (shaken.error().kind != AdbErrorKind::Unauthorized || !slot.socket) return std::unexpected(shaken.error());
        if (!move_socket(slot, s))
            return std::unexpected(error(AdbErrorKind::Io, "connection to the device failed: cannot keep the socket"));
    }

    // The device refused the signature: offer the public key, so that it asks its user.
    s.deadline = Clock::now() + kDefaultTimeout;
    auto line = public_key_line(key_);
    if (!line) {
        s.close();
        return std::unexpected(line.error());
    }
    std::string payload = std::move(*line);
    payload.push_back('\0');
    if (auto sent = s.send({wire::kAuth, wire::kAuthPublicKey, 0, std::move(payload)}); !sent)
        return std::unexpected(sent.error());

    const auto now = wait.now ? wait.now : [] { return Clock::now(); };
    const auto deadline = now() + wait.timeout;
    constexpr auto kSlice = std::chrono::milliseconds(100);
    for (;;) {
        if (stopped()) {
            s.close();
            return std::unexpected(cancelled());
        }
        if (now() >= deadline) {
            s.close();
            return std::unexpected(error(AdbErrorKind::Unauthorized,
                                         fmt::format("the device was not authorized within {} (dialog dismissed or "
                                                     "not answered)",
                                                     seconds_text(wait.timeout))));
        }
        if (wait_readable(s, Clock::now() + kSlice)) break;
    }
    s.deadline = Clock::now() + kDefaultTimeout;
    auto m = s.receive();
    if (!m) {
        if (m.error().kind == AdbErrorKind::Disconnected)
            return std::unexpected(error(AdbErrorKind::Unauthorized, "the device closed the connection while authorizing"));
        return std::unexpected(m.error());
    }
    if (m->command != wire::kCnxn) {
        s.close();
        return std::unexpected(
            error(AdbErrorKind::Protocol, "expected CNXN after authorization, got " + adb_command_name(m->command)));
    }
    // Allowed: the connection goes into the slot, in place of any other.
    auto& slot = *state_;
    Turn turn(slot, std::nullopt);
    slot.close();
    if (!move_socket(s, slot))
        return std::unexpected(error(AdbErrorKind::Io, "connection to the device failed: cannot keep the socket"));
    slot.connected = true;
    slot.banner = m->payload;
    slot.peer_max_payload = std::min(m->arg1, kMaxPayload);
    slot.next_local_id = 1;
    return {};
}

namespace {

// Writes `bytes` on the stream and waits for the device's OKAY (its flow control).
AdbResult<void> write_acked(Device::State& s, Stream stream, std::string bytes) {
    if (auto sent = s.send({wire::kWrte, stream.local, stream.remote, std::move(bytes)}); !sent) return sent;
    for (;;) {
        auto m = s.receive();
        if (!m) return std::unexpected(m.error());
        if (m->arg1 != stream.local) continue;
        if (m->command == wire::kOkay) return {};
        if (m->command == wire::kClse) {
            s.close();
            return std::unexpected(error(AdbErrorKind::Protocol, "the device closed the sync stream during a push"));
        }
        return std::unexpected(s.unexpected_message(*m, "during a push"));
    }
}

// The sync frame that ends a push: DONE with the modification time in place of a length.
std::string done_frame(std::uint32_t mtime) {
    std::string out;
    wire::put32(out, wire::kSyncDone);
    wire::put32(out, mtime);
    return out;
}

// The device's verdict on a push: its OKAY, or FAIL with a reason.
AdbResult<void> push_verdict(Device::State& s, Stream stream, std::string_view remote_path) {
    std::string pending;
    for (;;) {
        auto m = s.receive();
        if (!m) return std::unexpected(m.error());
        if (m->arg1 != stream.local || m->command == wire::kOkay) continue;
        if (m->command != wire::kWrte) return std::unexpected(s.unexpected_message(*m, "after a push"));
        if (auto sent = s.send({wire::kOkay, stream.local, stream.remote, {}}); !sent) return sent;
        pending += m->payload;
        if (pending.size() < 8) continue;
        const auto* p = reinterpret_cast<const unsigned char*>(pending.data());
        const std::uint32_t id = wire::get32(p);
        const std::uint32_t length = wire::get32(p + 4);
        if (id == wire::command_of("OKAY")) return {};
        if (id != wire::kSyncFail || length > wire::kMaxSyncChunk) {
            s.close();
            return std::unexpected(error(AdbErrorKind::Protocol, "unexpected sync reply " + wire::command_name(id)));
        }
        if (pending.size() < 8 + length) continue;
        return std::unexpected(error(AdbErrorKind::InstallFailed,
                                     fmt::format("push to {} failed: {}", remote_path, pending.substr(8, length))));
    }
}

}  // namespace

AdbResult<void> Device::push(int fd, std::string_view remote_path, const PushProgress& progress,
                             const std::atomic<bool>* stop, std::chrono::milliseconds timeout) {
    if (remote_path.empty() || remote_path.size() > kMaxSyncPath)
        return std::unexpected(error(AdbErrorKind::InvalidArg, fmt::format("bad device path length: {}", remote_path.size())));
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::unexpected(error(AdbErrorKind::Io, fmt::format("cannot read the file: {}", std::strerror(errno))));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    Turn turn(*state_, timeout);
    if (auto missed = turn.missed()) return std::unexpected(std::move(*missed));
    auto& s = *state_;
    if (auto ok = handshake(s, host_, port_, key_); !ok) return std::unexpected(ok.error());
    auto stream = open_stream(s, "sync:");
    if (!stream) return std::unexpected(stream.error());
    if (auto sent = write_acked(s, *stream, wire::sync_frame(wire::command_of("SEND"), fmt::format("{},33188", remote_path)));
        !sent)
        return sent;
    // Each DATA frame fits one message the device takes.
    const std::size_t piece = std::min<std::size_t>(wire::kMaxSyncChunk, s.peer_max_payload - 8);
    std::string buffer(piece, '\0');
    std::uint64_t sent_bytes = 0;
    if (progress) progress(0, size);
    while (sent_bytes < size) {
        if (stop && stop->load()) {
            s.close();
            return std::unexpected(error(AdbErrorKind::Cancelled, "push cancelled"));
        }
        ssize_t n;
        do {
            n = ::pread(fd, buffer.data(), std::min<std::uint64_t>(piece, size - sent_bytes), static_cast<off_t>(sent_bytes));
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            s.close();
            return std::unexpected(error(AdbErrorKind::Io, fmt::format("cannot read the file: {}",
                                                                      n < 0 ? std::strerror(errno) : "it shrank")));
        }
        if (auto written = write_acked(s, *stream, wire::sync_frame(wire::kSyncData, std::string_view(buffer.data(), static_cast<std::size_t>(n))));
            !written)
            return written;
        sent_bytes += static_cast<std::uint64_t>(n);
        if (progress) progress(sent_bytes, size);
    }
    if (auto done = write_acked(s, *stream, done_frame(static_cast<std::uint32_t>(st.st_mtime))); !done) return done;
    auto verdict = push_verdict(s, *stream, remote_path);
    if (!verdict && verdict.error().kind != AdbErrorKind::InstallFailed) return verdict;
    if (auto closed = close_stream(s, *stream); !closed) s.close();
    return verdict;
}

std::shared_ptr<Device> DeviceRegistry::device(std::string_view host, std::uint16_t port, const RsaKey& key) {
    std::lock_guard lock(mutex_);
    std::erase_if(handles_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : handles_) {
        auto live = weak.lock();
        if (live && live->host() == host && live->port() == port && live->key().same_key(key)) return live;
    }
    auto made = std::make_shared<Device>(std::string(host), port, key);
    handles_.push_back(made);
    return made;
}

std::vector<std::shared_ptr<Device>> DeviceRegistry::live_devices() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Device>> out;
    for (const auto& weak : handles_)
        if (auto live = weak.lock()) out.push_back(std::move(live));
    return out;
}

std::optional<std::string> banner_property(std::string_view banner, std::string_view name) {
    if (const auto at = banner.find("::"); at != std::string_view::npos) banner.remove_prefix(at + 2);
    while (!banner.empty()) {
        const auto end = std::min(banner.find(';'), banner.size());
        const auto entry = banner.substr(0, end);
        if (const auto eq = entry.find('='); eq != std::string_view::npos && entry.substr(0, eq) == name) {
            auto value = entry.substr(eq + 1);
            // The payload may end in a NUL.
            if (const auto nul = value.find('\0'); nul != std::string_view::npos) value = value.substr(0, nul);
            return std::string(value);
        }
        banner.remove_prefix(std::min(end + 1, banner.size()));
    }
    return std::nullopt;
}

std::string quote_for_shell(std::string_view arg) {
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

std::string shell_command(std::string_view program, std::span<const std::string> args) {
    std::string out = quote_for_shell(program);
    for (const auto& arg : args) {
        out.push_back(' ');
        out += quote_for_shell(arg);
    }
    return out;
}

}  // namespace ostrel::adb
