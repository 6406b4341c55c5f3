#pragma once
// ADB messages: a 24-byte little-endian header (command, arg0, arg1, payload
// length, payload byte sum, command ^ 0xffffffff) and the payload.
#include <array>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace ostrel::adb::wire {

constexpr std::uint32_t command_of(const char (&name)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[3])) << 24;
}

inline constexpr std::uint32_t kCnxn = command_of("CNXN");
inline constexpr std::uint32_t kAuth = command_of("AUTH");
inline constexpr std::uint32_t kOpen = command_of("OPEN");
inline constexpr std::uint32_t kOkay = command_of("OKAY");
inline constexpr std::uint32_t kClse = command_of("CLSE");
inline constexpr std::uint32_t kWrte = command_of("WRTE");
inline constexpr std::uint32_t kSync = command_of("SYNC");
inline constexpr std::uint32_t kStls = command_of("STLS");

// AUTH types.
inline constexpr std::uint32_t kAuthToken = 1;
inline constexpr std::uint32_t kAuthSignature = 2;
inline constexpr std::uint32_t kAuthPublicKey = 3;

inline constexpr std::size_t kHeaderSize = 24;

struct Message {
    std::uint32_t command = 0;
    std::uint32_t arg0 = 0;
    std::uint32_t arg1 = 0;
    std::string payload;
};

struct Header {
    std::uint32_t command = 0;
    std::uint32_t arg0 = 0;
    std::uint32_t arg1 = 0;
    std::uint32_t length = 0;
};

inline void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline std::uint32_t get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline std::string encode(const Message& m) {
    std::uint32_t sum = 0;
    for (unsigned char c : m.payload) sum += c;
    std::string out;
    out.reserve(kHeaderSize + m.payload.size());
    put32(out, m.command);
    put32(out, m.arg0);
    put32(out, m.arg1);
    put32(out, static_cast<std::uint32_t>(m.payload.size()));
    put32(out, sum);
    put32(out, m.command ^ 0xffffffffu);
    out += m.payload;
    return out;
}

// None when the magic does not match the command. The checksum is not
// checked: protocol version 0x01000001 leaves it out.
inline std::optional<Header> decode_header(const std::array<unsigned char, kHeaderSize>& bytes) {
    Header h{get32(bytes.data()), get32(bytes.data() + 4), get32(bytes.data() + 8), get32(bytes.data() + 12)};
    if (get32(bytes.data() + 20) != (h.command ^ 0xffffffffu)) return std::nullopt;
    return h;
}

inline constexpr std::uint32_t kSyncRecv = command_of("RECV");
inline constexpr std::uint32_t kSyncData = command_of("DATA");
inline constexpr std::uint32_t kSyncDone = command_of("DONE");
inline constexpr std::uint32_t kSyncFail = command_of("FAIL");
inline constexpr std::size_t kMaxSyncChunk = 65536;

// One sync frame: id, length, body.
inline std::string sync_frame(std::uint32_t id, std::string_view body) {
    std::string out;
    put32(out, id);
    put32(out, static_cast<std::uint32_t>(body.size()));
    out += body;
    return out;
}

// "CNXN", "OKAY", ... or the value in hex.
inline std::string command_name(std::uint32_t command) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((command >> (8 * i)) & 0xff);
        if (c < 'A' || c > 'Z') {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", command);
            return hex;
        }
        name.push_back(c);
    }
    return name;
}

// The sync frames that answer a RECV (DATA pieces, then DONE, or FAIL with a
// reason), fed in whatever pieces the stream brings them.
class SyncReceiver {
public:
    enum class State { More, Done, Failed, Broken };

    explicit SyncReceiver(std::size_t max_file_bytes) : max_file_bytes_(max_file_bytes) {}

    // Takes the next bytes; once the state is not More, further bytes are ignored.
    State feed(std::string_view bytes) {
        if (state_ != State::More) return state_;
        pending_ += bytes;
        std::size_t at = 0;
        while (state_ == State::More && pending_.size() - at >= 8) {
            const auto* p = reinterpret_cast<const unsigned char*>(pending_.data() + at);
            const std::uint32_t id = get32(p);
            const std::uint32_t length = get32(p + 4);
            if (id == kSyncDone) {
                state_ = State::Done;
            } else if (id != kSyncData && id != kSyncFail) {
                broken("unexpected sync frame " + command_name(id));
            } else if (length > kMaxSyncChunk) {
                broken("sync frame too large: " + std::to_string(length) + " bytes");
            } else if (pending_.size() - at - 8 < length) {
                break;
            } else if (id == kSyncFail) {
                reason_ = pending_.substr(at + 8, length);
                state_ = State::Failed;
            } else if (file_.size() + length > max_file_bytes_) {
                broken("the device's file is too large");
            } else {
                file_.append(pending_, at + 8, length);
                at += 8 + static_cast<std::size_t>(length);
            }
        }
        pending_.erase(0, at);
        return state_;
    }

    State state() const { return state_; }
    // The file so far (whole once Done).
    const std::string& file() const { return file_; }
    // The device's reason (Failed) or what was wrong (Broken).
    const std::string& reason() const { return reason_; }

private:
    void broken(std::string text) {
        reason_ = std::move(text);
        state_ = State::Broken;
    }

    std::size_t max_file_bytes_;
    std::string pending_;
    std::string file_;
    std::string reason_;
    State state_ = State::More;
};

}  // namespace ostrel::adb::wire
