#pragma once
// The address input of the browser chrome: committed text either names a page
// (an http or https URL, with "https://" put before a bare host, or an
// "orvane:" or "file:" address taken as typed) or is refused with a code.
// There is no search: text that is not a URL is refused.
//
// Threads: the resolution is pure; a commit runs on the editor's window thread
// and hands the navigation to the asynchronous runtime.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/shell/runtime/services.h"

namespace orvane::shell::runtime {

// The refusal: a code for programs and an English message.
struct AddressInputError {
    std::string code;
    std::string message;
    static AddressInputError empty_input() { return {"empty_input", "Address input is empty"}; }
    static AddressInputError search_fallback_unavailable() {
        return {"search_fallback_unavailable", "Search fallback is not enabled for this browser input"};
    }
    static AddressInputError invalid_url() { return {"invalid_url", "Address input is not a supported URL"}; }
    friend bool operator==(const AddressInputError&, const AddressInputError&) = default;
};

// The text before the first ":" in ASCII lower case, when it is not empty and
// holds only ASCII letters, digits, "+", "-" and "."; else none.
std::optional<std::string> parse_url_scheme(std::string_view text);

struct ResolvedAddress {
    std::string url;
    bool scheme_added = false;
    friend bool operator==(const ResolvedAddress&, const ResolvedAddress&) = default;
};

// An http or https URL from the text ("{default_scheme}://" put before a text
// without "://", which must then name "localhost", a dotted host or an IP
// address); none otherwise.
std::optional<ResolvedAddress> resolve_address_bar_input(std::string_view text, std::string_view default_scheme);

// What a committed text comes to: the URL to navigate to, or the refusal.
// Surrounding Unicode white space is ignored.
std::expected<std::string, AddressInputError> resolve_address_input(std::string_view text);

// The commit: nothing for blank text; a refusal logs at info level "address
// input did not resolve to a navigation: {message}"; a URL starts the
// navigation of `tab_id` on the asynchronous runtime, which logs a failure
// ("failed to navigate browser tab {tab}: {error}") and then relayouts the owner.
void commit_address_input(std::string owner_app_id, std::string tab_id, std::string text);

// The handler the inline editor keeps: commit_address_input with the owner
// and the tab fixed when the editor opened.
AddressCommitHandler make_address_commit_handler(std::string owner_app_id, std::string tab_id);

}  // namespace orvane::shell::runtime
