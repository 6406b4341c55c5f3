#pragma once
// Custom schemes cannot be navigated in the browser. The content of a scheme S
// with authority H is served from the virtual origin https://H.S.localhost/...
// (a secure context, answered by us and never by the network), and URLs are
// translated both ways at the engine's boundary so that callers and events see
// the scheme's own URLs only. Pure; any thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::webview::chromium {

// The suffix of every virtual origin's host.
inline constexpr std::string_view kVirtualOriginSuffix = ".localhost";

// Whether `scheme` can have a virtual origin: one DNS label (ASCII letters,
// digits and "-", not starting or ending with "-").
bool is_translatable_scheme(std::string_view scheme) noexcept;

// The scheme of `url` lower-cased ("" when it has none).
std::string url_scheme(std::string_view url);

// "S://H/rest" → "https://H.S.localhost/rest" when S is one of `schemes`
// (compared without regard to ASCII case). None when `url` is of another scheme.
// Fails when it is of one of them but its authority is no plain host name (user
// information, a port, or characters outside host labels).
std::optional<std::expected<std::string, std::string>> to_virtual_url(std::string_view url,
                                                                      const std::vector<std::string>& schemes);

// The inverse: "https://H.S.localhost/rest" → "S://H/rest" for S among `schemes`;
// none for any other URL.
std::optional<std::string> from_virtual_url(std::string_view url, const std::vector<std::string>& schemes);

// What callers see of a browser URL: its scheme URL, or the URL unchanged.
std::string caller_url(std::string_view url, const std::vector<std::string>& schemes);

// `text` with every virtual origin of `schemes` written in it ("https://H.S.localhost",
// not followed by a port) replaced by its scheme's own form ("S://H").
std::string caller_text(std::string_view text, const std::vector<std::string>& schemes);

// An HTML document as the browser gets it: every "S://H..." address written in
// it (an attribute, a script's string, a style's url()) for S among `schemes`
// becomes its virtual form, and in a content-security-policy meta element each
// source "S:" also admits S's virtual origins, so the addresses the document
// writes reach the scheme's handler under the same policy. Addresses that
// cannot be translated stay as written.
std::string virtual_addresses_in_html(std::string_view html, const std::vector<std::string>& schemes);

// `policy` (a policy header's text, or a policy meta element) with
// " https://*.S.localhost" after every source "S:" of one of `schemes`.
std::string widened_policy(std::string_view policy, const std::vector<std::string>& schemes);

// A document-start script that gives addresses of `schemes` set at run time
// (fetch, XMLHttpRequest, the src and href of images, scripts, style links and
// media, setAttribute) their virtual form. Empty without schemes.
std::string virtual_address_script(const std::vector<std::string>& schemes);

// Whether a request to `url` may leave for its host: false for http(s) and
// ws(s) addresses of this machine or a private network written as such (an
// address literal, "localhost", a name below ".localhost"); true for any
// other name or scheme (names are not resolved here).
bool url_host_is_public(std::string_view url);

// The request-interception pattern of one scheme's virtual origins.
std::string virtual_origin_pattern(std::string_view scheme);

// The title of an untitled document at `url` (as callers see it): an http or
// https address without its scheme, user information and a lone "/" path;
// any other address as it is; without the fragment, and at most `max_bytes`
// long (cut at a character's boundary).
std::string address_title(std::string_view url, std::size_t max_bytes = 4096);

// The URL without its fragment.
std::string_view without_fragment(std::string_view url) noexcept;

// The key of a document served at `url`: without its fragment, trimmed of white
// space, every trailing "/" removed (so "https://h" and "https://h/" match).
std::string document_key(std::string_view url);

}  // namespace orvane::webview::chromium
