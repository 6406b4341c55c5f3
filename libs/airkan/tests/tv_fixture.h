#pragma once
// Shared pieces of the TV library's tests: scripted replies, a fake TV on a
// loopback address, and the openssl command line for crypto fixtures.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ostrel/testing/loopback_http_server.h"
#include "ostrel/tv/client.h"

namespace ostrel::tv::test {

inline std::string reply(int status, std::string_view reason, std::string_view body) {
    return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status, reason,
                       body.size(), body);
}
inline std::string ok(std::string_view body) { return reply(200, "OK", body); }

inline Ipv4 loopback(std::uint8_t n) { return Ipv4{{127, 0, 0, n}}; }

// A client whose control and install ports are those of the given servers,
// with short time-outs so that failing tests end soon.
inline std::shared_ptr<Client> client_for(std::uint16_t control_port, std::uint16_t install_port = 1,
                                          std::shared_ptr<PairingStore> store = nullptr) {
    ClientConfig config;
    config.control_port = control_port;
    config.install_port = install_port;
    config.request_timeout = std::chrono::seconds(5);
    config.connect_timeout = std::chrono::seconds(3);
    config.store = std::move(store);
    auto client = Client::create(std::move(config));
    if (!client) throw std::runtime_error(client.error().to_string());
    return *client;
}

// Runs a shell command line of fixed test text; gives its standard output
// and sets `status` to its exit status.
inline std::string run_command(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int rc = ::pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

}  // namespace ostrel::tv::test
