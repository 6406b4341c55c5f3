#include "orvane/logic/update_offers.h"

#include <memory>
#include <mutex>

#include "authorization/logic_route.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/ov_operations.h"

namespace orvane::logic {
namespace {

struct Slots {
    std::mutex mutex;
    std::shared_ptr<const UpdateOfferSource> source;
    std::shared_ptr<const UpdateApplier> applier;
};

Slots& slots() {
    static auto* s = new Slots;  // contexts may still call while the process exits
    return *s;
}

template <typename T>
std::shared_ptr<const T> read_slot(std::shared_ptr<const T> Slots::*member) {
    std::lock_guard lock(slots().mutex);
    return slots().*member;
}

// The offer an answer was made with, until `apply` takes it.
struct PendingOffer {
    std::mutex mutex;
    std::optional<UpdateOffer> offer;
};

vesk::Result<vesk::Value> apply_offer(const vesk::CallInfo& call, const std::shared_ptr<PendingOffer>& pending) {
    auto caller = authorize_logic_route(call.context, LogicRoute::HostCheckUpdateApply);
    if (!caller) return std::unexpected(std::move(caller.error()));
    const auto applier = read_slot(&Slots::applier);
    if (!applier) return std::unexpected(js_error_with_code(6000, "ov.host.checkUpdate.apply is not available in this build"));
    std::optional<UpdateOffer> offer;
    {
        std::lock_guard lock(pending->mutex);
        offer.swap(pending->offer);
    }
    if (!offer) return std::unexpected(js_error_invalid_state("the update was already applied"));
    const auto* app = std::get_if<ovapp::bridge::AppCaller>(&*caller);
    if (auto started = (*applier)(app && app->app_id ? *app->app_id : std::string(), std::move(*offer)); !started)
        return std::unexpected(js_error_internal(started.error()));
    return call.context.undefined();
}

vesk::Result<vesk::Value> check_update(const vesk::CallInfo& call) {
    auto& context = call.context;
    auto caller = caller_from_js_context(context);
    if (!caller) return std::unexpected(std::move(caller.error()));
    const auto* app = std::get_if<ovapp::bridge::AppCaller>(&*caller);
    std::optional<UpdateOffer> offer;
    if (const auto source = read_slot(&Slots::source); source && app && app->app_id) offer = (*source)(*app->app_id);
    auto answer = context.new_object();
    if (auto done = answer.set("hasUpdate", context.boolean(offer.has_value())); !done || !offer)
        return done ? vesk::Result<vesk::Value>(answer) : std::unexpected(std::move(done.error()));
    auto update = context.new_object();
    auto pending = std::make_shared<PendingOffer>();
    pending->offer = *offer;
    for (auto done : {update.set("version", context.string(offer->version)),
                      update.set("size", context.number(static_cast<double>(offer->size))),
                      update.set("releaseNotes", context.string(offer->release_notes)),
                      update.set("channel", context.string(offer->channel)),
                      update.set("apply", context.new_function("apply", 0,
                                                               [pending](const vesk::CallInfo& inner) {
                                                                   return apply_offer(inner, pending);
                                                               })),
                      answer.set("update", update)})
        if (!done) return std::unexpected(std::move(done.error()));
    return answer;
}

}  // namespace

void install_update_offer_source(UpdateOfferSource source) {
    auto held = source ? std::make_shared<const UpdateOfferSource>(std::move(source)) : nullptr;
    std::lock_guard lock(slots().mutex);
    slots().source = std::move(held);
}

void install_update_applier(UpdateApplier applier) {
    auto held = applier ? std::make_shared<const UpdateApplier>(std::move(applier)) : nullptr;
    std::lock_guard lock(slots().mutex);
    slots().applier = std::move(held);
}

void register_update_operations() { register_ov_operation("host.checkUpdate", check_update); }

}  // namespace orvane::logic
