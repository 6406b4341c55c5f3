#pragma once
// Permission grants: what a mini-app may reach over the network (host
// patterns) and which security privileges it holds. They are granted per app
// and channel by the cloud registry, never by the app's own manifest.
//
// Each OvApp carries its grants in a GrantHolder: filled from the start (a
// fresh cached grant, the home app's or a registry-less host's default grants,
// or deny-all), or empty until the background registry lookup publishes.
// While a holder is empty every privilege check answers false.
//
// Threads: any thread. A holder's value sits behind a reader-writer lock; the
// waits are Asio operations that complete on the waiter's executor.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "orvane/ovapp/appservice/ovapp_kind.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/core/registry_records.h"

namespace orvane::ovapp {

class OvApp;

// ---- grant sets -------------------------------------------------------------

// An app's effective grants; immutable once built and shared.
struct GrantSet {
    std::set<std::string> hosts;  // normalised host patterns; "*" allows every host, empty allows none
    // Sorted privilege ids ("*" stands for every privilege); absent: no
    // privilege restriction.
    std::optional<std::set<std::string>> privileges;
    friend bool operator==(const GrantSet&, const GrantSet&) = default;
};

// Hosts {"*"}, privileges absent: nothing restricted.
GrantSet default_grants();
// Hosts empty, privileges present and empty: nothing allowed.
GrantSet deny_all_grants();

// Registry permissions, or the distinct "no permissions at all" (none).
using MaybePermissions = std::optional<RegistryPermissions>;

// The permissions with `trusted_domains` (resp. `privileges`) set to `list`.
RegistryPermissions with_trusted_domains(RegistryPermissions permissions, std::vector<std::string> list);
RegistryPermissions with_privileges(RegistryPermissions permissions, std::vector<std::string> list);

// Why a granted list was refused; the text is the display text.
struct GrantError {
    enum class Kind : std::uint8_t {
        InvalidPrivilege,  // "invalid privilege id"
        InvalidHost,       // "invalid host"
    };
    Kind kind = Kind::InvalidHost;
    std::string text;
    friend bool operator==(const GrantError&, const GrantError&) = default;
};

// The display text, exactly.
inline const std::string& to_string(const GrantError& error) { return error.text; }

// Every entry normalised in order ("*" kept as it is); the first entry that is
// not a privilege id fails the whole list with InvalidPrivilege.
std::expected<std::vector<std::string>, GrantError> privilege_ids_from_grant(std::span<const std::string> list);
// Every entry through normalize_domain_pattern in order; the first that fails
// fails the whole list with InvalidHost.
std::expected<std::vector<std::string>, GrantError> hosts_from_grant(std::span<const std::string> list);
// Empties `rules` (keeping its room), then inserts the normalised form of each
// entry; entries that do not normalise are skipped silently.
void fill_host_rules(std::unordered_set<std::string>& rules, std::span<const std::string> list);

// The grant set of registry permissions:
// - no permissions at all: default_grants();
// - hosts: {"*"} without `trusted_domains`; else the normalised entries, sorted
//   and unique; refused with "invalid host", or with "wildcard cannot be
//   combined with other hosts" when "*" stands beside other patterns;
// - privileges: absent without `privileges`; else the normalised ids, sorted
//   and unique; refused with "invalid privilege id".
// A refusal logs the warning "Permissions denied: invalid ovapp grant ({reason})"
// and gives deny_all_grants(). Never fails.
GrantSet grants_from_stored(const MaybePermissions& permissions);

// The stored grant of the record's channel ("draft" or "release"): none when
// there is none or, with the age limit, when it was fetched more than 900
// seconds ago or lies in the future. Otherwise its permissions: the inner value
// is none when the grant holds no permissions.
std::optional<MaybePermissions> stored_grant_for_channel(const RegistryRecord& record, bool draft,
                                                         bool apply_age_limit);

// ---- holders ----------------------------------------------------------------

struct GrantHolderState;

// What a reader sees: the current value (null while empty) and its version.
struct GrantSnapshot {
    std::shared_ptr<const GrantSet> value;
    std::uint64_t version = 0;
};

// A waiting side that does not count as a reader (the grant watcher), so that
// it keeps no lookup alive.
class GrantWatch {
public:
    GrantSnapshot current() const;
    // Completes once the version differs from `seen` and a value is present
    // (with that snapshot), or with none once the publisher went away without
    // publishing.
    asio::awaitable<std::optional<GrantSnapshot>> changed(std::uint64_t seen) const;

private:
    friend class GrantHolder;
    explicit GrantWatch(std::shared_ptr<GrantHolderState> state) : state_(std::move(state)) {}
    std::shared_ptr<GrantHolderState> state_;
};

// A reader of one holder. Copies are readers of the same holder; when the last
// reader is dropped the publisher's closed signal fires.
class GrantHolder {
public:
    GrantSnapshot current() const;
    // The current value, or null while empty.
    std::shared_ptr<const GrantSet> value() const { return current().value; }
    GrantWatch watch() const { return GrantWatch(state_); }

private:
    friend class GrantPublisher;
    friend std::pair<class GrantPublisher, GrantHolder> new_grant_holder();
    friend GrantHolder filled_grant_holder(GrantSet grants);
    struct ReaderToken;
    GrantHolder(std::shared_ptr<GrantHolderState> state, std::shared_ptr<ReaderToken> token)
        : state_(std::move(state)), token_(std::move(token)) {}
    std::shared_ptr<GrantHolderState> state_;
    std::shared_ptr<ReaderToken> token_;
};

// The publishing side of an empty holder. Move-only; dropping it without
// publishing ends every wait for a value.
class GrantPublisher {
public:
    GrantPublisher(GrantPublisher&&) noexcept = default;
    GrantPublisher& operator=(GrantPublisher&&) noexcept;
    GrantPublisher(const GrantPublisher&) = delete;
    GrantPublisher& operator=(const GrantPublisher&) = delete;
    ~GrantPublisher();

