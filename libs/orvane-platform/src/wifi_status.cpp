/*
 * Lists, joins and reports Wi-Fi networks by talking to NetworkManager over D-Bus. Requests find
 * the Wi-Fi devices, scan, read the access points, and publish their answer as JSON to the given
 * message id; errors found before that are returned instead. connect_wifi activates a saved
 * connection or adds its own, then waits for it to come up. Status listeners share a mutex-guarded
 * table and one network status subscription, whose callback sends each of them a fresh
 * current_wifi_info. Scans and joins block the calling thread for seconds.
 */
#include "orvane/platform/wifi_status.h"

#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/log/logging.h"
#include "orvane/messaging/messaging_registry.h"
#include "orvane/platform/network_status.h"
#include "nm_bus.h"
#include "process_state.h"

namespace orvane::platform {
namespace {

constexpr std::string_view kWifiLog = "orvane_platform::windows::wifi";
constexpr const char* kManager = nm::kManager;
constexpr const char* kSettings = "/org/freedesktop/NetworkManager/Settings";
constexpr auto kScanWait = std::chrono::seconds(4);
constexpr auto kConnectWait = std::chrono::seconds(15);
constexpr auto kPoll = std::chrono::milliseconds(100);

// NetworkManager's access point security flags.
constexpr guint32 kPrivacy = 0x1;
constexpr guint32 kPairTkip = 0x4, kPairCcmp = 0x8, kKeyPsk = 0x100, kKey8021x = 0x200, kKeySae = 0x400;

using nm::Bus;
using nm::object_path;
using nm::u32;
using nm::Variant;

// Without NetworkManager there is no Wi-Fi service to ask.
std::expected<Bus, PlatformError> open_bus() {
    auto bus = Bus::open();
    if (!bus) return std::unexpected(PlatformError::platform("Wi-Fi service unavailable: " + bus.error()));
    return std::move(*bus);
}
// An SSID is raw bytes in no promised encoding, so invalid UTF-8 is replaced and the text can
// differ from the broadcast bytes. The length is capped at 32, the most an SSID can have. A
// missing value or another type gives an empty string, which callers treat as no name.
std::string bytes_text(GVariant* value) {
    if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_BYTESTRING)) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_variant_get_fixed_array(value, &size, 1));
    if (!data || size == 0) return {};
    gchar* valid = g_utf8_make_valid(data, static_cast<gssize>(std::min<gsize>(size, 32)));
    std::string text = valid;
    g_free(valid);
    return text;
}

// One access point as read at a single moment. The path is kept because activation names the
// access point by it, and the raw flags because key_kind picks the way to join from them.
struct AccessPoint {
    std::string path;
    std::string ssid;
    bool secure = false;
    unsigned signal = 0;
    guint32 flags = 0, wpa = 0, rsn = 0;
};

std::vector<std::string> wifi_devices(const Bus& bus) {
    std::vector<std::string> out;
    // Device type 2 is Wi-Fi in NetworkManager; wired, virtual and other devices are left out.
    for (auto& device : bus.paths(kManager, "org.freedesktop.NetworkManager", "GetDevices"))
        if (u32(bus.property(device, "org.freedesktop.NetworkManager.Device", "DeviceType")) == 2)
            out.push_back(std::move(device));
    return out;
}

AccessPoint read_access_point(const Bus& bus, const std::string& path) {
    constexpr const char* kAp = "org.freedesktop.NetworkManager.AccessPoint";
    AccessPoint ap;
    ap.path = path;
    Variant ssid = bus.property(path, kAp, "Ssid");
    ap.ssid = bytes_text(ssid.value);
    Variant strength = bus.property(path, kAp, "Strength");
    // The type is tested first because g_variant_get_byte demands a byte; without one the signal
    // stays 0.
    if (strength && g_variant_is_of_type(strength.value, G_VARIANT_TYPE_BYTE))
        ap.signal = std::min<unsigned>(g_variant_get_byte(strength.value), 100);
    ap.flags = u32(bus.property(path, kAp, "Flags"));
    ap.wpa = u32(bus.property(path, kAp, "WpaFlags"));
    ap.rsn = u32(bus.property(path, kAp, "RsnFlags"));
    // A network with WEP sets only the privacy bit and has no WPA or RSN flags. It still counts as
    // secure here, though key_kind later refuses to join it.
    ap.secure = (ap.flags & kPrivacy) != 0 || ap.wpa != 0 || ap.rsn != 0;
    return ap;
}

