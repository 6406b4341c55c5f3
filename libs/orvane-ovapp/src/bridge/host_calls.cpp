#include "orvane/ovapp/bridge/host_calls.h"

#include <asio/post.hpp>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include <orvane/base/json_reader.h>
#include <orvane/log/logging.h>

#include "orvane/ovapp/bridge/bridge_routes.h"

namespace orvane::ovapp::bridge {
namespace {

constexpr auto kSlowCall = std::chrono::seconds(3);

thread_local const WorkContext* t_current_work = nullptr;


ResError page_unloaded() { return bridge_error_new("BRIDGE_CANCELED", "Page unloaded"); }

std::optional<std::string> json_error(std::string_view text) {
    auto ok = json::parse_document(text, [](json::Reader& r) { return r.read_raw(); });
    if (ok) return std::nullopt;
    return ok.error().to_string();
}

// One host request, from the handler's call to the page's answer.
class RequestTask : public std::enable_shared_from_this<RequestTask> {
public:
    RequestTask(std::shared_ptr<PageBridgeEndpoint> endpoint, WorkContext work, HostCall call, std::string key,
                std::string id, std::optional<std::string> params,
                std::shared_ptr<PendingRequestRegistration> registration, std::shared_ptr<HostMethod> method)
        : endpoint_(std::move(endpoint)),
          work_(std::move(work)),
          call_(std::move(call)),
          key_(std::move(key)),
          id_(std::move(id)),
          params_(std::move(params)),
          registration_(std::move(registration)),
          request_cancel_(registration_->cancel()),
          method_(std::move(method)) {}

    void run() {
        ScopedHostWork scope(&work_);
        start_ = endpoint_->now();
        if (work_.revoked()) {
            registration_.reset();
            (void)send_res_error(*endpoint_, work_.binding, work_.route, id_, page_unloaded());
            return;
        }
        std::weak_ptr<RequestTask> weak = weak_from_this();
        auto wake_cancel = [weak] {
            if (auto self = weak.lock()) self->cancel();
        };
        // Watchers go with the answer: a document's revocation signal outlives many requests.
        Signal::Watch revoked_watch;
        if (work_.revocation) revoked_watch = work_.revocation->on_fire(wake_cancel);
        Signal::Watch cancel_watch = request_cancel_->on_fire(wake_cancel);
        {
            std::lock_guard lock(mutex_);
            if (answered_) return;  // cancelled before the handler was called
            revoked_watch_ = std::move(revoked_watch);
            cancel_watch_ = std::move(cancel_watch);
        }
        auto self = shared_from_this();
        method_->call(call_, params_, handler_cancel_, [self](std::expected<HostResponse, OvAppError> result) {
            self->on_result(std::move(result));
        });
    }

private:
    bool cancel_requested() const { return work_.revoked() || request_cancel_->fired(); }

    void cancel() {
        if (!answer([&] { return send_res_error(*endpoint_, work_.binding, work_.route, id_, page_unloaded()); })) return;
        handler_cancel_->fire();
    }

    void on_result(std::expected<HostResponse, OvAppError> result) {
        ScopedHostWork scope(&work_);
        // Revocation and cancellation win over a result that is ready with them.
        if (cancel_requested()) return cancel();
        if (!result) {
            answer([&] {
                return send_res_error(*endpoint_, work_.binding, work_.route, id_,
                                      res_error_from_ovapp_error(result.error()));
            });
            return;
        }
        if (auto* value = std::get_if<std::string>(&*result)) {
            answer([&] { return send_res_ok(*endpoint_, work_.binding, work_.route, id_, std::move(*value)); });
            return;
        }
        auto stream = std::get<std::shared_ptr<HostStream>>(std::move(*result));
        if (!stream) {
            answer([&] { return send_res_ok(*endpoint_, work_.binding, work_.route, id_, "null"); });
            return;
        }
        auto self = shared_from_this();
        stream->consume([self](HostStream::Event event) { self->on_stream_event(std::move(event)); });
    }

