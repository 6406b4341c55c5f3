#pragma once
// A logic instance of a chosen kind (no full mini-app behind it) to bind a
// test's script context to, and the awaited result of a script expression.
#include <chrono>
#include <string>
#include <utility>

#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/appservice/service_message.h"
#include "vesk/vesk.h"

namespace orvane::logic::testing {

class KindInstance final : public ovapp::appservice::LogicInstance {
public:
    KindInstance(ovapp::OvAppKind kind, std::string app_id) : kind_(kind), app_id_(std::move(app_id)) {}
    const std::string& app_id() const override { return app_id_; }
    std::uint64_t session_id() const override { return 3; }
    ovapp::OvAppKind kind() const override { return kind_; }
    bool logic_enabled() const override { return true; }
    bool session_terminated() const override { return false; }
    ovapp::appservice::ServiceSender service_sender() const override { return {}; }

private:
    ovapp::OvAppKind kind_;
    std::string app_id_;
};

// "ok:<String(value)>" of the awaited `expression`, or "err:<bizCode>:<detail>"
// for a business error, else "err:<message>".
inline std::string settle_expression(vesk::Runtime& runtime, const vesk::Context& context, const std::string& expression) {
    auto started = context.eval("globalThis.__out = undefined; (async () => { try { __out = 'ok:' + String(await (" +
                                expression + ")); } catch (e) { __out = 'err:' + (e.data ? e.data.bizCode + ':' + "
                                "e.data.detail : e.message); } })(); 0");
    if (!started) return "threw: " + started.error().message;
    const bool done = runtime.run_until(
        [&] {
            auto out = context.global().get("__out");
            return out && !out->is_undefined();
        },
        std::chrono::seconds(30));
    return done ? context.global().get("__out")->as_string().value_or("?") : "never settled";
}

}  // namespace orvane::logic::testing
