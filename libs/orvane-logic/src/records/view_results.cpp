/*
 * Turns JSON answers into the record structs, with a failure coming back as the JSON reader's
 * text. Each exported decoder passes through the decode template, which owns the result value and
 * lets a reader callback fill it in place. Array decoders add decode_list, which runs one element
 * reader per entry. Record readers are driven by a static field table: read_record hands the
 * callback the position of the key in that table, so table order and switch cases have to stay in
 * step. Keys missing from the input leave the struct's default member values standing.
 */
#include "records/view_results.h"

#include <functional>
#include <limits>
#include <span>

#include "orvane/base/json_reader.h"
#include "orvane/base/json_record.h"

namespace orvane::logic::records {
namespace {

// The callback writes straight into `out`, and a failed parse drops whatever it had filled so far,
// so a caller gets either a complete value or an error text.
template <class T>
std::expected<T, std::string> decode(std::string_view json, const std::function<json::Status(json::Reader&, T&)>& read) {
    // Value-initialised, so the member defaults are in place before reading: a media entry holding
    // just "uri" comes out with file_type "image" and is_original true.
    T out{};
    auto done = json::parse_document(json, [&](json::Reader& r) { return read(r, out); });
    if (!done) return std::unexpected(done.error().to_string());
    return out;
}

// A JSON array whose elements `read_element` reads, in order.
template <class T>
std::expected<std::vector<T>, std::string> decode_list(std::string_view json,
                                                       json::Status (*read_element)(json::Reader&, T&)) {
    return decode<std::vector<T>>(json, [read_element](json::Reader& r, std::vector<T>& out) {
        return json::read_list(r, [&]() -> json::Status {
            // A fresh element per entry keeps one entry's optional fields from leaking into the
            // next one that omits them.
            T element{};
            if (auto read = read_element(r, element); !read) return read;
            out.push_back(std::move(element));
            return {};
        });
    });
}

// Runs only for a key that is present, which is how the three states stay apart. For
// {"index":0,"text":null,"badge":"3"}, text becomes Clear, badge becomes Set with "3", and
// icon_path keeps its initial Unchanged.
json::Status read_patch_text(json::Reader& r, PatchText& out) {
    // Null has to be tried before the string read, since it is an accepted value here and not a
    // string.
    auto null = r.try_null();
    if (!null) return std::unexpected(null.error());
    if (*null) {
        out = {PatchText::State::Clear, {}};
        return {};
    }
    auto text = r.read_string();
    if (!text) return std::unexpected(text.error());
    out = {PatchText::State::Set, std::move(*text)};
    return {};
}

json::Status read_tab_bar_item(json::Reader& r, TabBarItemPatch& item) {
    // The switch below goes by position: "index" is 0, "text" 1, "iconPath" 2, "badge" 3, and
    // "redDot" lands in the default case. A field added or moved here needs its case changed too.
    static constexpr json::Field kFields[] = {{"index", true}, {"text"}, {"iconPath"}, {"badge"}, {"redDot"}};
    static constexpr json::RecordSpec kSpec{"TabBarItemPatch", kFields, json::UnknownKeys::Refuse};
    return json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        switch (i) {
            case 0: {
                // The bounds make the reader refuse a number such as 2147483648, so the cast below
                // cannot change the value. Negative numbers within 32 bits pass.
                auto index = r.read_signed(std::numeric_limits<std::int32_t>::min(),
                                           std::numeric_limits<std::int32_t>::max(), "i32");
                if (!index) return std::unexpected(index.error());
                item.index = static_cast<std::int32_t>(*index);
                return {};
            }
            case 1: return read_patch_text(r, item.text);
            case 2: return read_patch_text(r, item.icon_path);
            case 3: return read_patch_text(r, item.badge);
            default: {
                auto dot = r.read_bool();
                if (!dot) return std::unexpected(dot.error());
                item.red_dot = *dot;
                return {};
            }
        }
    });
}