// Asks for a scan (of `ssid` when given) and waits for the device's LastScan
// to move, at most kScanWait; a device that cannot scan is listed as it is.
void scan(const Bus& bus, const std::string& device, const std::string* ssid) {
    constexpr const char* kWireless = "org.freedesktop.NetworkManager.Device.Wireless";
    // Read before the request, so a scan that finishes quickly still shows as a change against
    // this value.
    Variant before = bus.property(device, kWireless, "LastScan");
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    if (ssid) {
        GVariantBuilder ssids;
        g_variant_builder_init(&ssids, G_VARIANT_TYPE("aay"));
        // The option is an array of byte arrays, so the one name is wrapped in an outer array; its
        // bytes go in as they are, without a terminator.
        g_variant_builder_add_value(&ssids, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, ssid->data(), ssid->size(), 1));
        g_variant_builder_add(&options, "{sv}", "ssids", g_variant_builder_end(&ssids));
    }
    // The request is sent even if LastScan could not be read, but then there is nothing to compare
    // with and no wait. A refused request returns at once too, and the caller lists what is
    // already known.
    if (!bus.call(device, kWireless, "RequestScan", g_variant_new("(a{sv})", &options)) || !before) return;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < kScanWait) {
        Variant now = bus.property(device, kWireless, "LastScan");
        // A property that can no longer be read also ends the wait, as when the adapter has been
        // unplugged.
        if (!now || !g_variant_equal(now.value, before.value)) return;
        std::this_thread::sleep_for(kPoll);
    }
}

// One entry per SSID, the strongest (the first on equal signal).
std::vector<AccessPoint> access_points(const Bus& bus, const std::string& device) {
    std::vector<AccessPoint> kept;
    for (const auto& path : bus.paths(device, "org.freedesktop.NetworkManager.Device.Wireless", "GetAllAccessPoints")) {
        auto ap = read_access_point(bus, path);
        // Hidden networks broadcast no name and could not be told apart in a list.
        if (ap.ssid.empty()) continue;
        auto same = std::find_if(kept.begin(), kept.end(), [&](const AccessPoint& k) { return k.ssid == ap.ssid; });
        // The stronger entry replaces the whole record, path and flags included: an SSID seen at
        // 40 and then at 70 is later joined through the access point at 70. The place in the list
        // stays that of the first sighting.
        if (same == kept.end()) kept.push_back(std::move(ap));
        else if (ap.signal > same->signal) *same = std::move(ap);
    }
    return kept;
}

// The one shape for both the list and the status answers; the ordered type keeps the keys in this
// order.
nlohmann::ordered_json record(const std::string& ssid, bool secure, unsigned signal, bool connected,
                              std::string_view state) {
    nlohmann::ordered_json out;
    out["ssid"] = ssid;
    out["secure"] = secure;
    out["signalStrength"] = signal;
    out["connected"] = connected;
    out["state"] = state;
    return out;
}

// nlohmann's dump throws on text that is not UTF-8; the exception becomes an error here, with
// `what` naming the answer that could not be written.
std::expected<std::string, PlatformError> dump(const nlohmann::ordered_json& json, std::string_view what) {
    try {
        return json.dump();
    } catch (const std::exception& error) {
        return std::unexpected(PlatformError::platform(fmt::format("serialize {}: {}", what, error.what())));
    }
}

void publish(std::uint64_t id, std::string text) {
    messaging::messaging_publish(id, messaging::MessagePayload::from_json(std::move(text)));
}

