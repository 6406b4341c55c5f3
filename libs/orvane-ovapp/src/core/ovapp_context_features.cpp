// The app's context feature table: one entry per logic context of the app
// that holds a supported-feature set.
#include "orvane/ovapp/core/ovapp.h"

namespace orvane::ovapp {

void OvApp::enter_context_features(const std::string& id, std::vector<std::string> keys) {
    std::lock_guard lock(context_features_mutex_);
    context_features_.insert_or_assign(id, std::move(keys));
}

void OvApp::remove_context_features(std::string_view id) {
    std::lock_guard lock(context_features_mutex_);
    if (auto it = context_features_.find(id); it != context_features_.end()) context_features_.erase(it);
}

std::map<std::string, std::vector<std::string>, std::less<>> OvApp::context_features() const {
    std::lock_guard lock(context_features_mutex_);
    return context_features_;
}

}  // namespace orvane::ovapp
