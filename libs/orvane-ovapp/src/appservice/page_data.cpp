// The page-data check and the JSON text of checked page data, in one walk
// over the value: setData's validation and its serialisation.
#include "page_data.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <orvane/base/text.h>
#include <vesk/limits.h>

namespace orvane::ovapp::appservice {
namespace {

constexpr const char* kNotJson = "Page data must be acyclic JSON values";
constexpr const char* kClassInstance = "Page data cannot contain class instances";
constexpr const char* kSymbolKeys = "Page data cannot contain symbol keys";
// Page data nests no deeper than anything else the host takes from a script.
constexpr int kMaxDepth = static_cast<int>(vesk::kMaxHostJsonDepth);

// Own property names of one object, freed with it.
class PropertyNames {
public:
    PropertyNames(JSContext* ctx) : ctx_(ctx) {}
    ~PropertyNames() {
        if (!tab_) return;
        for (std::uint32_t i = 0; i < count_; ++i) JS_FreeAtom(ctx_, tab_[i].atom);
        js_free(ctx_, tab_);
    }
    PropertyNames(const PropertyNames&) = delete;
    PropertyNames& operator=(const PropertyNames&) = delete;

    // Reads every own key once: keeps the enumerable string keys in order and
    // tells whether the object has any symbol key (enumerable or not).
    bool read(JSValueConst object, bool& has_symbols) {
        constexpr int kFlags = JS_GPN_STRING_MASK | JS_GPN_SYMBOL_MASK | JS_GPN_SET_ENUM;
        if (JS_GetOwnPropertyNames(ctx_, &tab_, &count_, object, kFlags) != 0) return false;
        // Symbol keys come after all string keys.
        has_symbols = false;
        if (count_ > 0) {
            JSValue last = JS_AtomToValue(ctx_, tab_[count_ - 1].atom);
            has_symbols = JS_IsSymbol(last);
            JS_FreeValue(ctx_, last);
        }
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < count_; ++i) {
            if (tab_[i].is_enumerable) {
                tab_[kept++] = tab_[i];
            } else {
                JS_FreeAtom(ctx_, tab_[i].atom);
            }
        }
        count_ = kept;
        return true;
    }
    std::uint32_t size() const { return count_; }
    JSAtom operator[](std::uint32_t i) const { return tab_[i].atom; }

private:
    JSContext* ctx_;
    JSPropertyEnum* tab_ = nullptr;
    std::uint32_t count_ = 0;
};

// A value held for the length of a scope.
struct Held {
    JSContext* ctx;
    JSValue value;
    ~Held() { JS_FreeValue(ctx, value); }
};

// Appends `text` (UTF-8 from the engine, where a lone surrogate stays a
// three-byte sequence) as a JSON string, escaped as JSON.stringify does.
void append_quoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t run = 0;
    auto flush = [&](std::size_t at) {
        out.append(text.data() + run, at - run);
    };
    for (std::size_t i = 0;; ++i) {
        // 0xED leads the three bytes of a lone surrogate.
        i = base::json_plain_run_end(text, i, '\xED');
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        const bool surrogate = c == 0xED && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xA0;
        if (c == 0xED && !surrogate) continue;
        flush(i);
        if (surrogate) {
            const unsigned code = 0xD000u | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                                  (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 0xF]);
            i += 2;
        } else {
            out.push_back('\\');
            switch (c) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '\b': out.push_back('b'); break;
                case '\f': out.push_back('f'); break;
                case '\n': out.push_back('n'); break;
                case '\r': out.push_back('r'); break;
                case '\t': out.push_back('t'); break;
                default:
                    out += "u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
            }
        }
        run = i + 1;
    }
    flush(text.size());
    out.push_back('"');
}

// Whether `name` is an array index (canonical decimal) below `length`.
bool is_index_below(std::string_view name, std::uint32_t length) {
    if (name.empty() || (name.size() > 1 && name[0] == '0')) return false;
    std::uint32_t index = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), index);
    return error == std::errc() && end == name.data() + name.size() && index < length;
}

class PageDataWriter {
public:
    explicit PageDataWriter(JSContext* ctx) : ctx_(ctx) {
        Held probe{ctx_, JS_NewObject(ctx_)};
        object_prototype_ = JS_GetPrototype(ctx_, probe.value);
    }
    ~PageDataWriter() { JS_FreeValue(ctx_, object_prototype_); }
    PageDataWriter(const PageDataWriter&) = delete;
    PageDataWriter& operator=(const PageDataWriter&) = delete;

