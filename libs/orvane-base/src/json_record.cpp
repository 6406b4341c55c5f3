/*
 * Walks JSON objects, arrays and unions on a Reader and hands the values to caller callbacks; for
 * records these get the field's index in the spec, not its key. Plain records, maps and lists are
 * read straight from the live Reader. Unions take two steps: read_tagged_union holds the members
 * or elements, as the tag may come after them, and read_variant_fields replays them through
 * sub-readers once the caller knows the variant. Apart from read_untagged, the first error ends
 * the read, so callbacks may already have run for earlier values.
 */
#include "orvane/base/json_record.h"

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvane::json {

std::string struct_expected(std::string_view name) { return fmt::format("struct {}", name); }

// The plural follows n: 1 gives "struct P with 1 element", 0 and 2 give "elements".
std::string struct_with_elements(std::string_view name, std::size_t n) {
    return fmt::format("struct {} with {} element{}", name, n, n == 1 ? "" : "s");
}

namespace {

// Lists primary names only, so an alias that would be accepted does not show up in the error text.
std::string field_list(const RecordSpec& shape) {
    std::vector<std::string_view> names;
    names.reserve(shape.fields.size());
    for (const auto& f : shape.fields) names.push_back(f.name);
    return expected_list(names);
}

// Matches keys to fields in whatever order they arrive. read_field runs after the colon has been
// consumed and must consume exactly the value, or the next next_key starts in the wrong place. It
// is not called for an absent optional field, so the caller's default has to be in place
// beforehand.
Status read_object_form(Reader& r, const RecordSpec& shape, const std::function<Status(std::size_t)>& read_field,
                        HeldMembers* rest = nullptr) {
    // The expected words only for the error: every record read made them before.
    if (auto s = r.begin_object(r.peek() == Token::Object ? std::string() : struct_expected(shape.name)); !s)
        return s;
    // One flag per field, not per key: a name and its alias share a flag, so giving both in one
    // object counts as a duplicate.
    std::vector<bool> seen(shape.fields.size(), false);
    for (;;) {
        auto key = r.next_key();
        if (!key) return std::unexpected(key.error());
        // An empty optional means the object has ended; a failed read was already returned above.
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
            // Refuse is tested before rest, so a spec that refuses unknown keys reports an error
            // even when the caller passed somewhere to collect them.
            if (shape.unknown == UnknownKeys::Refuse) {
                const auto msg = shape.fields.empty()
                                     ? fmt::format("unknown field `{}`, there are no fields", k)
                                     : fmt::format("unknown field `{}`, expected {}", k, field_list(shape));
                return std::unexpected(r.fix_position(Reader::custom(msg)));
            }
            if (auto s = r.colon(); !s) return s;
            if (rest) {
                auto held = r.read_any_ordered();
                if (!held) return std::unexpected(held.error());
                // Unknown members are kept in input order, and repeated unknown keys are all kept,
                // since the duplicate check covers declared fields only.
                rest->emplace_back(k, std::move(*held));
                continue;
            }
            if (auto s = r.skip_value(); !s) return s;
            continue;
        }
        // Checked before the colon, so the callback never sees a second value for a field. The
        // message gives the primary name even if the alias was the key.
        if (seen[idx])
            return std::unexpected(r.fix_position(Reader::custom(fmt::format("duplicate field `{}`", shape.fields[idx].name))));
        seen[idx] = true;
        if (auto s = r.colon(); !s) return s;
        if (auto s = read_field(idx); !s) return std::unexpected(r.fix_position(s.error(), '}'));
    }
    // Can run only once the object has ended, as keys come in any order. The first missing field
    // in spec order is the one reported.
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (shape.fields[i].required && !seen[i])
            return std::unexpected(r.error(fmt::format("missing field `{}`", shape.fields[i].name)));
    }
    return {};
}

// Positional form: element i belongs to field i, so reordering the fields in a spec changes which
// arrays it accepts. Optional fields may be left off the end only, as there is no way to skip one
// in the middle.
Status read_array_form(Reader& r, const RecordSpec& shape, const std::function<Status(std::size_t)>& read_field) {
    if (auto s = r.begin_array(r.peek() == Token::Array ? std::string() : struct_expected(shape.name)); !s) return s;
    const std::size_t n = shape.fields.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) {
            // The input ended at element i. The length reported is the index of the first required
            // field not reached: with three required fields and two elements, i and j are 2 and
            // the text is "invalid length 2, expected struct P with 3 elements".
            for (std::size_t j = i; j < n; ++j) {
                if (shape.fields[j].required)
                    return std::unexpected(r.error(fmt::format("invalid length {}, expected {}", j,
                                                               struct_with_elements(shape.name, n))));
            }
            return {};
        }
        if (auto s = read_field(i); !s) return std::unexpected(r.fix_position(s.error(), ']'));
    }
    // A tree can be counted to its end, so surplus elements are reported by total: two fields and
    // four elements give "invalid length 4". Even with no surplus, the loop's last next_element
    // call is needed to reach the end of the array.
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
    // For text, the read stops at the first surplus byte instead of counting. After two fields,
    // "[1,2,]" gives "trailing comma" and "[1,2,3]" gives "trailing characters".
    r.skip_whitespace();
    if (r.at_end()) return std::unexpected(r.peek_error("EOF while parsing a list"));
    const char c = r.peek_byte();
    if (c == ']') {
        auto more = r.next_element();  // consumes the bracket and leaves the level
        if (!more) return std::unexpected(more.error());
        return {};
    }
    if (c == ',') {
        // Steps over the comma and any blanks first, so the error is raised at the byte after
        // them.
        r.bump();
        r.skip_whitespace();
        if (!r.at_end() && r.peek_byte() == ']') return std::unexpected(r.peek_error("trailing comma"));
    }
    return std::unexpected(r.peek_error("trailing characters"));
}

}  // namespace

