#include "object_keys.h"

namespace orvane::logic {

vesk::Result<std::vector<std::string>> own_enumerable_keys(const vesk::Context& context, const vesk::Value& object) {
    auto object_class = context.global().get("Object");
    if (!object_class) return std::unexpected(std::move(object_class.error()));
    auto keys_function = object_class->get("keys");
    if (!keys_function) return std::unexpected(std::move(keys_function.error()));
    const vesk::Value args[] = {object};
    auto keys = keys_function->call(args);
    if (!keys) return std::unexpected(std::move(keys.error()));
    auto length = keys->get("length");
    if (!length) return std::unexpected(std::move(length.error()));
    std::vector<std::string> out;
    const auto count = static_cast<std::uint32_t>(length->as_number().value_or(0));
    for (std::uint32_t i = 0; i < count; ++i) {
        auto key = keys->get(i);
        if (!key) return std::unexpected(std::move(key.error()));
        out.push_back(key->as_string().value_or(""));
    }
    return out;
}

}  // namespace orvane::logic
