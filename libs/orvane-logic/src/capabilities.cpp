/*
 * Decides which feature keys a script context supports and answers `supports` calls from that set.
 * The built-in JSON table is parsed and checked once per process; an entry names a predicate and
 * may list keys it requires. For a context, the predicates are tested against the current inputs,
 * requirements are followed recursively, and the resulting keys go both to the app and into the
 * context's store. A mutex-guarded cache holds the keys for the inputs seen last, so equal inputs
 * skip the evaluation. Releasing the stored record also withdraws its keys from the app.
 */
#include "orvane/logic/capabilities.h"

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "orvane/app_context/app_context.h"
#include "orvane/base/uuid.h"
#include "orvane/logic/api_error.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/device/device_profiles.h"
#include "process_state.h"

namespace orvane::logic {
namespace {

// Entries 12 and 14 write `requires` first; lines end in CR LF.
constexpr std::string_view kTableText =
    "[\r\n"
    "  {\"key\": \"app.autostart\", \"predicate\": \"Autostart\"},\r\n"
    "  {\"key\": \"app.notification\", \"predicate\": \"Notifications\"},\r\n"
    "  {\"key\": \"app.banner\", \"predicate\": \"Banner\"},\r\n"
    "  {\"key\": \"app.browser\", \"predicate\": \"Browser\"},\r\n"
    "  {\"key\": \"app.proxy\", \"predicate\": \"Proxy\"},\r\n"
    "  {\"key\": \"app.selfUpdate\", \"predicate\": \"SelfUpdate\"},\r\n"
    "  {\"key\": \"app.appUse\", \"predicate\": \"AppUse\"},\r\n"
    "  {\"key\": \"app.computerUse\", \"predicate\": \"ComputerUse\"},\r\n"
    "  {\"key\": \"app.browserUse\", \"predicate\": \"BrowserUse\"},\r\n"
    "  {\"key\": \"app.mediaCapture\", \"predicate\": \"MediaCapture\"},\r\n"
    "  {\"key\": \"terminal\", \"predicate\": \"Terminal\"},\r\n"
    "  {\"key\": \"surface.tab\", \"requires\": [\"app.browser\"], \"predicate\": \"Always\"},\r\n"
    "  {\"key\": \"surface.window\", \"predicate\": \"Window\"},\r\n"
    "  {\"key\": \"surface.window.fullChrome\", \"requires\": [\"surface.window\"], \"predicate\": \"FullChrome\"}\r\n"
    "]\r\n";

// A name's position is cast straight to `CapabilityPredicate`, so the order must follow the
// enumerators' values. Inserting a name in the middle without the same change in the enum would
// silently give later names the wrong predicate.
constexpr std::array<std::string_view, 14> kPredicateNames = {
    "Always",      "Terminal",    "Autostart",  "Notifications", "Banner", "Browser", "Proxy",
    "SelfUpdate",  "AppUse",      "ComputerUse", "BrowserUse",   "MediaCapture", "Window", "FullChrome",
};

// Matching is exact and case-sensitive: "Autostart" sits at index 2 and yields the enumerator with
// value 2, while "autostart" yields none, which `read_entry` reports as an unknown predicate.
std::optional<CapabilityPredicate> predicate_named(std::string_view name) {
    for (std::size_t i = 0; i < kPredicateNames.size(); ++i)
        if (kPredicateNames[i] == name) return static_cast<CapabilityPredicate>(i);
    return std::nullopt;
}

// Returns the bare `std::unexpected`, so functions with different success types can all return it
// directly.
std::unexpected<CapabilityTableError> table_error(CapabilityTableError::Kind kind, std::string text) {
    return std::unexpected(CapabilityTableError{kind, std::move(text)});
}

// Stops at the first fault and reports it with the zero-based index, for example "feature entry 3:
// not an object". Unknown members are ignored, and members are looked up by name, so their order
// within an entry does not matter.
std::expected<FeatureEntry, std::string> read_entry(const nlohmann::json& item, std::size_t index) {
    auto where = [index](std::string_view what) { return "feature entry " + std::to_string(index) + ": " + std::string(what); };
    if (!item.is_object()) return std::unexpected(where("not an object"));
    FeatureEntry entry;
    auto key = item.find("key");
    if (key == item.end() || !key->is_string()) return std::unexpected(where("`key` must be a string"));
    entry.key = key->get<std::string>();
    auto predicate = item.find("predicate");
    if (predicate == item.end() || !predicate->is_string()) return std::unexpected(where("`predicate` must be a string"));
    auto named = predicate_named(predicate->get_ref<const std::string&>());
    if (!named) return std::unexpected(where("unknown predicate " + predicate->get<std::string>()));
    entry.predicate = *named;
    // `requires` may be left out, which gives an empty list; an explicit null is present but not
    // an array, so it is rejected.
    if (auto required = item.find("requires"); required != item.end()) {
        if (!required->is_array()) return std::unexpected(where("`requires` must be an array of strings"));
        for (const auto& name : *required) {
            if (!name.is_string()) return std::unexpected(where("`requires` must be an array of strings"));
            entry.required.push_back(name.get<std::string>());
        }
    }
    return entry;
}

using EntriesByKey = std::map<std::string_view, const FeatureEntry*>;
using Results = std::unordered_map<std::string_view, bool>;

// The map holds views of the keys and pointers to the entries, not copies. The table must outlive
// it and must not grow or move its entries meanwhile. A second entry with the same key fails here,
// before any requirement is followed.
std::expected<EntriesByKey, CapabilityTableError> entries_by_key(const CapabilityTable& table) {
    EntriesByKey entries;
    for (const auto& entry : table)
        if (!entries.emplace(entry.key, &entry).second)
            return table_error(CapabilityTableError::Kind::Duplicate, "duplicate feature " + entry.key);
    return entries;
}

// Depth-first walk over the requirements. `results` remembers finished keys, and `evaluating`
// holds the keys on the current path. A key is true when its own predicate and all of its required
// keys are true.
std::expected<bool, CapabilityTableError> resolve_feature(std::string_view key, const EntriesByKey& entries,
                                                 std::unordered_set<std::string_view>& evaluating, Results& results,
                                                 const std::function<bool(CapabilityPredicate)>& holds) {
    // Looked up before the cycle check, so a key that two features share is computed once and its
    // second use is not mistaken for a cycle.
    if (auto known = results.find(key); known != results.end()) return known->second;
    auto found = entries.find(key);
    if (found == entries.end()) return table_error(CapabilityTableError::Kind::Missing, "missing feature " + std::string(key));
    const FeatureEntry& entry = *found->second;
    // A failed insert means the key is already on the path. If a requires b and b requires a, the
    // walk inserts a, then b, and on coming back to a reports the cycle there.
    if (!evaluating.insert(entry.key).second)
        return table_error(CapabilityTableError::Kind::Cyclic, "cyclic feature dependency at " + entry.key);
    bool value = holds(entry.predicate);
    // Every required key is resolved, also once the value is false, so its errors still show.
    for (const auto& required : entry.required) {
        auto result = resolve_feature(required, entries, evaluating, results, holds);
        // An error leaves `evaluating` as it is; `evaluate` drops the whole run, so nothing reads
        // the stale path.
        if (!result) return result;
        value = value && *result;
    }
    // The key leaves the path only after its requirements are done; erasing it earlier would let a
    // cycle recurse without end.
    evaluating.erase(entry.key);
    results.emplace(entry.key, value);
    return value;
}

// Walks the keys in sorted order, not table order, so with several faulty requirements the one
// reported depends on key order. Duplicates are found before this walk starts.
std::expected<std::set<std::string, std::less<>>, CapabilityTableError> evaluate(
    const CapabilityTable& table, const std::function<bool(CapabilityPredicate)>& holds) {
    auto entries = entries_by_key(table);
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::unordered_set<std::string_view> evaluating;
    Results results;
    std::set<std::string, std::less<>> supported;
    for (const auto& [key, entry] : *entries) {
        auto result = resolve_feature(key, *entries, evaluating, results, holds);
        if (!result) return std::unexpected(std::move(result.error()));
        // The key is copied into a string here, so the returned set does not depend on the table's
        // lifetime.
        if (*result) supported.emplace(key);
    }
    return supported;
}

}  // namespace

std::string_view capability_table_text() { return kTableText; }

// Parser exceptions, a top level that is not an array and bad entries all come back as
// `Malformed`. An empty array is accepted and gives an empty table.
CapabilityTableOutcome parse_capability_table_text(std::string_view json) {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& error) {
        return table_error(CapabilityTableError::Kind::Malformed, error.what());
    }
    if (!parsed.is_array()) return table_error(CapabilityTableError::Kind::Malformed, "feature table must be an array");
    CapabilityTable table;
    table.reserve(parsed.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        auto entry = read_entry(parsed[i], i);
        if (!entry) return table_error(CapabilityTableError::Kind::Malformed, std::move(entry.error()));
        table.push_back(std::move(*entry));
    }
    // Checks duplicates, missing and cyclic requirements; the set is discarded.
    if (auto checked = evaluate(table, [](CapabilityPredicate) { return true; }); !checked)
        return std::unexpected(std::move(checked.error()));
    return table;
}

