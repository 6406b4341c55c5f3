#include <orvane/ovapp/appservice/page_service.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include <orvane/base/json_read_helpers.h>
#include <orvane/base/json_record.h>
#include <orvane/base/text.h>
#include <orvane/ovapp/appservice/runtime_context.h>

#include "object_keys.h"

namespace orvane::ovapp::appservice {

namespace {

constexpr std::string_view kCallbackNames[] = {"onLoad", "onReady", "onShow", "onHide", "onUnload", "onPullDownRefresh"};

constexpr json::Field kMetaFields[] = {{"handlers"}, {"stream_handlers"}};
constexpr json::RecordSpec kMetaSpec{"PageBindingMeta", kMetaFields};

// An absent argument or undefined is none; another non-text value is the
// argument conversion error.
vesk::Result<std::optional<std::string>> optional_text(const vesk::CallInfo& call, std::size_t index,
                                                       std::string_view what) {
    auto value = call.arg(index);
    if (value.is_undefined()) return std::optional<std::string>();
    auto text = value.as_string();
    if (!text) return std::unexpected(vesk::type_error(fmt::format("PageSvc: {} must be a string", what)));
    return std::optional<std::string>(std::move(*text));
}

// The function-valued property `name` of `config` (an ordinary read, so an
// inherited function counts); none for anything else or a failed read.
std::optional<vesk::Value> function_member(const vesk::Value& config, std::string_view name) {
    auto member = config.get(name);
    if (!member) {
        if (auto context = vesk::Context::from(config.js_context())) (void)context.take_exception();
        return std::nullopt;
    }
    if (!member->is_function()) return std::nullopt;
    return std::move(*member);
}

vesk::Error released_error() { return vesk::host_error(vesk::kCodeInternal, "page service was released"); }

}  // namespace

std::string_view callback_name(PageLifecycleKind kind) { return kCallbackNames[static_cast<std::size_t>(kind)]; }

std::expected<PageBindingMeta, OvAppError> read_page_binding_meta(std::string_view text) {
    auto read = json::parse_document(text, [](json::Reader& r) -> json::Result<PageBindingMeta> {
        PageBindingMeta meta;
        auto status = json::read_record(r, kMetaSpec, [&](std::size_t i) -> json::Status {
            return json::read_into(i == 0 ? meta.handlers : meta.stream_handlers, json::read_string_list(r));
        });
        if (!status) return std::unexpected(status.error());
        return meta;
    });
    if (!read) return std::unexpected(OvAppError::invalid_parameter(read.error().to_string()));
    return std::move(*read);
}

PageService::PageService(PageRef page, std::shared_ptr<PagePort> port)
    : page_(std::move(page)),
      port_(std::move(port)),
      page_object_(std::make_shared<ObjectSlot>()),
      bridge_state_(std::make_shared<bridge::SharedPageBridgeState>()),
      lifecycle_events_(std::make_shared<bridge::AccessCell<PageLifecycleQueue>>()),
      pump_running_(std::make_shared<bridge::AccessCell<bool>>(false)),
      closed_(std::make_shared<bridge::AccessCell<bool>>(false)) {}

std::optional<vesk::Value> PageService::object() const { return *page_object_->borrow(); }

bool PageService::released() const { return !page_object_->borrow()->has_value(); }

void PageService::gc_mark(const vesk::GcMarker& mark) const {
    for (const auto& [name, function] : handlers_) mark(function);
}

void fill_page_handlers(PageService& service, const vesk::Value& config, const PageBindingMeta& meta) {
    const auto context = vesk::Context::from(config.js_context());
    for (const auto& name : meta.handlers) {
        if (name.starts_with('_')) continue;
        if (auto function = function_member(config, name)) service.handlers_.insert_or_assign(name, std::move(*function));
    }
    for (const auto& name : meta.stream_handlers) {
        if (name.starts_with('_')) continue;
        if (auto function = function_member(config, name)) {
            service.handlers_.insert_or_assign(name, std::move(*function));
            service.stream_handlers_.insert(name);
        }
    }
    for (const auto& name : own_text_keys(context, config)) {
        if (name.starts_with('_')) continue;
        if (auto function = function_member(config, name)) service.handlers_.insert_or_assign(name, std::move(*function));
    }
}

vesk::Result<std::shared_ptr<PageService>> construct_page_service(const vesk::CallInfo& call) {
    const auto config = call.arg(0);
    if (!config.is_object()) return std::unexpected(vesk::type_error("PageSvc: the page configuration must be an object"));
    auto path = call.arg(1).as_string();
    if (!path) return std::unexpected(vesk::type_error("PageSvc: the page path must be a string"));
    auto meta_json = optional_text(call, 2, "the binding metadata");
    if (!meta_json) return std::unexpected(meta_json.error());
    auto instance_id = optional_text(call, 3, "the page instance id");
    if (!instance_id) return std::unexpected(instance_id.error());

    auto instance = ovapp_from_js_context(call.context);
    if (!instance) return std::unexpected(instance.error());
    if (!*instance_id || base::is_blank(**instance_id)) {
        return std::unexpected(vesk::host_error(
            vesk::kCodeInternal, fmt::format("PageSvc for '{}' created without an instance id", *path)));
    }
    PageRef page{std::move(*path), std::move(**instance_id)};
    auto port = (*instance)->page_port(page);
    if (!port) {
        return std::unexpected(
            vesk::host_error("E_NOT_FOUND", fmt::format("PageInstance not found: {}", page.instance_id)));
    }
    auto service = std::make_shared<PageService>(std::move(page), std::move(port));
    PageBindingMeta meta;
    if (*meta_json) {
        auto read = read_page_binding_meta(**meta_json);
        if (!read) return std::unexpected(vesk::host_error(vesk::kCodeInternal, std::move(read.error().message)));
        meta = std::move(*read);
    }
    fill_page_handlers(*service, config, meta);

    // The engine made the object with the class's prototype already.
    *service->page_object().borrow_mut() = call.this_value;
    if (auto registered = register_page_service(call.context, *service); !registered) {
        // Nothing stays registered; the object must not keep itself alive.
        auto object = std::exchange(*service->page_object().borrow_mut(), std::nullopt);
        return std::unexpected(std::move(registered.error()));
    }
    return service;
}

std::optional<vesk::Value> find_page_handler(const PageService& service, std::string_view name) {
    auto found = service.handlers().find(name);
    if (found == service.handlers().end()) return std::nullopt;
    return found->second;
}

vesk::Result<vesk::Value> live_page_service(const PageService& service) {
    auto object = service.object();
    if (!object) return std::unexpected(released_error());
    return std::move(*object);
}

void reduce_to_first_unload(PageLifecycleQueue& queue) {
    auto first = std::find_if(queue.begin(), queue.end(),
                              [](const PageLifecycleEvent& e) { return e.kind == PageLifecycleKind::Unload; });
    if (first == queue.end()) {
        queue.clear();
        return;
    }
    PageLifecycleEvent kept = std::move(*first);
    queue.clear();
    queue.push_back(std::move(kept));
}

void close_page_service(const PageService& entry) {
    *entry.closed().borrow_mut() = true;
    reduce_to_first_unload(*entry.lifecycle_events().borrow_mut());
    auto object = entry.object();
    if (!object) return;
    auto cancel = object->get("_cancelPendingSetData");
    if (!cancel) {
        if (auto context = vesk::Context::from(object->js_context())) (void)context.take_exception();
        return;
    }
    if (!cancel->is_function()) return;
    (void)cancel->call({}, *object);  // a throwing member never stops closing
}

bool should_retire_page_service(const PageService& entry) {
    if (*entry.pump_running().borrow()) return true;
    return !entry.lifecycle_events().borrow()->empty();
}

void retire_page_service(const vesk::Context& context, PageService entry) {
    auto runtime_context = runtime_context_from_js_context(context);
    if (!runtime_context) return;
    std::vector<PageService> gone;
    auto& retired = runtime_context->retired_page_services;
    for (auto it = retired.begin(); it != retired.end();) {
        if (it->released()) {
            gone.push_back(std::move(*it));
            it = retired.erase(it);
        } else {
            ++it;
        }
    }
    retired.push_back(std::move(entry));
}

void teardown_page_service(const PageService& entry) {
    *entry.closed().borrow_mut() = true;
    PageLifecycleQueue dropped_events;
    std::swap(dropped_events, *entry.lifecycle_events().borrow_mut());

    // Values are dropped after every borrow and lock is let go.
    bridge::PageBridgeState emptied;
    if (auto guard = entry.bridge_state()->mutex.try_lock()) {
        auto& state = entry.bridge_state()->state;
        std::swap(emptied.pending_acks, state.pending_acks);
        std::swap(emptied.channels, state.channels);
        std::swap(emptied.cancel_signals, state.cancel_signals);
    }
    auto object = std::exchange(*entry.page_object().borrow_mut(), std::nullopt);
    if (!object) return;
    auto context = vesk::Context::from(object->js_context());
    if (!context) return;
    PageService::HandlerTable handlers;
    if (auto host = context.unwrap<PageService>(*object)) std::swap(handlers, host->handlers_);
}

void retire_or_teardown(const vesk::Context& context, PageService entry) {
    close_page_service(entry);
    if (should_retire_page_service(entry)) {
        retire_page_service(context, std::move(entry));
    } else {
        teardown_page_service(entry);
    }
}

}  // namespace orvane::ovapp::appservice
