#pragma once
// Shared by the TV bridge's tests: HTTP answers of a fake TV on 127.0.0.5 and
// airkan links to it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "ostrel/tv/bridge/state.h"
#include "ostrel/tv/client.h"

namespace ostrel::tv::bridge::fake_tv {

inline constexpr Ipv4 kFakeTvAddress{{127, 0, 0, 5}};

inline std::string http_reply(int status, std::string_view reason, std::string_view body) {
    return fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status, reason,
                       body.size(), body);
}

// A link to the fake TV whose control and UDT ports are these; the control
// client's whole-request time-out is the product's unless a test moves data
// enough to outlast it on a loaded machine.
inline std::shared_ptr<const Tv> fake_tv_link(std::uint16_t control_port, std::uint16_t udt_port = 1,
                                              std::optional<std::chrono::milliseconds> request_timeout = {}) {
    auto config = bridge_client_config(std::make_shared<MemoryPairingStore>());
    config.control_port = control_port;
    config.udt_port = udt_port;
    if (request_timeout) config.request_timeout = *request_timeout;
    return Client::create(std::move(config)).value()->tv(kFakeTvAddress);
}

}  // namespace ostrel::tv::bridge::fake_tv
