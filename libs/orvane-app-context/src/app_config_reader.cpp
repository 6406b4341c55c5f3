/*
 * Builds the configuration records from JSON, with parse_app_config at the top calling the smaller
 * readers for nested values. Each record reader pairs a static field table with a callback that
 * receives a field's index and stores its value in a local record. The first error is passed up
 * and the local record is dropped, so a caller gets a finished record or an error, not a
 * half-filled one. Table order and callback indexes must therefore change together.
 */
#include "orvane/app_context/app_config_reader.h"

#include <fmt/format.h>

#include "orvane/base/json_record.h"
#include "reader_support.h"

namespace orvane::app_context {

using json::Field;
using json::RecordSpec;
using json::Status;
using json::UnknownKeys;

// The match is exact, so "Dev" or " dev" is refused, and the refused word is quoted in the error
// as it was given.
Result<ServiceEnv> match_service_env_word(std::string_view word) {
    if (word == "dev") return ServiceEnv::Dev;
    if (word == "prod") return ServiceEnv::Prod;
    return std::unexpected(Reader::custom(fmt::format("unknown variant `{}`, expected `dev` or `prod`", word)));
}

Result<ServiceEnv> read_service_env(Reader& r) {
    // These are the words to_string(ServiceEnv) gives; keep the two in step, or a written
    // environment cannot be read back.
    static constexpr std::string_view kWords[] = {"dev", "prod"};
    return read_word<ServiceEnv>(r, kWords);
}

Result<MediaCaptureConfig> read_media_capture_config(Reader& r) {
    static constexpr Field kFields[] = {{"visual"}, {"systemAudio"}, {"microphone"}};
    // Refusing unknown keys makes a misspelt flag an error instead of leaving the real flag
    // quietly at its default.
    static constexpr RecordSpec kSpec{"MediaCaptureConfig", kFields, UnknownKeys::Refuse};
    MediaCaptureConfig c;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        // The pointers follow kFields, so index 1 sets system_audio. A field added to one list but
        // not the other would set the wrong flag or index past the array.
        bool* flags[] = {&c.visual, &c.system_audio, &c.microphone};
        return read_into(*flags[i], r.read_bool());
    });
    if (!st) return std::unexpected(st.error());
    return c;
}

Result<std::optional<CapabilitiesConfig>> read_capabilities_config(Reader& r) {
    static constexpr Field kFields[] = {{"notifications"}, {"browser"},     {"terminal"},
                                        {"proxy"},         {"autostart"},   {"appUse"},
                                        {"computerUse"},   {"browserUse"},  {"mediaCapture"}};
    static constexpr RecordSpec kSpec{"CapabilitiesConfig", kFields, UnknownKeys::Refuse};
    // try_null can fail by itself, so its error is tested before its value. A null then succeeds
    // with an empty optional, which is a different outcome from an error.
    auto is_null = r.try_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) return std::optional<CapabilitiesConfig>{};
    CapabilitiesConfig c;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        // mediaCapture is a nested record and must be handled before the lookup below, whose array
        // has only entries 0 to 7. A new flag placed ahead of it in kFields moves this 8.
        if (i == 8) return read_into(c.media_capture, read_media_capture_config(r));
        bool* flags[] = {&c.notifications, &c.browser,  &c.terminal,     &c.proxy,
                         &c.autostart,     &c.app_use,  &c.computer_use, &c.browser_use};
        return read_into(*flags[i], r.read_bool());
    });
    if (!st) return std::unexpected(st.error());
    return std::optional<CapabilitiesConfig>(c);
}

