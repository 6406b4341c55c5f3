/*
 * Gives scripts a persistent key-value storage object backed by one database file per app. A
 * script call returns a promise at once and posts a task; the task converts the arguments, works
 * on an AppStore in its own transaction and settles the promise. Values are stored as JSON text,
 * with tagged objects for what JSON cannot hold. Keys the database cannot take directly are stored
 * under a hash, with the full key in front of the value. The context's service owns the store,
 * while the script object refers to it weakly, so late calls are rejected as closed.
 */
#include "storage/app_storage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <asio/post.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <vesk/runtime.h>

#include "fs/ov_file.h"
#include "orvane/base/kv_store.h"
#include "orvane/logic/api_error.h"
#include "orvane/logic/converters.h"
#include "orvane/logic/ov_operations.h"
#include "orvane/ovapp/appservice/runtime_context.h"
#include "orvane/ovapp/core/ovapp.h"
#include "process_state.h"

namespace orvane::logic::storage {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kTable = "storage";
constexpr std::size_t kDirectKeyLimit = 511;  // the database's own key limit
// This byte cannot occur in valid UTF-8, so ordinary text keys never begin with it, and a row
// key's first byte alone tells which layout the row uses.
constexpr char kHashedKeyMark = '\xFF';

vesk::Error storage_error(std::string_view code, std::string message) {
    return vesk::host_error(code, std::move(message));
}
vesk::Error io_error(std::string message) { return storage_error("E_IO", std::move(message)); }
vesk::Error out_of_range(std::string message) {
    auto error = storage_error("E_OUT_OF_RANGE", std::move(message));
    error.name = "RangeError";
    return error;
}
vesk::Error closed_error() { return storage_error("E_INVALID_STATE", "Storage database is closed"); }

// ---- key layout ---------------------------------------------------------------

bool is_direct_key(std::string_view key) {
    // An empty key, one above 511 bytes and one that begins with the mark all take the hashed
    // layout. Excluding the mark is what keeps a direct row from being read as a hashed one.
    return !key.empty() && key.size() <= kDirectKeyLimit && key.front() != kHashedKeyMark;
}

// The result is the mark and the 32-byte SHA-256 digest, 33 bytes in all, so it fits the key limit
// however long the key is.
std::string hashed_key(std::string_view key) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(key.data(), key.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string out(1, kHashedKeyMark);
    out.append(reinterpret_cast<const char*>(digest.data()), length);
    return out;
}

// The database row of an entry.
struct Row {
    std::string key;
    std::string value;
};
// A direct key is stored as it is. Otherwise the value begins with the key's length in two bytes,
// high byte first, then the key, then the encoded value: a 600-byte key is written as 0x02 0x58,
// and entry_of reads back 2 * 256 + 88 = 600.
Row row_of(std::string_view key, std::string_view encoded) {
    if (is_direct_key(key)) return {std::string(key), std::string(encoded)};
    std::string value;
    value.reserve(2 + key.size() + encoded.size());
    value.push_back(static_cast<char>((key.size() >> 8) & 0xFF));
    value.push_back(static_cast<char>(key.size() & 0xFF));
    value.append(key);
    value.append(encoded);
    return {hashed_key(key), std::move(value)};
}

// The entry of a database row: its full key and encoded value.
struct Entry {
    std::string_view key;
    std::string_view encoded;
};
// The inverse of row_of. The returned views point into the arguments and last no longer than they
// do. A hashed row too short for its length bytes or for the key they announce gives nullopt.
std::optional<Entry> entry_of(std::string_view row_key, std::string_view row_value) {
    if (row_key.empty() || row_key.front() != kHashedKeyMark) return Entry{row_key, row_value};
    if (row_value.size() < 2) return std::nullopt;
    const std::size_t length = (static_cast<unsigned char>(row_value[0]) << 8) | static_cast<unsigned char>(row_value[1]);
    if (row_value.size() < 2 + length) return std::nullopt;
    return Entry{row_value.substr(2, length), row_value.substr(2 + length)};
}

// Counts the full key and the encoded value, leaving out the digest and length bytes, so both
// layouts weigh the same against the limits. A row that cannot be split counts with its raw size.
std::uint64_t entry_size(std::string_view row_key, std::string_view row_value) {
    const auto entry = entry_of(row_key, row_value);
    return entry ? entry->key.size() + entry->encoded.size() : row_key.size() + row_value.size();
}

// ---- one handle per file --------------------------------------------------------

vesk::Result<std::shared_ptr<base::KvStore>> shared_kv_store(const stdfs::path& file) {
    std::error_code ec;
    // The normalised absolute path is the map key, so "a/../b" and "b" from the same directory
    // share one handle.
    const auto absolute = stdfs::absolute(file, ec).lexically_normal();
    // Declared before the lock because the mutex lives in this state, and locals are destroyed in
    // reverse order: the lock is released first.
    logic::detail::StateRef state;
    auto& stores = state->open_stores;
    // Held through the opening below, so two threads asking for the same file cannot both open it.
    std::lock_guard lock(stores.mutex);
    // The map holds weak pointers. A handle is reused while some store still has it, and once the
    // last one is gone the file is opened anew.
    if (auto found = stores.by_file[absolute].lock()) return found;
    if (const auto dir = absolute.parent_path(); !dir.empty()) {
        stdfs::create_directories(dir, ec);
        if (ec) return std::unexpected(io_error(fmt::format("Failed to create directory {}: {}", dir.string(), ec.message())));
    }
    const std::array<std::string_view, 1> tables{kTable};
    auto opened = base::KvStore::open(absolute, tables);
    if (!opened) {
        const auto& e = opened.error();
        const auto text = to_string(e.error);
        switch (e.step) {
            case base::KvOpenError::Step::OpenEnvironment:
                return std::unexpected(io_error(fmt::format("Failed to open database at {}: {}", absolute.string(), text)));
            case base::KvOpenError::Step::BeginTransaction:
                return std::unexpected(io_error(fmt::format("Failed to begin write transaction: {}", text)));
            case base::KvOpenError::Step::OpenTable:
                return std::unexpected(io_error(fmt::format("Failed to create/open storage table: {}", text)));
            case base::KvOpenError::Step::Commit:
                return std::unexpected(io_error(fmt::format("Failed to commit table creation: {}", text)));
        }
    }
    // Recorded only after a successful open; a failed attempt leaves an empty entry that the next
    // call treats as not open.
    stores.by_file[absolute] = *opened;
    return std::move(*opened);
}

}  // namespace

