#include "ostrel/adb/testing/fake_adbd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "key_impl.h"
#include "ostrel/adb/device.h"
#include "wire.h"

namespace ostrel::adb::testing {
namespace {

bool read_exact(int fd, void* out, std::size_t n) {
    auto* p = static_cast<char*>(out);
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<wire::Message> receive(int fd) {
    std::array<unsigned char, wire::kHeaderSize> head{};
    if (!read_exact(fd, head.data(), head.size())) return std::nullopt;
    auto header = wire::decode_header(head);
    if (!header || header->length > 1024 * 1024) return std::nullopt;
    wire::Message m{header->command, header->arg0, header->arg1, std::string(header->length, '\0')};
    if (header->length > 0 && !read_exact(fd, m.payload.data(), m.payload.size())) return std::nullopt;
    return m;
}

bool send(int fd, const wire::Message& m) { return write_all(fd, wire::encode(m)); }

bool verify(const RsaKey& key, const std::string& token, const std::string& signature) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.impl().pkey, nullptr);
    bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) == 1 &&
              EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                              reinterpret_cast<const unsigned char*>(token.data()), token.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

std::string run_sh(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

}  // namespace

FakeAdbd::FakeAdbd(Options options) : options_(std::move(options)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(options_.port);
    if (!options_.address.empty()) ::inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeAdbd::~FakeAdbd() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_) worker.join();
    ::close(listen_fd_);
}

FakeAdbd::Seen FakeAdbd::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void FakeAdbd::accept_loop() {
    while (!stopping_) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        ++seen_.connections;
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] {
            serve(fd);
            std::lock_guard inner(mutex_);
            std::erase(open_fds_, fd);
            ::close(fd);
        });
    }
}

void FakeAdbd::serve(int fd) {
    auto cnxn = receive(fd);
    if (!cnxn || cnxn->command != wire::kCnxn) return;
    {
        std::lock_guard lock(mutex_);
        seen_.version = cnxn->arg0;
        seen_.max_payload = cnxn->arg1;
        seen_.banner = cnxn->payload;
    }
    if (options_.stall) {
        char byte;
        while (::read(fd, &byte, 1) > 0) {
        }
        return;
    }
    const wire::Message hello{wire::kCnxn, kProtocolVersion, kMaxPayload, options_.banner};
    if (options_.require_auth) {
        for (;;) {
            std::string token(20, '\0');
            RAND_bytes(reinterpret_cast<unsigned char*>(token.data()), 20);
            if (!send(fd, {wire::kAuth, wire::kAuthToken, 0, token})) return;
            auto reply = receive(fd);
            if (!reply || reply->command != wire::kAuth) return;
            {
                std::lock_guard lock(mutex_);
                seen_.auth_types.push_back(reply->arg0);
            }
            if (reply->arg0 == wire::kAuthPublicKey) {
                // The user's answer to the prompt a real device would show.
                {
                    std::lock_guard lock(mutex_);
                    seen_.offered_key = reply->payload;
                }
                if (options_.prompt == PromptAnswer::Allow) break;
                if (options_.prompt == PromptAnswer::Other) (void)send(fd, {wire::kOkay, 1, 2, {}});
                if (options_.prompt == PromptAnswer::Withhold) {
                    char byte;
                    while (!stopping_ && ::read(fd, &byte, 1) > 0) {
                    }
                }
                return;
            }
            if (reply->arg0 != wire::kAuthSignature) return;
            bool accepted = false;
            for (const auto& key : options_.accepted_keys) accepted = accepted || verify(key, token, reply->payload);
            if (accepted) break;
        }
    }
    if (!send(fd, hello)) return;
    std::uint32_t next_id = 100;
    for (;;) {
        auto open = receive(fd);
        if (!open) return;
        if (open->command != wire::kOpen) continue;
        std::string service = open->payload;
        if (!service.empty() && service.back() == '\0') service.pop_back();
        {
            std::lock_guard lock(mutex_);
            seen_.services.push_back(service);
        }
        const std::uint32_t local = next_id++;
        const std::uint32_t remote = open->arg0;
        auto write_chunks = [&](const std::string& bytes) {
            for (std::size_t at = 0; at < bytes.size(); at += options_.chunk) {
                if (!send(fd, {wire::kWrte, local, remote, bytes.substr(at, options_.chunk)})) return false;
                auto ack = receive(fd);
                if (!ack || ack->command != wire::kOkay) return false;
            }
            return true;
        };
        if (service == "sync:") {
            if (!send(fd, {wire::kOkay, local, remote, {}})) return;
            std::string pending;
            bool pushing = false;
            std::string push_path, push_content;
            for (;;) {
                auto m = receive(fd);
                if (!m) return;
                if (m->command == wire::kClse) {
                    send(fd, {wire::kClse, local, remote, {}});
                    break;
                }
                if (m->command != wire::kWrte) continue;
                if (!send(fd, {wire::kOkay, local, remote, {}})) return;
                pending += m->payload;
                std::string reply;
                // Whole frames only: a SEND's DATA pieces and DONE, or a RECV.
                while (pending.size() >= 8) {
                    const auto* p = reinterpret_cast<const unsigned char*>(pending.data());
                    const std::uint32_t id = wire::get32(p);
                    const std::uint32_t length = wire::get32(p + 4);
                    if (pushing && id == wire::kSyncDone) {
                        pending.erase(0, 8);
                        {
                            std::lock_guard lock(mutex_);
                            seen_.pushed[push_path] = push_content;
                        }
                        pushing = false;
                        reply += wire::sync_frame(options_.refuse_push ? wire::kSyncFail : wire::command_of("OKAY"),
                                                  options_.refuse_push ? "Permission denied" : "");
                        continue;
                    }
                    if (pending.size() < 8 + length) break;
                    const std::string body = pending.substr(8, length);
                    pending.erase(0, 8 + length);
                    if (pushing && id == wire::kSyncData) {
                        push_content += body;
                    } else if (id == wire::command_of("SEND")) {
                        push_path = body.substr(0, body.rfind(','));
                        push_content.clear();
                        pushing = true;
                    } else {
                        std::optional<std::string> content;
                        if (auto file = options_.files.find(body); file != options_.files.end())
                            content = file->second;
                        else if (options_.on_pull)
                            content = options_.on_pull(body);
                        if (!content) {
                            reply += wire::sync_frame(wire::kSyncFail, "No such file or directory");
                        } else {
                            for (std::size_t at = 0; at < content->size(); at += 65536)
                                reply += wire::sync_frame(wire::kSyncData, std::string_view(*content).substr(at, 65536));
                            reply += wire::sync_frame(wire::kSyncDone, {});
                        }
                    }
                }
                if (reply.empty()) continue;
                if (!write_chunks(reply)) return;
            }
            continue;
        }
        std::optional<std::string> reply;
        const bool command = service.starts_with("shell:") || service.starts_with("exec:");
        if (options_.run_sh && command) {
            reply = run_sh(service.substr(service.find(':') + 1));
        } else if (options_.on_service) {
            reply = options_.on_service(service);
        }
        if (!reply) {
            if (!send(fd, {wire::kClse, 0, remote, {}})) return;
            continue;
        }
        if (!send(fd, {wire::kOkay, local, remote, {}})) return;
        if (!write_chunks(*reply)) return;
        if (!send(fd, {wire::kClse, local, remote, {}})) return;
        auto closed = receive(fd);
        if (!closed || closed->command != wire::kClse) return;
    }
}

}  // namespace ostrel::adb::testing
