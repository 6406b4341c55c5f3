/*
 * Tells which app and session a script call comes from; a context without a runtime record gives
 * an empty optional, while one whose record is inactive or whose app is gone gives an error.
 */
#include <orvane/ovapp/appservice/script_caller.h>

#include <orvane/ovapp/appservice/runtime_context.h>

namespace orvane::ovapp::appservice {

vesk::Result<std::optional<ScriptCaller>> script_caller(const vesk::Context& context) {
    if (!runtime_context_from_js_context(context)) return std::nullopt;
    auto instance = ovapp_from_js_context(context);
    if (!instance) return std::unexpected(std::move(instance.error()));
    return ScriptCaller{(*instance)->app_id(), (*instance)->session_id()};
}

}  // namespace orvane::ovapp::appservice