template <class E>
json::Status read_word(json::Reader& r, std::span<const std::string_view> words, E& out) {
    // The position of the matched word becomes the enumerator's value, so the word list must
    // follow the enum's order. With "auto", "visible", "hidden", the word "hidden" gives 2, which
    // is TabBarVisibility::Hidden.
    auto index = r.read_enum(words);
    if (!index) return std::unexpected(index.error());
    out = static_cast<E>(*index);
    return {};
}

json::Status read_media_key(json::Reader& r, MediaKey& key) {
    static constexpr json::Field kFields[] = {{"uri", true}, {"fileType"}, {"isOriginal"}, {"fileExt"}};
    static constexpr json::RecordSpec kSpec{"MediaKey", kFields};
    return json::read_record(r, kSpec, [&](std::size_t i) -> json::Status {
        switch (i) {
            case 0: {
                auto uri = r.read_string();
                if (!uri) return std::unexpected(uri.error());
                key.uri = std::move(*uri);
                return {};
            }
            case 1: {
                auto type = r.read_string();
                if (!type) return std::unexpected(type.error());
                key.file_type = std::move(*type);
                return {};
            }
            case 2: {
                auto original = r.read_bool();
                if (!original) return std::unexpected(original.error());
                key.is_original = *original;
                return {};
            }
            default: {
                // A null extension means the same as a missing key: file_ext ends up empty.
                auto null = r.try_null();
                if (!null) return std::unexpected(null.error());
                if (*null) {
                    key.file_ext.reset();
                    return {};
                }
                auto ext = r.read_string();
                if (!ext) return std::unexpected(ext.error());
                key.file_ext = std::move(*ext);
                return {};
            }
        }
    });
}

}  // namespace

std::expected<std::vector<TabBarItemPatch>, std::string> decode_tab_bar_items(std::string_view json) {
    return decode_list<TabBarItemPatch>(json, read_tab_bar_item);
}

std::expected<TabBarVisibility, std::string> decode_tab_bar_visibility(std::string_view json) {
    // Static storage lets the captureless lambda below name the list.
    static constexpr std::string_view kWords[] = {"auto", "visible", "hidden"};
    return decode<TabBarVisibility>(json, [](json::Reader& r, TabBarVisibility& out) { return read_word(r, kWords, out); });
}

std::expected<HomeButtonVisibility, std::string> decode_home_button(std::string_view json) {
    // Two words here, so "hidden" gives 1 and not 2 as in the tab bar list; the lists cannot be
    // shared.
    static constexpr std::string_view kWords[] = {"auto", "hidden"};
    return decode<HomeButtonVisibility>(json,
                                        [](json::Reader& r, HomeButtonVisibility& out) { return read_word(r, kWords, out); });
}

std::expected<ViewModalResult, std::string> decode_modal_result(std::string_view json) {
    static constexpr json::Field kFields[] = {{"confirm", true}};
    static constexpr json::RecordSpec kSpec{"ViewModalResult", kFields};
    return decode<ViewModalResult>(json, [](json::Reader& r, ViewModalResult& out) {
        // The position is ignored because the table has a single field.
        return json::read_record(r, kSpec, [&](std::size_t) -> json::Status {
            auto confirm = r.read_bool();
            if (!confirm) return std::unexpected(confirm.error());
            out.confirm = *confirm;
            return {};
        });
    });
}

std::expected<ViewActionSheetResult, std::string> decode_action_sheet_result(std::string_view json) {
    static constexpr json::Field kFields[] = {{"tapIndex"}};
    static constexpr json::RecordSpec kSpec{"ViewActionSheetResult", kFields};
    return decode<ViewActionSheetResult>(json, [](json::Reader& r, ViewActionSheetResult& out) {
        return json::read_record(r, kSpec, [&](std::size_t) -> json::Status {
            auto null = r.try_null();
            if (!null) return std::unexpected(null.error());
            // A null tapIndex leaves tap_index empty, just as an absent key does, so callers
            // cannot tell the two apart.
            if (*null) return {};
            auto index = r.read_signed();
            if (!index) return std::unexpected(index.error());
            out.tap_index = *index;
            return {};
        });
    });
}

std::expected<std::vector<MediaKey>, std::string> decode_media_keys(std::string_view json) {
    return decode_list<MediaKey>(json, read_media_key);
}

}  // namespace orvane::logic::records
