#include "orvane/base/json_record.h"

#include <fmt/format.h>

namespace orvane::json {

std::string struct_expected(std::string_view name) { return fmt::format("struct {}", name); }

std::string struct_with_elements(std::string_view name, std::size_t n) {
    return fmt::format("struct {} with {} element{}", name, n, n == 1 ? "" : "s");
}

namespace {

std::string field_list(const RecordSpec& spec) {
    std::vector<std::string_view> names;
    names.reserve(spec.fields.size());
    for (const auto& f : spec.fields) names.push_back(f.name);
    return expected_list(names);
}

Status read_object_form(Reader& r, const RecordSpec& spec, const std::function<Status(std::size_t)>& read_field) {
    if (auto s = r.begin_object(struct_expected(spec.name)); !s) return s;
    std::vector<bool> seen(spec.fields.size(), false);
    for (;;) {
        auto key = r.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        const std::string& k = **key;
        std::size_t idx = spec.fields.size();
        for (std::size_t i = 0; i < spec.fields.size(); ++i) {
            if (spec.fields[i].name == k || (!spec.fields[i].alias.empty() && spec.fields[i].alias == k)) {
                idx = i;
                break;
            }
        }
        if (idx == spec.fields.size()) {
            if (spec.unknown == UnknownKeys::Refuse) {
                const auto msg = spec.fields.empty()
                                     ? fmt::format("unknown field `{}`, there are no fields", k)
                                     : fmt::format("unknown field `{}`, expected {}", k, field_list(spec));
                return std::unexpected(r.fix_position(Reader::custom(msg)));
            }
            if (auto s = r.colon(); !s) return s;
            if (auto s = r.skip_value(); !s) return s;
            continue;
        }
        if (seen[idx])
            return std::unexpected(r.fix_position(Reader::custom(fmt::format("duplicate field `{}`", spec.fields[idx].name))));
        seen[idx] = true;
        if (auto s = r.colon(); !s) return s;
        if (auto s = read_field(idx); !s) return std::unexpected(r.fix_position(s.error(), '}'));
    }
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        if (spec.fields[i].required && !seen[i])
            return std::unexpected(r.error(fmt::format("missing field `{}`", spec.fields[i].name)));
    }
    return {};
}

Status read_array_form(Reader& r, const RecordSpec& spec, const std::function<Status(std::size_t)>& read_field) {
    if (auto s = r.begin_array(struct_expected(spec.name)); !s) return s;
    const std::size_t n = spec.fields.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) {
            for (std::size_t j = i; j < n; ++j) {
                if (spec.fields[j].required)
                    return std::unexpected(r.error(fmt::format("invalid length {}, expected {}", j,
                                                               struct_with_elements(spec.name, n))));
            }
            return {};
        }
        if (auto s = read_field(i); !s) return std::unexpected(r.fix_position(s.error(), ']'));
    }
    if (r.mode() == Mode::Tree) {
        std::size_t total = n;
        for (;;) {
            auto more = r.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            ++total;
            if (auto s = r.skip_value(); !s) return s;
        }
        if (total == n) return {};
        return std::unexpected(r.error(fmt::format("invalid length {}, expected fewer elements in array", total)));
    }
    r.skip_whitespace();
    if (r.at_end()) return std::unexpected(r.peek_error("EOF while parsing a list"));
    const char c = r.peek_byte();
    if (c == ']') {
        auto more = r.next_element();  // consumes the bracket and leaves the level
        if (!more) return std::unexpected(more.error());
        return {};
    }
    if (c == ',') {
        r.bump();
        r.skip_whitespace();
        if (!r.at_end() && r.peek_byte() == ']') return std::unexpected(r.peek_error("trailing comma"));
    }
    return std::unexpected(r.peek_error("trailing characters"));
}

}  // namespace

Status read_record(Reader& r, const RecordSpec& spec, const std::function<Status(std::size_t)>& read_field) {
    switch (r.peek()) {
        case Token::Object: return read_object_form(r, spec, read_field);
        case Token::Array: return read_array_form(r, spec, read_field);
        case Token::End: return std::unexpected(r.peek_error("EOF while parsing a value"));
        default: return std::unexpected(r.invalid_type(struct_expected(spec.name)));
    }
}

Status read_map(Reader& r, const std::function<Status(std::string key)>& read_value) {
    if (auto s = r.begin_object("a map"); !s) return s;
    for (;;) {
        auto key = r.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return {};
        if (auto s = r.colon(); !s) return s;
        if (auto s = read_value(std::move(**key)); !s) return std::unexpected(r.fix_position(s.error(), '}'));
    }
}

Status read_list(Reader& r, const std::function<Status()>& read_element) {
    if (auto s = r.begin_array("a sequence"); !s) return s;
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto s = read_element(); !s) return std::unexpected(r.fix_position(s.error(), ']'));
    }
}

}  // namespace orvane::json
