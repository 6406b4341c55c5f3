#include <orvane/ovapp/appservice/page_port.h>

#include <map>
#include <mutex>

#include "appservice/process_state.h"

namespace orvane::ovapp::appservice {
void register_page_port(const std::string& page_instance_id, const std::shared_ptr<PagePort>& port) {
    std::shared_ptr<PagePort> replaced;  // released after the lock
    const ovapp::detail::AppServiceStateRef state;
    std::lock_guard lock(state->ports_mutex);
    std::erase_if(state->ports, [](const auto& entry) { return entry.second.expired(); });
    state->ports[page_instance_id] = port;
}

std::shared_ptr<PagePort> find_page_port(std::string_view page_instance_id) {
    const ovapp::detail::AppServiceStateRef state;
    std::lock_guard lock(state->ports_mutex);
    auto found = state->ports.find(page_instance_id);
    return found == state->ports.end() ? nullptr : found->second.lock();
}

}  // namespace orvane::ovapp::appservice