// ---- the store --------------------------------------------------------------------

AppStore::AppStore(std::shared_ptr<base::KvStore> store, StorageLimits limits)
    : store_(std::move(store)), limits_(limits) {}

// Each call makes a new AppStore with its own limits, even when the database handle beneath it is
// shared.
vesk::Result<std::shared_ptr<AppStore>> AppStore::open(const stdfs::path& file, StorageLimits limits) {
    auto store = shared_kv_store(file);
    if (!store) return std::unexpected(std::move(store.error()));
    return std::make_shared<AppStore>(std::move(*store), limits);
}

namespace {

template <typename Txn>
vesk::Result<std::pair<Txn, base::KvTable>> begin(const std::shared_ptr<base::KvStore>& store) {
    // The table is looked up before the transaction begins, for reading and writing alike, so a
    // missing table is reported without a transaction having been started.
    auto table = store->table(kTable);
    if (!table) return std::unexpected(io_error(fmt::format("Failed to open storage table: {}", to_string(table.error()))));
    if constexpr (std::is_same_v<Txn, base::KvWriteTransaction>) {
        auto txn = store->begin_write();
        if (!txn) return std::unexpected(io_error(fmt::format("Failed to begin write transaction: {}", to_string(txn.error()))));
        return std::pair{std::move(*txn), *table};
    } else {
        auto txn = store->begin_read();
        if (!txn) return std::unexpected(io_error(fmt::format("Failed to begin read transaction: {}", to_string(txn.error()))));
        return std::pair{std::move(*txn), *table};
    }
}

vesk::Result<void> commit(base::KvWriteTransaction& txn) {
    if (auto done = txn.commit(); !done)
        return std::unexpected(io_error(fmt::format("Failed to commit transaction: {}", to_string(done.error()))));
    return {};
}

vesk::Error read_error(const base::KvError& error) {
    return io_error(fmt::format("Failed to read value: {}", to_string(error)));
}

// The stored value of `key` in `txn`, its full key checked: a view into the
// transaction's map.
vesk::Result<std::optional<std::string_view>> read_entry(const base::KvTransaction& txn, base::KvTable table,
                                                         std::string_view key) {
    // A direct key is its own row key: no copy of it.
    const std::string hashed = is_direct_key(key) ? std::string() : hashed_key(key);
    // An empty `hashed` marks a direct key. That cannot be mistaken, since hashed_key's result
    // holds at least the mark.
    const std::string_view row_key = hashed.empty() ? key : std::string_view(hashed);
    const auto value = txn.view(table, row_key);
    if (!value) return std::unexpected(read_error(value.error()));
    if (!*value) return std::optional<std::string_view>();
    const auto entry = entry_of(row_key, **value);
    // The full key is compared because a hashed row is found by digest. A row that belongs to
    // another key, or one that cannot be split, counts as absent and not as an error.
    if (!entry || entry->key != key) return std::optional<std::string_view>();
    return std::optional<std::string_view>(entry->encoded);
}

}  // namespace

