/*
 * Keeps each scope's tenants in the host's store as one small manifest, which names every tenant
 * by digest and generation, plus separate entries per tenant for its access token, refresh token
 * and metadata. A save checks everything first, writes each tenant under a generation the current
 * manifest does not use, and then replaces the manifest; that single write makes the new state
 * count, and old entries are deleted after it. A load starts from the manifest and, when a legacy
 * id is configured, moves data from two older layouts forward if the manifest does not exist yet.
 * Loads can therefore write too, so loading and saving both belong under auth_store_lock. A
 * successful save also publishes the active tenant as the request identity, and a logout that
 * leaves no tenant clears it.
 */
#include "ostrel/cloud/auth_store.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "client/registered_client.h"
#include "client/runtime_state.h"
#include "orvane/base/base64url.h"
#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "ostrel/cloud/cloud_runtime.h"
#include "ostrel/cloud/discovery.h"

namespace ostrel::cloud {

namespace json = orvane::json;

std::array<unsigned char, 32> sha256(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

namespace {

constexpr std::string_view kAuthTarget = "orvane_cloud_client::auth_store";

ApiError store_error(std::string message) { return ApiError::make("E_INTERNAL", std::move(message)); }
template <class... Args>
std::unexpected<ApiError> store_failure(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected(store_error(fmt::format(format, std::forward<Args>(args)...)));
}

// The common start of a tenant's three keys; callers append ".access", ".refresh" or ".meta".
// Service "S", digest "D" and generation 2 give "S.tenant.D.g2", so the access token is at
// "S.tenant.D.g2.access".
std::string tenant_prefix(std::string_view service, std::string_view digest, std::uint8_t generation) {
    return fmt::format("{}.tenant.{}.g{}", service, digest, generation);
}
std::string manifest_key(std::string_view service) { return fmt::format("{}.manifest", service); }

// A SHA-256 digest has 256 bits and base64url carries 6 per character, which makes 43 characters
// without padding. Digests become parts of key names, so the alphabet check also keeps "." and
// other separators out of them.
bool valid_digest(std::string_view s) {
    if (s.size() != 43) return false;
    return std::ranges::all_of(s, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// ---- TenantMeta -------------------------------------------------------------

struct TenantMeta {
    // Stored in full because key names hold only its digest; read_tenant hashes it again to prove
    // that the entry belongs to its key.
    std::string tenant_id;
    std::optional<std::string> user_id;
    std::string client_id;
    std::optional<std::uint64_t> expires_at_ms;
    // Lets read_tenant tell a tenant that never had a refresh token from one whose ".refresh"
    // entry has gone.
    bool has_refresh_token = false;
};

// Absent optional members are left out instead of written as null, for example
// {"tenant_id":"t1","client_id":"c1","has_refresh_token":true}. The strict handler throws on text
// that is not UTF-8, so callers must catch nlohmann's exceptions.
std::string encode_meta(const TenantMeta& meta) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["tenant_id"] = meta.tenant_id;
    if (meta.user_id) out["user_id"] = *meta.user_id;
    out["client_id"] = meta.client_id;
    if (meta.expires_at_ms) out["expires_at_ms"] = *meta.expires_at_ms;
    if (meta.has_refresh_token) out["has_refresh_token"] = true;
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

json::Result<TenantMeta> parse_meta(std::string_view text) {
    // The position in this list is the index the switch below receives, so a new field needs its
    // entry and its case at the same position. Only tenant_id is required.
    static constexpr json::Field kFields[] = {
        {"tenant_id", true}, {"user_id"}, {"client_id"}, {"expires_at_ms"}, {"has_refresh_token"}};
    static constexpr json::RecordSpec kSpec{"TenantMeta", kFields};
    return json::parse_document(text, [](json::Reader& r) -> json::Result<TenantMeta> {
        TenantMeta meta;
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            switch (i) {
                case 0: return json::read_into(meta.tenant_id, r.read_string());
                case 1: return json::read_optional(r, meta.user_id, [&] { return r.read_string(); });
                case 2: {
                    // Read through an optional so that a member without a value ends as an empty
                    // client id, the same as a missing one.
                    std::optional<std::string> v;
                    auto s = json::read_optional(r, v, [&] { return r.read_string(); });
                    meta.client_id = v.value_or("");
                    return s;
                }
                case 3: return json::read_optional(r, meta.expires_at_ms, [&] { return r.read_unsigned(); });
                default: {
                    std::optional<bool> v;
                    auto s = json::read_optional(r, v, [&] { return r.read_bool(); });
                    meta.has_refresh_token = v.value_or(false);
                    return s;
                }
            }
        });
        if (!st) return std::unexpected(st.error());
        return meta;
    });
}

// ---- Manifest ---------------------------------------------------------------

json::Result<AuthManifestTenant> read_manifest_tenant(json::Reader& r) {
    // The member names are one letter long because they repeat for every tenant and the whole
    // manifest must fit the credential budget.
    static constexpr json::Field kFields[] = {{"s", true}, {"g", true}};
    static constexpr json::RecordSpec kSpec{"AuthManifestTenant", kFields};
    AuthManifestTenant entry;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        if (i == 0) return json::read_into(entry.s, r.read_string());
        // The bound has to come before the narrowing cast: without it a stored 257 would wrap to 1
        // and pass as a valid generation.
        auto g = r.read_unsigned(255, "u8");
        if (!g) return std::unexpected(g.error());
        entry.g = static_cast<std::uint8_t>(*g);
        return {};
    });
    if (!st) return std::unexpected(st.error());
    return entry;
}

json::Result<AuthManifest> parse_manifest(std::string_view text) {
    static constexpr json::Field kFields[] = {{"v", true}, {"t"}, {"a"}};
    static constexpr json::RecordSpec kSpec{"AuthManifest", kFields};
    return json::parse_document(text, [](json::Reader& r) -> json::Result<AuthManifest> {
        AuthManifest manifest;
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            switch (i) {
                case 0: {
                    auto v = r.read_unsigned(255, "u8");
                    if (!v) return std::unexpected(v.error());
                    manifest.v = static_cast<std::uint8_t>(*v);
                    return {};
                }
                case 1: {
                    // A null tenant list counts as an absent one and leaves the list empty.
                    auto is_null = r.try_null();
                    if (!is_null) return std::unexpected(is_null.error());
                    if (*is_null) return {};
                    return json::read_list_into(r, manifest.t, [&] { return read_manifest_tenant(r); });
                }
                default: return json::read_optional(r, manifest.a, [&] { return r.read_string(); });
            }
        });
        if (!st) return std::unexpected(st.error());
        return manifest;
    });
}

