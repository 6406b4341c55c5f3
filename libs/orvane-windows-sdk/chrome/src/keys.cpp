/*
 * Reads ids, page names and titles out of the strings the chrome uses as keys and URLs. Each
 * function works on its arguments alone, except that browser_tab_title falls back to a built-in
 * text. The ones that return an optional answer nullopt rather than a blank string, because they
 * go through non_blank or compare with a fixed list.
 */
#include "orvane/windows/chrome/keys.h"

#include <array>

#include "orvane/base/text.h"
#include "orvane/logic/builtin_text.h"
#include "orvane/windows/chrome/support.h"

namespace orvane::windows::chrome {
namespace {

constexpr std::string_view kInternalScheme = "orvane://";
constexpr std::array<std::string_view, 4> kInternalPages{"settings", "bookmarks", "history", "downloads"};

std::optional<std::string> non_blank(std::string_view text) {
    const auto trimmed = base::trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

std::optional<std::string> internal_page_of_url(std::string_view url) {
    const std::string lowered = base::ascii_lower(base::trim_white_space(url));
    if (!lowered.starts_with(kInternalScheme)) return std::nullopt;
    std::string_view rest = std::string_view(lowered).substr(kInternalScheme.size());
    rest = rest.substr(0, rest.find_first_of("/?#"));
    for (const auto page : kInternalPages) {
        if (rest == page) return std::string(page);
    }
    return std::nullopt;
}

std::optional<std::string> strip_ovapp_key_prefix(std::string_view key) {
    for (const std::string_view prefix : {std::string_view("pin:ovapp:"), std::string_view("ovapp:")}) {
        if (key.starts_with(prefix)) return non_blank(key.substr(prefix.size()));
    }
    return std::nullopt;
}

std::optional<std::string> surface_key_id(std::string_view key) {
    constexpr std::string_view prefix = "surface:";
    if (!key.starts_with(prefix)) return std::nullopt;
    return non_blank(key.substr(prefix.size()));
}

// Falls back to the whole key, also when it is "surface:" with a blank id.
std::string surface_key_id_or_key(std::string_view key) {
    return surface_key_id(key).value_or(std::string(key));
}

std::string normalize_page_path(std::string_view path) {
    if (path.starts_with('/')) path.remove_prefix(1);
    // At most one suffix goes: "/a.ts.html" becomes "a.ts".
    for (const std::string_view suffix : {".tsx", ".ts", ".jsx", ".js", ".html"}) {
        if (path.ends_with(suffix)) {
            path.remove_suffix(suffix.size());
            break;
        }
    }
    return std::string(path);
}

std::string browser_tab_title(std::string_view title, std::optional<std::string_view> url) {
    if (auto t = non_blank(title)) return *std::move(t);
    if (url) {
        const auto trimmed = base::trim_white_space(*url);
        if (const auto scheme_end = trimmed.find("://"); scheme_end != std::string_view::npos) {
            auto authority = trimmed.substr(scheme_end + 3);
            authority = authority.substr(0, authority.find_first_of("/?#"));
            if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
            if (auto host = non_blank(authority)) return *std::move(host);
        }
    }
    return chrome_builtin_text(logic::kBuiltinTextNewTab);
}

}  // namespace orvane::windows::chrome
