/*
 * Turns stored permissions into grant sets, passes them from one publisher to its readers, and
 * applies resource privileges to an app. Publisher and readers share one state: publishing swaps
 * in a new immutable set, raises the version and wakes waiting coroutines, while each side can
 * also learn that the other has gone. When an instance starts, its resource grants are applied at
 * once if a set is there; otherwise a watcher waits for the first one. Throughout, an absent
 * privilege set means everything is allowed and an empty one means nothing is.
 */
#include "orvane/ovapp/core/grants.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>


#include "orvane/messaging/channel.h"
#include "orvane/ovapp/core/grant_names.h"
#include "orvane/ovapp/core/ovapp.h"
#include "common/log_line.h"
#include "core/process_state.h"
#include "common/spawn.h"
#include "common/signal_wait.h"

namespace orvane::ovapp {

// ---- holder state -----------------------------------------------------------

struct GrantHolderState {
    // Lock order: signal_mutex, then value_mutex.
    std::mutex signal_mutex;
    // Guards value and version alone, so snapshot can be taken while signal_mutex is held, as
    // GrantWatch::changed does.
    mutable std::shared_mutex value_mutex;
    // Null until the first publish; has_privilege answers false in that time.
    std::shared_ptr<const GrantSet> value;
    // Goes up by one with each publish. A holder filled at creation has a value while still at 0.
    std::uint64_t version = 0;

    // False by default, which is right for filled_grant_holder: it has no publisher, so its
    // watchers end instead of waiting.
    bool publisher_alive = false;
    // One sender for each suspended changed() call. The list is swapped out under signal_mutex and
    // signalled or dropped after that lock ends.
    std::vector<messaging::OneshotSender<bool>> change_waiters;
    bool readers_gone = false;
    std::vector<messaging::OneshotSender<bool>> closed_waiters;

    GrantSnapshot snapshot() const {
        std::shared_lock lock(value_mutex);
        return {value, version};
    }
};

struct GrantHolder::ReaderToken {
    explicit ReaderToken(std::shared_ptr<GrantHolderState> s) : state(std::move(s)) {}
    ReaderToken(const ReaderToken&) = delete;
    ReaderToken& operator=(const ReaderToken&) = delete;
    // Runs when the last shared reference to the token goes, which is how the publisher learns
    // that its readers have left.
    ~ReaderToken() {
        std::vector<messaging::OneshotSender<bool>> waiters;
        {
            std::lock_guard lock(state->signal_mutex);
            state->readers_gone = true;
            waiters.swap(state->closed_waiters);
        }
        // Sent after the lock is released, so a woken coroutine that takes signal_mutex does not
        // run into this thread.
        for (auto& waiter : waiters) (void)waiter.send(true);
    }
    std::shared_ptr<GrantHolderState> state;
};

namespace {

// One bad part of a grant denies the whole grant; the good entries are not kept.
GrantSet refuse(std::string_view reason) {
    detail::log_event(log::Level::Warn, {}, "Permissions denied: invalid ovapp grant ({})", reason);
    return deny_all_grants();
}

using Resolver = std::shared_ptr<const NativeResourceGrantResolver> detail::CoreInstalled::*;

// An empty resolver leaves the slot empty, as if none was installed.
// The first stays; an empty resolver fills nothing but is no refusal either.
bool install_resolver(Resolver member, NativeResourceGrantResolver resolver, std::string_view refusal) {
    auto held = resolver ? std::make_shared<const NativeResourceGrantResolver>(std::move(resolver)) : nullptr;
    {
        const detail::CoreStateRef state;
        auto& installed = state->installed;
        // The test and the fill share this lock, so of two threads installing at once one wins and
        // the other gets false.
        const auto lock = installed.lock();
        if (!(installed.*member)) {
            installed.*member = std::move(held);
            return true;
        }
    }
    detail::log_message(log::Level::Warn, {}, refusal);
    return false;
}

constexpr ResourcePrivilege kResources[] = {ResourcePrivilege::Downloads, ResourcePrivilege::Automation,
                                            ResourcePrivilege::Host};

}  // namespace

// ---- grant sets -------------------------------------------------------------

GrantSet default_grants() { return GrantSet{{"*"}, std::nullopt}; }

// The empty set must be present here: nullopt in its place would allow every privilege.
GrantSet deny_all_grants() { return GrantSet{{}, std::set<std::string>{}}; }

RegistryPermissions with_trusted_domains(RegistryPermissions permissions, std::vector<std::string> list) {
    permissions.trusted_domains = std::move(list);
    return permissions;
}

RegistryPermissions with_privileges(RegistryPermissions permissions, std::vector<std::string> list) {
    permissions.privileges = std::move(list);
    return permissions;
}

// A single bad entry fails the whole list. "*" is passed through by hand because
// normalize_privilege_id refuses it. Order and duplicates are kept.
std::expected<std::vector<std::string>, GrantError> privilege_ids_from_grant(std::span<const std::string> list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& entry : list) {
        if (entry == "*") {
            out.push_back(entry);
            continue;
        }
        auto id = normalize_privilege_id(entry);
        if (!id) return std::unexpected(GrantError{GrantError::Kind::InvalidPrivilege, "invalid privilege id"});
        out.push_back(std::move(*id));
    }
    return out;
}