// Run on each manifest that was read, before any of its digests are used to build keys.
CloudResult<void> validate_manifest(const AuthManifest& manifest) {
    // The writers below leave v at AuthManifest's default, so that default must be the value
    // accepted here or a saved store could not be read back.
    if (manifest.v != 2) return store_failure("unsupported auth store version {}", manifest.v);
    // Holds views into the manifest's own strings, which outlive the set.
    std::set<std::string_view> seen;
    // An entry needs a well-formed digest, generation 1 or 2, and a digest not seen before. A
    // duplicate would leave two generations claiming to be the current one of the same tenant.
    for (const auto& entry : manifest.t)
        if (!valid_digest(entry.s) || (entry.g != 1 && entry.g != 2) || !seen.insert(entry.s).second)
            return std::unexpected(store_error("auth manifest contains an invalid tenant entry"));
    // The active tenant is recorded by digest too and must be one of the listed entries. No active
    // tenant at all is valid.
    if (manifest.a && !seen.contains(*manifest.a))
        return std::unexpected(store_error("active auth tenant scope is missing from manifest"));
    return {};
}

// ---- Verified writes ----------------------------------------------------------

using Getter = CloudResult<std::optional<std::string>> (CloudHostAdapter::*)(std::string_view);
using Setter = CloudResult<void> (CloudHostAdapter::*)(std::string_view, std::string_view);

// Reads the value back and compares it, so a store that accepts a write without keeping it is
// noticed before the manifest refers to the entry. `set` and `get` must address the same kind of
// entry; `what` only names it in the error text.
CloudResult<void> write_verified(CloudHostAdapter& host, Setter set, Getter get, std::string_view what,
                                 std::string_view key, std::string_view value) {
    if (auto written = (host.*set)(key, value); !written) return written;
    auto back = (host.*get)(key);
    if (!back) return std::unexpected(back.error());
    if (!*back) return store_failure("auth {} '{}' disappeared after write", what, key);
    if (**back != value) return store_failure("auth {} '{}' failed write verification", what, key);
    return {};
}

CloudResult<void> write_auth_secret_verified(CloudHostAdapter& host, std::string_view key, std::string_view value) {
    return write_verified(host, &CloudHostAdapter::set_auth_secret, &CloudHostAdapter::get_auth_secret, "secret", key,
                          value);
}
// The manifest goes through the plain secret functions while tokens use the auth-secret ones.
// Readers and deleters have to use the same family, since read_auth_manifest looks for the
// manifest with get_secret.
CloudResult<void> write_auth_state_verified(CloudHostAdapter& host, std::string_view key, std::string_view value) {
    return write_verified(host, &CloudHostAdapter::set_secret, &CloudHostAdapter::get_secret, "state", key, value);
}

// ---- Request identity ---------------------------------------------------------


// ---- Legacy V1 form -------------------------------------------------------------

json::Result<StoredTenant> read_v1_tenant(json::Reader& r) {
    // Only the id and the access token are required. The V1 reader fills no user id, so a tenant
    // migrated from V1 has none.
    static constexpr json::Field kFields[] = {{"id", true},
                                              {"client_id"},
                                              {"access_token", true},
                                              {"refresh_token"},
                                              {"access_token_expires_at_ms"}};
    static constexpr json::RecordSpec kSpec{"StoredTenant", kFields};
    StoredTenant tenant;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        switch (i) {
            case 0: return json::read_into(tenant.id, r.read_string());
            case 1: return json::read_into(tenant.client_id, r.read_string());
            case 2: return json::read_into(tenant.access_token, r.read_string());
            case 3: return json::read_optional(r, tenant.refresh_token, [&] { return r.read_string(); });
            default:
                return json::read_optional(r, tenant.access_token_expires_at_ms, [&] { return r.read_unsigned(); });
        }
    });
    if (!st) return std::unexpected(st.error());
    return tenant;
}