    // Checks `value` and appends its JSON text to `out` (nothing for
    // undefined). False with the engine's exception pending.
    bool write(JSValueConst value, std::string& out) { return write_value(value, out, 0); }

    // Checks the object `value` itself and reads its own enumerable names
    // (the entries of an update), keeping it as the ancestor of its members.
    bool enter(JSValueConst object, PropertyNames& names) {
        if (!check_object(object)) return false;
        bool has_symbols = false;
        if (!names.read(object, has_symbols)) return false;
        if (has_symbols) return fail(kSymbolKeys);
        ancestors_.push_back(JS_VALUE_GET_PTR(object));
        return true;
    }

private:
    bool fail(const char* message) {
        JS_ThrowTypeError(ctx_, "%s", message);
        return false;
    }

    // Checks an object's kind (its keys are checked as they are read).
    bool check_object(JSValueConst value) {
        if (JS_IsFunction(ctx_, value)) return fail(kNotJson);
        for (const void* ancestor : ancestors_)
            if (ancestor == JS_VALUE_GET_PTR(value)) return fail(kNotJson);
        const int array = JS_IsArray(ctx_, value);
        if (array < 0) return false;
        if (!array) {
            Held prototype{ctx_, JS_GetPrototype(ctx_, value)};
            if (JS_IsException(prototype.value)) return false;
            if (!JS_IsNull(prototype.value) &&
                JS_VALUE_GET_PTR(prototype.value) != JS_VALUE_GET_PTR(object_prototype_))
                return fail(kClassInstance);
        }
        return true;
    }

    bool write_number(double number, JSValueConst value, std::string& out) {
        if (!std::isfinite(number)) return fail(kNotJson);
        if (number == std::trunc(number) && std::fabs(number) < 9.0e15) {
            char buffer[24];
            auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::int64_t>(number)).ptr;
            out.append(buffer, end);
            return true;
        }
        std::size_t length = 0;
        const char* text = JS_ToCStringLen(ctx_, &length, value);
        if (!text) return false;
        out.append(text, length);
        JS_FreeCString(ctx_, text);
        return true;
    }

    bool write_value(JSValueConst value, std::string& out, int depth) {
        switch (JS_VALUE_GET_NORM_TAG(value)) {
            case JS_TAG_UNDEFINED:
                return true;
            case JS_TAG_NULL:
                out += "null";
                return true;
            case JS_TAG_BOOL:
                out += JS_VALUE_GET_BOOL(value) ? "true" : "false";
                return true;
            case JS_TAG_INT: {
                char buffer[16];
                auto end = std::to_chars(buffer, buffer + sizeof buffer, JS_VALUE_GET_INT(value)).ptr;
                out.append(buffer, end);
                return true;
            }
            case JS_TAG_FLOAT64:
                return write_number(JS_VALUE_GET_FLOAT64(value), value, out);
            case JS_TAG_STRING: {
                std::size_t length = 0;
                const char* text = JS_ToCStringLen(ctx_, &length, value);
                if (!text) return false;
                append_quoted(out, std::string_view(text, length));
                JS_FreeCString(ctx_, text);
                return true;
            }
            case JS_TAG_OBJECT:
                if (depth >= kMaxDepth) {
                    JS_ThrowRangeError(ctx_, "value nests deeper than %d levels of arrays and objects", kMaxDepth);
                    return false;
                }
                return write_object(value, out, depth);
            default:
                return fail(kNotJson);  // symbols, big numbers
        }
    }

    bool write_object(JSValueConst value, std::string& out, int depth) {
        PropertyNames names(ctx_);
        if (!enter(value, names)) return false;
        const int array = JS_IsArray(ctx_, value);
        bool done = array ? write_array(value, names, out, depth) : write_members(value, names, out, depth);
        ancestors_.pop_back();
        return done;
    }

    bool write_members(JSValueConst object, const PropertyNames& names, std::string& out, int depth) {
        out.push_back('{');
        bool first = true;
        for (std::uint32_t i = 0; i < names.size(); ++i) {
            Held member{ctx_, JS_GetProperty(ctx_, object, names[i])};
            if (JS_IsException(member.value)) return false;
            if (JS_IsUndefined(member.value)) continue;
            if (!first) out.push_back(',');
            const char* key = JS_AtomToCString(ctx_, names[i]);
            if (!key) return false;
            append_quoted(out, key);
            JS_FreeCString(ctx_, key);
            out.push_back(':');
            if (!write_value(member.value, out, depth + 1)) return false;
            first = false;
        }
        out.push_back('}');
        return true;
    }

    // The check covers the own enumerable names; the text covers the indexes
    // below the length, holes as null, as JSON.stringify writes them.
    bool write_array(JSValueConst array, const PropertyNames& names, std::string& out, int depth) {
        std::uint32_t length = 0;
        {
            Held value{ctx_, JS_GetPropertyStr(ctx_, array, "length")};
            if (JS_IsException(value.value) || JS_ToUint32(ctx_, &length, value.value) < 0) return false;
        }
        // Names are interned: the atom of index i is the array's own name for it.
        bool dense = names.size() == length;
        for (std::uint32_t i = 0; dense && i < length; ++i) {
            const JSAtom index = JS_NewAtomUInt32(ctx_, i);
            dense = index == names[i];
            JS_FreeAtom(ctx_, index);
        }
        if (!dense) {
            // Only the names the text below leaves out are checked here, so
            // that each member is walked once (twice at every level would
            // double the work with each level of nesting).
            std::string unused;
            for (std::uint32_t i = 0; i < names.size(); ++i) {
                const char* name = JS_AtomToCString(ctx_, names[i]);
                if (!name) return false;
                const bool written_below = is_index_below(name, length);
                JS_FreeCString(ctx_, name);
                if (written_below) continue;
                Held member{ctx_, JS_GetProperty(ctx_, array, names[i])};
                if (JS_IsException(member.value) || !write_value(member.value, unused, depth + 1)) return false;
                unused.clear();
            }
        }
        out.push_back('[');
        for (std::uint32_t i = 0; i < length; ++i) {
            if (i > 0) out.push_back(',');
            Held member{ctx_, JS_GetPropertyUint32(ctx_, array, i)};
            if (JS_IsException(member.value)) return false;
            if (JS_IsUndefined(member.value)) {
                out += "null";
            } else if (!write_value(member.value, out, depth + 1)) {
                return false;
            }
        }
        out.push_back(']');
        return true;
    }

    JSContext* ctx_;
    JSValue object_prototype_ = JS_UNDEFINED;
    std::vector<const void*> ancestors_;
};

