#include "orvane/logic/update_offers.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>
#include <vesk/async.h>

#include "authorization/logic_route.h"
#include "fs/download/task_functions.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/logic/progress_iterator.h"
#include "orvane/messaging/async_channel.h"
#include "orvane/messaging/async_mutex.h"
#include "orvane/messaging/async_receive.h"
#include "orvane/messaging/channel.h"
#include "orvane/app_context/app_context.h"
#include "orvane/base/text.h"
#include "orvane/log/logging.h"
#include "orvane/logic/converters.h"
#include "orvane/messaging/async_broadcast.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/common/async_runtime.h"
#include "orvane/ovapp/manifest/manifest.h"
#include "orvane/service/host_update.h"
#include "orvane/service/native_runtime.h"
#include "orvane/update/provider.h"
#include "orvane/update/runtime_compat.h"
#include "orvane/update/version.h"
#include "process_state.h"

namespace orvane::logic {

namespace {

constexpr std::string_view kUpdateLog = "orvane_logic::app::update";

std::shared_ptr<const StartAppUpdate> installed_start() {
    detail::StateRef state;
    std::lock_guard lock(state->start_update.mutex);
    return state->start_update.value;
}

// The offer an answer was made with, until `apply` takes it.
struct PendingOffer {
    std::mutex mutex;
    std::optional<UpdateOffer> offer;
};

struct UpdateOutcome {
    enum class Kind : std::uint8_t { Completed, Failed, Ended };
    Kind kind = Kind::Ended;
    std::string text;  // Completed: "installRequested" or "storeOpened"; Failed: the error
    AppUpdateFailureStage stage = AppUpdateFailureStage::Check;
};

// The newest forwarded event, with a version; a reader is rung through a
// one-slot doorbell that closes when the writer goes.
struct LatestEvent {
    std::mutex mutex;
    std::optional<AppUpdateEvent> event;
    std::uint64_t version = 0;
    bool writer_alive = true;
};

bool is_terminal(AppUpdateEvent::Kind kind) {
    return kind == AppUpdateEvent::Kind::InstallRequested || kind == AppUpdateEvent::Kind::StoreOpened ||
           kind == AppUpdateEvent::Kind::Failed;
}

std::string_view stage_text(AppUpdateFailureStage stage) {
    switch (stage) {
        case AppUpdateFailureStage::Check: return "check";
        case AppUpdateFailureStage::Download: return "download";
        case AppUpdateFailureStage::Install: return "install";
    }
    return "check";
}

}  // namespace

// The apply task's side: it forwards the run's events, sends the outcome
// before it publishes a terminal event, and ends the cell when it goes.
struct AppUpdateSink::State {
    std::mutex mutex;
    bool over = false;
    std::optional<messaging::OneshotSender<UpdateOutcome>> outcome;
    std::shared_ptr<LatestEvent> cell;
    std::optional<messaging::AsyncSender<int>> doorbell;

    void publish(AppUpdateEvent event) {
        std::lock_guard lock(mutex);
        if (over || event.kind == AppUpdateEvent::Kind::Available) return;
        const bool terminal = is_terminal(event.kind);
        if (terminal) {
            UpdateOutcome sent;
            if (event.kind == AppUpdateEvent::Kind::Failed) sent = {UpdateOutcome::Kind::Failed, event.error, event.stage};
            else
                sent = {UpdateOutcome::Kind::Completed,
                        event.kind == AppUpdateEvent::Kind::InstallRequested ? "installRequested" : "storeOpened",
                        AppUpdateFailureStage::Check};
            if (outcome) (void)outcome->send(std::move(sent));
            outcome.reset();
        }
        // A full doorbell has a ring pending already; with no reader left it is closed.
        {
            std::lock_guard cell_lock(cell->mutex);
            cell->event = std::move(event);
            ++cell->version;
        }
        if (doorbell) (void)doorbell->try_send(0);
        if (terminal) end_locked();
    }
    void end_locked() {
        if (over) return;
        over = true;
        if (outcome) (void)outcome->send(UpdateOutcome{});
        outcome.reset();
        {
            std::lock_guard cell_lock(cell->mutex);
            cell->writer_alive = false;
        }
        doorbell.reset();  // a waiting reader wakes and finds the cell ended
    }
};

AppUpdateSink::AppUpdateSink(std::shared_ptr<State> state) : state_(std::move(state)) {}
AppUpdateSink::AppUpdateSink(AppUpdateSink&&) noexcept = default;
AppUpdateSink& AppUpdateSink::operator=(AppUpdateSink&& other) noexcept {
    if (this != &other) {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            state_->end_locked();
        }
        state_ = std::move(other.state_);
    }
    return *this;
}
AppUpdateSink::~AppUpdateSink() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->end_locked();
}
void AppUpdateSink::publish(AppUpdateEvent event) {
    if (state_) state_->publish(std::move(event));
}