// V1 kept all tenants, tokens included, in a single record. Both members may be missing, so {}
// reads as an empty store. Empty or repeated ids and an unknown active id are not refused here;
// write_auth_store_into refuses them when the data is migrated.
json::Result<AuthStoreData> parse_v1(std::string_view text) {
    static constexpr json::Field kFields[] = {{"tenants"}, {"active_tenant_id"}};
    static constexpr json::RecordSpec kSpec{"AuthStoreData", kFields};
    return json::parse_document(text, [](json::Reader& r) -> json::Result<AuthStoreData> {
        AuthStoreData data;
        auto st = json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
            if (i == 0) return json::read_list_into(r, data.tenants, [&] { return read_v1_tenant(r); });
            return json::read_optional(r, data.active_tenant_id, [&] { return r.read_string(); });
        });
        if (!st) return std::unexpected(st.error());
        return data;
    });
}

// The caller's context with the server and environment the build was configured for. The scope key
// stays, so the service name differs from the caller's only when the production flag does.
CloudAppContext build_context(const CloudRuntime& runtime, const CloudAppContext& context) {
    CloudAppContext build = context;
    build.server = runtime.config().build_server_url;
    build.production = runtime.config().build_production;
    return build;
}

}  // namespace

// ---- Records ----------------------------------------------------------------------

std::string scope_digest(std::span<const std::string_view> parts) {
    // Each part is preceded by its length as eight big-endian bytes, so the boundaries between
    // parts count. "ab","c" hashes 2,ab,1,c while "a","bc" hashes 1,a,2,bc; plain concatenation
    // would give "abc" for both. Digests are part of stored key names, so any change to this
    // encoding makes existing entries unreachable.
    std::string input;
    for (auto part : parts) {
        const std::uint64_t length = part.size();
        for (int shift = 56; shift >= 0; shift -= 8) input.push_back(static_cast<char>((length >> shift) & 0xFF));
        input.append(part);
    }
    const auto digest = sha256(input);
    return orvane::base::base64url_encode(std::span<const std::uint8_t>(digest.data(), digest.size()));
}

// Depends on the scope key and the production flag but not on the server, so a changed server
// address still finds the same store. The production and development stores of one scope have
// different names.
std::string environment_service_name(const CloudAppContext& context) {
    const std::string_view parts[] = {"orvane-auth-env-scope-v2", context.scope_key,
                                      context.production ? "prod" : "dev"};
    return "orvane.auth.v2." + scope_digest(parts);
}

// The leading tag keeps tenant digests apart from service digests even for equal text. The id is
// hashed byte for byte, so ids that differ only in case are different tenants.
std::string tenant_digest(std::string_view tenant_id) {
    const std::string_view parts[] = {"orvane-auth-tenant-v2", tenant_id};
    return scope_digest(parts);
}

std::string legacy_v1_key(std::string_view legacy_id) { return fmt::format("orvane.cloud.auth.v1.{}", legacy_id); }

// The older layout, which had one store for each server. The migration reads it as a source and
// deletes it afterwards; nothing here writes tenants under this name.
std::string server_service_name(std::string_view legacy_id, const std::optional<std::string>& server_url) {
    const std::string server = normalized_server_url(server_url);
    const std::string_view parts[] = {"orvane-auth-scope-v2", legacy_id, server};
    return "orvane.auth.v2." + scope_digest(parts);
}

// A length equal to the budget still passes and one byte more fails. The log lines carry the
// entry's name and size, never its content.
CloudResult<void> check_secret_budget(std::string_view name, std::size_t length) {
    if (length > kCredentialBudget) {
        orvane::log::error(kAuthTarget, "[orvane-cloud] {} exceeds secure-storage budget: {} / {} bytes", name, length,
                           kCredentialBudget);
        return store_failure("Cloud credential {} exceeds the secure-storage limit ({} > {} bytes).", name, length,
                             kCredentialBudget);
    }
    // From 819 bytes on this only warns and the entry is still accepted; 818 bytes is logged at
    // debug level.
    if (length >= 819)
        orvane::log::warn(kAuthTarget, "[orvane-cloud] {} is near secure-storage limit: {} / {} bytes", name, length,
                          kCredentialBudget);
    else
        orvane::log::debug(kAuthTarget, "[orvane-cloud] {} size: {} / {} bytes", name, length, kCredentialBudget);
    return {};
}

// Three outcomes that callers must keep apart: no entry gives an empty optional, a sound manifest
// gives its value, and an unreadable or invalid one is an error. A damaged manifest is thus not
// mistaken for a store that was never written, which would start a migration or an overwrite.
CloudResult<std::optional<AuthManifest>> read_auth_manifest(CloudHostAdapter& host, std::string_view key) {
    auto stored = host.get_secret(key);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::optional<AuthManifest>();
    if (auto budget = check_secret_budget("manifest", (*stored)->size()); !budget)
        return std::unexpected(budget.error());
    auto manifest = parse_manifest(**stored);
    if (!manifest)
        return store_failure("parse auth manifest '{}' failed: {}", key, manifest.error().to_string());
    if (auto valid = validate_manifest(*manifest); !valid) return std::unexpected(valid.error());
    return std::optional<AuthManifest>(std::move(*manifest));
}

