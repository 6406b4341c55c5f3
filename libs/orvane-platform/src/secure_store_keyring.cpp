// The Secret Service store. Each operation opens its own service proxy; no
// call falls back to anything that could write a secret to a file. Reads are
// kept in memory only, for the store's life.
#include <libsecret/secret.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <map>

#include "orvane/platform/secure_store.h"
#include "ostrel/pal/session_bus.h"

namespace orvane::platform {
namespace {

// Items are found by the two attributes alone, since the flag leaves the schema's name out of the
// match. The schema is static because the returned pointer must outlive the call.
const SecretSchema* store_schema() {
    static const SecretSchema schema = {
        "org.ostrel.SecureStore",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"namespace", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Takes over the error: the text is copied before the error is freed, so the caller must not touch
// its pointer afterwards. A null error gives "unknown error".
std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Drops one reference rather than destroying the object, so an Owned may hold something shared,
// such as the session bus.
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
    // Members are destroyed in reverse order, so the proxy goes before the bus reference that
    // keeps its connection.
    Owned<GDBusConnection> bus;
    Owned<SecretService> service;
    SecretService* get() const { return service.get(); }
};

std::expected<Service, std::string> open_service() {
    // Asked first, so that without a session bus the call fails here and no connection is tried.
    if (ostrel::pal::session_bus_absent())
        return std::unexpected("no keyring service: " + std::string(ostrel::pal::kNoSessionBusText));
    GError* error = nullptr;
    Owned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) return std::unexpected("no keyring service: no session bus (" + take_message(error) + ")");
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    // GIO can hand out its shared connection after it has closed, while something still holds a
    // reference to it. Opening the proxy on it could not work.
    if (g_dbus_connection_is_closed(bus.get()))
        return std::unexpected(std::string("no keyring service: the session bus is closed"));
    Owned<SecretService> service(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!service) return std::unexpected("no keyring service on the session bus (" + take_message(error) + ")");
    return Service{std::move(bus), std::move(service)};
}

// The caller owns the table and must unref it, which frees the copied names and values. The views
// need not end in a NUL, hence g_strndup with their sizes.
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
    // Without SECRET_SEARCH_ALL the search would stop at one match and duplicates would go unseen.
    // The secrets are loaded along with the items for read's sake. No unlock flag is passed, so
    // the search raises no prompt.
    GList* items = secret_service_search_sync(
        service, store_schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
    g_hash_table_unref(attributes);
    // The error decides, not the list: a null list without an error means that nothing matched,
    // and is returned as such. Otherwise the caller owns the list and a reference to each item in
    // it.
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
    // A null collection has two meanings: with an error the lookup failed, without one no
    // collection carries the default alias. The error has to be tested first to tell them apart.
    if (error) return std::unexpected(take_message(error));
    if (!collection) return std::unexpected(std::string("the keyring has no default collection"));
    if (secret_collection_get_locked(collection.get())) return std::unexpected(std::string("the keyring is locked"));
    return {};
}

// The text names the key but never the value, as in "keyring read failed for key token: the
// keyring is locked".
PlatformError failure(std::string_view operation, std::string_view key, std::string_view detail) {
    return PlatformError::platform(fmt::format("{} failed for key {}: {}", operation, key, detail));
}

constexpr const char* kSecretsName = "org.freedesktop.secrets";
// The rules are constants because RemoveMatch must name the same rule that AddMatch was given.
constexpr const char* kServiceSignals = "type='signal',sender='org.freedesktop.secrets'";
constexpr const char* kOwnerSignals =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.freedesktop.secrets'";

using ChangeCount = std::shared_ptr<std::atomic<std::uint64_t>>;

// GDBus runs filters on its worker thread in the order messages arrive and
// before a reply reaches its caller, so a signal the service sent before a
// reply has been counted when that call returns.
GDBusMessage* count_service_signals(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    // The message is returned in every case: a filter that returns null drops it, and other users
    // of this shared connection would miss it.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
    const char* path = g_dbus_message_get_path(message);
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    const std::string_view iface = interface ? interface : "";
    // Either the path or the interface is enough. Counting a signal that changed nothing costs one
    // fresh read, while missing one could leave an old secret in the cache.
    bool change = std::string_view(path ? path : "").starts_with("/org/freedesktop/secrets") ||
                  iface.starts_with("org.freedesktop.Secret.");
    // The bus itself sends this signal, so the test above does not catch it. It tells that the
    // service started, ended or was replaced. Other users of the connection may have asked for
    // owner changes of other names, so the name is compared again here.
    if (!change && iface == "org.freedesktop.DBus" && member && std::string_view(member) == "NameOwnerChanged") {
        GVariant* body = g_dbus_message_get_body(message);
        const gchar* name = nullptr;
        // The type is checked before the child is taken, as a body of another shape would not fit
        // the format. The name is borrowed from the body and is not freed.
        if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(sss)"))) g_variant_get_child(body, 0, "&s", &name);
        change = name && std::string_view(name) == kSecretsName;
    }
    if (change) (*static_cast<ChangeCount*>(data))->fetch_add(1);
    return message;
}

// Waits for the bus's answer, so that the rule is in force before the caller goes on to read
// anything it wants watched.
bool add_match(GDBusConnection* bus, const char* rule) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "AddMatch", g_variant_new("(s)", rule), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
}

}  // namespace

