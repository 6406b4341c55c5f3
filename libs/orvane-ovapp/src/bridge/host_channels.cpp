#include "orvane/ovapp/bridge/host_channels.h"

#include <fmt/format.h>

#include "orvane/ovapp/bridge/bridge_routes.h"
#include "orvane/ovapp/bridge/host_calls.h"

namespace orvane::ovapp::bridge {

// ---- Queue -----------------------------------------------------------------------

bool HostChannelQueue::send(HostChannelMessage message) {
    std::unique_lock lock(mutex_);
    if (receiver_gone_ || sending_closed_) return false;
    queue_.push_back(std::move(message));
    drain(lock);
    return true;
}

void HostChannelQueue::close_sending() {
    std::unique_lock lock(mutex_);
    if (sending_closed_) return;
    sending_closed_ = true;
    drain(lock);
}

void HostChannelQueue::drop_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
    consumer_ = nullptr;
}

void HostChannelQueue::consume(std::function<void(std::optional<HostChannelMessage>)> consumer) {
    std::unique_lock lock(mutex_);
    consumer_ = std::move(consumer);
    drain(lock);
}

// One thread delivers at a time and takes over what others queue meanwhile,
// so messages keep their order and a consumer may send again without deadlock.
void HostChannelQueue::drain(std::unique_lock<std::mutex>& lock) {
    if (!consumer_ || delivering_) return;
    delivering_ = true;
    for (;;) {
        if (!consumer_) break;
        auto consumer = consumer_;
        if (!queue_.empty()) {
            auto m = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            consumer(std::move(m));
            lock.lock();
            continue;
        }
        if (sending_closed_ && !end_told_) {
            end_told_ = true;
            lock.unlock();
            consumer(std::nullopt);
            lock.lock();
        }
        break;
    }
    delivering_ = false;
}

std::optional<HostChannelMessage> HostChannelQueue::try_receive() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    auto m = std::move(queue_.front());
    queue_.pop_front();
    return m;
}

bool HostChannelQueue::finished() const {
    std::lock_guard lock(mutex_);
    return sending_closed_ && queue_.empty();
}

// ---- Handle ----------------------------------------------------------------------

HostChannelHandle::~HostChannelHandle() {
    if (open_) outbound_->send(ChannelCloseMsg{});
    outbound_->close_sending();
    inbound_->drop_receiver();
}

bool HostChannelHandle::send(std::string json) {
    if (!open_) return false;
    return outbound_->send(ChannelData{std::move(json)});
}

void HostChannelHandle::close(std::optional<std::string> code, std::optional<std::string> reason) {
    if (!open_) return;
    open_ = false;
    outbound_->send(ChannelCloseMsg{std::move(code), std::move(reason)});
}

// ---- Table -----------------------------------------------------------------------

std::uint64_t HostChannelTable::take_token() { return bridge::take_token(next_token_, "host channel token space exhausted"); }

std::optional<HostChannelTable::Entry> HostChannelTable::insert(SessionWorkId binding, const std::string& id,
                                                                Entry entry) {
    std::lock_guard lock(mutex_);
    std::optional<Entry> old;
    auto found = entries_.find({binding, id});
    if (found != entries_.end()) old = std::move(found->second);
    entries_[{binding, id}] = std::move(entry);
    return old;
}

std::optional<HostChannelTable::Entry> HostChannelTable::take_if_current(SessionWorkId binding, const std::string& id,
                                                                         std::uint64_t token) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find({binding, id});
    if (found == entries_.end() || found->second.token != token || found->second.binding != binding)
        return std::nullopt;
    auto entry = std::move(found->second);
    entries_.erase(found);
    return entry;
}

std::optional<HostChannelTable::Entry> HostChannelTable::take(SessionWorkId binding, const std::string& id) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find({binding, id});
    if (found == entries_.end()) return std::nullopt;
    auto entry = std::move(found->second);
    entries_.erase(found);
    return entry;
}

std::vector<std::pair<std::string, HostChannelTable::Entry>> HostChannelTable::take_binding(SessionWorkId binding) {
    std::vector<std::pair<std::string, Entry>> taken;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.lower_bound({binding, std::string()}); it != entries_.end() && it->first.first == binding;) {
        taken.emplace_back(it->first.second, std::move(it->second));
        it = entries_.erase(it);
    }
    return taken;
}

std::shared_ptr<HostChannelQueue> HostChannelTable::inbound_of(SessionWorkId binding, const std::string& id) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find({binding, id});
    if (found == entries_.end()) return nullptr;
    return found->second.inbound;
}

bool HostChannelTable::is_current(SessionWorkId binding, const std::string& id, std::uint64_t token) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find({binding, id});
    return found != entries_.end() && found->second.token == token && found->second.binding == binding;
}

std::size_t HostChannelTable::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::shared_ptr<HostChannelTable> make_host_channel_table() { return std::make_shared<HostChannelTable>(); }

// ---- Steps -----------------------------------------------------------------------