// One tenant takes 57 bytes, {"s":"<43 characters>","g":1}, and a comma when another follows, so
// the budget check below limits how many tenants one scope can hold. Without an active tenant "a"
// is left out.
CloudResult<std::string> encode_auth_manifest(const AuthManifest& manifest) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["v"] = manifest.v;
    nlohmann::ordered_json tenants = nlohmann::ordered_json::array();
    for (const auto& entry : manifest.t) tenants.push_back(nlohmann::ordered_json{{"s", entry.s}, {"g", entry.g}});
    out["t"] = std::move(tenants);
    if (manifest.a) out["a"] = *manifest.a;
    std::string text;
    try {
        text = out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(store_error(fmt::format("serialize auth manifest failed: {}", e.what())));
    }
    if (auto budget = check_secret_budget("manifest", text.size()); !budget) return std::unexpected(budget.error());
    return text;
}

// A plain mutex, so it must not be taken twice on one thread. load_auth_store and the migration do
// not take it themselves because save_locked calls the migration with it held; their callers take
// it, as auth_store_with_lock does.
std::mutex& auth_store_lock(const CloudRuntime& runtime) { return runtime.state().auth_store_mutex; }

// ---- Tenant entries ------------------------------------------------------------------

CloudResult<void> write_auth_store(const CloudAppContext& context, const AuthStoreData& data) {
    return write_auth_store_into(*context.adapter, environment_service_name(context), data);
}

// Works in four steps: check and plan everything, write every tenant under its new generation,
// replace the manifest, delete what the manifest no longer names. A failure in the first two
// leaves the previous manifest and the entries it names untouched, so the old state still loads.
CloudResult<void> write_auth_store_into(CloudHostAdapter& host, std::string_view service, const AuthStoreData& data) {
    // Two tenants with one id would have the same digest and overwrite each other's entries, so
    // repeated ids are refused along with empty ones.
    std::set<std::string_view> ids;
    for (const auto& tenant : data.tenants)
        if (tenant.id.empty() || !ids.insert(tenant.id).second)
            return std::unexpected(store_error("auth store contains an invalid tenant id"));
    if (data.active_tenant_id && !ids.contains(*data.active_tenant_id))
        return std::unexpected(store_error("active auth tenant is missing from the store"));

    const std::string key = manifest_key(service);
    // Needed to learn which generations are in use. An unreadable manifest ends the save here,
    // since writing blindly could overwrite the entries it points to.
    auto current = read_auth_manifest(host, key);
    if (!current) return std::unexpected(current.error());

    struct Planned {
        std::string digest;
        std::uint8_t generation;
        std::optional<std::uint8_t> old_generation;
        std::string meta;
    };
    std::vector<Planned> planned;
    AuthManifest next;
    for (const auto& tenant : data.tenants) {
        // A tenant the current manifest does not list starts at generation 1 and has no old
        // generation to delete.
        Planned plan{tenant_digest(tenant.id), 1, std::nullopt, {}};
        if (*current)
            for (const auto& entry : (*current)->t)
                if (entry.s == plan.digest) {
                    // The generations alternate. With g1 listed the new entries go to g2 while g1
                    // stays readable; the next save finds g2 and goes back to g1.
                    if (entry.g == 1) {
                        plan.generation = 2;
                    } else if (entry.g == 2) {
                        plan.generation = 1;
                    } else {
                        return std::unexpected(store_error("unsupported auth tenant generation"));
                    }
                    plan.old_generation = entry.g;
                }
        // Token sizes are checked while planning, so one oversized token fails the whole save
        // before the first write.
        if (auto b = check_secret_budget("access token", tenant.access_token.size()); !b)
            return std::unexpected(b.error());
        if (tenant.refresh_token)
            if (auto b = check_secret_budget("refresh token", tenant.refresh_token->size()); !b)
                return std::unexpected(b.error());
        // Only these five facts and the two tokens are stored. The tenant's names, logo, user
        // name, avatar and extra data are not, and hold their default values after a load.
        TenantMeta meta{tenant.id, tenant.user_id, tenant.client_id,
                        tenant.access_token_expires_at_ms, tenant.refresh_token.has_value()};
        try {
            plan.meta = encode_meta(meta);
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(store_error(fmt::format("serialize tenant metadata failed: {}", e.what())));
        }
        if (plan.meta.size() > kTenantMetaLimit) return std::unexpected(store_error("tenant metadata exceeds 16 KiB"));
        next.t.push_back({plan.digest, plan.generation});
        planned.push_back(std::move(plan));
    }
    if (data.active_tenant_id) next.a = tenant_digest(*data.active_tenant_id);
    // Encoded before any tenant is written, so a manifest over the budget also fails with nothing
    // changed.
    auto encoded = encode_auth_manifest(next);
    if (!encoded) return std::unexpected(encoded.error());

    // planned[i] belongs to data.tenants[i], because the planning loop appends exactly one plan
    // per tenant in the same order.
    for (std::size_t i = 0; i < data.tenants.size(); ++i) {
        const auto& tenant = data.tenants[i];
        const std::string prefix = tenant_prefix(service, planned[i].digest, planned[i].generation);
        if (auto w = write_auth_secret_verified(host, prefix + ".access", tenant.access_token); !w) return w;
        // The target generation may still hold a refresh token from an earlier save that stopped
        // halfway or was not fully cleaned up. It is deleted when the tenant has none now, and a
        // failed deletion ends the save.
        if (tenant.refresh_token) {
            if (auto w = write_auth_secret_verified(host, prefix + ".refresh", *tenant.refresh_token); !w) return w;
        } else if (auto d = host.delete_auth_secret(prefix + ".refresh"); !d) {
            return d;
        }
        if (auto w = write_verified(host, &CloudHostAdapter::write_state, &CloudHostAdapter::read_state, "meta",
                                    prefix + ".meta", planned[i].meta);
            !w)
            return w;
    }
    // From this write on the new state counts. It has to come after every tenant's entries are
    // verified, or the manifest could name entries that do not exist.
    if (auto w = write_auth_state_verified(host, key, *encoded); !w) return w;

    // The save has already succeeded, so failed deletions are only logged. A leftover of the old
    // generation is named by no manifest, and the tenant's next save writes to that same
    // generation again.
    for (const auto& plan : planned)
        if (plan.old_generation)
            if (auto d = delete_tenant_generation(host, service, plan.digest, *plan.old_generation); !d)
                orvane::log::warn(kAuthTarget, "[orvane-cloud] delete old auth generation failed for {}/g{}: {}",
                                  plan.digest, *plan.old_generation, d.error().message);
    // Tenants that were in the previous manifest but not in the new one lose both generations,
    // which also removes leftovers of earlier saves.
    if (*current)
        for (const auto& entry : (*current)->t)
            if (std::ranges::none_of(next.t, [&](const AuthManifestTenant& t) { return t.s == entry.s; }))
                if (auto d = delete_tenant_credentials(host, service, entry.s); !d)
                    orvane::log::warn(kAuthTarget, "[orvane-cloud] delete removed tenant credentials failed for {}: {}",
                                      entry.s, d.error().message);
    return {};
}