Result<std::optional<StorageConfig>> read_storage_config(Reader& r) {
    static constexpr Field kFields[] = {
        {"tempMaxSizeMB"}, {"cacheMaxSizeMB"}, {"dataMaxSizeMB"}, {"appStorageMaxSizeMB"}};
    static constexpr RecordSpec kSpec{"StorageConfig", kFields};
    auto is_null = r.try_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) return std::optional<StorageConfig>{};
    StorageConfig c;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        // Values stay in megabytes as written; the byte accessors do the scaling and saturation.
        // Index 0 is the temp limit and index 1 the cache limit, as in kFields.
        std::uint64_t* limits[] = {&c.temp_max_size_mb, &c.cache_max_size_mb, &c.data_max_size_mb,
                                   &c.app_storage_max_size_mb};
        return read_into(*limits[i], r.read_unsigned());
    });
    if (!st) return std::unexpected(st.error());
    return std::optional<StorageConfig>(c);
}

Result<std::optional<PanelsConfig>> read_panels_config(Reader& r) {
    static constexpr Field kFields[] = {{"items"}};
    static constexpr RecordSpec kSpec{"PanelsConfig", kFields};
    auto is_null = r.try_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) return std::optional<PanelsConfig>{};
    PanelsConfig c;
    // The index is ignored because the table has a single field; a second field would need a
    // branch here.
    auto st = json::read_record(r, kSpec, [&](std::size_t) -> Status { return read_into(c.items, read_panel_items(r)); });
    if (!st) return std::unexpected(st.error());
    return std::optional<PanelsConfig>(std::move(c));
}

Result<AppLinkHostsByEnv> read_app_link_hosts_by_env(Reader& r) {
    static constexpr Field kFields[] = {{"dev"}, {"prod"}};
    static constexpr RecordSpec kSpec{"AppLinkHostsByEnv", kFields};
    AppLinkHostsByEnv c;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        // Each list is optional because app_link_hosts tells an absent list from an empty one. In
        // dev, an empty dev list means no hosts, while an absent one can fall back to the common
        // hosts.
        auto& list = i == 0 ? c.dev : c.prod;
        return read_optional(r, list, [&] { return read_string_list(r); });
    });
    if (!st) return std::unexpected(st.error());
    return c;
}

Result<std::optional<AppLinksConfig>> read_app_links_config(Reader& r) {
    static constexpr Field kFields[] = {{"hosts"}, {"hostsByEnv"}};
    static constexpr RecordSpec kSpec{"AppLinksConfig", kFields};
    auto is_null = r.try_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) return std::optional<AppLinksConfig>{};
    AppLinksConfig c;
    // Only the enclosing record has a null step here; hostsByEnv goes straight to its record
    // reader.
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        if (i == 0) return read_into(c.hosts, read_string_list(r));
        return read_into(c.hosts_by_env, read_app_link_hosts_by_env(r));
    });
    if (!st) return std::unexpected(st.error());
    return std::optional<AppLinksConfig>(std::move(c));
}

Result<BrowserChromeConfig> read_browser_chrome_config(Reader& r) {
    static constexpr Field kFields[] = {{"bookmarks"}};
    static constexpr RecordSpec kSpec{"BrowserChromeConfig", kFields};
    BrowserChromeConfig c;
    auto st = json::read_record(r, kSpec, [&](std::size_t) -> Status { return read_into(c.bookmarks, r.read_bool()); });
    if (!st) return std::unexpected(st.error());
    return c;
}

Result<OrvaneServers> read_orvane_servers(Reader& r) {
    static constexpr Field kFields[] = {{"dev"}, {"prod"}};
    static constexpr RecordSpec kSpec{"OrvaneServers", kFields};
    OrvaneServers c;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        // Addresses are stored as written, blanks included. Trimming and the test for blank belong
        // to the service-environment functions.
        return read_optional(r, i == 0 ? c.dev : c.prod, [&] { return r.read_string(); });
    });
    if (!st) return std::unexpected(st.error());
    return c;
}