std::expected<std::vector<std::string>, GrantError> hosts_from_grant(std::span<const std::string> list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& entry : list) {
        auto host = normalize_domain_pattern(entry);
        if (!host) return std::unexpected(GrantError{GrantError::Kind::InvalidHost, "invalid host"});
        out.push_back(std::move(*host));
    }
    return out;
}

// Unlike hosts_from_grant, this skips bad entries and keeps the rest. Earlier rules are cleared
// first, so an empty list leaves no rules.
void fill_host_rules(std::unordered_set<std::string>& rules, std::span<const std::string> list) {
    rules.clear();
    for (const auto& entry : list) {
        if (auto host = normalize_domain_pattern(entry)) rules.insert(std::move(*host));
    }
}

// Each missing list widens the grant: no permissions at all gives the defaults, no domain list
// gives "*", and no privilege list leaves every privilege allowed. A list that is present but
// empty grants nothing of its kind.
GrantSet grants_from_stored(const MaybePermissions& permissions) {
    if (!permissions) return default_grants();
    GrantSet grants;
    if (!permissions->trusted_domains) {
        grants.hosts = {"*"};
    } else {
        auto hosts = hosts_from_grant(*permissions->trusted_domains);
        if (!hosts) return refuse(to_string(hosts.error()));
        std::set<std::string> unique(hosts->begin(), hosts->end());
        // Counted after normalising and merging duplicates, so {"*", "*"} passes as one entry
        // while {"*", "a.com"} is refused and ends in deny-all.
        if (unique.size() >= 2 && unique.contains("*")) return refuse("wildcard cannot be combined with other hosts");
        grants.hosts = std::move(unique);
    }
    if (permissions->privileges) {
        auto ids = privilege_ids_from_grant(*permissions->privileges);
        if (!ids) return refuse(to_string(ids.error()));
        grants.privileges = std::set<std::string>(ids->begin(), ids->end());
    }
    return grants;
}

// The result has two levels. An outer nullopt means there is no usable grant for the channel,
// either missing or too old. An empty inner value means a grant was stored without permissions,
// which grants_from_stored turns into the defaults.
std::optional<MaybePermissions> stored_grant_for_channel(const RegistryRecord& record, bool draft,
                                                         bool apply_age_limit) {
    auto it = record.grants.find(draft ? "draft" : "release");
    if (it == record.grants.end()) return std::nullopt;
    const auto& grant = it->second;
    if (apply_age_limit && is_expired(grant.fetched_at, kGrantFreshSeconds)) return std::nullopt;
    if (!grant.permissions) return MaybePermissions{};
    RegistryPermissions permissions;
    if (grant.permissions->domains) permissions = with_trusted_domains(std::move(permissions), *grant.permissions->domains);
    if (grant.permissions->privileges) permissions = with_privileges(std::move(permissions), *grant.permissions->privileges);
    return MaybePermissions(std::move(permissions));
}

