/*
 * Turns JSON text into the panel, theme, splash and update-channel parts of the app config. The
 * functions share one Reader that moves forward through the input, so they must run in the order
 * the values appear. Larger records call the smaller readers for their fields: items read their
 * content and position, a theme reads its two styles. The first error is handed up unchanged
 * through each level, and a partly filled record is dropped with it.
 */
#include "orvane/app_context/app_config_reader.h"
#include "orvane/base/json_record.h"
#include "reader_support.h"

namespace orvane::app_context {

using json::Field;
using json::RecordSpec;
using json::Status;
using json::UnknownKeys;

// read_word is given the words but not the enumerators they stand for, so treat the order of this
// table as tied to the order of the enum. The same goes for the other word tables here.
Result<PanelPosition> read_panel_position(Reader& r) {
    static constexpr std::string_view kWords[] = {"left", "right", "top", "bottom"};
    return read_word<PanelPosition>(r, kWords);
}

Result<PanelContentKind> read_panel_content_kind(Reader& r) {
    static constexpr std::string_view kWords[] = {"ovapp", "terminal"};
    return read_word<PanelContentKind>(r, kWords);
}

Result<HostUpdateChannel> read_host_update_channel(Reader& r) {
    static constexpr std::string_view kWords[] = {"direct", "store"};
    return read_word<HostUpdateChannel>(r, kWords);
}

Result<AppearancePreference> read_appearance_preference(Reader& r) {
    static constexpr std::string_view kWords[] = {"auto", "light", "dark"};
    return read_word<AppearancePreference>(r, kWords);
}

Result<PanelContent> read_panel_content(Reader& r) {
    static constexpr Field kFields[] = {{"kind"}, {"appId"}, {"path"}, {"page"}, {"query"}};
    static constexpr RecordSpec kSpec{"PanelContent", kFields};
    PanelContent c;
    // The index is the field's place in kFields, not its place in the input, so keys may come in
    // another order. Table and switch must change together: a field appended to kFields would fall
    // into the default branch and be read as `query`.
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return read_into(c.kind, read_panel_content_kind(r));
            case 1: return read_into(c.app_id, r.read_string());
            case 2: return read_optional(r, c.path, [&] { return r.read_string(); });
            case 3: return read_optional(r, c.page, [&] { return r.read_string(); });
            default: return read_optional(r, c.query, [&] { return r.read_any(); });
        }
    });
    if (!st) return std::unexpected(st.error());
    return c;
}

Result<PanelItem> read_panel_item(Reader& r) {
    static constexpr Field kFields[] = {
        {"id", true}, {"label", true}, {"icon", true}, {"position"}, {"content", true}};
    static constexpr RecordSpec kSpec{"PanelItem", kFields};
    PanelItem c;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return read_into(c.id, r.read_string());
            case 1: return read_into(c.label, r.read_string());
            case 2: return read_into(c.icon, r.read_string());
            case 3: return read_into(c.position, read_panel_position(r));
            default: return read_into(c.content, read_panel_content(r));
        }
    });
    if (!st) return std::unexpected(st.error());
    return c;
}

// One bad item fails the whole list; the items read before it are not returned. An empty list
// gives an empty vector.
Result<std::vector<PanelItem>> read_panel_items(Reader& r) {
    std::vector<PanelItem> out;
    auto st = json::read_list(r, [&]() -> Status {
        // The item's error type differs from Status, so its error is wrapped again instead of
        // returning `item` itself.
        auto item = read_panel_item(r);
        if (!item) return std::unexpected(item.error());
        out.push_back(std::move(*item));
        return {};
    });
    if (!st) return std::unexpected(st.error());
    return out;
}

// There are three outcomes: an error, a successful empty optional for null, and a color as
// 0xRRGGBB with the top byte zero.
Result<std::optional<std::uint32_t>> parse_theme_color(Reader& r) {
    // Null has to be tried first, because read_string expects a string. An error from the attempt
    // itself is not the same as "not null" and ends the read.
    auto is_null = r.try_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (*is_null) return std::optional<std::uint32_t>{};
    auto text = r.read_string();
    if (!text) return std::unexpected(text.error());
    const std::string& s = *text;
    auto bad = [] { return std::unexpected(Reader::custom("theme colors must use opaque #RRGGBB syntax")); };
    // The length test also keeps the loop's indexes in range. It refuses short forms such as #FFF
    // and forms with alpha such as #11223344.
    if (s.size() != 7 || s[0] != '#') return bad();
    std::uint32_t v = 0;
    for (std::size_t i = 1; i < 7; ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return bad();
        // Each digit moves the earlier ones up four bits: #1A2b3C goes 0x1, 0x1A, 0x1A2 and ends
        // as 0x1A2B3C. Six digits need 24 bits, so nothing is shifted out.
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return std::optional<std::uint32_t>(v);
}

Result<ThemeStyle> read_theme_style(Reader& r) {
    static constexpr Field kFields[] = {{"pageBackgroundColor"}, {"windowBackgroundColor"},
                                        {"surfaceBackgroundColor"}, {"foregroundColor"},
                                        {"mutedForegroundColor"}, {"accentColor"},
                                        {"separatorColor"}, {"selectionBackgroundColor"}};
    static constexpr RecordSpec kSpec{"ThemeStyle", kFields, UnknownKeys::Refuse};
    ThemeStyle c;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        // Entry i must be the member for kFields[i]. All entries have the same type, so a swapped
        // pair would still compile and put colors in the wrong places.
        std::optional<std::uint32_t>* colors[] = {
            &c.page_background_color, &c.window_background_color, &c.surface_background_color,
            &c.foreground_color,      &c.muted_foreground_color,  &c.accent_color,
            &c.separator_color,       &c.selection_background_color};
        return read_into(*colors[i], parse_theme_color(r));
    });
    if (!st) return std::unexpected(st.error());
    return c;
}

Result<ThemeConfig> read_theme_config(Reader& r) {
    static constexpr Field kFields[] = {{"light"}, {"dark"}, {"defaultAppearance"}};
    // Refuse is set here and for ThemeStyle, while the panel and splash specs leave the setting at
    // its default.
    static constexpr RecordSpec kSpec{"ThemeConfig", kFields, UnknownKeys::Refuse};
    ThemeConfig c;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return read_optional(r, c.light, [&] { return read_theme_style(r); });
            case 1: return read_optional(r, c.dark, [&] { return read_theme_style(r); });
            default: return read_optional(r, c.default_appearance, [&] { return read_appearance_preference(r); });
        }
    });
    if (!st) return std::unexpected(st.error());
    return c;
}

Result<SplashConfig> read_splash_config(Reader& r) {
    static constexpr Field kFields[] = {{"minDuration"}};
    static constexpr RecordSpec kSpec{"SplashConfig", kFields};
    SplashConfig c;
    // The index goes unused because there is a single field; a second one would need a switch as
    // in the readers above.
    auto st = json::read_record(r, kSpec, [&](std::size_t) -> Status {
        // The return type is spelled out because the lambda returns both an unexpected and a plain
        // integer, which deduction would reject.
        return read_optional(r, c.min_duration, [&]() -> Result<std::uint32_t> {
            auto v = r.read_unsigned(UINT32_MAX, "u32");
            if (!v) return std::unexpected(v.error());
            // The bound passed to read_unsigned makes this narrowing lossless.
            return static_cast<std::uint32_t>(*v);
        });
    });
    if (!st) return std::unexpected(st.error());
    return c;
}

}  // namespace orvane::app_context