namespace {

// A tenant read back, or the soft failure of an entry that is gone.
struct TenantRead {
    // Empty when one of the tenant's entries is gone; `missing` then holds the text saying which.
    std::optional<StoredTenant> tenant;
    std::string missing;
};

// Separates two kinds of trouble. An entry that is absent comes back as a TenantRead without a
// tenant, for load_tenants to judge; a failing store, an oversized value, text that is not UTF-8
// or unreadable metadata is an error that ends the load.
CloudResult<TenantRead> read_tenant(CloudHostAdapter& host, const std::string& prefix, std::string_view digest) {
    auto access = host.get_auth_secret(prefix + ".access");
    if (!access) return std::unexpected(access.error());
    if (!*access) return TenantRead{std::nullopt, fmt::format("auth secret '{}.access' is missing", prefix)};
    if (auto b = check_secret_budget("access token", (*access)->size()); !b) return std::unexpected(b.error());
    if (!orvane::base::is_valid_utf8(**access))
        return std::unexpected(store_error("stored access token is not UTF-8: invalid utf-8 sequence"));
    auto meta_bytes = host.read_state(prefix + ".meta");
    if (!meta_bytes) return std::unexpected(meta_bytes.error());
    if (!*meta_bytes) return TenantRead{std::nullopt, fmt::format("auth meta '{}.meta' is missing", prefix)};
    if ((*meta_bytes)->size() > kTenantMetaLimit) return std::unexpected(store_error("tenant metadata exceeds 16 KiB"));
    auto meta = parse_meta(**meta_bytes);
    if (!meta)
        return std::unexpected(
            store_error(fmt::format("parse auth tenant metadata failed: {}", meta.error().to_string())));
    // Metadata that was stored under another tenant's key would attach these tokens to the wrong
    // id; hashing the id it carries again catches that.
    if (tenant_digest(meta->tenant_id) != digest)
        return std::unexpected(store_error("auth tenant metadata does not match its scope"));
    StoredTenant tenant;
    // The refresh token is looked up only when the metadata promises one. If it is promised but
    // absent, the whole tenant counts as missing and is not loaded without it.
    if (meta->has_refresh_token) {
        auto refresh = host.get_auth_secret(prefix + ".refresh");
        if (!refresh) return std::unexpected(refresh.error());
        if (!*refresh) return TenantRead{std::nullopt, fmt::format("auth secret '{}.refresh' is missing", prefix)};
        if (auto b = check_secret_budget("refresh token", (*refresh)->size()); !b) return std::unexpected(b.error());
        if (!orvane::base::is_valid_utf8(**refresh))
            return std::unexpected(store_error("stored refresh token is not UTF-8: invalid utf-8 sequence"));
        tenant.refresh_token = std::move(**refresh);
    }
    tenant.id = std::move(meta->tenant_id);
    tenant.client_id = std::move(meta->client_id);
    tenant.access_token = std::move(**access);
    tenant.access_token_expires_at_ms = meta->expires_at_ms;
    tenant.user_id = std::move(meta->user_id);
    return TenantRead{std::move(tenant), {}};
}

}  // namespace

