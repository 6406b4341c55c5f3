// The auth store in a real Secret Service: a private session bus with a
// throw-away keyring daemon and home folder, never the user's keyring.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <memory>

#include "orvane/ovapp/common/platform_handle.h"
#include "orvane/platform/secure_store.h"
#include "ostrel/cloud/auth_store.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/host_cloud_adapter.h"
#include "ostrel/testing/temp_dir.h"
#include "orvane/platform/testing/private_keyring.h"

namespace ostrel::cloud {
namespace {

// Serves both as the app id given to the store and as the value searched for in
// items_in_namespace, so the counts hold only while the two stay the same.
constexpr const char* kAppId = "app.ostrel.keyring-test";

// How many items of the namespace the service holds, locked or not (a search
// needs no unlocking).
std::optional<std::size_t> items_in_namespace(const std::string& bus_address) {
    // Opens a connection to the given address instead of the process-wide session bus, so the
    // count comes from the private daemon. The message bus flag makes GLib introduce itself to the
    // bus, which must happen before calls are routed.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection) return std::nullopt;
    // The builder lives on the stack and is used up by g_variant_new below, and the call then
    // takes the floating tuple, so neither needs freeing here.
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "namespace", kAppId);
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
        "SearchItems", g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    // The reply does not depend on the connection, so releasing it before the null check covers
    // both outcomes.
    g_object_unref(connection);
    // A failed call gives nullopt and not 0, so it cannot pass for an empty namespace.
    if (!reply) return std::nullopt;
    // Each child is a new reference, hence the three unrefs below.
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* locked = g_variant_get_child_value(reply, 1);
    const std::size_t count = g_variant_n_children(unlocked) + g_variant_n_children(locked);
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return count;
}

TEST(KeyringAuthStore, RoundTripsAndALockedKeyringIsAnErrorThatSignsNobodyOut) {
    orvane::platform::testing::PrivateKeyring keyring;
    ASSERT_TRUE(keyring.ready()) << "gnome-keyring-daemon (installed by scripts/setup) did not start on a private bus";
    ostrel::testing::TempDir dir;
    auto handle = std::make_shared<orvane::ovapp::PlatformHandle>();
    handle->data_dir = dir.path() / "data";
    handle->cache_dir = dir.path() / "cache";
    handle->app_id = kAppId;
    CloudAppContext context;
    context.scope_key = "ostrel.keyring";
    context.adapter =
        make_host_cloud_adapter(handle, nullptr, std::make_shared<orvane::platform::KeyringSecureStore>());
    const auto runtime = std::make_shared<CloudRuntime>(CloudRuntimeConfig{});

    StoredTenant tenant;
    tenant.id = "tenant-1";
    tenant.client_id = "client";
    tenant.access_token = "access-token";
    tenant.refresh_token = "refresh-token";
    const AuthStoreData data{{tenant}, "tenant-1"};
    auto saved = save_auth_store(*runtime, context, data);
    ASSERT_TRUE(saved) << saved.error().message;
    auto loaded = auth_store_with_lock(*runtime, context);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, data);
    // One item for the manifest and one for each of the two tokens of the single tenant.
    EXPECT_EQ(items_in_namespace(keyring.address()), std::optional<std::size_t>(3)) << "manifest, access, refresh";

    // The ^ao format reads the array up to its null entry, so the terminator has to stay.
    const char* login[] = {"/org/freedesktop/secrets/collection/login", nullptr};
    ASSERT_TRUE(keyring.call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                             g_variant_new("(^ao)", login)));
    // Reads again through the same runtime and context, so the lock is the only thing that changed
    // since the successful load.
    auto locked = auth_store_with_lock(*runtime, context);
    ASSERT_FALSE(locked) << "a locked keyring must not read as a store without tenants";
    EXPECT_EQ(locked.error().code, "E_INTERNAL");
    EXPECT_NE(locked.error().message.find("locked"), std::string::npos) << locked.error().message;
    // Locking moves items from one list of the search reply to the other, so the sum must still be
    // 3.
    EXPECT_EQ(items_in_namespace(keyring.address()), std::optional<std::size_t>(3)) << "nothing was deleted";
}

}  // namespace
}  // namespace ostrel::cloud