namespace {

struct UpdateIterator {
    messaging::AsyncMutex mutex;
    std::shared_ptr<LatestEvent> cell;
    std::optional<messaging::AsyncReceiver<int>> receiver;  // out while a next waits
    std::uint64_t seen = 0;
    bool finished = false;
    bool closed = false;
};

vesk::Result<vesk::Value> done_step(const vesk::Context& context) {
    auto step = context.new_object();
    if (auto set = step.set("done", context.boolean(true)); !set) return std::unexpected(set.error());
    return step;
}

vesk::Result<vesk::Value> record_step(const vesk::Context& context, const AppUpdateEvent& event) {
    auto record = context.new_object();
    std::string_view state = "downloading";
    switch (event.kind) {
        case AppUpdateEvent::Kind::Downloaded: state = "downloaded"; break;
        case AppUpdateEvent::Kind::InstallRequested: state = "installRequested"; break;
        case AppUpdateEvent::Kind::StoreOpened: state = "storeOpened"; break;
        case AppUpdateEvent::Kind::Failed: state = "failed"; break;
        default: break;
    }
    if (auto set = record.set("state", context.string(state)); !set) return std::unexpected(set.error());
    if (event.kind == AppUpdateEvent::Kind::Failed)
        if (auto set = record.set("stage", context.string(stage_text(event.stage))); !set) return std::unexpected(set.error());
    if (event.kind == AppUpdateEvent::Kind::DownloadProgress) {
        if (auto set = record.set("downloadedBytes", context.number(static_cast<double>(event.downloaded_bytes))); !set)
            return std::unexpected(set.error());
        if (event.progress)
            if (auto set = record.set("progress", context.number(*event.progress)); !set) return std::unexpected(set.error());
    }
    if (event.kind == AppUpdateEvent::Kind::Failed)
        if (auto set = record.set("error", context.string(event.error)); !set) return std::unexpected(set.error());
    auto step = context.new_object();
    if (auto set = step.set("done", context.boolean(false)); !set) return std::unexpected(set.error());
    if (auto set = step.set("value", record); !set) return std::unexpected(set.error());
    return step;
}

asio::awaitable<void> update_next(vesk::PromiseCapability capability, std::shared_ptr<UpdateIterator> it) {
    std::optional<messaging::AsyncReceiver<int>> receiver;
    std::uint64_t seen = 0;
    {
        auto guard = co_await it->mutex.lock();
        if (!it->finished && !it->closed) {
            if (!it->receiver) {
                (void)capability.reject(js_error_internal("app update iterator receiver unexpectedly missing"));
                co_return;
            }
            receiver = std::exchange(it->receiver, std::nullopt);
            seen = it->seen;
        }
    }
    const auto finish = [&](vesk::Result<vesk::Value> step) {
        if (fs::capability_context(capability)) fs::settle_capability(capability, step);
    };
    if (!receiver) {
        if (auto context = fs::capability_context(capability)) finish(done_step(*context));
        co_return;
    }
    // Waits without the iterator's lock for a version newer than the one seen.
    std::optional<AppUpdateEvent> event;
    for (;;) {
        {
            std::lock_guard lock(it->cell->mutex);
            if (it->cell->version != seen) {
                seen = it->cell->version;
                event = it->cell->event;
                break;
            }
            if (!it->cell->writer_alive) break;
        }
        auto rung = co_await receiver->receive();
        if (!rung) {
            std::lock_guard lock(it->cell->mutex);
            if (it->cell->version != seen) continue;
            break;
        }
    }
    auto guard = co_await it->mutex.lock();
    const auto context = fs::capability_context(capability);
    if (!context) co_return;
    if (it->closed) co_return finish(done_step(*context));
    it->seen = seen;
    if (!event) {
        it->finished = true;
        co_return finish(done_step(*context));
    }
    if (is_terminal(event->kind)) it->finished = true;
    else it->receiver = std::move(receiver);
    finish(record_step(*context, *event));
}

asio::awaitable<void> update_return(vesk::PromiseCapability capability, std::shared_ptr<UpdateIterator> it) {
    auto guard = co_await it->mutex.lock();
    it->closed = true;
    it->receiver.reset();
    if (auto context = fs::capability_context(capability)) fs::settle_capability(capability, done_step(*context));
}

asio::awaitable<void> update_result(vesk::PromiseCapability capability, messaging::OneshotReceiver<UpdateOutcome> outcome) {
    auto got = co_await messaging::async_receive(outcome, asio::use_awaitable);
    if (!fs::capability_context(capability)) co_return;
    if (!got || got->kind == UpdateOutcome::Kind::Ended) {
        (void)capability.reject(js_error_internal("app update canceled"));
    } else if (got->kind == UpdateOutcome::Kind::Failed) {
        (void)capability.reject(js_error_internal("app update failed at " + std::string(stage_text(got->stage)) + ": " + got->text));
    } else {
        auto context = fs::capability_context(capability);
        (void)capability.resolve(context->string(got->text));
    }
}

// The update service's run of `offer`, its events forwarded to `sink`.
asio::awaitable<void> forward_service_events(service::HostUpdateEventReceiver receiver, AppUpdateSink sink) {
    using ServiceKind = service::HostUpdateEvent::Kind;
    for (;;) {
        auto next = co_await messaging::receive(receiver);
        if (!next) {
            if (next.error().kind == messaging::BroadcastRecvError::Kind::Lagged) continue;
            co_return;  // the run ended; the sink's end says so
        }
        AppUpdateEvent event;
        switch (next->kind) {
            case ServiceKind::Downloading: event.kind = AppUpdateEvent::Kind::DownloadStarted; break;
            case ServiceKind::Progress:
                event.kind = AppUpdateEvent::Kind::DownloadProgress;
                event.downloaded_bytes = next->downloaded;
                if (next->total_known) event.progress = next->percent;
                break;
            case ServiceKind::Downloaded: event.kind = AppUpdateEvent::Kind::Downloaded; break;
            case ServiceKind::InstallRequested: event.kind = AppUpdateEvent::Kind::InstallRequested; break;
            case ServiceKind::StoreOpened: event.kind = AppUpdateEvent::Kind::StoreOpened; break;
            case ServiceKind::Failed:
                event.kind = AppUpdateEvent::Kind::Failed;
                event.stage = next->stage == service::HostUpdateStage::Download  ? AppUpdateFailureStage::Download
                              : next->stage == service::HostUpdateStage::Install ? AppUpdateFailureStage::Install
                                                                                 : AppUpdateFailureStage::Check;
                event.error = next->message;
                break;
        }
        sink.publish(std::move(event));
    }
}

void start_with_update_service(UpdateOffer offer, AppUpdateSink sink) {
    auto runtime = service::native_runtime();
    if (!runtime) {
        AppUpdateEvent failed;
        failed.kind = AppUpdateEvent::Kind::Failed;
        failed.error = "internal error: " + runtime.error().text;
        sink.publish(std::move(failed));
        return;
    }
    auto receiver = service::start_host_update(*runtime, std::move(offer.info));
    asio::co_spawn(ovapp::shared_runtime(), forward_service_events(std::move(receiver), std::move(sink)), asio::detached);
}

vesk::Result<vesk::Value> apply_offer(const vesk::CallInfo& call, const std::shared_ptr<PendingOffer>& pending) {
    auto& context = call.context;
    auto caller = authorize_logic_route(context, LogicRoute::HostCheckUpdateApply);
    if (!caller) return std::unexpected(std::move(caller.error()));
    claim_custom_update();  // also when the offer is gone
    std::optional<UpdateOffer> offer;
    {
        std::lock_guard lock(pending->mutex);
        offer.swap(pending->offer);
    }
    if (!offer) return std::unexpected(js_error_with_code(1003, "app update already applied"));

    auto promise = context.new_promise();
    if (!promise) return std::unexpected(std::move(promise.error()));
    auto state = std::make_shared<AppUpdateSink::State>();
    auto [outcome_tx, outcome_rx] = messaging::oneshot<UpdateOutcome>();
    auto [bell_tx, bell_rx] = messaging::async_channel<int>(1);
    state->outcome = std::move(outcome_tx);
    state->cell = std::make_shared<LatestEvent>();
    state->doorbell = std::move(bell_tx);
    auto iterator_state = std::make_shared<UpdateIterator>();
    iterator_state->cell = state->cell;
    iterator_state->receiver = std::move(bell_rx);
    if (!vesk::spawn_tracked(context, update_result(*promise, std::move(outcome_rx))))
        return std::unexpected(js_error_internal("the script context is closing"));

    AppUpdateSink sink(state);
    if (const auto start = installed_start()) (*start)(std::move(*offer), std::move(sink));
    else start_with_update_service(std::move(*offer), std::move(sink));

    auto iterator = context.new_object();
    for (auto done : {iterator.set("next", fs::promise_function(context, "next",
                                                                [iterator_state](vesk::PromiseCapability c) {
                                                                    return update_next(std::move(c), iterator_state);
                                                                })),
                      iterator.set("return", fs::promise_function(context, "return",
                                                                  [iterator_state](vesk::PromiseCapability c) {
                                                                      return update_return(std::move(c), iterator_state);
                                                                  }))})
        if (!done) return std::unexpected(std::move(done.error()));
    return make_progress_async_iterator(context, iterator, promise->promise, {});
}

// The host's offer as the script may see it (the steps of checkUpdate after the route check).
asio::awaitable<std::expected<std::optional<UpdateOffer>, orvane::update::UpdateError>> find_host_update_offer() {
    const bool direct = service::host_update_uses_direct_channel();
    const auto* config = app_context::installed_app_config();
    const std::vector<std::string> keys = config ? config->update_trusted_public_keys : std::vector<std::string>{};
    // A production direct install without keys could not verify an offer: nothing is asked.
    if (direct && keys.empty() && !(config && config->env == app_context::ServiceEnv::Dev)) co_return std::nullopt;
    auto current = service::require_product_version();
    if (!current) co_return std::unexpected(std::move(current.error()));
    // Named before the await: temporaries inside a co_await expression are not safe with this compiler.
    auto provider = orvane::update::registered_provider();
    std::string current_version = *current;
    auto checked = co_await service::check_host_update(std::move(provider), std::move(current_version));
    if (!checked) co_return std::unexpected(std::move(checked.error()));
    if (!*checked) co_return std::nullopt;
    orvane::update::UpdateInfo offer = std::move(**checked);

    const auto parsed_current = orvane::update::parse_semantic_version(*current);
    auto parsed_offer = orvane::update::parse_semantic_version(base::trim_white_space(offer.version));
    bool newer = false;
    if (direct) {
        // Nothing of an offer reaches the script before its manifest is verified.
        auto verified = service::verify_host_offer(std::move(offer), keys);
        if (!verified) co_return std::unexpected(std::move(verified.error()));
        offer = std::move(*verified);
        parsed_offer = orvane::update::parse_semantic_version(base::trim_white_space(offer.version));
        newer = !parsed_current || !parsed_offer || *parsed_offer > *parsed_current;
    } else {
        newer = parsed_current && parsed_offer && *parsed_offer > *parsed_current;
    }
    if (!newer) co_return std::nullopt;
    if (auto valid = service::validate_direct_update(offer, direct); !valid) co_return std::unexpected(valid.error());
    if (offer.min_runtime) {
        const auto floor = base::trim_white_space(*offer.min_runtime);
        if (!floor.empty())
            if (auto compatible = ovapp::check_runtime_compatibility(floor, kFrameworkRuntimeVersion, "host app", offer.version);
                !compatible) {
                log::warn(kUpdateLog, "Host app update is hidden from JS because runtime is incompatible: {}",
                          orvane::update::to_string(compatible.error()));
                co_return std::nullopt;
            }
    }
    co_return UpdateOffer{std::move(offer), direct};
}

// The size as a number up to 2^53 - 1, a BigInt above, null when unknown.
vesk::Result<vesk::Value> size_value(const vesk::Context& context, const std::optional<std::uint64_t>& size) {
    if (!size) return context.null();
    return u64_to_js(context, *size);
}

vesk::Result<vesk::Value> check_answer(const vesk::Context& context, std::optional<UpdateOffer> offer) {
    auto answer = context.new_object();
    if (auto done = answer.set("hasUpdate", context.boolean(offer.has_value())); !done || !offer)
        return done ? vesk::Result<vesk::Value>(answer) : std::unexpected(std::move(done.error()));
    auto size = size_value(context, offer->info.package_size);
    if (!size) return size;
    auto update = context.new_object();
    const auto notes = offer->info.release_notes;
    auto pending = std::make_shared<PendingOffer>();
    const bool direct = offer->direct;
    const std::string version = offer->info.version;
    pending->offer = std::move(*offer);
    for (auto done : {update.set("version", context.string(version)), update.set("size", *size),
                      update.set("releaseNotes", notes ? context.string(*notes) : context.null()),
                      update.set("channel", context.string(direct ? "direct" : "store")),
                      update.set("apply", context.new_function("apply", 0,
                                                               [pending](const vesk::CallInfo& inner) {
                                                                   return apply_offer(inner, pending);
                                                               })),
                      answer.set("update", update)})
        if (!done) return std::unexpected(std::move(done.error()));
    return answer;
}

// The failure's kind chooses the business code; the script sees its message.
ApiError update_error_to_js(const orvane::update::UpdateError& error) {
    using Kind = orvane::update::UpdateError::Kind;
    switch (error.kind) {
        case Kind::InvalidParameter: return js_error_with_code(1002, error.message);
        case Kind::UnsupportedOperation: return js_error_with_code(6000, error.message);
        case Kind::Message: return js_error_with_code(6002, error.message);
        case Kind::ResourceNotFound: return js_error_with_code(1003, error.message);
        default: return js_error_with_code(1005, error.message);
    }
}

// `app` keeps the calling app while the check awaits the service.
asio::awaitable<void> check_task(vesk::PromiseCapability capability, ovapp::appservice::InstanceRef app) {
    auto found = co_await find_host_update_offer();
    const auto context = fs::capability_context(capability);
    if (!context) co_return;
    if (!found) {
        (void)capability.reject(update_error_to_js(found.error()));
        co_return;
    }
    fs::settle_capability(capability, check_answer(*context, std::move(*found)));
    (void)app;
}

vesk::Result<vesk::Value> check_update(const vesk::CallInfo& call) {
    auto& context = call.context;
    auto promise = context.new_promise();
    if (!promise) return std::unexpected(std::move(promise.error()));
    auto app = ovapp::appservice::ovapp_from_js_context(context);
    if (!app) {
        (void)promise->reject(std::move(app.error()));
        return promise->promise;
    }
    if (!vesk::spawn_tracked(context, check_task(*promise, *app)))
        (void)promise->reject(js_error_internal("the script context is closing"));
    return promise->promise;
}

vesk::Result<vesk::Value> claim_update(const vesk::CallInfo& call) {
    // It shares the route of checkUpdate.
    if (auto allowed = authorize_logic_route(call.context, LogicRoute::HostCheckUpdate); !allowed)
        return std::unexpected(std::move(allowed.error()));
    claim_custom_update();
    return call.context.undefined();
}

}  // namespace

void install_start_app_update(StartAppUpdate start) {
    auto held = start ? std::make_shared<const StartAppUpdate>(std::move(start)) : nullptr;
    detail::StateRef state;
    std::lock_guard lock(state->start_update.mutex);
    state->start_update.value = std::move(held);
}

bool custom_update_claimed() { return service::custom_update_flow_claimed(); }
void claim_custom_update() { service::claim_custom_update_flow(); }

void register_update_operations() {
    register_ov_operation("host.checkUpdate", check_update);
    register_ov_operation("host.claimCustomUpdate", claim_update);
}

}  // namespace orvane::logic
