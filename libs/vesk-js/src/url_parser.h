#pragma once
// The URL standard's parser and serialiser: URL records, host parsing (IPv4
// number forms, IPv6, opaque hosts, IDNA by UTS #46) and the percent-encode
// sets. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::detail::url {

struct UrlRecord {
    std::string scheme;
    std::string username;
    std::string password;
    // The serialised host: a domain, an opaque host, "1.2.3.4", "[::1]", or
    // "" (the empty host); none when the URL has no host.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    // An opaque path is one string (path[0]); otherwise a list of segments.
    bool opaque_path = false;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    bool includes_credentials() const { return !username.empty() || !password.empty(); }
    // Hosts that may not carry a username, password or port.
    bool cannot_have_credentials_or_port() const { return !host || host->empty() || scheme == "file"; }
};

// Where a setter starts parsing (the parser's state override).
enum class Override : std::uint8_t { None, SchemeStart, Authority, Host, Hostname, Port, PathStart, Query, Fragment };

// Parses UTF-8 `input` against `base` (may be null); none on failure.
std::optional<UrlRecord> parse(std::string_view input, const UrlRecord* base);

// Parses `input` into `url` starting at `state` (the setters). Changes made
// before a failure stay, as the setters require.
void parse_into(std::string_view input, UrlRecord& url, Override state);

std::string serialize(const UrlRecord& url, bool exclude_fragment = false);
std::string serialize_path(const UrlRecord& url);
// "scheme://host[:port]" for tuple origins, else "null".
std::string origin(const UrlRecord& url);

// Percent-encodes the UTF-8 `text` with the userinfo set (username and
// password setters).
std::string encode_userinfo(std::string_view text);

// application/x-www-form-urlencoded.
std::vector<std::pair<std::string, std::string>> form_parse(std::string_view text);
std::string form_serialize(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace vesk::detail::url