// The static is initialised once, even when threads race for the first call. A failure is kept as
// well, so later callers get the same error without another parse.
const CapabilityTableOutcome& parse_capability_table() {
    static const CapabilityTableOutcome outcome = parse_capability_table_text(kTableText);
    return outcome;
}

// Without an installed config or a current device the matching optional stays unset.
// `predicate_holds` then falls back to a default config and treats the device as one with windows.
CapabilityInputs current_capability_inputs() {
    CapabilityInputs inputs;
    if (const auto* config = app_context::installed_app_config()) inputs.capabilities = config->capabilities;
    const auto flags = app_context::host_feature_flags();
    inputs.browser_built_in = flags.browser;
    inputs.proxy_built_in = flags.proxy;
    // Linux has no package identity and no Store signing: the update channel decides.
    inputs.direct_update = app_context::package_uses_direct_updates(/*packaged=*/true, /*store_signed=*/false);
    if (auto device = ovapp::current_device()) inputs.device_kind = device->group;
    return inputs;
}

// Looks at one predicate alone; requirements between features are applied by `resolve_feature`.
// `FullChrome` is true here, yet on a tablet "surface.window.fullChrome" is still unsupported
// because the "surface.window" it requires is false.
bool predicate_holds(CapabilityPredicate predicate, const CapabilityInputs& inputs) {
    const app_context::CapabilitiesConfig caps = inputs.capabilities.value_or(app_context::CapabilitiesConfig{});
    // The host must have the browser built in and the config must allow it. `BrowserUse` builds on
    // this combined value, so it can't hold without a usable browser.
    const bool browser = inputs.browser_built_in && caps.browser;
    switch (predicate) {
        case CapabilityPredicate::Always:
        case CapabilityPredicate::Banner:
        case CapabilityPredicate::FullChrome: return true;
        case CapabilityPredicate::Terminal: return false;
        case CapabilityPredicate::Autostart: return caps.autostart;
        case CapabilityPredicate::Notifications: return caps.notifications;
        case CapabilityPredicate::Browser: return browser;
        // Tests the config's browser flag rather than the combined `browser` value, so a host
        // without a built-in browser can still offer the proxy.
        case CapabilityPredicate::Proxy: return inputs.proxy_built_in && caps.proxy && caps.browser;
        case CapabilityPredicate::SelfUpdate: return inputs.direct_update;
        // Computer use implies app use: with `computer_use` set and `app_use` unset, both features
        // are supported.
        case CapabilityPredicate::AppUse: return caps.app_use || caps.computer_use;
        case CapabilityPredicate::ComputerUse: return caps.computer_use;
        case CapabilityPredicate::BrowserUse: return browser && caps.browser_use;
        case CapabilityPredicate::MediaCapture:
            return caps.media_capture.visual || caps.media_capture.system_audio || caps.media_capture.microphone;
        // Phones and tablets show every surface inside the host's window.
        case CapabilityPredicate::Window:
            return !inputs.device_kind || (*inputs.device_kind != "phone" && *inputs.device_kind != "tablet");
    }
    // Reached only by a value outside the enumerators listed above, which counts as unsupported.
    return false;
}