// Text of nothing but white space gives an empty string, which connect_wifi rejects. Once a first
// character is found a last one exists too, so the length is at least 1.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1));
}

// The saved connection of this SSID, or none.
std::optional<std::string> saved_connection(const Bus& bus, const std::string& ssid) {
    for (const auto& path : bus.paths(kSettings, "org.freedesktop.NetworkManager.Settings", "ListConnections")) {
        auto settings = bus.call(path, "org.freedesktop.NetworkManager.Settings.Connection", "GetSettings", nullptr,
                                 G_VARIANT_TYPE("(a{sa{sv}})"));
        // A connection whose settings cannot be read is passed over, not treated as a failure of
        // the search.
        if (!settings) continue;
        // Each of the three lookups returns a reference of its own, null where the section is
        // absent, as for a wired connection. They are released below on every path.
        GVariant* all = g_variant_get_child_value(settings->value, 0);
        GVariant* wireless = g_variant_lookup_value(all, "802-11-wireless", G_VARIANT_TYPE("a{sv}"));
        GVariant* saved = wireless ? g_variant_lookup_value(wireless, "ssid", G_VARIANT_TYPE_BYTESTRING) : nullptr;
        gsize size = 0;
        const void* data = saved ? g_variant_get_fixed_array(saved, &size, 1) : nullptr;
        // Compares raw bytes, and the length first, so memcmp stays within both buffers. The
        // result is stored before the releases because data points into saved.
        const bool match = saved && size == ssid.size() && std::memcmp(data, ssid.data(), size) == 0;
        if (saved) g_variant_unref(saved);
        if (wireless) g_variant_unref(wireless);
        g_variant_unref(all);
        if (match) return path;
    }
    return std::nullopt;
}

// How a secure network is joined: with a pre-shared key (WPA/WPA2, or SAE
// for WPA3), or through 802.1X with a user name and password.
enum class KeyKind { Psk, Sae, Eap };

// Works out how connect_wifi must authenticate, or why it cannot. RSN flags win over the older WPA
// ones when both are present. With RSN 0x508 (PSK, SAE, CCMP) the answer is Psk, with 0x408 Sae
// and with 0x208 Eap.
std::expected<KeyKind, PlatformError> key_kind(const AccessPoint& ap) {
    const guint32 flags = ap.rsn ? ap.rsn : ap.wpa;
    KeyKind kind;
    // A WPA2/WPA3 transition network is joined with its pre-shared key, which
    // every adapter can use; SAE only where it is the network's only key.
    if (flags & kKeyPsk) kind = KeyKind::Psk;
    else if (flags & kKeySae) kind = KeyKind::Sae;
    else if (flags & kKey8021x) kind = KeyKind::Eap;
    else return std::unexpected(PlatformError::not_supported(
        "connectWifi only supports open/WPA/WPA2-PSK/WPA3-SAE/802.1X networks on Linux; auth=DOT11_AUTH_ALGORITHM(2)"));
    // A known key type is not enough: the network must also offer CCMP or TKIP as its pairwise
    // cipher.
    if (!(flags & (kPairCcmp | kPairTkip))) return std::unexpected(PlatformError::not_supported(
        "connectWifi only supports AES/TKIP Wi-Fi encryption on Linux; cipher=DOT11_CIPHER_ALGORITHM(0)"));
    return kind;
}

// Serves as both the 802.1X identity and the owner of a new connection. An account without a
// passwd entry falls back to its numeric id.
std::string user_name() {
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_name) return entry->pw_name;
    return std::to_string(getuid());
}

// Adding the builder by pointer ends it, so `setting` must be complete before the call and must
// not be used after it.
void add_setting(GVariantBuilder& all, const char* name, GVariantBuilder& setting) {
    g_variant_builder_add(&all, "{sa{sv}}", name, &setting);
}