// Measures the key in bytes, not characters. A key of exactly the maximum size passes.
StorageResult AppStore::check_key(std::string_view key) const {
    if (key.size() > limits_.max_key_size)
        return std::unexpected(
            out_of_range(fmt::format("Key size exceeds maximum limit of {} bytes", limits_.max_key_size)));
    return {};
}

// Key and value limits are tested before a transaction starts. The value limit applies to the
// encoded text, so the string abc counts as five bytes with its quotes.
StorageResult AppStore::set(std::string_view key, std::string_view encoded) {
    if (auto checked = check_key(key); !checked) return checked;
    if (encoded.size() > limits_.max_value_size)
        return std::unexpected(
            out_of_range(fmt::format("Value size exceeds maximum limit of {} bytes", limits_.max_value_size)));
    auto began = begin<base::KvWriteTransaction>(store_);
    if (!began) return std::unexpected(std::move(began.error()));
    auto& [txn, table] = *began;
    const auto row = row_of(key, encoded);
    // The total is summed from all rows on each call, inside the same write transaction as the
    // put, so no separate counter has to be kept in step with the table.
    std::uint64_t current = 0;
    std::uint64_t replaced = 0;
    auto walked = txn.for_each(table, [&](std::string_view k, std::string_view v) {
        const auto size = entry_size(k, v);
        current += size;
        // The comparison uses the row key, not the script's key, so a hashed entry that is being
        // overwritten is found too.
        if (k == row.key) replaced = size;
        return true;
    });
    if (!walked) return std::unexpected(read_error(walked.error()));
    // The old version of the entry no longer counts. With 90 bytes stored, 30 of them under this
    // key, a new entry of 35 gives 60 + 35 = 95, which fits a limit of 100.
    current -= replaced;
    const std::uint64_t added = key.size() + encoded.size();
    if (current + added > limits_.max_data_size)
        return std::unexpected(out_of_range(
            fmt::format("Storage size would exceed maximum limit of {} bytes (current: {}, new entry: {})",
                        limits_.max_data_size, current, added)));
    if (auto put = txn.put(table, row.key, row.value); !put)
        return std::unexpected(io_error(fmt::format("Failed to insert value: {}", to_string(put.error()))));
    return commit(txn);
}

vesk::Result<std::optional<std::string>> AppStore::get(std::string_view key) const {
    auto began = begin<base::KvReadTransaction>(store_);
    if (!began) return std::unexpected(std::move(began.error()));
    auto entry = read_entry(began->first, began->second, key);
    if (!entry) return std::unexpected(std::move(entry.error()));
    if (!*entry) return std::optional<std::string>();
    // Copied into a string because the view points into the transaction's map, and the transaction
    // ends with this function.
    return std::optional<std::string>(std::string(**entry));
}

vesk::Result<vesk::Value> AppStore::read(
    std::string_view key, const std::function<vesk::Result<vesk::Value>(std::optional<std::string_view>)>& read) const {
    auto began = begin<base::KvReadTransaction>(store_);
    if (!began) return std::unexpected(std::move(began.error()));
    auto entry = read_entry(began->first, began->second, key);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // The callback runs while the read transaction is open, and nullopt tells it that the key is
    // absent. The view it gets must not be kept past its return.
    return read(*entry);
}

vesk::Result<bool> AppStore::has(std::string_view key) const {
    // Goes through get, so key layout, digest check and treatment of unreadable rows are the same
    // as for reading.
    auto value = get(key);
    if (!value) return std::unexpected(std::move(value.error()));
    return value->has_value();
}