// ---- holders ----------------------------------------------------------------

GrantSnapshot GrantWatch::current() const { return state_->snapshot(); }

// Waits for a set whose version differs from the one seen, and returns nullopt when none can come
// or the wait is cancelled.
asio::awaitable<std::optional<GrantSnapshot>> GrantWatch::changed(std::uint64_t seen) const {
    for (;;) {
        messaging::OneshotReceiver<bool> wake;
        {
            // The check and the adding of the waiter share this lock with publish, so a new set
            // cannot slip in between and leave the waiter asleep.
            std::lock_guard lock(state_->signal_mutex);
            auto snap = state_->snapshot();
            // Tested before publisher_alive, so a last set published just before the publisher
            // went is still delivered.
            if (snap.version != seen && snap.value) co_return snap;
            if (!state_->publisher_alive) co_return std::nullopt;
            auto [sender, receiver] = messaging::oneshot<bool>();
            state_->change_waiters.push_back(std::move(sender));
            wake = std::move(receiver);
        }
        auto woken = co_await detail::receive_signal(wake);
        // Other outcomes go round again. A Closed wake from a released publisher then finds either
        // an unseen set or publisher_alive false.
        if (!woken && woken.error() == messaging::RecvError::Cancelled) co_return std::nullopt;
    }
}

GrantSnapshot GrantHolder::current() const { return state_->snapshot(); }

GrantPublisher& GrantPublisher::operator=(GrantPublisher&& other) noexcept {
    if (this != &other) {
        // The old state is let go first, so those waiting on it wake up instead of hanging.
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

GrantPublisher::~GrantPublisher() { release(); }

void GrantPublisher::release() noexcept {
    if (!state_) return;
    std::vector<messaging::OneshotSender<bool>> waiters;
    {
        std::lock_guard lock(state_->signal_mutex);
        state_->publisher_alive = false;
        waiters.swap(state_->change_waiters);
    }
    // This may free the state along with its mutex, so it has to come after the lock's scope has
    // ended.
    state_.reset();
    // Dropping the senders wakes every waiter with Closed.
}

void GrantPublisher::publish(GrantSet grants) {
    if (!state_) return;
    auto value = std::make_shared<const GrantSet>(std::move(grants));
    std::vector<messaging::OneshotSender<bool>> waiters;
    {
        // Taken before value_mutex and held over both the version change and the swap: a caller of
        // changed() either sees the new version or is in the list being woken.
        std::lock_guard lock(state_->signal_mutex);
        {
            std::unique_lock write(state_->value_mutex);
            state_->value = std::move(value);
            ++state_->version;
        }
        waiters.swap(state_->change_waiters);
    }
    for (auto& waiter : waiters) (void)waiter.send(true);
}

bool GrantPublisher::is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->signal_mutex);
    return state_->readers_gone;
}

// Returns when the readers are gone, but also when the wait is cancelled; is_closed tells the two
// apart.
asio::awaitable<void> GrantPublisher::closed() const {
    if (!state_) co_return;
    messaging::OneshotReceiver<bool> wake;
    {
        std::lock_guard lock(state_->signal_mutex);
        if (state_->readers_gone) co_return;
        auto [sender, receiver] = messaging::oneshot<bool>();
        state_->closed_waiters.push_back(std::move(sender));
        wake = std::move(receiver);
    }
    (void)co_await detail::receive_signal(wake);
}

std::pair<GrantPublisher, GrantHolder> new_grant_holder() {
    auto state = std::make_shared<GrantHolderState>();
    state->publisher_alive = true;
    auto token = std::make_shared<GrantHolder::ReaderToken>(state);
    return {GrantPublisher(state), GrantHolder(state, std::move(token))};
}

