#pragma once
// The background registry grant lookup: when an instance is set up and the
// registry table holds no fresh grant for its channel, the instance starts with
// an empty GrantHolder and this task asks the registry, then publishes the
// grant set in the holder.
//
//  - the registry answers with an entry: the entry's permissions (none at all
//    gives default_grants());
//  - no provider, a blank app id, or no entry for the app: default_grants();
//  - the request fails ("Registry grant lookup failed for {app}: {error}") or
//    takes longer than the time-out ("Registry grant lookup timed out for
//    {app}"), both logged as warnings: the cached grant of the channel, of any
//    age; without one the app gets deny_all_grants(): a host with a registry
//    never opens an app up because the registry could not be asked;
//  - every reader of the holder went away first: nothing is published and
//    nothing logged (the request in flight is abandoned).
//
// Threads: the task runs on the executor it is spawned on; the blocking table
// reads it makes are short.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/core/grants.h"

namespace orvane::ovapp {

inline constexpr std::chrono::milliseconds kRegistryGrantLookupTimeout{5000};

// The task body. `timeout` runs from the task's first run.
asio::awaitable<void> registry_grant_lookup(std::string app_id, bool draft, GrantPublisher publisher,
                                            std::chrono::steady_clock::duration timeout = kRegistryGrantLookupTimeout);

// The permissions of the channel's stored grant in the app's registry row,
// whatever its age; none without a row or a grant for the channel. A grant
// that holds no permissions gives permissions with neither list set.
std::optional<RegistryPermissions> cached_registry_grant(std::string_view app_id, bool draft);

}  // namespace orvane::ovapp
