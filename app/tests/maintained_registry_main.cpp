// `ostrel` with a mini-app registry that lists the notes mini-app as under
// maintenance and has no entry for any other app: the host the shell GUI test
// starts to see a refused open.
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "orvane/ovapp/core/registry_records.h"
#include "ostrel_main.h"

namespace {

class MaintainedNotes final : public orvane::ovapp::OvAppRegistryProvider {
public:
    asio::awaitable<FetchResult> fetch(std::string app_id, bool) override {
        if (app_id != "app.ostrel.notes") co_return std::optional<orvane::ovapp::RegistryEntry>();
        orvane::ovapp::RegistryEntry entry;
        entry.status = orvane::ovapp::RegistryStatus::Maintain;
        co_return std::optional<orvane::ovapp::RegistryEntry>(entry);
    }
};

}  // namespace

int main() {
    orvane::ovapp::register_ovapp_registry_provider(std::make_shared<MaintainedNotes>());
    return ostrel_main();
}
