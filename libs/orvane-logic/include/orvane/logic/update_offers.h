#pragma once
// Where `ov.host.checkUpdate()` finds an update for the calling mini-app.
//
// With no source installed (or a source that finds nothing) the answer is
// {hasUpdate: false}. With an offer it is {hasUpdate: true, update: {version,
// size, releaseNotes, channel, apply}}; `apply` takes the offer it was made
// with (once) and hands it to the installed applier.
//
// Threads: install before logic contexts start; sources and appliers run on
// the worker thread of the calling context.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::logic {

struct UpdateOffer {
    std::string version;
    std::uint64_t size = 0;
    std::string release_notes;
    std::string channel;  // "direct" or "store"
};

using UpdateOfferSource = std::function<std::optional<UpdateOffer>(std::string_view app_id)>;
// Starts the update of `app_id` to `offer`; the error text on failure.
using UpdateApplier = std::function<std::expected<void, std::string>(std::string_view app_id, UpdateOffer offer)>;

// An empty function clears the slot.
void install_update_offer_source(UpdateOfferSource source);
void install_update_applier(UpdateApplier applier);

}  // namespace orvane::logic