// The security settings of `kind`, with `password` as its secret. Secrets are
// marked agent-owned: NetworkManager uses them for this attempt and stores
// none; the user's agent keeps them.
void add_security(GVariantBuilder& all, KeyKind kind, const std::string& password) {
    constexpr guint32 kAgentOwned = 1;
    GVariantBuilder security;
    g_variant_builder_init(&security, G_VARIANT_TYPE("a{sv}"));
    const char* key_mgmt = kind == KeyKind::Psk ? "wpa-psk" : kind == KeyKind::Sae ? "sae" : "wpa-eap";
    g_variant_builder_add(&security, "{sv}", "key-mgmt", g_variant_new_string(key_mgmt));
    // WPA and SAE keys travel in the same psk field; only key-mgmt tells them apart.
    if (kind != KeyKind::Eap) {
        g_variant_builder_add(&security, "{sv}", "psk", g_variant_new_string(password.c_str()));
        g_variant_builder_add(&security, "{sv}", "psk-flags", g_variant_new_uint32(kAgentOwned));
        add_setting(all, "802-11-wireless-security", security);
        return;
    }
    // For 802.1X this section carries just key-mgmt; the identity and password belong to the
    // separate 802-1x section built below.
    add_setting(all, "802-11-wireless-security", security);
    // The network does not say which tunnel it runs; both carry the password
    // with MSCHAPv2 inside. The user name is the login name, the only one this
    // call knows. The server's certificate must chain to a system authority:
    // a tunnel to an unchecked server hands the password to whoever answers.
    GVariantBuilder eap;
    g_variant_builder_init(&eap, G_VARIANT_TYPE("a{sv}"));
    const gchar* methods[] = {"peap", "ttls", nullptr};
    g_variant_builder_add(&eap, "{sv}", "eap", g_variant_new_strv(methods, 2));
    g_variant_builder_add(&eap, "{sv}", "identity", g_variant_new_string(user_name().c_str()));
    g_variant_builder_add(&eap, "{sv}", "password", g_variant_new_string(password.c_str()));
    g_variant_builder_add(&eap, "{sv}", "password-flags", g_variant_new_uint32(kAgentOwned));
    g_variant_builder_add(&eap, "{sv}", "phase2-auth", g_variant_new_string("mschapv2"));
    g_variant_builder_add(&eap, "{sv}", "system-ca-certs", g_variant_new_boolean(TRUE));
    add_setting(all, "802-1x", eap);
}

// Our own connection: this user only, the secret kept by the user's agent.
GVariant* own_connection(const std::string& ssid, std::optional<KeyKind> kind, std::string_view password) {
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
    GVariantBuilder connection;
    g_variant_builder_init(&connection, G_VARIANT_TYPE("a{sv}"));
    // g_variant_new_string copies its text, so the uuid can be freed as soon as it has been added.
    gchar* uuid = g_uuid_string_random();
    g_variant_builder_add(&connection, "{sv}", "id", g_variant_new_string(ssid.c_str()));
    g_variant_builder_add(&connection, "{sv}", "uuid", g_variant_new_string(uuid));
    g_free(uuid);
    g_variant_builder_add(&connection, "{sv}", "type", g_variant_new_string("802-11-wireless"));
    const std::string owner = "user:" + user_name();
    // Limits the connection to the current user. The array needs no lasting storage, as
    // g_variant_new_strv copies the strings.
    const gchar* permissions[] = {owner.c_str(), nullptr};
    g_variant_builder_add(&connection, "{sv}", "permissions", g_variant_new_strv(permissions, 1));
    add_setting(all, "connection", connection);
    GVariantBuilder wireless;
    g_variant_builder_init(&wireless, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&wireless, "{sv}", "ssid",
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, ssid.data(), ssid.size(), 1));
    g_variant_builder_add(&wireless, "{sv}", "mode", g_variant_new_string("infrastructure"));
    add_setting(all, "802-11-wireless", wireless);
    // An open network has no kind and gets no security section, so a password passed along with it
    // has no effect.
    if (kind) add_security(all, *kind, std::string(password));
    return g_variant_builder_end(&all);
}