    void on_stream_event(HostStream::Event event) {
        if (cancel_requested()) return cancel();
        if (auto* error = std::get_if<OvAppError>(&event)) {
            answer([&] {
                return send_res_error(*endpoint_, work_.binding, work_.route, id_, res_error_from_ovapp_error(*error));
            });
            return;
        }
        if (std::holds_alternative<std::monostate>(event)) {
            answer([&] { return send_res_ok(*endpoint_, work_.binding, work_.route, id_, "null"); });
            return;
        }
        auto& item = std::get<HostStreamItem>(event);
        if (item.is_final) {
            answer([&]() -> std::expected<void, OvAppError> {
                if (auto bad = json_error(item.value))
                    return send_res_error(*endpoint_, work_.binding, work_.route, id_,
                                          bridge_error_new("BRIDGE_INTERNAL_ERROR",
                                                           "Host stream returned invalid JSON: " + *bad));
                return send_res_ok(*endpoint_, work_.binding, work_.route, id_, std::move(item.value));
            });
            return;
        }
        std::unique_lock lock(mutex_);
        if (answered_) return;
        std::optional<ResError> failure;
        if (auto bad = json_error(item.value)) {
            failure = bridge_error_new("BRIDGE_INTERNAL_ERROR", "Host stream emitted invalid JSON: " + *bad);
        } else if (auto sent = send_sequenced_frame(*endpoint_, work_.binding, work_.route, OutboundKind::Event, id_,
                                                    seq_, std::move(item.value));
                   !sent) {
            failure = bridge_error_new("BRIDGE_INTERNAL_ERROR", to_string(sent.error()));
        } else {
            ++seq_;
            return;
        }
        lock.unlock();
        answer([&] { return send_res_error(*endpoint_, work_.binding, work_.route, id_, *failure); });
    }

    // Sends the one answer; false when the task had answered already.
    template <class Send>
    bool answer(Send&& send) {
        std::expected<void, OvAppError> sent;
        Signal::Watch revoked_watch;
        Signal::Watch cancel_watch;
        {
            std::lock_guard lock(mutex_);
            if (answered_) return false;
            answered_ = true;
            sent = send();
            revoked_watch = std::move(revoked_watch_);
            cancel_watch = std::move(cancel_watch_);
        }
        revoked_watch.reset();
        cancel_watch.reset();
        registration_.reset();
        const auto elapsed = endpoint_->now() - start_;
        const auto& page = endpoint_->page();
        if (elapsed > kSlowCall)
            log_page_warning(page, fmt::format("[{}] host req '{}' slow: {}", page.path, key_,
                                               std::chrono::duration_cast<std::chrono::milliseconds>(elapsed)));
        if (!sent) log_page_warning(page, fmt::format("host req '{}' reply failed: {}", key_, to_string(sent.error())));
        return true;
    }

    std::shared_ptr<PageBridgeEndpoint> endpoint_;
    WorkContext work_;
    HostCall call_;
    std::string key_;
    std::string id_;
    std::optional<std::string> params_;
    std::shared_ptr<PendingRequestRegistration> registration_;
    CancelReceiver request_cancel_;
    std::shared_ptr<HostMethod> method_;
    CancelReceiver handler_cancel_ = std::make_shared<Signal>();
    std::chrono::steady_clock::time_point start_{};
    std::mutex mutex_;
    bool answered_ = false;
    Signal::Watch revoked_watch_;
    Signal::Watch cancel_watch_;
    std::uint64_t seq_ = 0;
};

}  // namespace

const WorkContext* current_host_work() { return t_current_work; }

ScopedHostWork::ScopedHostWork(const WorkContext* work) : saved_(t_current_work) { t_current_work = work; }
ScopedHostWork::~ScopedHostWork() { t_current_work = saved_; }

// ---- Tables --------------------------------------------------------------------

std::shared_ptr<PendingRequestRegistration> PendingRequestTable::add(SessionWorkId binding, std::string id) {
    const auto token = take_token(next_token_, "pending request token space exhausted");
    auto signal = std::make_shared<Signal>();
    std::shared_ptr<Signal> replaced;
    {
        std::lock_guard lock(mutex_);
        auto& slot = entries_[{binding, id}];
        replaced = std::move(slot.second);
        slot = {token, signal};
    }
    if (replaced) replaced->fire();  // a newer request with the same id cancels the older
    return std::make_shared<PendingRequestRegistration>(shared_from_this(), binding, std::move(id), token, signal);
}

bool PendingRequestTable::cancel(SessionWorkId binding, const std::string& id) {
    std::shared_ptr<Signal> signal;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find({binding, id});
        if (found == entries_.end()) return false;
        signal = std::move(found->second.second);
        entries_.erase(found);
    }
    signal->fire();
    return true;
}