StorageResult AppStore::erase(std::string_view key) {
    auto began = begin<base::KvWriteTransaction>(store_);
    if (!began) return std::unexpected(std::move(began.error()));
    auto& [txn, table] = *began;
    // row_of is called with an empty value just for its key, so erasing follows the same choice
    // between direct and hashed rows as writing.
    if (auto removed = txn.erase(table, row_of(key, {}).key); !removed)
        return std::unexpected(io_error(fmt::format("Failed to delete value: {}", to_string(removed.error()))));
    return commit(txn);
}

StorageResult AppStore::clear() {
    auto began = begin<base::KvWriteTransaction>(store_);
    if (!began) return std::unexpected(std::move(began.error()));
    auto& [txn, table] = *began;
    // Row keys are copied first and erased after the walk, so the table does not change under the
    // iteration. Everything happens in one transaction with a single commit.
    std::vector<std::string> rows;
    auto walked = txn.for_each(table, [&](std::string_view k, std::string_view) {
        rows.emplace_back(k);
        return true;
    });
    if (!walked) return std::unexpected(read_error(walked.error()));
    for (const auto& row : rows)
        if (auto removed = txn.erase(table, row); !removed)
            return std::unexpected(io_error(fmt::format("Failed to delete value: {}", to_string(removed.error()))));
    return commit(txn);
}

// The prefix is matched against full keys, so hashed entries are found by their real names. An
// empty prefix matches everything.
vesk::Result<std::vector<std::string>> AppStore::keys(std::string_view prefix) const {
    auto began = begin<base::KvReadTransaction>(store_);
    if (!began) return std::unexpected(std::move(began.error()));
    std::vector<std::string> out;
    bool hashed = false;
    auto walked = began->first.for_each(began->second, [&](std::string_view k, std::string_view v) {
        const auto entry = entry_of(k, v);
        // Rows that cannot be split have no key to report and are left out.
        if (!entry) return true;
        // Entry key and row key differ for a hashed row alone. The flag spares the sort when all
        // rows are direct and the walk's own order already holds.
        hashed = hashed || entry->key != k;
        if (entry->key.starts_with(prefix)) out.emplace_back(entry->key);
        return true;
    });
    if (!walked) return std::unexpected(read_error(walked.error()));
    // Hashed rows sort by their digest; their full keys go back into byte order.
    if (hashed) std::sort(out.begin(), out.end());
    return out;
}

// Uses the same measure as the limit test in set. Rows that cannot be split are counted here
// although keys leaves them out, so key_count can exceed the length of the list.
vesk::Result<StorageInfo> AppStore::info() const {
    auto began = begin<base::KvReadTransaction>(store_);
    if (!began) return std::unexpected(std::move(began.error()));
    StorageInfo info;
    auto walked = began->first.for_each(began->second, [&](std::string_view k, std::string_view v) {
        info.current_size += entry_size(k, v);
        ++info.key_count;
        return true;
    });
    if (!walked) return std::unexpected(read_error(walked.error()));
    return info;
}

// ---- value encoding ----------------------------------------------------------------