// Entries read, kept while the service has sent no signal since they were
// read. Guarded by mutex, which each operation of the store holds throughout.
struct KeyringSecureStore::Cache {
    std::mutex mutex;
    GDBusConnection* bus = nullptr;  // a reference to the shared session bus, with the filter and match rules
    guint filter = 0;
    // Shared with the filter, which adds to it on GDBus's worker thread while store operations
    // read it; the mutex does not cover that, the atomic does.
    ChangeCount changes;
    std::uint64_t valid_at = 0;  // the change count before the entries were read
    std::string collection;      // the default collection's object path
    // An entry holding none is one known to be absent, so repeated reads of a missing key are
    // answered from here too.
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> entries;

    ~Cache() { unwatch(); }

    void unwatch() {
        entries.clear();
        // An empty path makes begin_read take a new valid_at. A new watch counts from 0 again, and
        // an old valid_at of 0 would otherwise look current.
        collection.clear();
        if (!bus) return;
        // Sent without waiting: the store may end at the process's exit, when
        // no answer is worth waiting for.
        if (!g_dbus_connection_is_closed(bus))
            for (const char* rule : {kServiceSignals, kOwnerSignals})
                g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "RemoveMatch", g_variant_new("(s)", rule), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                       nullptr, nullptr, nullptr);
        // The filter's id belongs to this connection, so it is removed while our reference still
        // holds it.
        g_dbus_connection_remove_filter(bus, filter);
        g_object_unref(bus);
        bus = nullptr;
    }

    // One watch serves many reads and is set up again only after the connection has closed. On
    // false there is no bus and no filter left.
    bool watch() {
        if (bus && !g_dbus_connection_is_closed(bus)) return true;
        unwatch();
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return false;
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        changes = std::make_shared<std::atomic<std::uint64_t>>(0);
        // The filter may run once more after its removal: it holds its own count.
        filter = g_dbus_connection_add_filter(bus, count_service_signals, new ChangeCount(changes),
                                              [](gpointer data) { delete static_cast<ChangeCount*>(data); });
        // With only one of the rules a change could go uncounted, so the watch is given up and
        // reads go uncached instead.
        if (!add_match(bus, kServiceSignals) || !add_match(bus, kOwnerSignals)) {
            unwatch();
            return false;
        }
        return true;
    }

    // The cached entry while no change was signalled and the collection is
    // unlocked; the lock state's round trip orders every earlier signal.
    std::optional<std::optional<std::string>> lookup(std::string_view name_space, std::string_view key) {
        const auto found = entries.find(std::pair{std::string(name_space), std::string(key)});
        // A miss ends here, before the round trip that a hit has to pay for.
        if (found == entries.end() || !bus || g_dbus_connection_is_closed(bus)) return std::nullopt;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, kSecretsName, collection.c_str(), "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        bool unlocked = false;
        if (reply) {
            GVariant* locked = nullptr;
            g_variant_get(reply, "(v)", &locked);
            // Without an answer, or with one that is no boolean, the collection counts as locked,
            // so a service that is gone never has its secrets served from memory.
            unlocked = g_variant_is_of_type(locked, G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(locked);
            g_variant_unref(locked);
            g_variant_unref(reply);
        }
        // The count must be loaded after the reply. If the entries were read at 4 and another
        // program has since changed an item, its signal has made the count 5 by now, and
        // everything is dropped.
        if (!unlocked || changes->load() != valid_at) {
            entries.clear();
            return std::nullopt;
        }
        return found->second;
    }

    // The change count to read an entry at, or none when reads cannot be cached.
    std::optional<std::uint64_t> begin_read() {
        if (!watch()) return std::nullopt;
        const std::uint64_t now = changes->load();
        // All entries share one valid_at, so those read at an older count go before a new one is
        // set. The count was loaded before the path is asked for, so a change during that call
        // shows up as a newer count.
        if (now != valid_at || collection.empty()) {
            entries.clear();
            collection = default_collection_path();
            valid_at = now;
        }
        // Without a default collection there is no lock state for lookup to ask about. The path
        // stays empty, so the next read asks for it again.
        if (collection.empty()) return std::nullopt;
        return now;
    }

    // A signal that comes during the read does not stop the entry from being kept, but makes it
    // useless: read at 5 with the count now 6, it is dropped by the next lookup.
    void keep(std::string_view name_space, std::string_view key, std::optional<std::string> value, std::uint64_t at) {
        if (at == valid_at) entries.insert_or_assign(std::pair{std::string(name_space), std::string(key)}, std::move(value));
    }

    std::string default_collection_path() {
        GVariant* reply = g_dbus_connection_call_sync(bus, kSecretsName, "/org/freedesktop/secrets",
                                                      "org.freedesktop.Secret.Service", "ReadAlias",
                                                      g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!reply) return {};
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        // The service answers "/" when the alias points to no collection, which becomes an empty
        // path here. The text is copied before the reply that owns it is released.
        std::string out = path && std::string_view(path) != "/" ? path : "";
        g_variant_unref(reply);
        return out;
    }
};