void PendingRequestTable::remove_if(SessionWorkId binding, const std::string& id, std::uint64_t token) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find({binding, id});
    if (found != entries_.end() && found->second.first == token) entries_.erase(found);
}

std::vector<std::shared_ptr<Signal>> PendingRequestTable::take_binding(SessionWorkId binding) {
    std::vector<std::shared_ptr<Signal>> taken;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.lower_bound({binding, std::string()}); it != entries_.end() && it->first.first == binding;) {
        taken.push_back(std::move(it->second.second));
        it = entries_.erase(it);
    }
    return taken;
}

std::size_t PendingRequestTable::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

PendingRequestRegistration::~PendingRequestRegistration() {
    if (auto table = table_.lock()) table->remove_if(binding_, id_, token_);
}

std::shared_ptr<PendingRequestRegistration> register_pending_request(PendingRequestTable& table, std::string id,
                                                                     SessionWorkId binding) {
    return table.add(binding, std::move(id));
}

std::pair<std::uint64_t, CancelReceiver> HostNotifyTable::add(SessionWorkId binding) {
    const auto token = take_token(next_token_, "host notify token space exhausted");
    auto signal = std::make_shared<Signal>();
    std::lock_guard lock(mutex_);
    entries_[token] = {binding, signal};
    return {token, signal};
}

void HostNotifyTable::remove(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    entries_.erase(token);
}

std::vector<std::shared_ptr<Signal>> HostNotifyTable::take_binding(SessionWorkId binding) {
    std::vector<std::shared_ptr<Signal>> taken;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.first != binding) {
            ++it;
            continue;
        }
        taken.push_back(std::move(it->second.second));
        it = entries_.erase(it);
    }
    return taken;
}

std::size_t HostNotifyTable::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// ---- Steps ---------------------------------------------------------------------

std::expected<void, OvAppError> send_ready_message(PageBridgeEndpoint& endpoint, std::optional<SessionWorkId> binding,
                                                   const std::optional<BridgeRoute>& route, std::string_view session_id,
                                                   const HostCallContext& caller) {
    const auto listing = host_routes_for(caller);
    return send_record(endpoint, binding, route, ready_frame(session_id, listing.methods, listing.channels));
}

namespace {
OvAppError caller_mismatch() {
    return OvAppError::bridge("authenticated caller does not match the native ovapp session");
}
}  // namespace

