// The Secret Service store. Each operation opens its own service proxy; no
// call falls back to anything that could write a secret to a file.
#include <libsecret/secret.h>

#include <fmt/format.h>

#include "orvane/platform/secure_store.h"

namespace orvane::platform {
namespace {

const SecretSchema* store_schema() {
    static const SecretSchema schema = {
        "org.ostrel.SecureStore",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"namespace", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

struct Unref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// The session bus and a service proxy with a transfer session, both held for
// one call only. The bus is GIO's shared connection, which libsecret's proxies
// use; while we hold it, its loss does not end the process.
struct Service {
    Owned<GDBusConnection> bus;
    Owned<SecretService> service;
    SecretService* get() const { return service.get(); }
};

std::expected<Service, std::string> open_service() {
    GError* error = nullptr;
    Owned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) return std::unexpected("no keyring service: no session bus (" + take_message(error) + ")");
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    if (g_dbus_connection_is_closed(bus.get()))
        return std::unexpected(std::string("no keyring service: the session bus is closed"));
    Owned<SecretService> service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!service) return std::unexpected("no keyring service on the session bus (" + take_message(error) + ")");
    return Service{std::move(bus), std::move(service)};
}

GHashTable* entry_attributes(std::string_view name_space, std::string_view key) {
    GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(attributes, g_strdup("namespace"), g_strndup(name_space.data(), name_space.size()));
    g_hash_table_insert(attributes, g_strdup("key"), g_strndup(key.data(), key.size()));
    return attributes;
}

// Every item of the entry, locked ones included: a locked item must fail the
// call rather than read as absent.
std::expected<GList*, std::string> find_items(SecretService* service, std::string_view name_space,
                                              std::string_view key) {
    GHashTable* attributes = entry_attributes(name_space, key);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(
        service, store_schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) return std::unexpected(take_message(error));
    for (GList* it = items; it; it = it->next) {
        if (secret_item_get_locked(SECRET_ITEM(it->data))) {
            g_list_free_full(items, g_object_unref);
            return std::unexpected(std::string("the keyring is locked"));
        }
    }
    return items;
}

// The default collection, refused while it is locked: an entry it may hold
// must not read as absent, and a write must not wait for an unlock prompt.
std::expected<void, std::string> default_collection_unlocked(SecretService* service) {
    GError* error = nullptr;
    Owned<SecretCollection> collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                        SECRET_COLLECTION_NONE, nullptr, &error));
    if (error) return std::unexpected(take_message(error));
    if (!collection) return std::unexpected(std::string("the keyring has no default collection"));
    if (secret_collection_get_locked(collection.get())) return std::unexpected(std::string("the keyring is locked"));
    return {};
}

PlatformError failure(std::string_view operation, std::string_view key, std::string_view detail) {
    return PlatformError::platform(fmt::format("{} failed for key {}: {}", operation, key, detail));
}

}  // namespace

std::expected<std::optional<std::string>, PlatformError> KeyringSecureStore::read(std::string_view name_space,
                                                                                    std::string_view key) {
    if (auto checked = check_secure_store_key(name_space, key); !checked) return std::unexpected(checked.error());
    auto service = open_service();
    if (!service) return std::unexpected(failure("keyring read", key, service.error()));
    auto items = find_items(service->get(), name_space, key);
    if (!items) return std::unexpected(failure("keyring read", key, items.error()));
    if (!*items) {
        if (auto unlocked = default_collection_unlocked(service->get()); !unlocked)
            return std::unexpected(failure("keyring read", key, unlocked.error()));
        return std::optional<std::string>();
    }
    auto* item = SECRET_ITEM((*items)->data);
    SecretValue* value = secret_item_get_secret(item);
    GError* error = nullptr;
    if (!value && secret_item_load_secret_sync(item, nullptr, &error)) value = secret_item_get_secret(item);
    g_list_free_full(*items, g_object_unref);
    if (!value) return std::unexpected(failure("keyring read", key, error ? take_message(error) : "no secret"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string out(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(out));
}

std::expected<void, PlatformError> KeyringSecureStore::write(std::string_view name_space, std::string_view key,
                                                             std::string_view value) {
    if (auto checked = check_secure_store_value(value); !checked) return checked;
    if (auto checked = check_secure_store_key(name_space, key); !checked) return checked;
    auto service = open_service();
    if (!service) return std::unexpected(failure("keyring write", key, service.error()));
    if (auto unlocked = default_collection_unlocked(service->get()); !unlocked)
        return std::unexpected(failure("keyring write", key, unlocked.error()));
    GError* error = nullptr;
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "application/octet-stream");
    GHashTable* attributes = entry_attributes(name_space, key);
    const std::string label = fmt::format("{}/{}", name_space, key);
    const gboolean stored = secret_service_store_sync(service->get(), store_schema(), attributes,
                                                      SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error);
    g_hash_table_unref(attributes);
    secret_value_unref(secret);
    if (!stored) return std::unexpected(failure("keyring write", key, take_message(error)));
    return {};
}

std::expected<void, PlatformError> KeyringSecureStore::remove(std::string_view name_space, std::string_view key) {
    if (auto checked = check_secure_store_key(name_space, key); !checked) return checked;
    auto service = open_service();
    if (!service) return std::unexpected(failure("keyring delete", key, service.error()));
    auto items = find_items(service->get(), name_space, key);
    if (!items) return std::unexpected(failure("keyring delete", key, items.error()));
    std::string problem;
    for (GList* it = *items; it; it = it->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(it->data), nullptr, &error) && problem.empty())
            problem = take_message(error);
    }
    g_list_free_full(*items, g_object_unref);
    if (!problem.empty()) return std::unexpected(failure("keyring delete", key, problem));
    return {};
}

}  // namespace orvane::platform
