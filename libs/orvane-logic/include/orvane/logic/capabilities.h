#pragma once
// The capability table behind `ov.supports`: which optional features this
// host offers a script context.
//
// The table (capability_table_text) is JSON data built into the host; it is
// parsed and checked once per process. Each new logic context evaluates it
// against the host configuration, the built-in feature flags, the update
// route and the device profile, and keeps the sorted set of supported keys in
// its store of host objects; `ov.supports` only looks a key up there.
//
// Threads: the one-time parse may race from any thread; everything that takes
// a context runs on the worker thread that owns it.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

#include "orvane/app_context/app_config.h"

namespace orvane::ovapp::appservice {
class LogicInstance;
}

namespace orvane::logic {

// In this order; the table names them exactly as spelled here.
enum class CapabilityPredicate : std::uint8_t {
    Always,
    Terminal,
    Autostart,
    Notifications,
    Banner,
    Browser,
    Proxy,
    SelfUpdate,
    AppUse,
    ComputerUse,
    BrowserUse,
    MediaCapture,
    Window,
    FullChrome,
};

struct FeatureEntry {
    std::string key;
    CapabilityPredicate predicate = CapabilityPredicate::Always;
    std::vector<std::string> required;  // keys that must also be supported
    friend bool operator==(const FeatureEntry&, const FeatureEntry&) = default;
};

using CapabilityTable = std::vector<FeatureEntry>;

// What is wrong with a table, and its text.
struct CapabilityTableError {
    enum class Kind : std::uint8_t {
        Malformed,  // the JSON reader's text, or a shape text naming the entry ("feature entry 0: ...")
        Duplicate,  // "duplicate feature <key>"
        Missing,    // "missing feature <key>": a required key not in the table
        Cyclic,     // "cyclic feature dependency at <key>"
    };
    Kind kind = Kind::Malformed;
    std::string text;
    friend bool operator==(const CapabilityTableError&, const CapabilityTableError&) = default;
};
inline const std::string& to_string(const CapabilityTableError& error) { return error.text; }

// The table, or the first error of its parse or check.
using CapabilityTableOutcome = std::expected<CapabilityTable, CapabilityTableError>;

// The built-in table as JSON text.
std::string_view capability_table_text();

// Parses and checks a table text: Malformed, Duplicate, Missing or Cyclic.
CapabilityTableOutcome parse_capability_table_text(std::string_view json);

// The built-in table, parsed on first use; every call returns that outcome.
const CapabilityTableOutcome& parse_capability_table();

// What the predicates read.
struct CapabilityInputs {
    std::optional<app_context::CapabilitiesConfig> capabilities;  // none: every member false
    bool browser_built_in = false;
    bool proxy_built_in = false;
    bool direct_update = false;              // the host can update itself directly
    std::optional<std::string> device_kind;  // none: no current device profile
    friend bool operator==(const CapabilityInputs&, const CapabilityInputs&) = default;
};

// The inputs of this process now.
CapabilityInputs current_capability_inputs();

bool predicate_holds(CapabilityPredicate predicate, const CapabilityInputs& inputs);

// The supported keys, sorted; or Duplicate, Missing or Cyclic.
std::expected<std::set<std::string, std::less<>>, CapabilityTableError> evaluate_capability_table(
    const CapabilityTable& table, const CapabilityInputs& inputs);

// One context's supported features, kept in its store of host objects. Its id
// is entered in the owner app's context feature table while it lives.
struct SupportedFeatures {
    std::string id;  // random version 4 UUID
    std::weak_ptr<ovapp::appservice::LogicInstance> owner;  // never keeps the app alive
    std::set<std::string, std::less<>> keys;
};

// The record's release: removes its id from the owner's table when the owner
// still exists, then frees it. Records made by build_supported_features are
// owned through this deleter.
void release_supported_features(SupportedFeatures* features);

// Resolves the context's app (the errors of ovapp_from_js_context), evaluates
// the table, enters the keys in the app's context feature table and stores
// the record in the context (a closed store releases it at once). Errors: a
// table that failed to parse gives business error 1005 with the text as
// detail; a failing evaluation gives E_INTERNAL 1005 with the text as detail.
vesk::Result<void> build_supported_features(const vesk::Context& context);
vesk::Result<void> build_supported_features(const vesk::Context& context, const CapabilityTableOutcome& table,
                                            const CapabilityInputs& inputs);

// The set stored in `context`, or null.
std::shared_ptr<const SupportedFeatures> supported_features(const vesk::Context& context);

// The function `ov.supports` (length 1): true when its string argument is in
// the calling context's set; false otherwise, also without a set. A
// non-string argument throws TypeError E_INVALID_ARG "ov.supports requires a
// feature string".
vesk::Value new_ov_supports_function(const vesk::Context& context);

}  // namespace orvane::logic