// Waits for the active connection to come up (true) or go down (false).
std::expected<void, PlatformError> await_activation(const Bus& bus, const std::string& active) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < kConnectWait) {
        Variant state = bus.property(active, "org.freedesktop.NetworkManager.Connection.Active", "State");
        // States from 3 up are deactivating and deactivated. NetworkManager removes the object of
        // a connection that has ended, so a state that cannot be read counts as failed too.
        if (!state || u32(state) >= 3)
            return std::unexpected(PlatformError::platform("WlanConnect connection attempt failed"));
        // State 2 is activated; any lower value means still under way, and the loop asks again
        // after 100 ms.
        if (u32(state) == 2) return {};
        std::this_thread::sleep_for(kPoll);
    }
    return std::unexpected(PlatformError::platform("WlanConnect timed out"));
}

// Sends one listener the present status. current_wifi_info answers "disconnected" when the service
// is absent, so the error branch is left for an answer that could not be written as JSON.
void report_to(std::uint64_t id) {
    auto info = current_wifi_info();
    if (info) {
        publish(id, std::move(*info));
        return;
    }
    log::warn(kWifiLog, "Windows Wi-Fi status callback failed: {}", to_string(info.error()));
    messaging::messaging_publish(id, messaging::MessagePayload::from_error_code(messaging::kOperationFailedCode));
}

}  // namespace

// Also false when NetworkManager cannot be reached, since no device can be seen then.
bool wifi_adapter_present() {
    auto bus = open_bus();
    return bus && !wifi_devices(*bus).empty();
}

// Follows the primary connection to its access point and reports that. If a cable is the primary
// connection, the answer is "disconnected" even while Wi-Fi is joined as well. An unreachable
// service gives the same answer, not an error.
std::expected<std::string, PlatformError> current_wifi_info() {
    const auto disconnected = record("", false, 0, false, "disconnected");
    auto bus = open_bus();
    if (!bus) return dump(disconnected, "Wi-Fi info");
    const std::string active = object_path(bus->property(kManager, "org.freedesktop.NetworkManager", "PrimaryConnection"));
    const guint32 connectivity = u32(bus->property(kManager, "org.freedesktop.NetworkManager", "Connectivity"));
    constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";
    // The path "/" stands for no object, so there is nothing to ask for a type and the empty
    // Variant fails the next test.
    Variant type = active == "/" ? Variant() : bus->property(active, kActive, "Type");
    // None (1) and limited (3) are no Internet access; unknown (0) is not checked.
    if (!type || std::string_view(g_variant_get_string(type.value, nullptr)) != "802-11-wireless" ||
        connectivity == 1 || connectivity == 3)
        return dump(disconnected, "Wi-Fi info");
    // For a Wi-Fi connection the specific object is the access point in use.
    const std::string ap_path = object_path(bus->property(active, kActive, "SpecificObject"));
    if (ap_path == "/") return dump(disconnected, "Wi-Fi info");
    const auto ap = read_access_point(*bus, ap_path);
    // Without a name the network is not reported as connected, but its security and signal are
    // still passed on.
    if (ap.ssid.empty()) return dump(record("", ap.secure, ap.signal, false, "disconnected"), "Wi-Fi info");
    return dump(record(ap.ssid, ap.secure, ap.signal, true, "connected"), "Wi-Fi info");
}

// Only acknowledges the request with an empty object; the adapter is not touched and
// NetworkManager is not asked.
std::expected<void, PlatformError> start_wifi(std::uint64_t result_id) {
    publish(result_id, "{}");
    return {};
}

std::expected<void, PlatformError> stop_wifi(std::uint64_t result_id) {
    publish(result_id, "{}");
    return {};
}