namespace {

std::string tagged(std::string_view type, std::string_view field, const nlohmann::json& value) {
    // The ordered object keeps "__type" in front: NaN becomes {"__type":"Number","value":"NaN"}.
    nlohmann::ordered_json object;
    object["__type"] = type;
    object[std::string(field)] = value;
    return object.dump();
}

std::string json_string(std::string_view text) {
    // Bytes that are not valid UTF-8 are replaced with U+FFFD; the library's default would throw
    // an exception instead.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string number_text(double number) {
    // Whole numbers from -2^31 to 2^32 - 1 are written as integers, so 3.0 gives "3". Anything
    // else takes the shortest text that reads back as the same double, such as "1.5".
    if (number == std::trunc(number) && number >= -2147483648.0 && number <= 4294967295.0)
        return std::to_string(static_cast<std::int64_t>(number));
    return fmt::format("{}", number);
}

vesk::Result<vesk::Value> global_member(const vesk::Context& context, std::string_view name) {
    return context.global().get(name);
}

bool is_date(const vesk::Context& context, const vesk::Value& value) {
    auto date = global_member(context, "Date");
    if (!date || !date->is_function()) return false;
    // The engine answers -1 when the check itself throws, and comparing with 0 makes that count as
    // not a date.
    return JS_IsInstanceOf(context.js_context(), value.raw(), date->raw()) > 0;
}

// Whether `body` between two quotes is a JSON string that needs no decoding:
// no quote, backslash or control character, and with `ascii` no byte past
// 0x7F either (then it is valid UTF-8 without a look of its own). Sixteen
// bytes at a time (GCC's vector extension), as a value read back is often a
// kilobyte or more.
bool is_plain_string_body(std::string_view body, bool ascii) {
    using Bytes = std::int8_t __attribute__((vector_size(16)));
    // As signed bytes, everything past 0x7F is below zero, so below 0x20 too.
    const Bytes quote = Bytes{} + '"', backslash = Bytes{} + '\\', space = Bytes{} + 0x20, zero = Bytes{};
    std::size_t i = 0;
    // Runs while a whole block is left; the tail of up to 15 bytes goes through the loop below. A
    // 40-byte body takes two blocks and then 8 single bytes.
    for (; i + 16 <= body.size(); i += 16) {
        Bytes v;
        // Copied with memcpy because the text can begin at any address, while the vector type
        // expects alignment.
        std::memcpy(&v, body.data() + i, 16);
        // Byte 0xC3 is -61 as a signed value: with `ascii` it is below 0x20 and refused, without
        // it the test against zero lets it through as part of a UTF-8 sequence.
        const Bytes control = ascii ? v < space : (v < space) & (v >= zero);
        const Bytes refused = (v == quote) | (v == backslash) | control;
        // A matching lane has all its bits set, so one refused byte makes one of the two halves
        // nonzero.
        std::uint64_t halves[2];
        std::memcpy(halves, &refused, 16);
        if ((halves[0] | halves[1]) != 0) return false;
    }
    for (; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if (c == '"' || c == '\\' || c < 0x20 || (ascii && c > 0x7F)) return false;
    }
    return true;
}

vesk::Error invalid_arg(std::string message) { return storage_error("E_INVALID_ARG", std::move(message)); }
vesk::Error invalid_data(std::string message) { return storage_error("E_INVALID_DATA", std::move(message)); }

}  // namespace

// Tests run from the simple types to the general ones. BigInt and Date must be caught before the
// JSON conversion, which has no form for the first and would turn the second into a plain string.
// Undefined is refused, since a missing key already reads as undefined.
vesk::Result<std::string> encode_storage_value(const vesk::Context& context, const vesk::Value& value) {
    if (value.is_undefined()) return std::unexpected(invalid_arg("Cannot store undefined values"));
    if (value.is_null()) return std::string("null");
    if (auto flag = value.as_bool()) return std::string(*flag ? "true" : "false");
    if (auto text = value.as_string()) return json_string(*text);
    if (auto number = value.as_number()) {
        // JSON has no NaN or infinities, so these travel as tagged words that decode_storage_value
        // turns back into numbers.
        if (std::isnan(*number)) return tagged("Number", "value", "NaN");
        if (std::isinf(*number)) return tagged("Number", "value", *number > 0 ? "Infinity" : "-Infinity");
        return number_text(*number);
    }
    if (JS_IsBigInt(context.js_context(), value.raw())) {
        auto digits = value.to_string();
        if (!digits) return std::unexpected(invalid_arg("Value cannot be converted to a storable type"));
        // The digits are kept as text, because a JSON number would lose precision: 10n becomes
        // {"__type":"BigInt","value":"10"}.
        return tagged("BigInt", "value", *digits);
    }
    if (value.is_object()) {
        if (is_date(context, value)) {
            auto get_time = value.get("getTime");
            // getTime is called with the date itself as `this`, which the method requires.
            auto time = get_time && get_time->is_function() ? get_time->call({}, value)
                                                             : vesk::Result<vesk::Value>(vesk::Value());
            const auto ms = time ? time->as_number() : std::nullopt;
            // The milliseconds are stored as an integer. A date without a finite time gets a null
            // timestamp.
            if (ms && std::isfinite(*ms)) return tagged("Date", "timestamp", static_cast<std::int64_t>(*ms));
            return tagged("Date", "timestamp", nullptr);
        }
        auto text = value.to_json_text();
        if (!text) return std::unexpected(invalid_arg(fmt::format("Failed to stringify object: {}", text.error().message)));
        return std::move(*text);
    }
    // A symbol (or anything else) is kept as its string conversion.
    auto string_function = global_member(context, "String");
    if (string_function && string_function->is_function()) {
        // The explicit String call accepts a symbol, where an implicit conversion would throw:
        // Symbol("a") is stored as the string "Symbol(a)".
        const vesk::Value args[] = {value};
        if (auto converted = string_function->call(args); converted)
            if (auto text = converted->as_string()) return json_string(*text);
    }
    return std::unexpected(invalid_arg("Value cannot be converted to a storable type"));
}

