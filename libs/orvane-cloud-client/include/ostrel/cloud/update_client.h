#pragma once
// The cloud update check behind the store's provider: one GET per check to
// the configured cloud server for a mini-app, a plugin or the host (Linux
// builds only), with the device headers and, when a user is signed in to the
// home mini-app, its tenant and user. No server configured is no update.
//
// Asynchronous on the caller's executor; the auth store is read on the
// blocking pool. Any number of checks may run at once.
#include <expected>
#include <string>

#include <asio/awaitable.hpp>

#include "orvane/transfer/http_client.h"
#include "orvane/update/provider.h"

namespace ostrel::cloud {

// The path and query of a check, every value trimmed and percent-encoded:
// "/api/v2/orvane/{id}/update?platform=linux",
// "/api/v2/ovapp/{id}/update?channel={channel}[&targetVersion={version}]".
std::expected<std::string, orvane::update::ProviderError> update_check_path(
    const orvane::update::UpdateRequest& request);

// What a reply (or the transport failure) answers: a non-2xx status by its
// body's message, else "API error: HTTP {status}"; an offer read and checked.
orvane::update::CheckUpdateResult update_check_answer(
    const orvane::update::UpdateRequest& request,
    const std::expected<orvane::transfer::HttpResponse, orvane::transfer::HttpFailure>& reply);

// The whole check: no update, the offer (releaseNotes blank → none; a
// mini-app or plugin offer needs its downloadUrl and sha256), or the failure.
asio::awaitable<orvane::update::CheckUpdateResult> cloud_check_update(orvane::update::UpdateRequest request);

}  // namespace ostrel::cloud
