#include "orvane/logic/progress_iterator.h"

#include <string>

namespace orvane::logic {
namespace {

// Data slots of the subscription function. They live in the engine (not in a
// C++ closure) so the collector sees the iterator reference and a producer
// whose iterator reaches back to the task object forms no hidden cycle.
enum SubscriptionSlot : int { kIterator = 0, kSubscribed = 1, kSlotCount = 2 };

JSValue subscribe_progress(JSContext* ctx, JSValueConst, int, JSValueConst*, int, JSValue* data) {
    if (JS_ToBool(ctx, data[kSubscribed]) > 0) {
        auto context = vesk::Context::from(ctx);
        auto error = vesk::host_error("E_INVALID_STATE", std::string(kProgressOneConsumerMessage));
        if (!context) return JS_ThrowInternalError(ctx, "%s", error.message.c_str());
        return JS_Throw(ctx, context.error_value(error).release());
    }
    data[kSubscribed] = JS_TRUE;
    return JS_DupValue(ctx, data[kIterator]);
}

vesk::Result<void> set_symbol_keyed(const vesk::Context& context, const vesk::Value& object,
                                    const vesk::Value& key, vesk::Value value) {
    JSContext* ctx = context.js_context();
    JSAtom atom = JS_ValueToAtom(ctx, key.raw());
    if (atom == JS_ATOM_NULL) return std::unexpected(context.take_exception());
    int rc = JS_SetProperty(ctx, object.raw(), atom, value.release());
    JS_FreeAtom(ctx, atom);
    if (rc < 0) return std::unexpected(context.take_exception());
    return {};
}

vesk::Result<void> delete_property(const vesk::Context& context, const vesk::Value& object,
                                   std::string_view name) {
    JSContext* ctx = context.js_context();
    JSAtom atom = JS_NewAtomLen(ctx, name.data(), name.size());
    // True or false is ignored; only a thrown error fails.
    int rc = JS_DeleteProperty(ctx, object.raw(), atom, 0);
    JS_FreeAtom(ctx, atom);
    if (rc < 0) return std::unexpected(context.take_exception());
    return {};
}

}  // namespace

vesk::Result<vesk::Value> make_progress_async_iterator(const vesk::Context& context,
                                                       const vesk::Value& iterator,
                                                       const vesk::Value& result,
                                                       std::span<const std::string_view> control_methods) {
    auto task = context.new_object();
    if (auto set = task.set("result", result); !set) return std::unexpected(set.error());
    for (auto name : control_methods) {
        auto method = iterator.get(name);
        if (!method) return std::unexpected(method.error());
        if (auto set = task.set(name, *method); !set) return std::unexpected(set.error());
        if (auto removed = delete_property(context, iterator, name); !removed)
            return std::unexpected(removed.error());
    }
    auto progress = context.new_object();
    auto symbol_class = context.global().get("Symbol");
    if (!symbol_class) return std::unexpected(symbol_class.error());
    auto async_iterator = symbol_class->get("asyncIterator");
    if (!async_iterator) return std::unexpected(async_iterator.error());

    JSContext* ctx = context.js_context();
    JSValue data[kSlotCount] = {iterator.raw(), JS_FALSE};
    JSValue function = JS_NewCFunctionData(ctx, subscribe_progress, 0, 0, kSlotCount, data);
    if (JS_IsException(function)) return std::unexpected(context.take_exception());
    auto subscription = vesk::Value::adopt(ctx, function);

    if (auto set = set_symbol_keyed(context, progress, *async_iterator, subscription); !set)
        return std::unexpected(set.error());
    if (auto set = task.set("progress", progress); !set) return std::unexpected(set.error());
    return task;
}

}  // namespace orvane::logic