std::expected<void, PlatformError> get_wifi_list(std::uint64_t result_id) {
    auto bus = open_bus();
    if (!bus) return std::unexpected(bus.error());
    std::vector<AccessPoint> all;
    for (const auto& device : wifi_devices(*bus)) {
        // Devices are scanned one after the other, each for up to 4 seconds, so two adapters can
        // hold the caller for about 8.
        scan(*bus, device, nullptr);
        auto found = access_points(*bus, device);
        all.insert(all.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    std::stable_sort(all.begin(), all.end(), [](const AccessPoint& a, const AccessPoint& b) {
        return a.signal != b.signal ? a.signal > b.signal : a.ssid < b.ssid;
    });
    all.erase(std::unique(all.begin(), all.end(),
                          [](const AccessPoint& a, const AccessPoint& b) { return a.ssid == b.ssid; }),
              all.end());
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& ap : all) list.push_back(record(ap.ssid, ap.secure, ap.signal, false, "available"));
    auto text = dump(list, "Wi-Fi list");
    if (!text) return std::unexpected(text.error());
    publish(result_id, std::move(*text));
    return {};
}

std::expected<void, PlatformError> get_connected_wifi(std::uint64_t result_id) {
    auto info = current_wifi_info();
    if (!info) return std::unexpected(info.error());
    publish(result_id, std::move(*info));
    return {};
}

// Joins the named network and publishes an empty object once it is up; every failure is returned
// and nothing is published. Without a password a saved connection is tried first; with one, or
// when none is saved, a new connection is added. After the scan the wait for activation takes up
// to 15 seconds.
std::expected<void, PlatformError> connect_wifi(std::uint64_t result_id, std::string_view ssid_text,
                                                std::optional<std::string_view> password) {
    auto bus = open_bus();
    if (!bus) return std::unexpected(bus.error());
    const std::string ssid = trim(ssid_text);
    // The limit counts bytes, not characters: sixteen two-byte letters already fill it. It is
    // applied after trimming, so blanks around the name do not count.
    if (ssid.empty() || ssid.size() > 32)
        return std::unexpected(PlatformError::invalid_parameter("Wi-Fi SSID must be 1..32 bytes"));
    std::optional<AccessPoint> target;
    std::string device;
    for (const auto& candidate : wifi_devices(*bus)) {
        // Scanning for the name itself lets a hidden network answer, which a general scan would
        // miss.
        scan(*bus, candidate, &ssid);
        for (auto& ap : access_points(*bus, candidate))
            if (ap.ssid == ssid) target = std::move(ap);
        // The first adapter that sees the network is used, even if a later one would get a
        // stronger signal.
        if (target) {
            device = candidate;
            break;
        }
    }
    if (!target) return std::unexpected(PlatformError::platform(fmt::format("Wi-Fi network `{}` not found", ssid)));

    constexpr const char* kNm = "org.freedesktop.NetworkManager";
    // A given password skips the lookup, so that a saved connection with an older secret is not
    // used in its place.
    const auto saved = password ? std::nullopt : saved_connection(*bus, ssid);
    if (saved) {
        // The saved connection is used as it stands, never changed.
        auto active = bus->call(kManager, kNm, "ActivateConnection",
                                g_variant_new("(ooo)", saved->c_str(), device.c_str(), target->path.c_str()),
                                G_VARIANT_TYPE("(o)"));
        if (!active) return std::unexpected(PlatformError::platform("WlanConnect failed: " + active.error()));
        const gchar* active_path = nullptr;
        // The & in the format borrows the string from the reply, so active must outlive the use of
        // active_path.
        g_variant_get(active->value, "(&o)", &active_path);
        if (auto done = await_activation(*bus, active_path); !done) return done;
        publish(result_id, "{}");
        return {};
    }
    // Stays empty for an open network, which tells own_connection to leave out security.
    std::optional<KeyKind> kind;
    if (target->secure) {
        // Reached only when no saved connection matched, so there is no other place the secret
        // could come from.
        if (!password)
            return std::unexpected(PlatformError::invalid_parameter("connectWifi requires password for secure network"));
        auto found = key_kind(*target);
        // An 802.1X password is the user's account password, of any length;
        // pre-shared keys keep their 8..63 bytes.
        if (found && *found == KeyKind::Eap) {
            if (password->empty())
                return std::unexpected(
                    PlatformError::invalid_parameter("connectWifi requires password for secure network"));
        } else if (password->size() < 8 || password->size() > 63) {
            return std::unexpected(
                PlatformError::invalid_parameter("connectWifi WPA/WPA2 password must be 8..63 characters"));
        }
        // Tested after the password length, so an unsupported network is named as such only when
        // the password has 8 to 63 bytes; a shorter one gets the password error first.
        if (!found) return std::unexpected(found.error());
        kind = *found;
    }
    // The @ hands over the finished settings map as it is. The reply holds two paths, the stored
    // connection first and the active one second.
    auto added = bus->call(kManager, kNm, "AddAndActivateConnection",
                           g_variant_new("(@a{sa{sv}}oo)", own_connection(ssid, kind, password.value_or("")),
                                         device.c_str(), target->path.c_str()),
                           G_VARIANT_TYPE("(oo)"));
    if (!added) return std::unexpected(PlatformError::platform("WlanConnect failed: " + added.error()));
    const gchar* connection_path = nullptr;
    const gchar* active_path = nullptr;
    // Both paths are borrowed from the reply and stay valid while added lives; the first is needed
    // for the Delete call below.
    g_variant_get(added->value, "(&o&o)", &connection_path, &active_path);
    if (auto done = await_activation(*bus, active_path); !done) {
        // A failed attempt leaves nothing of ours behind.
        (void)bus->call(connection_path, "org.freedesktop.NetworkManager.Settings.Connection", "Delete", nullptr);
        return done;
    }
    publish(result_id, "{}");
    return {};
}

// Registers a listener and sends it the current status at once. All Wi-Fi listeners share one
// network status subscription, made when the first arrives; adding an id again changes nothing and
// sends nothing.
std::expected<void, PlatformError> add_wifi_status_listener(std::uint64_t listener_id) {
    const detail::StateRef table_ref;
    auto& table = table_ref->wifi;
    {
        // Held across the whole setup, so two first listeners arriving together cannot both create
        // a subscription.
        std::lock_guard lock(table.mutex);
        if (table.ids.contains(listener_id)) return {};
        if (table.network_subscription == 0) {
            const auto id = messaging::messaging_subscribe_callback([](messaging::MessagePayload) {
                // Walks a copy of the ids, so the table is not locked during the D-Bus calls and
                // publishing in report_to.
                for (const auto listener : wifi_status_listeners()) report_to(listener);
            });
            // On failure the callback is taken back and network_subscription stays 0, so the next
            // listener tries again from the start.
            if (auto added = add_network_status_listener(id); !added) {
                messaging::messaging_unsubscribe(id);
                return std::unexpected(PlatformError::platform("register Wi-Fi NetworkStatusChanged: " +
                                                               to_string(added.error())));
            }
            table.network_subscription = id;
        }
    }
    // Done between the two locked sections, because reading the status makes several bus calls
    // that should not hold up other users of the table.
    if (auto info = current_wifi_info()) publish(listener_id, std::move(*info));
    std::lock_guard lock(table.mutex);
    table.ids.insert(listener_id);
    return {};
}

// An unknown id is ignored. The shared network subscription stays in place after the last listener
// leaves, and its callback then finds no one to report to.
std::expected<void, PlatformError> remove_wifi_status_listener(std::uint64_t listener_id) {
    const detail::StateRef table_ref;
    auto& table = table_ref->wifi;
    std::lock_guard lock(table.mutex);
    table.ids.erase(listener_id);
    return {};
}

std::vector<std::uint64_t> wifi_status_listeners() {
    const detail::StateRef table_ref;
    auto& table = table_ref->wifi;
    // Declared after table_ref, so it is released first, while the mutex is still reachable. The
    // ids are copied before that, and callers may iterate while others add or remove.
    std::lock_guard lock(table.mutex);
    return {table.ids.begin(), table.ids.end()};
}

}  // namespace orvane::platform
