#pragma once
// The page service of one live page in its app's logic context: the host part
// of a `PageSvc` script object. It knows which script functions of the page
// are reachable from outside (its handler table and its stream-handler
// names), owns the page's lifecycle event queue, and shares with its copies
// the page object slot, the bridge state, the queue and the two flags.
//
// A copy duplicates the two tables (each function reference shared) and
// shares everything else: the runtime context's tables, the lifecycle pump
// and delivery tasks hold copies; the script object holds the first record.
//
// Threads: the logic worker thread of the context only.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <orvane/ovapp/appservice/page_bridge_state.h>
#include <orvane/ovapp/appservice/page_port.h>
#include <orvane/ovapp/appservice/service_message.h>
#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::ovapp::appservice {

enum class PageLifecycleKind : std::uint8_t { Load = 0, Ready = 1, Show = 2, Hide = 3, Unload = 4, PullDownRefresh = 5 };

// "onLoad", "onReady", "onShow", "onHide", "onUnload", "onPullDownRefresh".
std::string_view callback_name(PageLifecycleKind kind);

struct PageLifecycleEvent {
    PageLifecycleKind kind = PageLifecycleKind::Load;
    std::optional<std::string> payload;  // JSON text
};
using PageLifecycleQueue = std::deque<PageLifecycleEvent>;

// Which names of the page's configuration the logic build lists as callable.
struct PageBindingMeta {
    std::vector<std::string> handlers;
    std::vector<std::string> stream_handlers;
};

// Reads binding metadata: an object with optional `handlers` and
// `stream_handlers` text arrays (unknown keys ignored, a key given twice
// refused) or the array of both lists. Fails with InvalidParameter holding the
// JSON reader's text.
std::expected<PageBindingMeta, OvAppError> read_page_binding_meta(std::string_view text);

class PageService {
public:
    using HandlerTable = std::map<std::string, vesk::Value, std::less<>>;
    using ObjectSlot = bridge::AccessCell<std::optional<vesk::Value>>;

    // A new record with empty tables, an empty object slot, a new bridge
    // state, an empty queue and both flags clear.
    PageService(PageRef page, std::shared_ptr<PagePort> port);

    const PageRef& page() const { return page_; }
    const std::shared_ptr<PagePort>& port() const { return port_; }
    const std::shared_ptr<bridge::SharedPageBridgeState>& bridge_state() const { return bridge_state_; }
    bridge::AccessCell<PageLifecycleQueue>& lifecycle_events() const { return *lifecycle_events_; }
    bridge::AccessCell<bool>& pump_running() const { return *pump_running_; }
    bridge::AccessCell<bool>& closed() const { return *closed_; }
    ObjectSlot& page_object() const { return *page_object_; }

    // The page object while the slot holds it.
    std::optional<vesk::Value> object() const;
    // Whether the object slot is empty (torn down, or never filled).
    bool released() const;
    bool is_closed() const { return *closed_->borrow(); }

    const HandlerTable& handlers() const { return handlers_; }
    const std::set<std::string, std::less<>>& stream_handlers() const { return stream_handlers_; }
    bool is_stream_handler(std::string_view name) const { return stream_handlers_.contains(name); }

    // The collector sees the handler functions this record holds. The values
    // of the bridge state are shared with other copies and stay roots until
    // their tables let them go.
    void gc_mark(const vesk::GcMarker& mark) const;

private:
    friend void fill_page_handlers(PageService& service, const vesk::Value& config, const PageBindingMeta& meta);
    friend void teardown_page_service(const PageService& entry);
    PageRef page_;
    std::shared_ptr<PagePort> port_;
    HandlerTable handlers_;
    std::set<std::string, std::less<>> stream_handlers_;
    std::shared_ptr<ObjectSlot> page_object_;
    std::shared_ptr<bridge::SharedPageBridgeState> bridge_state_;
    std::shared_ptr<bridge::AccessCell<PageLifecycleQueue>> lifecycle_events_;
    std::shared_ptr<bridge::AccessCell<bool>> pump_running_;
    std::shared_ptr<bridge::AccessCell<bool>> closed_;
};

// Fills the handler table from the page configuration: the listed handler
// names, then the listed stream names (also marked as streams), then every own
// function-valued property; names beginning with "_" are never taken.
void fill_page_handlers(PageService& service, const vesk::Value& config, const PageBindingMeta& meta);

// `new PageSvc(pageConfig, pagePath, bindingMetaJson, pageInstanceId)`.
vesk::Result<std::shared_ptr<PageService>> construct_page_service(const vesk::CallInfo& call);

// The script function registered under `name`, or none.
std::optional<vesk::Value> find_page_handler(const PageService& service, std::string_view name);

// The page object; E_INTERNAL "page service was released" once torn down.
vesk::Result<vesk::Value> live_page_service(const PageService& service);

// Keeps only the oldest onUnload event of the queue.
void reduce_to_first_unload(PageLifecycleQueue& queue);

// Sets `closed`, reduces the queue to its first onUnload and calls the page
// object's `_cancelPendingSetData` (its outcome ignored).
void close_page_service(const PageService& entry);
// True while the entry's pump runs or its queue holds an event.
bool should_retire_page_service(const PageService& entry);
// Appends the entry to the retired list, dropping retired entries whose page
// object is gone; without a runtime context the entry is just dropped.
void retire_page_service(const vesk::Context& context, PageService entry);
// Sets `closed`, empties the queue, empties the bridge state's tables when its
// lock is free, empties the object slot and the script object's handler table.
void teardown_page_service(const PageService& entry);

// Removal of a page (the worker's page termination): close, then retire or
// tear down.
void retire_or_teardown(const vesk::Context& context, PageService entry);

}  // namespace orvane::ovapp::appservice
