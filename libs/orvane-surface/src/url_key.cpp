#include "orvane/surface/url_key.h"

#include <algorithm>

#include "orvane/base/text.h"

namespace orvane::surface {
namespace {

bool all_digits(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The host with its port kept unless it is the scheme's default.
std::string host_and_port(std::string_view scheme, std::string_view authority) {
    const auto with_port = [&](std::string host, std::string_view port) {
        if (!is_default_port(scheme, port)) host.append(":").append(port);
        return host;
    };
    if (authority.starts_with('[')) {
        if (const auto close = authority.find(']'); close != std::string_view::npos) {
            std::string host = "[" + base::ascii_lower(authority.substr(1, close - 1)) + "]";
            const auto after = authority.substr(close + 1);
            // Anything after "]" but a port is dropped.
            if (after.starts_with(':')) return with_port(std::move(host), after.substr(1));
            return host;
        }
    }
    if (const auto colon = authority.rfind(':');
        colon != std::string_view::npos && all_digits(authority.substr(colon + 1)))
        return with_port(base::ascii_lower(authority.substr(0, colon)), authority.substr(colon + 1));
    return base::ascii_lower(authority);
}

}  // namespace

bool is_default_port(std::string_view scheme, std::string_view port) {
    return (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
}

std::string url_arbitration_key(std::string_view url) {
    const std::string_view trimmed = base::trim_white_space(url);
    std::string_view rest = trimmed;
    std::string_view fragment;
    std::string_view query;
    bool has_fragment = false;
    bool has_query = false;
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
        has_fragment = true;
    }
    if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        rest = rest.substr(0, mark);
        has_query = true;
    }
    const auto sep = rest.find("://");
    if (sep == std::string_view::npos) return std::string(trimmed);
    const std::string scheme = base::ascii_lower(rest.substr(0, sep));
    const std::string_view after = rest.substr(sep + 3);
    const auto slash = after.find('/');
    const std::string_view authority = after.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? std::string_view("/") : after.substr(slash);
    std::string key = scheme + "://" + host_and_port(scheme, authority);
    key.append(path);
    if (has_query) key.append("?").append(query);
    if (has_fragment) key.append("#").append(fragment);
    return key;
}

}  // namespace orvane::surface
