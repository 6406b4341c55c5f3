#pragma once
// Records read from JSON by one convention: exact keys, a key given twice is an
// error, unknown keys ignored or refused, a record may be an array of its values in
// declared order, required fields reported in declared order.
//
// Example:
//   static constexpr Field kFields[] = {{"productName", true}, {"count"}};
//   static constexpr RecordSpec kSpec{"Cfg", kFields};
//   Cfg c;
//   auto st = read_record(r, kSpec, [&](std::size_t i) -> Status {
//       switch (i) { case 0: return read_into(r, c.product_name); ... }
//   });
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/base/json_reader.h"

namespace orvane::json {

struct Field {
    std::string_view name;
    bool required = false;      // absent: "missing field `name`"
    std::string_view alias{};   // a second key for the same field; errors name `name`
};

enum class UnknownKeys { Ignore, Refuse };

struct RecordSpec {
    std::string_view name;              // "AppConfig": expected "struct AppConfig"
    std::span<const Field> fields;
    UnknownKeys unknown = UnknownKeys::Ignore;
};

// Reads one record in object or positional form. `read_field(i)` reads the value of
// field i at the reader's position (null handling is the field reader's business).
// Absent fields are left as the caller initialised them.
Status read_record(Reader& r, const RecordSpec& shape, const std::function<Status(std::size_t)>& read_field);

// The "expected" words of a record: "struct X" and "struct X with N elements".
std::string struct_expected(std::string_view name);
std::string struct_with_elements(std::string_view name, std::size_t n);

// Reads a JSON object of free keys (last of repeated keys wins); `read_value(key)`
// reads the value of each key.
Status read_map(Reader& r, const std::function<Status(std::string key)>& read_value);
// Reads a JSON array; `read_element()` reads each element.
Status read_list(Reader& r, const std::function<Status()>& read_element);

// An internally tagged union in object form: the tag may stand anywhere among
// the members, so the others are held as read (order kept, depth-checked) for
// the caller to decode once the tag is known.
struct TaggedObject {
    std::size_t tag = 0;  // index of the tag's word in `words`
    std::vector<std::pair<std::string, nlohmann::ordered_json>> members;
};

// Reads one object. Errors, positioned: a value that is not an object is the
// invalid-type error with `expected` ("internally tagged enum X"); the tag
// repeated ("duplicate field `{tag}`"), not a string (expected "variant
// identifier"), or not one of `words` ("unknown variant ..."); the tag missing
// ("missing field `{tag}`" at the closing brace); syntax and depth errors.
Result<TaggedObject> read_tagged_object(Reader& r, std::string_view tag, std::span<const std::string_view> words,
                                        std::string_view expected);

// Members or elements held as read, decoded later with their own tree readers.
using HeldMembers = std::vector<std::pair<std::string, nlohmann::ordered_json>>;
using HeldElements = std::vector<nlohmann::ordered_json>;

// Reads a record from held members as read_record's object form does (unknown
// keys per `shape`, a field given twice "duplicate field `x`", then the first
// missing required field). `read_field(i, r)` reads field i from a tree reader
// over its value. Errors carry no position; the caller places them.
Status read_held_record(const HeldMembers& members, const RecordSpec& shape,
                        const std::function<Status(std::size_t, Reader&)>& read_field);

// An internally tagged union in either form: an object whose `tag` member names
// the variant (read_tagged_object), or an array whose first element does and
// whose other elements are the variant's fields by position. An empty array is
// "missing field `{tag}`"; any other value the invalid-type error with
// `expected` ("internally tagged enum X").
struct TaggedContent {
    std::size_t tag = 0;
    bool positional = false;
    HeldMembers members;    // object form
    HeldElements elements;  // array form, the tag taken off
};
Result<TaggedContent> read_tagged_union(Reader& r, std::string_view tag, std::span<const std::string_view> words,
                                        std::string_view expected);

// Decodes the fields of the variant `variant` of union `union_name` from a
// TaggedContent. Object form: as read_held_record. Array form: by position;
// ending before a required field is "invalid length N, expected struct variant
// U::V with M elements", surplus elements "invalid length N, expected M
// elements in sequence". Unpositioned errors.
Status read_variant_fields(const TaggedContent& content, std::string_view union_name, std::string_view variant,
                           std::span<const Field> fields, const std::function<Status(std::size_t, Reader&)>& read_field);

// An untagged union: the value is held, then each attempt reads it from a
// fresh tree reader in order; the first that reads it whole wins and its index
// is returned. When none does: "data did not match any variant of untagged
// enum {name}" (the attempts' own errors are dropped).
Result<std::size_t> read_untagged(Reader& r, std::string_view name,
                                  std::span<const std::function<Status(Reader&)>> attempts);

// A record that flattens another: object form only (an array is the
// invalid-type error like any other non-object), its own fields read as
// read_record does; every other member is held, in order, in `rest` for the
// flattened record (read it with read_held_record).
Status read_flattened_record(Reader& r, const RecordSpec& shape, const std::function<Status(std::size_t)>& read_field,
                             HeldMembers& rest);

}  // namespace orvane::json