KeyringSecureStore::KeyringSecureStore() : cache_(std::make_unique<Cache>()) {}
KeyringSecureStore::~KeyringSecureStore() = default;

std::expected<std::optional<std::string>, PlatformError> KeyringSecureStore::read(std::string_view name_space,
                                                                                    std::string_view key) {
    if (auto checked = check_secure_store_key(name_space, key); !checked) return std::unexpected(checked.error());
    std::lock_guard lock(cache_->mutex);
    if (auto cached = cache_->lookup(name_space, key)) return std::move(*cached);
    // Taken before the service is opened, so that a change made at any point of the read below
    // leaves the count ahead of the kept entry.
    const auto read_at = cache_->begin_read();
    auto service = open_service();
    if (!service) return std::unexpected(failure("keyring read", key, service.error()));
    auto items = find_items(service->get(), name_space, key);
    if (!items) return std::unexpected(failure("keyring read", key, items.error()));
    if (!*items) {
        // No match proves absence only if the default collection is open. While it is locked the
        // read fails, and nothing is cached.
        if (auto unlocked = default_collection_unlocked(service->get()); !unlocked)
            return std::unexpected(failure("keyring read", key, unlocked.error()));
        if (read_at) cache_->keep(name_space, key, std::nullopt, *read_at);
        return std::optional<std::string>();
    }
    auto* item = SECRET_ITEM((*items)->data);
    // This is a reference of its own, so the item list can be freed before the value is used. When
    // the search brought no secret along, the item is asked once more.
    SecretValue* value = secret_item_get_secret(item);
    GError* error = nullptr;
    if (!value && secret_item_load_secret_sync(item, nullptr, &error)) value = secret_item_get_secret(item);
    g_list_free_full(*items, g_object_unref);
    if (!value) return std::unexpected(failure("keyring read", key, error ? take_message(error) : "no secret"));
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Built from the length, so NUL bytes survive, and an empty secret comes back as an empty text
    // rather than as none.
    std::string out(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    if (read_at) cache_->keep(name_space, key, out, *read_at);
    return std::optional<std::string>(std::move(out));
}

std::expected<void, PlatformError> KeyringSecureStore::write(std::string_view name_space, std::string_view key,
                                                             std::string_view value) {
    if (auto checked = check_secure_store_value(value); !checked) return checked;
    if (auto checked = check_secure_store_key(name_space, key); !checked) return checked;
    std::lock_guard lock(cache_->mutex);
    // Emptied before the attempt, so whether the write succeeds or fails the next read goes to the
    // service.
    cache_->entries.clear();
    auto service = open_service();
    if (!service) return std::unexpected(failure("keyring write", key, service.error()));
    if (auto unlocked = default_collection_unlocked(service->get()); !unlocked)
        return std::unexpected(failure("keyring write", key, unlocked.error()));
    GError* error = nullptr;
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "application/octet-stream");
    GHashTable* attributes = entry_attributes(name_space, key);
    const std::string label = fmt::format("{}/{}", name_space, key);
    // An item in the collection with the same attributes is updated, so writing a key twice
    // replaces its value.
    const gboolean stored = secret_service_store_sync(service->get(), store_schema(), attributes,
                                                      SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error);
    g_hash_table_unref(attributes);
    secret_value_unref(secret);
    if (!stored) return std::unexpected(failure("keyring write", key, take_message(error)));
    return {};
}

std::expected<void, PlatformError> KeyringSecureStore::remove(std::string_view name_space, std::string_view key) {
    if (auto checked = check_secure_store_key(name_space, key); !checked) return checked;
    std::lock_guard lock(cache_->mutex);
    cache_->entries.clear();
    auto service = open_service();
    if (!service) return std::unexpected(failure("keyring delete", key, service.error()));
    // Every match is deleted, as a duplicate left behind would be found by the next read. No match
    // at all is a success.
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
