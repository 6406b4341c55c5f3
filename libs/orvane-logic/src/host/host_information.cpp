#include "host/host_information.h"

#include <mutex>
#include <string>
#include <utility>

#include "orvane/app_context/app_context.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/core/display_language.h"
#include "ostrel/pal/locale.h"

namespace orvane::logic::host {

std::string product_name_for_locale(const std::map<std::string, std::string>& names, std::string_view locale,
                                    const std::string& fallback) {
    for (std::string_view tag = locale; !tag.empty();) {
        if (auto it = names.find(std::string(tag)); it != names.end()) return it->second;
        const auto cut = tag.rfind('-');
        tag = cut == std::string_view::npos ? std::string_view() : tag.substr(0, cut);
    }
    return fallback;
}

namespace {

vesk::Result<vesk::Value> get_base_info(const vesk::CallInfo& call) {
    const auto* config = app_context::installed_app_config();
    if (!config) return std::unexpected(js_error_invalid_state("app config not available"));
    const std::string product_name =
        product_name_for_locale(config->product_names, ostrel::pal::user_locale_name(), config->product_name);
    auto record = call.context.new_object();
    for (const auto& [name, text] : {std::pair<std::string_view, std::string_view>{"os", kHostOsName},
                                     {"productName", product_name},
                                     {"version", config->product_version},
                                     {"sdkVersion", kScriptSdkVersion}})
        if (auto done = record.set(name, call.context.string(text)); !done) return std::unexpected(std::move(done.error()));
    return record;
}

vesk::Result<vesk::Value> get_display_language(const vesk::CallInfo& call) {
    return call.context.string(ovapp::current_display_language());
}

}  // namespace

void register_host_information_operations() {
    register_ov_operation("host.getBaseInfo", get_base_info);
    register_ov_operation("host.displayLanguage.get", get_display_language);
}

}  // namespace orvane::logic::host