namespace {


// The entry taken out is told why and dropped; its handler's receiver then ends.
void tell_and_drop(std::optional<HostChannelTable::Entry> entry, std::string code, std::string reason) {
    if (!entry) return;
    entry->inbound->send(ChannelCloseMsg{std::move(code), std::move(reason)});
    entry->inbound->close_sending();
}

// Turns the handler's messages into frames, while the channel's entry is its own.
void start_pump(const std::shared_ptr<PageBridgeEndpoint>& endpoint, std::shared_ptr<HostChannelQueue> outbound,
                SessionWorkId binding, std::uint64_t token, std::string id, std::optional<BridgeRoute> route) {
    struct Pump {
        std::weak_ptr<PageBridgeEndpoint> endpoint;
        std::weak_ptr<HostChannelQueue> outbound;
        SessionWorkId binding;
        std::uint64_t token;
        std::string id;
        std::optional<BridgeRoute> route;
        std::uint64_t seq = 0;
        bool ended = false;
    };
    auto pump = std::make_shared<Pump>(Pump{endpoint, outbound, binding, token, std::move(id), std::move(route)});
    outbound->consume([pump](std::optional<HostChannelMessage> message) {
        if (pump->ended) return;
        auto ep = pump->endpoint.lock();
        auto end = [&] {
            pump->ended = true;
            if (auto q = pump->outbound.lock()) q->drop_receiver();
        };
        if (!message || !ep) return end();
        auto& table = ep->host_channels();
        if (auto* data = std::get_if<ChannelData>(&*message)) {
            if (!table.is_current(pump->binding, pump->id, pump->token)) return end();
            auto sent = send_sequenced_frame(*ep, pump->binding, pump->route, OutboundKind::ChData, pump->id,
                                             pump->seq, std::move(data->json));
            if (!sent)
                log_page_warning(ep->page(), fmt::format("host channel '{}' data send failed: {}", pump->id,
                                                         to_string(sent.error())));
            ++pump->seq;
            return;
        }
        auto& close = std::get<ChannelCloseMsg>(*message);
        if (table.take_if_current(pump->binding, pump->id, pump->token))
            (void)send_channel_close(*ep, pump->binding, pump->route, pump->id, close.code, close.reason);
        end();
    });
}

}  // namespace

std::expected<void, OvAppError> send_channel_ack_error(PageBridgeEndpoint& endpoint,
                                                       std::optional<SessionWorkId> binding,
                                                       const std::optional<BridgeRoute>& route, std::string_view id,
                                                       std::string code, std::string message,
                                                       std::optional<nlohmann::json> data) {
    return send_channel_ack(endpoint, binding, route, id, ResError{std::move(code), std::move(message), std::move(data)});
}

std::expected<void, OvAppError> open_host_channel(const std::shared_ptr<PageBridgeEndpoint>& endpoint,
                                                  const WorkContext& work, std::string id, std::string route_key,
                                                  std::optional<std::string> params) {
    if (!work_is_current(*endpoint, work) || !work.caller) return {};
    auto handler = find_host_channel(route_key, *work.caller);
    if (!handler)
        return send_channel_ack_error(*endpoint, work.binding, work.route, id, "BRIDGE_TOPIC_NOT_FOUND",
                                      "Channel not found: host." + route_key);
    if (!work.binding) return {};
    const SessionWorkId binding = *work.binding;
    auto inbound = std::make_shared<HostChannelQueue>();
    auto outbound = std::make_shared<HostChannelQueue>();
    auto handle = std::make_unique<HostChannelHandle>(id, inbound, outbound);
    auto& table = endpoint->host_channels();
    const auto token = table.take_token();
    tell_and_drop(table.insert(binding, id, {work.route, inbound, token, binding}), "BRIDGE_CANCELED",
                  "Channel replaced");
    auto unloaded = [&] {
        tell_and_drop(table.take_if_current(binding, id, token), "BRIDGE_CANCELED", "Page unloaded");
    };
    if (!work_is_current(*endpoint, work)) {
        unloaded();
        outbound->drop_receiver();
        return {};
    }
    if (auto acked = send_channel_ack(*endpoint, work.binding, work.route, id, std::nullopt); !acked) {
        outbound->drop_receiver();
        return acked;
    }
    start_pump(endpoint, outbound, binding, token, id, work.route);
    if (!work_is_current(*endpoint, work)) {
        unloaded();
        return {};  // the handle's drop queues Close; the pump finds no entry
    }
    auto call = host_call_for_page(endpoint->app(), *work.caller, endpoint->page().instance_id);
    if (!call) return std::unexpected(OvAppError::bridge("authenticated caller does not match the native ovapp session"));
    ScopedHostWork scope(&work);
    handler->open(std::move(*call), std::move(handle), std::move(params));
    return {};
}

ChannelStep host_channel_data(PageBridgeEndpoint& endpoint, const WorkContext& work, const std::string& id,
                              std::string payload) {
    if (!work_is_current(endpoint, work) || !work.binding) return ChannelStep::Dropped;
    auto inbound = endpoint.host_channels().inbound_of(*work.binding, id);
    if (!inbound) return ChannelStep::NotHostChannel;
    inbound->send(ChannelData{std::move(payload)});
    return ChannelStep::Handled;
}

ChannelStep host_channel_close(PageBridgeEndpoint& endpoint, const WorkContext& work, const std::string& id,
                               std::optional<std::string> code, std::optional<std::string> reason) {
    if (!work_is_current(endpoint, work) || !work.binding) return ChannelStep::Dropped;
    auto entry = endpoint.host_channels().take(*work.binding, id);
    if (!entry) return ChannelStep::NotHostChannel;
    entry->inbound->send(ChannelCloseMsg{std::move(code), std::move(reason)});
    entry->inbound->close_sending();
    return ChannelStep::Handled;
}

}  // namespace orvane::ovapp::bridge