std::expected<void, OvAppError> handle_host_request(const std::shared_ptr<PageBridgeEndpoint>& endpoint,
                                                    const WorkContext& work, std::string request_id,
                                                    std::string route_key, std::optional<std::string> params) {
    if (!work_is_current(*endpoint, work) || !work.caller) return {};
    auto method = find_host_method(route_key, *work.caller);
    if (!method)
        return send_res_error(*endpoint, work.binding, work.route, request_id,
                              bridge_error_new("BRIDGE_METHOD_NOT_FOUND", "Method not found: host." + route_key));
    if (!work.binding) return {};
    auto call = host_call_for_page(endpoint->app(), *work.caller, endpoint->page().instance_id);
    if (!call) return std::unexpected(caller_mismatch());
    auto registration = register_pending_request(endpoint->pending_requests(), request_id, *work.binding);
    if (!work_is_current(*endpoint, work)) {
        registration.reset();
        return send_res_error(*endpoint, work.binding, work.route, request_id, page_unloaded());
    }
    auto task = std::make_shared<RequestTask>(endpoint, work, std::move(*call), std::move(route_key),
                                              std::move(request_id), std::move(params), std::move(registration),
                                              std::move(method));
    asio::post(endpoint->executor(), [task] { task->run(); });
    return {};
}

std::expected<void, OvAppError> handle_host_notify(const std::shared_ptr<PageBridgeEndpoint>& endpoint,
                                                   const WorkContext& work, std::string route_key,
                                                   std::optional<std::string> params) {
    if (!work_is_current(*endpoint, work) || !work.caller) return {};
    auto method = find_host_method(route_key, *work.caller);
    if (!method || !work.binding) return {};
    auto call = host_call_for_page(endpoint->app(), *work.caller, endpoint->page().instance_id);
    if (!call) return std::unexpected(caller_mismatch());
    auto [token, cancel] = endpoint->host_notifies().add(*work.binding);
    if (!work_is_current(*endpoint, work)) {
        endpoint->host_notifies().remove(token);
        return {};
    }
    asio::post(endpoint->executor(), [endpoint, work, call = std::move(*call), key = std::move(route_key),
                                      params = std::move(params), method = std::move(method), token, cancel]() mutable {
        ScopedHostWork scope(&work);
        if (work.revoked()) {
            endpoint->host_notifies().remove(token);
            return;
        }
        // The first of revocation and the handler's result ends the notification
        // and takes its revocation watcher out.
        struct Finish {
            std::atomic<bool> done{false};
            std::mutex mutex;
            Signal::Watch watch;
        };
        auto finished = std::make_shared<Finish>();
        auto finish = [weak = std::weak_ptr(endpoint), key, token, finished](
                          std::expected<HostResponse, OvAppError> result) {
            if (finished->done.exchange(true)) return;
            Signal::Watch watch;
            {
                std::lock_guard lock(finished->mutex);
                watch = std::move(finished->watch);
            }
            watch.reset();
            auto endpoint = weak.lock();
            if (!endpoint) return;
            const auto& page = endpoint->page();
            if (!result)
                log_page_warning(page, fmt::format("host notify '{}' failed: {}", key, to_string(result.error())));
            else if (std::holds_alternative<std::shared_ptr<HostStream>>(*result))
                log_page_warning(page, fmt::format("host notify '{}' returned a stream; dropping output", key));
            endpoint->host_notifies().remove(token);
        };
        if (work.revocation) {
            auto watch =
                work.revocation->on_fire([finish] { finish(std::unexpected(OvAppError::bridge("Page unloaded"))); });
            std::lock_guard lock(finished->mutex);
            if (!finished->done) finished->watch = std::move(watch);
        }
        method->call(std::move(call), std::move(params), cancel,
                     [work, finish](std::expected<HostResponse, OvAppError> result) {
                         if (work.revoked()) result = std::unexpected(OvAppError::bridge("Page unloaded"));
                         finish(std::move(result));
                     });
    });
    return {};
}

std::expected<void, OvAppError> deliver_request_or_fail(PageBridgeEndpoint& endpoint, const WorkContext& work,
                                                        std::string_view request_id, LogicBridgeMessage message) {
    if (auto delivered = endpoint.deliver_to_logic(std::move(message)); !delivered)
        (void)send_res_error(endpoint, work.binding, work.route, request_id,
                             bridge_error_new("BRIDGE_INTERNAL_ERROR", to_string(delivered.error())));
    return {};
}

}  // namespace orvane::ovapp::bridge
