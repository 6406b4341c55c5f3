#pragma once
// A mini-app's cloud-function manifest as the host keeps it after validation:
// which functions delegated callers (the command line's `function` command,
// the agent tools) may call, with their effect, and whether a delegated upload
// is offered. Every bad entry costs only itself (and every entry of its name,
// when the name is listed twice) and leaves one message in left_out().
//
// Built once, then only read; any thread may read it.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ostrel/cloud/client_error.h"

namespace ostrel::cloud {

// Unknown: an effect text the host does not know, none, or a function the
// manifest does not list; it needs consent like Write.
enum class FunctionEffect : std::uint8_t { Read, Write, Sensitive, Unknown };

// "read", "write", "sensitive", compared exactly; anything else gives none.
std::optional<FunctionEffect> parse_function_effect(std::string_view text);

class DelegateManifest {
public:
    // The manifest root as received, with `functions` holding only the valid
    // entries (each name once, in the order received) and an invalid `upload`
    // removed.
    const nlohmann::ordered_json& document() const { return *document_; }
    // One message per entry or upload capability left out, in the order found.
    const std::vector<std::string>& left_out() const { return left_out_; }

private:
    friend std::expected<DelegateManifest, CloudClientError> parse_delegate_manifest(std::string_view body);
    std::shared_ptr<const nlohmann::ordered_json> document_;
    std::vector<std::string> left_out_;
};

// Validates a reply body. The only failures, all Malformed, with the texts:
// "invalid manifest JSON: " + the reader's message (also for anything but
// white space after the value and for nesting past 127 levels), "manifest
// root must be an object", "manifest functions must be an array".
std::expected<DelegateManifest, CloudClientError> parse_delegate_manifest(std::string_view body);

// Nothing when `value` is a valid delegate entry; else one message: "{label}
// must be an object", "{label}.effect must be "read", "write" or "sensitive"",
// "{label}.delegate must be true" (the first rule that fails).
std::optional<std::string> check_delegate_entry(const nlohmann::ordered_json& value, std::string_view label);

// The `upload` member when present and not null.
std::optional<nlohmann::ordered_json> delegate_upload(const DelegateManifest& manifest);

// "upload" (exactly) gives delegate_upload; any other name is trimmed and the
// first entry with that name (byte for byte) is copied; blank gives nothing.
std::optional<nlohmann::ordered_json> find_delegate_function(const DelegateManifest& manifest, std::string_view name);

}  // namespace ostrel::cloud