// The input decides the form: an object is matched by key, an array by position. read_field has to
// cope with both, so it should not rely on the order of its calls.
Status read_record(Reader& r, const RecordSpec& shape, const std::function<Status(std::size_t)>& read_field) {
    switch (r.peek()) {
        case Token::Object: return read_object_form(r, shape, read_field);
        case Token::Array: return read_array_form(r, shape, read_field);
        case Token::End: return std::unexpected(r.peek_error("EOF while parsing a value"));
        default: return std::unexpected(r.invalid_type(struct_expected(shape.name)));
    }
}

// Keys are not compared with one another: a repeated key reaches read_value each time, and the
// callback decides whether the last wins or it is an error. The key is moved out, so read_value
// owns it.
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

// read_element must consume exactly one element, since next_element expects to stand right after
// it. An empty array succeeds without a call.
Status read_list(Reader& r, const std::function<Status()>& read_element) {
    if (auto s = r.begin_array("a sequence"); !s) return s;
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto s = read_element(); !s) return std::unexpected(r.fix_position(s.error(), ']'));
    }
}

// The tag may stand anywhere in the object, so the other members are held in input order until the
// end. They are not checked here: duplicates and unknown names come to light only when
// read_held_record goes through them.
Result<TaggedObject> read_tagged_object(Reader& r, std::string_view tag, std::span<const std::string_view> words,
                                        std::string_view expected) {
    const auto token = r.peek();
    if (token == Token::End) return std::unexpected(r.peek_error("EOF while parsing a value"));
    if (token != Token::Object) return std::unexpected(r.invalid_type(expected));
    if (auto st = r.begin_object(expected); !st) return std::unexpected(st.error());
    std::optional<std::size_t> found;
    TaggedObject out;
    for (;;) {
        auto key = r.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        if (**key == tag) {
            if (found) return std::unexpected(r.fix_position(Reader::custom(fmt::format("duplicate field `{}`", tag))));
            if (auto st = r.colon(); !st) return std::unexpected(st.error());
            auto word = r.read_string("variant identifier");
            if (!word) return std::unexpected(word.error());
            // Turns the word into its index in words, so the caller's variants must be in the same
            // order as that list.
            for (std::size_t i = 0; i < words.size(); ++i)
                if (words[i] == *word) found = i;
            if (!found)
                return std::unexpected(r.error(fmt::format("unknown variant `{}`, expected {}", *word, expected_list(words))));
            continue;
        }
        if (auto st = r.colon(); !st) return std::unexpected(st.error());
        auto value = r.read_any_ordered();
        if (!value) return std::unexpected(value.error());
        out.members.emplace_back(std::move(**key), std::move(*value));
    }
    // Known only after the whole object was read, so a malformed member is reported ahead of a
    // missing tag.
    if (!found) return std::unexpected(r.error(fmt::format("missing field `{}`", tag)));
    out.tag = *found;
    return out;
}

namespace {

// Has to accept the same keys as the lookup in read_object_form. An empty alias means none;
// without that test the key "" would match each field lacking one.
std::optional<std::size_t> field_index(std::span<const Field> fields, std::string_view key) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name == key || (!fields[i].alias.empty() && fields[i].alias == key)) return i;
    }
    return std::nullopt;
}

std::string elements_in_sequence(std::size_t n) {
    return fmt::format("{} element{} in sequence", n, n == 1 ? "" : "s");
}

}  // namespace