vesk::Result<vesk::Value> decode_storage_value(const vesk::Context& context, std::string_view text) {
    // Most values are strings: one without escapes is its own text, which the
    // engine's JSON reader would rebuild one character at a time. Plain ASCII,
    // the most common, is read once for both questions.
    const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
    // The size test above keeps a lone quote character from counting as both the opening and the
    // closing one.
    const auto body = quoted ? text.substr(1, text.size() - 2) : std::string_view();
    if (quoted && is_plain_string_body(body, true)) return context.string(body);
    // Must come before the second plain-string test, which lets bytes past 0x7F through without
    // checking that they form valid sequences.
    if (auto bad = fs::first_utf8_error(text))
        return std::unexpected(invalid_data(fmt::format("Failed to decode value as UTF-8: {}", fs::describe(*bad))));
    if (quoted && is_plain_string_body(body, false)) return context.string(body);
    // Reached by strings with escapes and by everything that is not a string.
    auto parsed = context.parse_json(text);
    // Text that is not JSON is handed back as a string instead of failing.
    if (!parsed) return context.string(text);
    const auto& value = *parsed;
    // Just a plain object with its own "__type" can be a tagged value; arrays, primitives and
    // other objects are returned as parsed.
    if (!value.is_object() || value.is_array() || !value.has_own("__type")) return value;
    auto type = value.get("__type");
    const auto name = type ? type->as_string() : std::nullopt;
    // An absent or non-string tag leaves `name` empty, which equals none of the words here, so the
    // object falls through to the end.
    if (name == "Number") {
        auto field = value.get("value");
        const auto word = field ? field->as_string() : std::nullopt;
        if (word == "NaN") return context.number(std::nan(""));
        if (word == "Infinity") return context.number(HUGE_VAL);
        if (word == "-Infinity") return context.number(-HUGE_VAL);
        return std::unexpected(invalid_data("Invalid non-finite Number object"));
    }
    if (name == "BigInt") {
        auto field = value.get("value");
        auto big_int = global_member(context, "BigInt");
        if (!field || !field->is_string() || !big_int || !big_int->is_function())
            return std::unexpected(invalid_data("Invalid BigInt object: missing value"));
        const vesk::Value args[] = {*field};
        auto made = big_int->call(args);
        // The engine's own error, for digits it cannot parse for instance, is replaced with the
        // invalid-data error used for a missing field.
        if (!made) return std::unexpected(invalid_data("Invalid BigInt object: missing value"));
        return made;
    }
    if (name == "Date") {
        auto field = value.get("timestamp");
        auto date = global_member(context, "Date");
        // The timestamp has to be a number; null or a missing field is reported as invalid data.
        if (!field || !field->is_number() || !date || !date->is_function())
            return std::unexpected(invalid_data("Invalid Date object: missing timestamp"));
        const vesk::Value args[] = {*field};
        return date->construct(args);
    }
    // An object with an unknown "__type" is ordinary data and goes back unchanged.
    return value;
}

// ---- the script side -------------------------------------------------------------------