// With `tolerant` a tenant that lacks an entry is dropped and the stored manifest repaired, so
// this mode writes. Without it the first such tenant fails the load and nothing is written; the
// migration relies on that to refuse an incomplete source or copy. Errors other than a missing
// entry fail the load in both modes.
CloudResult<AuthStoreData> load_tenants(CloudHostAdapter& host, std::string_view service, const AuthManifest& manifest,
                                        bool tolerant) {
    AuthStoreData data;
    std::vector<std::string> digests;  // of the loaded tenants
    std::vector<std::string> missing;
    for (const auto& entry : manifest.t) {
        auto read = read_tenant(host, tenant_prefix(service, entry.s, entry.g), entry.s);
        if (!read) return std::unexpected(read.error());
        if (!read->tenant) {
            if (!tolerant) return std::unexpected(store_error(read->missing));
            orvane::log::warn(kAuthTarget, "[orvane-cloud] {}", read->missing);
            missing.push_back(entry.s);
            continue;
        }
        data.tenants.push_back(std::move(*read->tenant));
        digests.push_back(entry.s);
    }
    // With tenants A and B, A active and A's access token gone, this copy ends up listing B with
    // no active tenant, and the load returns just that. Unlike remove_tenant, it does not make the
    // first remaining tenant active.
    AuthManifest effective = manifest;
    if (!missing.empty()) {
        orvane::log::warn(kAuthTarget,
                          "[orvane-cloud] auth manifest lists {} tenant(s) with missing credentials; signing them out",
                          missing.size());
        const auto is_missing = [&](const std::string& digest) {
            return std::ranges::find(missing, digest) != missing.end();
        };
        std::erase_if(effective.t, [&](const AuthManifestTenant& t) { return is_missing(t.s); });
        if (effective.a && is_missing(*effective.a)) effective.a.reset();
        auto encoded = encode_auth_manifest(effective);
        if (!encoded) return std::unexpected(encoded.error());
        // The repaired manifest is stored before the leftovers are deleted, so it never names
        // entries this function has removed. A failed write fails the load, while a failed
        // deletion is only logged.
        if (auto w = write_auth_state_verified(host, manifest_key(service), *encoded); !w)
            return std::unexpected(w.error());
        for (const auto& digest : missing)
            if (auto d = delete_tenant_credentials(host, service, digest); !d)
                orvane::log::warn(kAuthTarget, "[orvane-cloud] delete orphaned auth tenant {} failed: {}", digest,
                                  d.error().message);
    }
    // digests and data.tenants grow together, so the position of the active digest is also the
    // position of its tenant, whose real id is returned.
    if (effective.a) {
        const auto at = std::ranges::find(digests, *effective.a);
        if (at == digests.end()) return std::unexpected(store_error("active auth tenant is missing from manifest"));
        data.active_tenant_id = data.tenants[static_cast<std::size_t>(at - digests.begin())].id;
    }
    return data;
}

// All three deletions are tried even after one fails, so as little as possible stays behind; the
// first error is the one returned.
CloudResult<void> delete_tenant_generation(CloudHostAdapter& host, std::string_view service, std::string_view digest,
                                           std::uint8_t generation) {
    const std::string prefix = tenant_prefix(service, digest, generation);
    CloudResult<void> first;
    auto keep_first = [&](CloudResult<void> r) {
        if (!r && first) first = std::move(r);
    };
    keep_first(host.delete_auth_secret(prefix + ".access"));
    keep_first(host.delete_auth_secret(prefix + ".refresh"));
    keep_first(host.delete_state(prefix + ".meta"));
    return first;
}

// Clears both generations, since either may hold leftovers whatever the manifest says. The second
// is attempted even when the first failed, and the first error wins.
CloudResult<void> delete_tenant_credentials(CloudHostAdapter& host, std::string_view service, std::string_view digest) {
    auto first = delete_tenant_generation(host, service, digest, 1);
    auto second = delete_tenant_generation(host, service, digest, 2);
    return first ? second : first;
}

// Signs out the whole scope, with the caller holding auth_store_lock. It writes an empty manifest
// instead of deleting it: a missing manifest would send the next load to the older layouts and
// could bring their tenants back, while an empty one ends that search.
CloudResult<void> wipe_auth_store(const CloudRuntime& runtime, const CloudAppContext& context) {
    auto& host = *context.adapter;
    const std::string service = environment_service_name(context);
    auto manifest = read_auth_manifest(host, manifest_key(service));
    if (!manifest) return std::unexpected(manifest.error());
    std::vector<std::string> digests;
    if (*manifest)
        for (const auto& entry : (*manifest)->t) digests.push_back(entry.s);
    const auto& legacy = runtime.config().legacy_orvane_id;
    const bool legacy_applies = legacy && matches_build_environment(runtime, context);
    // A migration that stopped before its manifest was written may have left entries under this
    // service that only the V1 record can name, so its tenants are added to the list. A malformed
    // V1 record is logged and still deleted below.
    if (legacy_applies) {
        auto v1 = host.get_secret(legacy_v1_key(*legacy));
        if (!v1) return std::unexpected(v1.error());
        if (*v1) {
            if (auto parsed = parse_v1(**v1))
                for (const auto& tenant : parsed->tenants) digests.push_back(tenant_digest(tenant.id));
            else
                orvane::log::warn(kAuthTarget,
                                  "[orvane-cloud] cannot enumerate malformed V1 auth store during logout: {}",
                                  parsed.error().to_string());
        }
    }
    // std::unique only drops neighbouring repeats, so the list is sorted first. A tenant named by
    // both the manifest and the V1 record is then deleted once.
    std::ranges::sort(digests);
    digests.erase(std::unique(digests.begin(), digests.end()), digests.end());
    auto empty = encode_auth_manifest(AuthManifest{});
    if (!empty) return std::unexpected(empty.error());
    if (auto w = write_auth_state_verified(host, manifest_key(service), *empty); !w) return w;
    // The empty manifest is in place by now, so each deletion below is attempted and only the
    // first failure is kept for the caller.
    CloudResult<void> result;
    if (legacy_applies)
        if (auto d = host.delete_secret(legacy_v1_key(*legacy)); !d) result = std::move(d);
    for (const auto& digest : digests)
        if (auto d = delete_tenant_credentials(host, service, digest); !d && result) result = std::move(d);
    // Reached even when a deletion failed, because the sign-out already counts. The earlier error
    // returns leave the published identity as it was.
    reset_request_identity();
    return result;
}

