#pragma once
// The network-access hook of the HTTP client: a caller that fetches on behalf
// of someone else (a mini-app's script transfer) hands one in, and the client
// asks it about every request it would send. With a hook the client follows
// redirects itself, so that each hop is asked before it is sent, uses no
// proxy, so that the connected peer is the server itself, and asks again
// once connected, with the address it actually reached, before a byte of the
// request goes out. A refusal ends the transfer with the hook's text, never
// retried.
//
// Threads: called on the transfer's own thread, which it may block (a
// resolver lookup); it must not take locks held by whoever waits for the
// transfer. Shared as an immutable object.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvane::transfer {

// A hook's refusal; its text is the transfer's failure text as it stands.
struct NetworkAccessRefusal {
    enum class Kind : std::uint8_t {
        NotAllowed,  // the host is not one the caller may reach (or the URL names none)
        Unresolved,  // the host's addresses could not be found
        NonPublic,   // the host resolves to, or was reached at, a non-public address
    };
    Kind kind = Kind::NotAllowed;
    std::string text;
    friend bool operator==(const NetworkAccessRefusal&, const NetworkAccessRefusal&) = default;
};
inline const std::string& to_string(const NetworkAccessRefusal& refusal) { return refusal.text; }

class NetworkAccessHook {
public:
    virtual ~NetworkAccessHook() = default;

    // Before a request or redirect hop is sent: `url` as it will be requested.
    virtual std::expected<void, NetworkAccessRefusal> check_url(std::string_view url) const = 0;
    // Connected, nothing sent yet: the hop's host as its URL names it (an
    // IPv6 literal keeps its brackets) and the peer's address in its standard
    // text form, without brackets or port.
    virtual std::expected<void, NetworkAccessRefusal> check_connected(std::string_view host,
                                                                      std::string_view address) const = 0;
};

}  // namespace orvane::transfer