// Applies the checks of read_object_form to members already held, giving each value its own
// sub-reader. Errors are built with Reader::custom, as there is no live reader here to take a
// position from.
Status read_held_record(const HeldMembers& members, const RecordSpec& shape,
                        const std::function<Status(std::size_t, Reader&)>& read_field) {
    std::vector<bool> seen(shape.fields.size(), false);
    for (const auto& [key, value] : members) {
        const auto idx = field_index(shape.fields, key);
        if (!idx) {
            if (shape.unknown == UnknownKeys::Ignore) continue;
            return std::unexpected(Reader::custom(
                shape.fields.empty() ? fmt::format("unknown field `{}`, there are no fields", key)
                                     : fmt::format("unknown field `{}`, expected {}", key, field_list(shape))));
        }
        if (seen[*idx]) return std::unexpected(Reader::custom(fmt::format("duplicate field `{}`", shape.fields[*idx].name)));
        seen[*idx] = true;
        Reader sub(Reader::tree_value, value);
        if (auto st = read_field(*idx, sub); !st) return st;
    }
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (shape.fields[i].required && !seen[i])
            return std::unexpected(Reader::custom(fmt::format("missing field `{}`", shape.fields[i].name)));
    }
    return {};
}

// Accepts an object with a tag member or an array whose first element is the tag. For ["move", 1,
// 2] the result has the index of "move" in words, positional set, and elements 1 and 2; the tag
// itself is not among them.
Result<TaggedContent> read_tagged_union(Reader& r, std::string_view tag, std::span<const std::string_view> words,
                                        std::string_view expected) {
    TaggedContent out;
    const auto token = r.peek();
    if (token == Token::Object) {
        auto object = read_tagged_object(r, tag, words, expected);
        if (!object) return std::unexpected(object.error());
        out.tag = object->tag;
        out.members = std::move(object->members);
        return out;
    }
    if (token == Token::End) return std::unexpected(r.peek_error("EOF while parsing a value"));
    if (token != Token::Array) return std::unexpected(r.invalid_type(expected));
    if (auto st = r.begin_array(expected); !st) return std::unexpected(st.error());
    out.positional = true;
    auto first = r.next_element();
    if (!first) return std::unexpected(first.error());
    if (!*first) return std::unexpected(r.error(fmt::format("missing field `{}`", tag)));
    auto word = r.read_string("variant identifier");
    if (!word) return std::unexpected(word.error());
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < words.size() && !found; ++i)
        if (words[i] == *word) found = i;
    if (!found) return std::unexpected(r.error(fmt::format("unknown variant `{}`, expected {}", *word, expected_list(words))));
    out.tag = *found;
    for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return out;
        auto value = r.read_any_ordered();
        if (!value) return std::unexpected(value.error());
        out.elements.push_back(std::move(*value));
    }
}

// Second step after read_tagged_union. The caller picks fields by content.tag; positional tells
// whether members or elements holds the data.
Status read_variant_fields(const TaggedContent& content, std::string_view union_name, std::string_view variant,
                           std::span<const Field> fields, const std::function<Status(std::size_t, Reader&)>& read_field) {
    if (!content.positional) return read_held_record(content.members, RecordSpec{variant, fields}, read_field);
    const std::size_t n = fields.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i < content.elements.size()) {
            Reader sub(Reader::tree_value, content.elements[i]);
            if (auto st = read_field(i, sub); !st) return st;
            continue;
        }
        // An absent optional field is passed over without a callback, and the loop goes on, as a
        // later field may still be required.
        if (fields[i].required) {
            return std::unexpected(Reader::custom(fmt::format(
                "invalid length {}, expected struct variant {}::{} with {} element{}", i, union_name, variant, n,
                n == 1 ? "" : "s")));
        }
    }
    // Surplus is found only after the callbacks ran for all n fields. One field and three elements
    // give "invalid length 3, expected 1 element in sequence".
    if (content.elements.size() > n) {
        return std::unexpected(Reader::custom(
            fmt::format("invalid length {}, expected {}", content.elements.size(), elements_in_sequence(n))));
    }
    return {};
}

// Reads the value once and gives each attempt a fresh sub-reader over it, so a failed attempt
// cannot use up input. The first success wins: put stricter alternatives before looser ones. A
// failed attempt's error is dropped, but anything it wrote to caller state stays.
Result<std::size_t> read_untagged(Reader& r, std::string_view name,
                                  std::span<const std::function<Status(Reader&)>> attempts) {
    auto held = r.read_any_ordered();
    if (!held) return std::unexpected(held.error());
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        Reader sub(Reader::tree_value, *held);
        // Success alone is not enough: an attempt that leaves part of the value unread is passed
        // over too.
        if (attempts[i](sub) && sub.end()) return i;
    }
    return std::unexpected(r.error(fmt::format("data did not match any variant of untagged enum {}", name)));
}

// Takes the object form only, since an array has no keys to put in rest. Fields named in the spec
// go to read_field, other members to rest, provided the spec does not refuse unknown keys.
Status read_flattened_record(Reader& r, const RecordSpec& shape, const std::function<Status(std::size_t)>& read_field,
                             HeldMembers& rest) {
    if (r.peek() == Token::End) return std::unexpected(r.peek_error("EOF while parsing a value"));
    if (r.peek() != Token::Object) return std::unexpected(r.invalid_type(struct_expected(shape.name)));
    return read_object_form(r, shape, read_field, &rest);
}

}  // namespace orvane::json
