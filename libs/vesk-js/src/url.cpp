// Native halves of URL and URLSearchParams: parsing, the setters and the
// form encoding run here; the classes themselves are script.
#include <string>
#include <string_view>

#include "state.h"
#include "url_parser.h"

namespace vesk::detail {

namespace {

// The URL's parts as the script keeps them (see the field order in the
// script half: href, protocol, username, password, host, hostname, port,
// pathname, search, hash, origin).
Result<Value> url_parts(const Context& context, const url::UrlRecord& record) {
    // The port joins the host only when it is present: host "h" with port 8080 gives "h:8080"
    // here, while the hostname part stays "h".
    std::string host;
    if (record.host) {
        host = *record.host;
        if (record.port) host += ":" + std::to_string(*record.port);
    }
    // A query that is present but empty gives an empty search, the same as no query at all. The
    // hash below follows the same rule.
    const std::string search = record.query && !record.query->empty() ? "?" + *record.query : "";
    const std::string hash = record.fragment && !record.fragment->empty() ? "#" + *record.fragment : "";
    // The script reads these by position, so the order is a contract with it: a part added or
    // moved here must be added or moved there too.
    const std::string parts[] = {
        url::serialize(record),
        record.scheme + ":",
        record.username,
        record.password,
        host,
        record.host.value_or(""),
        record.port ? std::to_string(*record.port) : "",
        url::serialize_path(record),
        search,
        hash,
        url::origin(record),
    };
    Value array = context.new_array();
    std::uint32_t index = 0;
    for (const auto& part : parts)
        if (auto r = array.set(index++, context.string(part)); !r) return std::unexpected(std::move(r.error()));
    return array;
}

// Changes one part of a parsed URL by running the parser again from the state that fits the field.
// A setter that does not apply to this URL, or an unknown field, leaves the record as it was and
// reports no error.
void apply_setter(url::UrlRecord& record, std::string_view field, std::string value) {
    using url::Override;
    if (field == "protocol") {
        // The added colon lets a value without one, such as "ftp", be read as a complete scheme.
        url::parse_into(value + ":", record, Override::SchemeStart);
    } else if (field == "username" || field == "password") {
        if (record.cannot_have_credentials_or_port()) return;
        (field == "username" ? record.username : record.password) = url::encode_userinfo(value);
    } else if (field == "host" || field == "hostname") {
        // A URL with an opaque path, such as a mailto one, has no host to replace.
        if (record.opaque_path) return;
        url::parse_into(value, record, field == "host" ? Override::Host : Override::Hostname);
    } else if (field == "port") {
        if (record.cannot_have_credentials_or_port()) return;
        // An empty value removes the port, which is different from parsing an empty string as one.
        if (value.empty()) record.port.reset();
        else url::parse_into(value, record, Override::Port);
    } else if (field == "pathname") {
        if (record.opaque_path) return;
        // Emptied first so that the parsed segments replace the old path.
        record.path.clear();
        url::parse_into(value, record, Override::PathStart);
    } else if (field == "search") {
        if (value.empty()) {
            // An empty value removes the query altogether, while a lone "?" leaves one that is
            // present but empty.
            record.query.reset();
            return;
        }
        if (value.front() == '?') value.erase(0, 1);
        // The query must be present, and empty, before the parser fills it, or the old text would
        // still be there.
        record.query = "";
        url::parse_into(value, record, Override::Query);
    } else if (field == "hash") {
        if (value.empty()) {
            record.fragment.reset();
            return;
        }
        if (value.front() == '#') value.erase(0, 1);
        // As with the query: "#" alone leaves an empty fragment, and an empty value removes it.
        record.fragment = "";
        url::parse_into(value, record, Override::Fragment);
    }
}

}  // namespace

// Puts four functions on the internals object for the script half. They keep nothing between
// calls: each takes strings and returns fresh values, so the script's objects hold the only
// lasting state of a URL.
Result<void> install_url_module(const Context& context, const Value& internals) {
    // urlParse(input, base?): the parts, or null when parsing fails.
    Value parse = context.new_function("urlParse", 2, [](const CallInfo& call) -> Result<Value> {
        // Converting an argument can fail, and that error is passed on as it is. Text that is not
        // a valid URL gives null instead, and the script decides what that means.
        auto input = usv_utf8(call.context, call.arg(0));
        if (!input) return std::unexpected(std::move(input.error()));
        std::optional<url::UrlRecord> base;
        if (!call.arg(1).is_undefined()) {
            auto base_text = usv_utf8(call.context, call.arg(1));
            if (!base_text) return std::unexpected(std::move(base_text.error()));
            // The base is parsed first and on its own, so a bad or relative base gives null even
            // when the input is absolute and would not need it.
            base = url::parse(*base_text, nullptr);
            if (!base) return call.context.null();
        }
        auto record = url::parse(*input, base ? &*base : nullptr);
        if (!record) return call.context.null();
        return url_parts(call.context, *record);
    });
    // urlSet(href, field, value): the parts after running that setter.
    Value set = context.new_function("urlSet", 3, [](const CallInfo& call) -> Result<Value> {
        // The href is parsed afresh on each call, as no native record is kept between setters.
        auto href = usv_utf8(call.context, call.arg(0));
        auto field = call.arg(1).as_string();
        auto value = usv_utf8(call.context, call.arg(2));
        if (!href) return std::unexpected(std::move(href.error()));
        if (!value) return std::unexpected(std::move(value.error()));
        auto record = url::parse(*href, nullptr);
        // A field that is not a string ends in the same error as an href that does not parse.
        if (!record || !field) return std::unexpected(type_error("Invalid URL"));
        apply_setter(*record, *field, std::move(*value));
        return url_parts(call.context, *record);
    });
    Value form_parse = context.new_function("urlFormParse", 1, [](const CallInfo& call) -> Result<Value> {
        auto text = usv_utf8(call.context, call.arg(0));
        if (!text) return std::unexpected(std::move(text.error()));
        // An array of two-element arrays, name and then value, in the order form_parse gives them,
        // repeated names included.
        Value list = call.context.new_array();
        std::uint32_t index = 0;
        for (const auto& [name, value] : url::form_parse(*text)) {
            Value pair = call.context.new_array();
            if (auto r = pair.set(0u, call.context.string(name)); !r) return std::unexpected(std::move(r.error()));
            if (auto r = pair.set(1u, call.context.string(value)); !r) return std::unexpected(std::move(r.error()));
            if (auto r = list.set(index++, std::move(pair)); !r) return std::unexpected(std::move(r.error()));
        }
        return list;
    });
    // urlFormSerialize(names, values): parallel arrays of strings.
    Value form_serialize = context.new_function("urlFormSerialize", 2, [](const CallInfo& call) -> Result<Value> {
        std::vector<std::pair<std::string, std::string>> pairs;
        auto length = call.arg(0).get("length");
        if (!length) return std::unexpected(std::move(length.error()));
        // Taken from the names alone, so extra values are ignored. A length that is not a number
        // counts as 0 and gives an empty list.
        const auto count = static_cast<std::uint32_t>(length->as_number().value_or(0));
        for (std::uint32_t i = 0; i < count; ++i) {
            auto name = call.arg(0).get(i);
            auto value = call.arg(1).get(i);
            if (!name) return std::unexpected(std::move(name.error()));
            if (!value) return std::unexpected(std::move(value.error()));
            // Converting an element can run script and throw, so both texts are checked before the
            // pair is added. The first error ends the call with no partial result.
            auto name_text = usv_utf8(call.context, *name);
            auto value_text = usv_utf8(call.context, *value);
            if (!name_text) return std::unexpected(std::move(name_text.error()));
            if (!value_text) return std::unexpected(std::move(value_text.error()));
            pairs.emplace_back(std::move(*name_text), std::move(*value_text));
        }
        return call.context.string(url::form_serialize(pairs));
    });
    // The first failure ends the installation and is returned, leaving the functions set before it
    // in place.
    if (auto r = internals.set("urlParse", std::move(parse)); !r) return r;
    if (auto r = internals.set("urlSet", std::move(set)); !r) return r;
    if (auto r = internals.set("urlFormParse", std::move(form_parse)); !r) return r;
    return internals.set("urlFormSerialize", std::move(form_serialize));
}

}  // namespace vesk::detail
