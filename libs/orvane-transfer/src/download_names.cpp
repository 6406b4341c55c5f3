#include "orvane/transfer/download_names.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "orvane/base/text.h"

namespace orvane::transfer {
namespace {

using namespace std::chrono_literals;

std::string_view trimmed(std::string_view text) { return base::trim_white_space(text); }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::ranges::any_of(needles, [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

std::string unquote(std::string_view value) {
    value = trimmed(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// The value of `key` (compared case-insensitively) among the ";"-separated parts.
std::optional<std::string_view> disposition_part(std::string_view header, std::string_view key) {
    while (!header.empty()) {
        const auto semi = header.find(';');
        auto part = trimmed(header.substr(0, semi));
        header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
        const auto eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        if (base::ascii_lower(trimmed(part.substr(0, eq))) == key) return part.substr(eq + 1);
    }
    return std::nullopt;
}

// The URL path's last segment, none when the URL has no scheme and authority,
// or its path is empty or ends with "/".
std::optional<std::string> url_last_segment(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
    auto rest = url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto path = rest.substr(slash);
    if (path.ends_with('/')) return std::nullopt;
    return std::string(path.substr(path.rfind('/') + 1));
}

}  // namespace

std::string sanitize_download_file_name(std::string_view name) {
    std::string out(trimmed(name));
    for (char& c : out) {
        if (c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' ||
            c == '|' || c == '\0')
            c = '_';
    }
    while (!out.empty() && out.back() == '.') out.pop_back();
    if (out.empty() || out == "." || out == "..") return "download.bin";
    return out;
}

std::string download_file_name(const DownloadNameSource& source) {
    std::vector<std::string> candidates;
    if (source.suggested_filename) candidates.push_back(*source.suggested_filename);
    if (source.content_disposition) {
        if (auto star = disposition_part(*source.content_disposition, "filename*")) {
            std::string value = unquote(*star);
            if (const auto at = value.find("''"); at != std::string::npos) value.erase(0, at + 2);
            candidates.push_back(base::lossy_utf8(base::percent_decode(value)));
        }
        if (auto plain = disposition_part(*source.content_disposition, "filename")) candidates.push_back(unquote(*plain));
    }
    if (auto segment = url_last_segment(trimmed(source.url))) candidates.push_back(*segment);
    for (const auto& c : candidates) {
        auto name = sanitize_download_file_name(c);
        if (!name.empty()) return name;
    }
    return "download.bin";
}

std::pair<std::string, std::optional<std::string>> split_stem_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {std::string(name), std::nullopt};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::filesystem::path in_progress_path(const std::filesystem::path& target) {
    // The whole name keeps it unique: report.pdf and report.docx never share one.
    auto partial = target;
    partial += ".part";
    return partial;
}

DownloadFailureKind classify_download_error(std::string_view message) {
    const std::string m = base::ascii_lower(trimmed(message));
    if (m == "download canceled" || m == "download paused" ||
        contains_any(m, {"download canceled", "download paused", "operation canceled", "operation cancelled"}))
        return DownloadFailureKind::Canceled;
    if (contains_any(m, {"timeout"})) return DownloadFailureKind::Timeout;
    if (contains_any(m, {"dns", "unreachable", "no route", "network unavailable"})) return DownloadFailureKind::Network;
    if (contains_any(m, {"connection", "connect", "broken pipe", "tls", "unexpected eof", "early eof"}))
        return DownloadFailureKind::Connection;
    if (contains_any(m, {"access denied", "not allowed"})) return DownloadFailureKind::AccessDenied;
    return DownloadFailureKind::Other;
}

bool is_retryable_download_error(std::string_view message) {
    const std::string m = base::ascii_lower(trimmed(message));
    if (contains_any(m, {"download canceled", "download paused", "operation canceled", "operation cancelled",
                         "request canceled", "request cancelled", "user canceled", "user cancelled",
                         "connection refused", "actively refused"}))
        return false;
    return contains_any(m, {"timeout", "tempor", "connection reset", "connection aborted", "connection closed",
                            "connect error", "broken pipe", "unexpected eof", "early eof", "body stream",
                            "incomplete message", "dns", "unreachable", "no route", "tls", "handshake",
                            "refused stream", "goaway", "network"});
}

std::chrono::nanoseconds retry_backoff_delay(std::chrono::nanoseconds base, std::uint32_t count) {
    constexpr std::chrono::nanoseconds kCap = 5s;
    if (base <= 0ns) return 0ns;
    const int shift = static_cast<int>(std::min<std::uint32_t>(count, 3));
    if (base > kCap) return kCap;
    return std::min(base * (1 << shift), std::chrono::nanoseconds(kCap));
}

bool is_forwardable_header(std::string_view name) {
    return name != "accept" && name != "range" && name != "if-range" && name != "referer" && name != "user-agent" &&
           name != "cookie";
}

std::vector<std::pair<std::string, std::string>> normalize_headers(
    const std::vector<std::pair<std::string, std::string>>& headers) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& [name, value] : headers) {
        auto n = base::ascii_lower(trimmed(name));
        auto v = std::string(trimmed(value));
        if (n.empty() || v.empty()) continue;
        out.emplace_back(std::move(n), std::move(v));
    }
    std::ranges::sort(out);
    return out;
}

std::string request_fingerprint(std::string_view url, const std::vector<std::pair<std::string, std::string>>& headers,
                                const DownloadBehavior& behavior) {
    std::string material(trimmed(url));
    for (const auto& [name, value] : normalize_headers(headers)) material += fmt::format("\n{}:{}", name, value);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(material.data(), material.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    auto ms = [](std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    return fmt::format("{}\nrt={};ct={};mr={};rd={}", hex, ms(behavior.request_timeout),
                       behavior.connect_timeout ? std::to_string(ms(*behavior.connect_timeout)) : "none",
                       behavior.max_retries, ms(behavior.retry_delay));
}

bool contains_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

}  // namespace orvane::transfer