namespace {

// The context's storage: the store and, once made, the object scripts get.
struct StorageService {
    std::shared_ptr<AppStore> store;
    // Undefined until ov_get_storage has wrapped the object, then returned for each later request.
    vesk::Value object;
};

// What a storage object carries: its context's service, while it lasts.
struct JSStorage {
    // Weak because the service holds the script object: a strong pointer back would form a cycle
    // that keeps the store open.
    std::weak_ptr<StorageService> service;
};

// The arguments a method reads: no method reads past the second, so they
// travel to the task without a heap copy; one not given is undefined.
using Args = std::array<vesk::Value, 2>;
using Body = vesk::Result<vesk::Value> (*)(const vesk::Context&, AppStore&, const Args&);

// The method: a promise settled from a task of the worker.
vesk::HostFunction storage_method(Body body) {
    return [body](const vesk::CallInfo& call) -> vesk::Result<vesk::Value> {
        // A wrong receiver or a failed promise creation is thrown to the caller directly. Later
        // failures reject the promise.
        auto self = call.this_object<JSStorage>();
        if (!self) return std::unexpected(vesk::type_error("Not instance of Storage"));
        auto capability = call.context.new_promise();
        if (!capability) return std::unexpected(std::move(capability.error()));
        // Taken out before the capability is moved into the task, as it is still needed for the
        // return.
        vesk::Value promise = capability->promise;
        Args args{call.arg(0), call.arg(1)};
        // post never runs the task inside this call, so the script has its promise before any work
        // starts. Argument conversion happens in the task too, and a throwing toString therefore
        // rejects the promise.
        asio::post(call.context.runtime().io(), [capability = std::move(*capability), service = self->service, body,
                                                 args = std::move(args)]() {
            const auto context = vesk::Context::from(capability.promise.js_context());
            // Without a live context there is nobody to settle the promise for, so the task just
            // ends.
            if (!context) return;
            // Locked for the whole body, so the store cannot close in the middle of an operation.
            // If the service is already gone, the promise is rejected as closed.
            auto held = service.lock();
            auto value = held ? body(context, *held->store, args) : vesk::Result<vesk::Value>(std::unexpected(closed_error()));
            if (value) (void)capability.resolve(*value);
            else (void)capability.reject(value.error());
        });
        return promise;
    };
}

vesk::Result<std::string> key_arg(const Args& args) {
    // Keys are converted to strings, so the number 1 and the string "1" name the same entry.
    auto text = args[0].to_string();
    if (!text) return std::unexpected(std::move(text.error()));
    return std::move(*text);
}

vesk::Result<vesk::Value> storage_set(const vesk::Context& context, AppStore& store, const Args& args) {
    auto key = key_arg(args);
    if (!key) return std::unexpected(std::move(key.error()));
    // The key is tested before the value is encoded, so a refused key costs no encoding and its
    // error comes first. AppStore::set repeats the test for its other callers.
    if (auto checked = store.check_key(*key); !checked) return std::unexpected(std::move(checked.error()));
    auto encoded = encode_storage_value(context, args[1]);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    if (auto done = store.set(*key, *encoded); !done) return std::unexpected(std::move(done.error()));
    return context.undefined();
}

vesk::Result<vesk::Value> storage_get(const vesk::Context& context, AppStore& store, const Args& args) {
    auto key = key_arg(args);
    if (!key) return std::unexpected(std::move(key.error()));
    // Decoded from the store's map inside the read transaction: no copy of the text.
    bool found = false;
    auto value = store.read(*key, [&](std::optional<std::string_view> encoded) -> vesk::Result<vesk::Value> {
        // Records whether the key exists, because the returned value alone does not tell an absent
        // entry apart.
        found = encoded.has_value();
        return found ? decode_storage_value(context, *encoded) : context.undefined();
    });
    // For a missing key the result is undefined, and the transform is neither called nor checked.
    if (!value || !found) return value;
    const auto& transform = args[1];
    if (transform.is_undefined()) return value;
    if (!transform.is_function()) return std::unexpected(vesk::type_error("transform must be a function"));
    const vesk::Value call_args[] = {*value};
    // Called after store.read has returned, so script code does not run with the read transaction
    // open. Its result, or its error, becomes the outcome of the promise.
    return transform.call(call_args);
}

vesk::Result<vesk::Value> storage_has(const vesk::Context& context, AppStore& store, const Args& args) {
    auto key = key_arg(args);
    if (!key) return std::unexpected(std::move(key.error()));
    auto found = store.has(*key);
    if (!found) return std::unexpected(std::move(found.error()));
    // True for a stored null as well, since the test looks at the entry and not at its value.
    return context.boolean(*found);
}

vesk::Result<vesk::Value> storage_delete(const vesk::Context& context, AppStore& store, const Args& args) {
    auto key = key_arg(args);
    if (!key) return std::unexpected(std::move(key.error()));
    if (auto done = store.erase(*key); !done) return std::unexpected(std::move(done.error()));
    return context.undefined();
}

vesk::Result<vesk::Value> storage_clear(const vesk::Context& context, AppStore& store, const Args&) {
    if (auto done = store.clear(); !done) return std::unexpected(std::move(done.error()));
    return context.undefined();
}

vesk::Result<vesk::Value> storage_list(const vesk::Context& context, AppStore& store, const Args& args) {
    std::string prefix;
    // An omitted prefix lists all keys; anything else given is converted to a string first.
    if (const auto& given = args[0]; !given.is_undefined()) {
        auto text = given.to_string();
        if (!text) return std::unexpected(std::move(text.error()));
        prefix = std::move(*text);
    }
    auto keys = store.keys(prefix);
    if (!keys) return std::unexpected(std::move(keys.error()));
    auto array = context.new_array();
    for (std::uint32_t i = 0; i < keys->size(); ++i)
        if (auto done = array.set(i, context.string((*keys)[i])); !done) return std::unexpected(std::move(done.error()));
    return array;
}

vesk::Result<vesk::Value> storage_info(const vesk::Context& context, AppStore& store, const Args&) {
    auto info = store.info();
    if (!info) return std::unexpected(std::move(info.error()));
    auto record = context.new_object();
    const auto u32 = [](std::uint64_t n) { return static_cast<double>(static_cast<std::uint32_t>(n)); };
    // The limit comes from the store's own settings, the other two numbers from a fresh walk over
    // the table.
    for (const auto& [name, number] : {std::pair<std::string_view, double>{"currentSize", u32(info->current_size)},
                                       {"limitSize", u32(store.limits().max_data_size)},
                                       {"keyCount", u32(info->key_count)}})
        if (auto done = record.set(name, context.number(number)); !done) return std::unexpected(std::move(done.error()));
    return record;
}

vesk::Result<void> register_storage_class(const vesk::Context& context) {
    // A context that already has the class is left alone, so the call can be repeated.
    if (context.class_record<JSStorage>()) return {};
    vesk::HostClass<JSStorage> shape{.name = "Storage", .length = 0, .construct = {}, .methods = {}, .getters = {},
                                     .global = false};
    // The numbers are the declared argument counts. For get and list they leave out the optional
    // transform and prefix, which the bodies still read.
    shape.methods.push_back({"set", 2, storage_method(storage_set)});
    shape.methods.push_back({"get", 1, storage_method(storage_get)});
    shape.methods.push_back({"has", 1, storage_method(storage_has)});
    shape.methods.push_back({"delete", 1, storage_method(storage_delete)});
    shape.methods.push_back({"clear", 0, storage_method(storage_clear)});
    shape.methods.push_back({"list", 0, storage_method(storage_list)});
    shape.methods.push_back({"info", 0, storage_method(storage_info)});
    auto registered = context.register_class(std::move(shape));
    if (!registered) return std::unexpected(std::move(registered.error()));
    return {};
}

}  // namespace

