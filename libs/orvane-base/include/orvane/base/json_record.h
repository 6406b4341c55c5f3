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
#include <string_view>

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

}  // namespace orvane::json