// ---- Store operations ----------------------------------------------------------------

CloudResult<AuthStoreData> load_auth_store(const CloudRuntime& runtime, const CloudAppContext& context) {
    // The caller must hold auth_store_lock, since both paths can write: the migration copies data
    // and the tolerant load repairs the manifest. No manifest at all is an empty store and not an
    // error.
    if (runtime.config().legacy_orvane_id) return migrate_and_load_auth_store(runtime, context);
    const std::string service = environment_service_name(context);
    auto manifest = read_auth_manifest(*context.adapter, manifest_key(service));
    if (!manifest) return std::unexpected(manifest.error());
    if (!*manifest) return AuthStoreData{};
    return load_tenants(*context.adapter, service, **manifest, true);
}

CloudResult<AuthStoreData> auth_store_with_lock(const CloudRuntime& runtime, const CloudAppContext& context) {
    std::lock_guard lock(auth_store_lock(runtime));
    return load_auth_store(runtime, context);
}

namespace {

CloudResult<void> save_locked(const CloudRuntime& runtime, const CloudAppContext& context, const AuthStoreData& data) {
    const auto& legacy = runtime.config().legacy_orvane_id;
    // The migration must run before this scope gets its own manifest, because a manifest that
    // exists ends the search for older data. In a development context of a production build, for
    // example, V1 tenants are moved to the production store here first. The loaded data is not
    // used, but an error stops the save.
    if (legacy)
        if (auto migrated = migrate_and_load_auth_store(runtime, context); !migrated)
            return std::unexpected(migrated.error());
    if (auto written = write_auth_store(context, data); !written) return written;
    // The migration may have been put off and left V1 in place. Once this write succeeded the new
    // store replaces it, though only in the environment V1 belongs to.
    if (legacy && matches_build_environment(runtime, context)) delete_legacy_v1_store(*context.adapter, *legacy);
    // Last, so that an identity is published only after it has been stored.
    publish_request_identity(context, data);
    return {};
}

}  // namespace

CloudResult<void> save_auth_store(const CloudRuntime& runtime, const CloudAppContext& context,
                                  const AuthStoreData& data) {
    std::lock_guard lock(auth_store_lock(runtime));
    return save_locked(runtime, context, data);
}

CloudResult<void> save_auth_store_after_logout(const CloudRuntime& runtime, const CloudAppContext& context,
                                               const AuthStoreData& data) {
    std::lock_guard lock(auth_store_lock(runtime));
    // With no tenant left the store is wiped without migrating first, which also removes the V1
    // record when it belongs to this environment. With tenants left this is an ordinary save.
    if (!data.tenants.empty()) return save_locked(runtime, context, data);
    return wipe_auth_store(runtime, context);
}

// Without an active tenant the identity stays at its defaults, so publishing it clears the earlier
// one. Without a registered client nothing happens.
void publish_request_identity(const CloudAppContext& context, const AuthStoreData& data) {
    RequestIdentity identity;
    if (const auto* active = active_tenant(data)) {
        identity.orvane_id = context.scope_key;
        identity.server_url = normalized_server_url(context.server);
        identity.tenant_id = active->id;
        identity.user_id = active->user_id;
    }
    if (auto client = registered_cloud_client()) client->publish_identity(std::move(identity));
}

void reset_request_identity() {
    if (auto client = registered_cloud_client()) client->publish_identity(RequestIdentity{});
}

// Gives the published identity only when both scope and server match, else an empty one, so a
// request to another server does not carry this tenant. Both sides are compared in normalized
// form, as publish_request_identity stores it.
RequestIdentity read_request_identity(std::string_view orvane_id, const std::optional<std::string>& server_url) {
    auto client = registered_cloud_client();
    if (!client) return RequestIdentity{};
    RequestIdentity published = client->identity();
    if (published.orvane_id == orvane_id && published.server_url == normalized_server_url(server_url)) return published;
    return RequestIdentity{};
}

// ---- Migrations ---------------------------------------------------------------------------

bool matches_build_environment(const CloudRuntime& runtime, const CloudAppContext& context) {
    // V1 records carry no environment and are taken to belong to the one the build was configured
    // for. The server is not compared, just as it has no part in the environment's service name.
    return context.production == runtime.config().build_production;
}

// Failure is only logged: a V1 record that survives is not read again by a load that finds its
// scope's manifest.
void delete_legacy_v1_store(CloudHostAdapter& host, std::string_view legacy_id) {
    if (auto d = host.delete_secret(legacy_v1_key(legacy_id)); !d)
        orvane::log::warn(kAuthTarget, "[orvane-cloud] delete migrated V1 auth store failed: {}", d.error().message);
}

