// The keyring reads of one cloud session check (the sign-in manifest, an
// access token and a refresh token) from a keyring daemon on a private bus,
// beside one bare round trip to the same daemon (a property read on its
// default collection), the least a read that must see another process's
// change can cost.
#include <benchmark/benchmark.h>

#include <gio/gio.h>

#include <string>

#include "orvane/platform/secure_store.h"
#include "orvane/platform/testing/private_keyring.h"

namespace {

using orvane::platform::KeyringSecureStore;

constexpr const char* kNamespace = "app.bench";
constexpr const char* kKeys[] = {"svc.manifest", "svc.tenant.d.g1.access", "svc.tenant.d.g1.refresh"};

void session_check_reads(benchmark::State& state) {
    orvane::platform::testing::PrivateKeyring keyring;
    if (!keyring.ready()) {
        state.SkipWithError("gnome-keyring-daemon did not start on a private bus");
        return;
    }
    KeyringSecureStore store;
    for (const char* key : kKeys)
        if (!store.write(kNamespace, key, std::string(600, 'v'))) {
            state.SkipWithError("the keyring could not be seeded");
            return;
        }
    for (auto _ : state)
        for (const char* key : kKeys) {
            auto value = store.read(kNamespace, key);
            if (!value || !*value) {
                state.SkipWithError("a seeded entry did not read back");
                return;
            }
            benchmark::DoNotOptimize(value);
        }
}
BENCHMARK(session_check_reads)->Unit(benchmark::kMillisecond)->UseRealTime();

void bare_round_trip(benchmark::State& state) {
    orvane::platform::testing::PrivateKeyring keyring;
    if (!keyring.ready()) {
        state.SkipWithError("gnome-keyring-daemon did not start on a private bus");
        return;
    }
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        state.SkipWithError("no session bus");
        return;
    }
    for (auto _ : state) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets/collection/login",
            "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!reply) {
            state.SkipWithError("the daemon did not answer");
            break;
        }
        g_variant_unref(reply);
    }
    g_object_unref(bus);
}
BENCHMARK(bare_round_trip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