GrantHolder filled_grant_holder(GrantSet grants) {
    auto state = std::make_shared<GrantHolderState>();
    state->value = std::make_shared<const GrantSet>(std::move(grants));
    auto token = std::make_shared<GrantHolder::ReaderToken>(state);
    return GrantHolder(std::move(state), std::move(token));
}

bool has_privilege(const GrantHolder& holder, std::string_view privilege_id) {
    auto value = holder.value();
    if (!value) return false;
    // No privilege set at all, or one containing "*", allows every id.
    if (!value->privileges || value->privileges->contains("*")) return true;
    return value->privileges->contains(std::string(privilege_id));
}

// ---- resources --------------------------------------------------------------

std::string_view resource_privilege_id(ResourcePrivilege resource) {
    switch (resource) {
        case ResourcePrivilege::Downloads: return "downloads";
        case ResourcePrivilege::Automation: return "automation";
        case ResourcePrivilege::Host: break;
    }
    return "host";
}

bool install_native_app_resource_grant_resolver(NativeResourceGrantResolver resolver) {
    return install_resolver(&detail::CoreInstalled::app_resource_grant, std::move(resolver),
                            "native app resource grant resolver was already installed");
}

bool install_native_devtools_grant_resolver(NativeResourceGrantResolver resolver) {
    return install_resolver(&detail::CoreInstalled::devtools_grant, std::move(resolver), "native devtools grant resolver was already installed");
}

bool native_app_resource_grant_resolver_installed() {
    return detail::CoreStateRef()->installed.get(&detail::CoreInstalled::app_resource_grant) != nullptr;
}

bool native_devtools_grant_resolver_installed() {
    return detail::CoreStateRef()->installed.get(&detail::CoreInstalled::devtools_grant) != nullptr;
}

void apply_resource_grants(OvApp& app) {
    const auto& holder = app.grant_holder();
    // Must come before the mark below. Marking without a value would use up the one application,
    // and the watcher's later call would do nothing.
    if (!holder.value()) return;
    if (!app.mark_resources_applied()) return;

    ResourcePrivilegeSet granted;
    for (auto resource : kResources) {
        auto id = parse_privilege_id(resource_privilege_id(resource));
        if (id && has_privilege(holder, *id)) granted.insert(resource);
    }

    const detail::CoreStateRef state;
    const auto app_resolver = state->installed.get(&detail::CoreInstalled::app_resource_grant);
    const auto resolvers = state->installed.get(&detail::CoreInstalled::devtools_grant);
    if (app_resolver) (*app_resolver)(app.app_id(), app.session_id(), app.kind(), granted);
    if (resolvers) (*resolvers)(app.app_id(), app.session_id(), app.kind(), granted);
    // Moved out last, after both resolvers have read the set.
    app.store_granted_resources(std::move(granted));
}

// Holds the app weakly, so a pending wait does not keep it alive. It waits for one change and then
// ends, so later sets do not reapply resources.
asio::awaitable<void> grant_watcher_task(std::weak_ptr<OvApp> app, GrantWatch watch, std::uint64_t seen_version) {
    auto changed = co_await watch.changed(seen_version);
    if (!changed) co_return;
    if (auto instance = app.lock()) apply_resource_grants(*instance);
}

void start_instance_services(const std::shared_ptr<OvApp>& app, asio::any_io_executor executor) {
    app->bind_self(app);
    // Read before applying. If a set arrives after the attempt below, its version differs from
    // this one and the watcher returns at once instead of missing it.
    const auto seen = app->grant_holder().current().version;
    apply_resource_grants(*app);
    if (app->resources_applied()) return;
    detail::spawn_detached(std::move(executor), grant_watcher_task(app, app->grant_holder().watch(), seen));
}

}  // namespace orvane::ovapp