// Tries the sources from newest to oldest: the scope's own manifest, the store named after the
// server, then the V1 record. The older ones are copied forward, and only what belongs to this
// context's environment is returned. legacy_orvane_id must be set, which both callers check, and
// auth_store_lock must be held.
CloudResult<AuthStoreData> migrate_and_load_auth_store(const CloudRuntime& runtime, const CloudAppContext& context) {
    auto& host = *context.adapter;
    const std::string& legacy = *runtime.config().legacy_orvane_id;
    const std::string current = environment_service_name(context);
    auto manifest = read_auth_manifest(host, manifest_key(current));
    if (!manifest) return std::unexpected(manifest.error());
    // Even an empty manifest ends the search, which keeps a scope signed out after
    // wipe_auth_store.
    if (*manifest) return load_tenants(host, current, **manifest, true);

    if (!normalized_server_url(context.server).empty()) {
        const std::string server_service = server_service_name(legacy, context.server);
        auto server_manifest = read_auth_manifest(host, manifest_key(server_service));
        if (!server_manifest) return std::unexpected(server_manifest.error());
        if (*server_manifest) {
            // Read strictly: a source with a missing entry is an error and is neither copied in
            // part nor repaired.
            auto data = load_tenants(host, server_service, **server_manifest, false);
            if (!data) return data;
            // When the copy cannot be written the caller still gets the tenants from the source.
            // The source is untouched, so the next load that finds no manifest for this scope
            // tries again.
            if (auto w = write_auth_store_into(host, current, *data); !w) {
                orvane::log::warn(kAuthTarget,
                                  "[orvane-cloud] server-scoped V2 migration deferred; source retained: {}",
                                  w.error().message);
                return data;
            }
            auto written = read_auth_manifest(host, manifest_key(current));
            if (!written) return std::unexpected(written.error());
            if (!*written) return std::unexpected(store_error("V2 auth manifest disappeared after migration"));
            // The copy is loaded back in full before the source is touched, so the only good set
            // of tokens is not deleted on the strength of a write alone.
            auto loaded = load_tenants(host, current, **written, false);
            if (!loaded) return loaded;
            CloudResult<void> cleanup;
            // Stops at the first failure and deletes the source manifest last, so as long as any
            // of its tenants' entries may remain, the manifest that lists them remains too.
            for (const auto& entry : (*server_manifest)->t)
                if (cleanup = delete_tenant_credentials(host, server_service, entry.s); !cleanup) break;
            if (cleanup) cleanup = host.delete_secret(manifest_key(server_service));
            if (!cleanup)
                orvane::log::warn(kAuthTarget, "[orvane-cloud] migrated server-scoped V2 cleanup failed: {}",
                                  cleanup.error().message);
            orvane::log::info(kAuthTarget,
                              "[orvane-cloud] migrated auth store from server-scoped V2 to environment-scoped V2");
            return loaded;
        }
    }

    const CloudAppContext build = build_context(runtime, context);
    const std::string build_service = environment_service_name(build);
    const bool same_service = build_service == current;
    if (!same_service) {
        // This context is not the build's environment, to which V1 belongs. If that environment
        // already has a manifest, V1 was migrated earlier and is deleted once the newer store
        // loads completely; otherwise V1 is kept as the remaining copy. The result is empty either
        // way, since those tenants are not this environment's.
        auto build_manifest = read_auth_manifest(host, manifest_key(build_service));
        if (!build_manifest) return std::unexpected(build_manifest.error());
        if (*build_manifest) {
            if (auto data = load_tenants(host, build_service, **build_manifest, false))
                delete_legacy_v1_store(host, legacy);
            else
                orvane::log::warn(kAuthTarget, "[orvane-cloud] build-environment V2 unreadable; preserving V1: {}",
                                  data.error().message);
            return AuthStoreData{};
        }
    }

    const std::string v1_key = legacy_v1_key(legacy);
    auto v1 = host.get_secret(v1_key);
    if (!v1) return std::unexpected(v1.error());
    if (!*v1) return AuthStoreData{};
    auto parsed = parse_v1(**v1);
    if (!parsed) {
        // In another environment an unreadable V1 record is not this scope's concern, so the scope
        // simply starts empty. In the build's own environment it is an error, because treating it
        // as empty would hide stored tenants.
        if (!same_service) {
            orvane::log::warn(
                kAuthTarget, "[orvane-cloud] unreadable V1 auth store left in place; current service env stays empty: {}",
                parsed.error().to_string());
            return AuthStoreData{};
        }
        return std::unexpected(
            store_error(fmt::format("parse legacy auth store '{}' failed: {}", v1_key, parsed.error().to_string())));
    }
    // Always written to the build's environment, even when called for another. With a production
    // build and a development context the tenants go to the production store and this call returns
    // an empty one.
    if (auto w = write_auth_store_into(host, build_service, *parsed); !w) {
        orvane::log::warn(kAuthTarget, "[orvane-cloud] auth V1 to V2 migration deferred; V1 remains in place: {}",
                          w.error().message);
        // V1 stays in place for a later attempt, and in its own environment its tenants are used
        // meanwhile. Data that write_auth_store_into refuses, such as a repeated id, ends here as
        // well.
        return same_service ? std::move(*parsed) : AuthStoreData{};
    }
    auto written = read_auth_manifest(host, manifest_key(build_service));
    if (!written) return std::unexpected(written.error());
    if (!*written) return std::unexpected(store_error("V2 auth manifest disappeared after migration"));
    auto loaded = load_tenants(host, build_service, **written, false);
    if (!loaded) return loaded;
    // V1 is deleted only now, after the copy has been read back completely; each earlier return
    // from the V1 steps leaves it in place.
    delete_legacy_v1_store(host, legacy);
    orvane::log::info(kAuthTarget, "[orvane-cloud] migrated auth store from V1 to V2");
    return same_service ? std::move(*loaded) : AuthStoreData{};
}

}  // namespace ostrel::cloud
