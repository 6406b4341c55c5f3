#include "orvane/ovapp/core/registry_grants.h"

#include <asio/this_coro.hpp>

#include "orvane/ovapp/common/first_of.h"
#include "common/log_line.h"

namespace orvane::ovapp {
namespace {

// Branch A: the grant set the lookup decides on.
asio::awaitable<GrantSet> decide_grants(std::string app_id, bool draft, std::chrono::steady_clock::duration timeout) {
    std::optional<RegistryFetch> fetched;
    const bool in_time = co_await finishes_within(result_into(refresh_registry_record(app_id, draft), fetched), timeout);
    // Every reader went away meanwhile: the result is dropped, quietly.
    auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return deny_all_grants();

    std::optional<RegistryPermissions> permissions;
    bool have_fallback_answer = true;
    if (in_time) {
        if (*fetched) {
            if (**fetched) permissions = (**fetched)->permissions;
        } else {
            detail::log_event(log::Level::Warn, {app_id}, "Registry grant lookup failed for {}: {}", app_id,
                              to_string(fetched->error()));
            have_fallback_answer = false;
        }
    } else {
        detail::log_event(log::Level::Warn, {app_id}, "Registry grant lookup timed out for {}", app_id);
        have_fallback_answer = false;
    }

    if (!have_fallback_answer) {
        auto cached = cached_registry_grant(app_id, draft);
        if (!cached) {
            detail::log_event(log::Level::Warn, {app_id},
                              "No cached registry grant for {}; the app gets no grants", app_id);
            co_return deny_all_grants();
        }
        permissions = std::move(cached);
    }
    co_return grants_from_stored(permissions);
}

}  // namespace

std::optional<RegistryPermissions> cached_registry_grant(std::string_view app_id, bool draft) {
    auto record = read_registry_record(app_id);
    if (!record) return std::nullopt;
    auto stored = stored_grant_for_channel(*record, draft, false);
    if (!stored) return std::nullopt;
    if (!*stored) return RegistryPermissions{};
    return std::move(**stored);
}

asio::awaitable<void> registry_grant_lookup(std::string app_id, bool draft, GrantPublisher publisher,
                                            std::chrono::steady_clock::duration timeout) {
    std::optional<GrantSet> grants;
    auto deciding = result_into(decide_grants(app_id, draft, timeout), grants);
    if (co_await first_of(std::move(deciding), publisher.closed()) == 0) publisher.publish(std::move(*grants));
}

}  // namespace orvane::ovapp