// A table that came from `parse_capability_table_text` has already passed the same walk. Required
// keys are resolved whatever the predicates say, so its structural errors don't depend on the
// inputs.
std::expected<std::set<std::string, std::less<>>, CapabilityTableError> evaluate_capability_table(
    const CapabilityTable& table, const CapabilityInputs& inputs) {
    return evaluate(table, [&inputs](CapabilityPredicate predicate) { return predicate_holds(predicate, inputs); });
}

namespace {

// Ties the keys to the context's lifetime. The custom deleter undoes `enter_context_features`, so
// the record needs its id and owner before it is entered. The app gets a copy of the keys under
// that id, and the record keeps its own for lookups.
vesk::Result<void> store_supported_features(const vesk::Context& context,
                                            const ovapp::appservice::InstanceRef& app,
                                            std::set<std::string, std::less<>> keys) {
    std::shared_ptr<SupportedFeatures> features(new SupportedFeatures, release_supported_features);
    features->id = base::uuid_v4();
    features->owner = app;
    features->keys = std::move(keys);
    app->enter_context_features(features->id, {features->keys.begin(), features->keys.end()});
    // A closed store keeps nothing: the record is released when `features` goes.
    context.store().insert<SupportedFeatures>(std::move(features));
    return {};
}

}  // namespace

