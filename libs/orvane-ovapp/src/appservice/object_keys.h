#pragma once
// The own text keys of a script object, shared by the host classes.
#include <cstdint>
#include <string>
#include <vector>

#include <vesk/context.h>
#include <vesk/value.h>

namespace orvane::ovapp::appservice {

// The own text keys of `object` in the engine's order; none when listing fails.
inline std::vector<std::string> own_text_keys(const vesk::Context& context, const vesk::Value& object) {
    JSContext* ctx = context.js_context();
    JSPropertyEnum* table = nullptr;
    std::uint32_t length = 0;
    std::vector<std::string> keys;
    if (JS_GetOwnPropertyNames(ctx, &table, &length, object.raw(), JS_GPN_STRING_MASK) < 0) {
        (void)context.take_exception();
        return keys;
    }
    for (std::uint32_t i = 0; i < length; ++i) {
        if (const char* text = JS_AtomToCString(ctx, table[i].atom)) {
            keys.emplace_back(text);
            JS_FreeCString(ctx, text);
        }
        JS_FreeAtom(ctx, table[i].atom);
    }
    js_free(ctx, table);
    return keys;
}

}  // namespace orvane::ovapp::appservice