    // Sets the value, advances the version and wakes every waiter.
    void publish(GrantSet grants);
    // Completes once every reader of the holder has been dropped (at once when
    // that happened already).
    asio::awaitable<void> closed() const;
    // Whether every reader has been dropped.
    bool is_closed() const;

private:
    friend std::pair<GrantPublisher, GrantHolder> new_grant_holder();
    explicit GrantPublisher(std::shared_ptr<GrantHolderState> state) : state_(std::move(state)) {}
    void release() noexcept;
    std::shared_ptr<GrantHolderState> state_;
};

// A new empty holder and its publisher.
std::pair<GrantPublisher, GrantHolder> new_grant_holder();
// A holder that holds `grants` from the start (no publisher).
GrantHolder filled_grant_holder(GrantSet grants);

// False while the holder is empty; true when its privileges are absent or
// contain "*"; otherwise whether they contain `privilege_id`.
bool has_privilege(const GrantHolder& holder, std::string_view privilege_id);

// ---- resource privileges and their hand-over ---------------------------------

enum class ResourcePrivilege : std::uint8_t { Downloads = 0, Automation = 1, Host = 2 };
// "downloads", "automation", "host".
std::string_view resource_privilege_id(ResourcePrivilege resource);
using ResourcePrivilegeSet = std::set<ResourcePrivilege>;

// A native resource grant resolver: told which resources an instance was
// granted. Called on the thread that applies the grants.
using NativeResourceGrantResolver = std::function<void(const std::string& app_id, std::uint64_t session_id,
                                                       OvAppKind kind, const ResourcePrivilegeSet& granted)>;

// The two resolvers the manager's start-up hands the MiniApps once: the native
// app resource grant resolver and the native devtools grant resolver. A second
// is ignored with a log line; gives whether this call installed it.
bool install_native_app_resource_grant_resolver(NativeResourceGrantResolver resolver);
bool install_native_devtools_grant_resolver(NativeResourceGrantResolver resolver);
// Whether each is installed.
bool native_app_resource_grant_resolver_installed();
bool native_devtools_grant_resolver_installed();

// Once per instance, after it was created and registered: stores the
// instance's weak self-reference, hands its resources over when its grants are
// known (apply_resource_grants), and otherwise spawns the grant watcher on
// `executor`, which hands them over once the grants are published and the
// instance still exists.
void start_instance_services(const std::shared_ptr<OvApp>& app, asio::any_io_executor executor = shared_runtime());

// When the holder has a value and the hand-over has not happened: marks it done
// (at most once per instance), collects the resources the grants allow
// ("downloads", "automation", "host" in this order), calls the installed
// resolvers with (app id, session id, kind, set) and stores the set in the
// instance. Otherwise does nothing.
void apply_resource_grants(OvApp& app);

// The watcher task: waits until the holder's version differs from
// `seen_version` with a value present, then applies the resources when the
// instance still exists; ends without applying when the publisher goes away
// first.
asio::awaitable<void> grant_watcher_task(std::weak_ptr<OvApp> app, GrantWatch watch, std::uint64_t seen_version);

}  // namespace orvane::ovapp