vesk::Result<void> build_supported_features(const vesk::Context& context) {
    const auto& table = parse_capability_table();
    auto inputs = current_capability_inputs();
    auto app = ovapp::appservice::ovapp_from_js_context(context);
    // Both failures go to the other overload, which checks the app first and then the table, and
    // so builds the error for this case in one place.
    if (!app || !table) return build_supported_features(context, table, inputs);
    // The built-in table's keys for the inputs last seen: a process starts
    // its contexts with the same inputs.
    std::set<std::string, std::less<>> keys;
    {
        detail::StateRef state;
        auto& last = state->capability_keys;
        std::lock_guard lock(last.mutex);
        // The built-in table never changes within a process, so equal inputs are enough to reuse
        // the keys.
        if (!last.value || last.value->first != inputs) {
            auto evaluated = evaluate_capability_table(*table, inputs);
            // Returns before the cache is touched, so a failed evaluation keeps the previous
            // entry.
            if (!evaluated) return std::unexpected(js_error_internal(evaluated.error().text));
            last.value.emplace(std::move(inputs), std::move(*evaluated));
        }
        // Copied while the lock is held, since another context may replace the cached value once
        // it is released.
        keys = last.value->second;
    }
    return store_supported_features(context, *app, std::move(keys));
}

// Evaluates the table it is given without the cache, which holds results for the built-in table
// only. An unusable table gives code 1005, a failed evaluation an internal error.
vesk::Result<void> build_supported_features(const vesk::Context& context, const CapabilityTableOutcome& table,
                                            const CapabilityInputs& inputs) {
    auto app = ovapp::appservice::ovapp_from_js_context(context);
    if (!app) return std::unexpected(std::move(app.error()));
    if (!table) return std::unexpected(js_error_with_code(1005, table.error().text));
    auto keys = evaluate_capability_table(*table, inputs);
    if (!keys) return std::unexpected(js_error_internal(keys.error().text));
    return store_supported_features(context, *app, std::move(*keys));
}

// Runs as the deleter of the shared record. The owner is held weakly, so the app may already be
// gone; then there is nothing to withdraw and only the record is deleted.
void release_supported_features(SupportedFeatures* features) {
    if (!features) return;
    if (auto owner = features->owner.lock()) owner->remove_context_features(features->id);
    delete features;
}

std::shared_ptr<const SupportedFeatures> supported_features(const vesk::Context& context) {
    return context.store().get<SupportedFeatures>();
}

// The record is looked up at each call, not when the function is made, so the function may be
// created before the features are stored.
vesk::Value new_ov_supports_function(const vesk::Context& context) {
    return context.new_function("supports", 1, [](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        auto key = call.arg(0).as_string();
        // A non-string argument raises a TypeError instead of being converted to text.
        if (!call.arg(0).is_string() || !key) {
            auto error = vesk::host_error(vesk::kCodeInvalidArg, "ov.supports requires a feature string");
            error.name = "TypeError";
            return std::unexpected(std::move(error));
        }
        auto features = supported_features(call.context);
        // An unknown key gives false, not an error, and so does a context that has no record:
        // "app.banner" can be true, while a misspelt "app.baner" is false.
        return call.context.boolean(features && features->keys.contains(*key));
    });
}

}  // namespace orvane::logic