// Whether JSON.stringify would call a toJSON that plain data inherits
// (someone gave the standard prototypes one): then it writes the texts.
bool inherited_to_json(JSContext* ctx) {
    Held array{ctx, JS_NewArray(ctx)};
    Held found{ctx, JS_GetPropertyStr(ctx, array.value, "toJSON")};
    if (JS_IsException(found.value)) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        return true;
    }
    return JS_IsFunction(ctx, found.value);
}

}  // namespace

vesk::Result<vesk::Value> page_data_entries(const vesk::CallInfo& call) {
    JSContext* ctx = call.context.js_context();
    JSValueConst updates = call.arg(0).raw();
    PageDataWriter writer(ctx);
    PropertyNames names(ctx);
    if (!writer.enter(updates, names)) return std::unexpected(call.context.take_exception());
    const bool texts = !inherited_to_json(ctx);
    auto entries = call.context.new_array();
    std::string text;
    for (std::uint32_t i = 0; i < names.size(); ++i) {
        auto value = vesk::Value::adopt(ctx, JS_GetProperty(ctx, updates, names[i]));
        if (JS_IsException(value.raw())) return std::unexpected(call.context.take_exception());
        text.clear();
        if (!writer.write(value.raw(), text)) return std::unexpected(call.context.take_exception());
        const bool has_text = texts && !value.is_undefined();
        auto key = vesk::Value::adopt(ctx, JS_AtomToString(ctx, names[i]));
        auto json = has_text ? call.context.string(text) : call.context.undefined();
        if (auto set = entries.set(3 * i, std::move(key)); !set) return std::unexpected(set.error());
        if (auto set = entries.set(3 * i + 1, std::move(value)); !set) return std::unexpected(set.error());
        if (auto set = entries.set(3 * i + 2, std::move(json)); !set) return std::unexpected(set.error());
    }
    return entries;
}

}  // namespace orvane::ovapp::appservice
