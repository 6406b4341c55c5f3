#pragma once
// A mini-app instance that keeps a context feature table, bound to a script
// context the way the runtime host binds one.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/appservice/service_message.h"

namespace orvane::logic::testing {

class FeatureTableInstance final : public ovapp::appservice::LogicInstance {
public:
    using Table = std::map<std::string, std::vector<std::string>, std::less<>>;

    const std::string& app_id() const override { return app_id_; }
    std::uint64_t session_id() const override { return 1; }
    ovapp::OvAppKind kind() const override { return ovapp::OvAppKind::Regular; }
    bool logic_enabled() const override { return true; }
    bool session_terminated() const override { return false; }
    ovapp::appservice::ServiceSender service_sender() const override { return {}; }
    void enter_context_features(const std::string& id, std::vector<std::string> keys) override {
        std::lock_guard lock(mutex_);
        table_.insert_or_assign(id, std::move(keys));
    }
    void remove_context_features(std::string_view id) override {
        std::lock_guard lock(mutex_);
        if (auto it = table_.find(id); it != table_.end()) table_.erase(it);
    }
    Table table() const {
        std::lock_guard lock(mutex_);
        return table_;
    }

private:
    std::string app_id_ = "app.features.test";
    mutable std::mutex mutex_;
    Table table_;
};

// A new instance bound to `context`; the context holds it weakly.
inline std::shared_ptr<FeatureTableInstance> bind_feature_table_instance(const vesk::Context& context) {
    auto instance = std::make_shared<FeatureTableInstance>();
    ovapp::appservice::install_runtime_context(context, instance);
    return instance;
}

}  // namespace orvane::logic::testing