Result<AppConfig> parse_app_config(Reader& r) {
    // A field's position here is its case number in the switch below and its place in the
    // positional form of app.json. Inserting one in the middle shifts both; updateChannels, for
    // example, is entry 22 and case 22.
    static constexpr Field kFields[] = {
        {"productName", true},
        {"productNames"},
        {"productVersion", true},
        {"orvaneId"},
        {"orvaneServer"},
        {"orvaneServers"},
        {"env"},
        {"homeAppId"},
        {"homeAppVersion"},
        {"cacheMaxSizeMB"},
        {"storage"},
        {"splash"},
        {"devWsUrl"},
        {"devBundleBaseUrl"},
        {"appLinks"},
        {"theme"},
        {"settingsDestination"},
        {"capabilities"},
        {"browser"},
        {"panels"},
        {"updateTrustedPublicKeys"},
        {"updateChannel"},
        {"updateChannels"},
        {"updateCheckIntervalSecs"},
        {"storeListingIds"},
    };
    // Stops the build when the count changes, as a reminder to update the switch. It does not
    // notice two swapped entries.
    static_assert(std::size(kFields) == 25);
    static constexpr RecordSpec kSpec{"AppConfig", kFields};

    AppConfig c;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return read_into(c.product_name, r.read_string());
            case 1: return read_text_map(r, c.product_names);
            case 2: return read_into(c.product_version, r.read_string());
            case 3: return read_optional(r, c.orvane_id, [&] { return r.read_string(); });
            case 4: return read_optional(r, c.orvane_server, [&] { return r.read_string(); });
            case 5: return read_into(c.orvane_servers, read_orvane_servers(r));
            case 6: return read_into(c.env, read_service_env(r));
            case 7: return read_into(c.home_app_id, r.read_string());
            case 8: return read_into(c.home_app_version, r.read_string());
            // Kept even when storage is also given; cache_max_size_bytes uses this value only when
            // storage is absent.
            case 9: return read_into(c.cache_max_size_mb, r.read_unsigned());
            // read_storage_config deals with null itself and returns an optional, so read_into
            // suffices. The same holds for appLinks, capabilities and panels, whereas splash and
            // theme go through read_optional.
            case 10: return read_into(c.storage, read_storage_config(r));
            case 11: return read_optional(r, c.splash, [&] { return read_splash_config(r); });
            case 12: return read_optional(r, c.dev_ws_url, [&] { return r.read_string(); });
            case 13: return read_optional(r, c.dev_bundle_base_url, [&] { return r.read_string(); });
            case 14: return read_into(c.app_links, read_app_links_config(r));
            case 15: return read_optional(r, c.theme, [&] { return read_theme_config(r); });
            case 16:
                return read_optional(r, c.settings_destination, [&] { return read_settings_destination(r); });
            case 17: return read_into(c.capabilities, read_capabilities_config(r));
            case 18: return read_into(c.browser, read_browser_chrome_config(r));
            case 19: return read_into(c.panels, read_panels_config(r));
            case 20: return read_into(c.update_trusted_public_keys, read_string_list(r));
            // Staying unset matters: package_uses_direct_updates treats a missing channel as
            // direct, so a default of store here would change its answer.
            case 21: return read_optional(r, c.update_channel, [&] { return read_host_update_channel(r); });
            case 22:
                return json::read_map(r, [&](std::string key) -> Status {
                    // The channel is read before the map is touched, so a bad word leaves no entry
                    // behind. If the callback gets the same key twice, the later channel replaces
                    // the earlier.
                    auto v = read_host_update_channel(r);
                    if (!v) return std::unexpected(v.error());
                    c.update_channels[std::move(key)] = *v;
                    return {};
                });
            // A 0 is stored as given; update_check_interval is what turns both 0 and an absent
            // value into none.
            case 23: return read_optional(r, c.update_check_interval_secs, [&] { return r.read_unsigned(); });
            // With 25 fields, this branch serves index 24 alone. A field appended without its own
            // case would also land here and be read into store_listing_ids.
            default: return read_text_map(r, c.store_listing_ids);
        }
    });
    if (!st) return std::unexpected(st.error());
    return c;
}

Result<AppConfig> parse_app_config_text(std::string_view text) {
    // parse_app_config leaves text after the value to its caller; parse_document takes that role
    // here, since it holds the whole text.
    return json::parse_document(text, [](Reader& r) { return parse_app_config(r); });
}

}  // namespace orvane::app_context