// Builds the storage in steps and keeps it in the context's service store: the database opens on
// the first request, the object is wrapped once, and later requests return that same object.
vesk::Result<vesk::Value> ov_get_storage(const vesk::CallInfo& call) {
    auto& services = call.context.store();
    auto service = services.get<StorageService>();
    if (!service) {
        auto instance = ovapp::appservice::ovapp_from_js_context(call.context);
        if (!instance) return std::unexpected(std::move(instance.error()));
        // An instance that is not an OvApp gives null here and is reported like an app without a
        // storage path.
        auto app = std::dynamic_pointer_cast<ovapp::OvApp>(*instance);
        if (!app || app->storage_file().empty())
            return std::unexpected(js_error_invalid_state("Storage path is not configured for this app"));
        auto store = AppStore::open(app->storage_file());
        if (!store) return std::unexpected(std::move(store.error()));
        // The service goes in with an undefined object. If wrapping fails below, the next request
        // finds the open store and only repeats the wrapping.
        service = services.insert(std::make_shared<StorageService>(StorageService{std::move(*store), {}}));
        // A context being torn down keeps no services: the store closes with `service`.
        if (services.get<StorageService>() != service) return std::unexpected(closed_error());
    }
    if (!service->object.is_undefined()) return service->object;
    if (auto registered = register_storage_class(call.context); !registered)
        return std::unexpected(std::move(registered.error()));
    auto object = call.context.wrap(std::make_shared<JSStorage>(JSStorage{service}));
    if (!object) return object;
    // Stored so that repeated calls give scripts an identical object, which compares equal with
    // ===.
    service->object = *object;
    return object;
}

// Must run before a script asks for the "getStorage" operation, as this call is what binds the
// name to ov_get_storage.
void register_storage_operations() {
    register_ov_operation("getStorage", ov_get_storage);
}

}  // namespace orvane::logic::storage
