/*
 * Turns text into an AbsoluteUrl through the internal URL parser; one parsed record supplies all
 * three fields, and a failed parse gives nullopt.
 */
#include "vesk/absolute_url.h"

#include "url_parser.h"

namespace vesk {

std::optional<AbsoluteUrl> parse_absolute_url(std::string_view input) {
    auto record = detail::url::parse(input, nullptr);
    if (!record) return std::nullopt;
    return AbsoluteUrl{record->scheme, detail::url::serialize(*record), detail::url::origin(*record)};
}

}  // namespace vesk
