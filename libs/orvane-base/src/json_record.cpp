#include "orvane/base/json_record.h"

#include <fmt/format.h>

namespace orvane::json {

std::string struct_expected(std::string_view name) { return fmt::format("struct {}", name); }

std::string struct_with_elements(std::string_view name, std::size_t n) {
    return fmt::format("struct {} with {} element{}", name, n, n == 1 ? "" : "s");
}

namespace {

std::string field_list(const RecordSpec& shape) {
    std::vector<std::string_view> names;
    names.reserve(shape.fields.size());
    for (const auto& f : shape.fields) names.push_back(f.name);
    return expected_list(names);
}

Status read_object_form(Reader& r, const RecordSpec& shape, const std::function<Status(std::size_t)>& read_field) {
    if (auto s = r.begin_object(struct_expected(shape.name)); !s) return s;
    std::vector<bool> seen(shape.fields.size(), false);
    for (;;) {
        auto key = r.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        const std::string& k = **key;
        std::size_t idx = shape.fields.size();
        for (std::size_t i = 0; i < shape.fields.size(); ++i) {
            if (shape.fields[i].name == k || (!shape.fields[i].alias.empty() && shape.fields[i].alias == k)) {
                idx = i;
                break;
            }
        }
        if (idx == shape.fields.size()) {
            if (shape.unknown == UnknownKeys::Refuse) {
                const auto msg = shape.fields.empty()
                                     ? fmt::format("unknown field `{}`, there are no fields", k)
                                     : fmt::format("unknown field `{}`, expected {}", k, field_list(shape));
                return std::unexpected(r.fix_position(Reader::custom(msg)));
            }
            if (auto s = r.colon(); !s) return s;
            if (auto s = r.skip_value(); !s) return s;
            continue;
        }
        if (seen[idx])
            return std::unexpected(r.fix_position(Reader::custom(fmt::format("duplicate field `{}`", shape.fields[idx].name))));
        seen[idx] = true;
        if (auto s = r.colon(); !s) return s;
        if (auto s = read_field(idx); !s) return std::unexpected(r.fix_position(s.error(), '}'));
    }
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (shape.fields[i].required && !seen[i])
            return std::unexpected(r.error(fmt::format("missing field `{}`", shape.fields[i].name)));
    }
    return {};
}

Status read_array_form(Reader& r, const RecordSpec& shape, const std::function<Status(std::size_t)>& read_field) {
    if (auto s = r.begin_array(struct_expected(shape.name)); !s) return s;
    const std::size_t n = shape.fields.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) {
            for (std::size_t j = i; j < n; ++j) {
                if (shape.fields[j].required)
                    return std::unexpected(r.error(fmt::format("invalid length {}, expected {}", j,
                                                               struct_with_elements(shape.name, n))));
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

Status read_record(Reader& r, const RecordSpec& shape, const std::function<Status(std::size_t)>& read_field) {
    switch (r.peek()) {
        case Token::Object: return read_object_form(r, shape, read_field);
        case Token::Array: return read_array_form(r, shape, read_field);
        case Token::End: return std::unexpected(r.peek_error("EOF while parsing a value"));
        default: return std::unexpected(r.invalid_type(struct_expected(shape.name)));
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
