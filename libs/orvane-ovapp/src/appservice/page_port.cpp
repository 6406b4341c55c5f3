#include <orvane/ovapp/appservice/page_port.h>

#include <map>
#include <mutex>

namespace orvane::ovapp::appservice {
namespace {

struct PortTable {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<PagePort>, std::less<>> ports;
};

// Outlives static destruction: a worker may look a port up while the process exits.
PortTable& port_table() {
    static auto* table = new PortTable;
    return *table;
}

}  // namespace

void register_page_port(const std::string& page_instance_id, const std::shared_ptr<PagePort>& port) {
    auto& table = port_table();
    std::lock_guard lock(table.mutex);
    std::erase_if(table.ports, [](const auto& entry) { return entry.second.expired(); });
    table.ports[page_instance_id] = port;
}

std::shared_ptr<PagePort> find_page_port(std::string_view page_instance_id) {
    auto& table = port_table();
    std::lock_guard lock(table.mutex);
    auto found = table.ports.find(page_instance_id);
    return found == table.ports.end() ? nullptr : found->second.lock();
}

}  // namespace orvane::ovapp::appservice
