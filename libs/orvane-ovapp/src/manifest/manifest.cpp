/*
 * Turns the JSON tree of an ovapp's configuration into a checked OvAppConfig, in three passes that
 * parse_ovapp_config runs in order. The raw tree is searched for keys that are no longer
 * supported, the nested read functions then build the typed value, and validate trims it and
 * checks rules that span several fields. Each pass stops at its first problem, which reaches the
 * caller as an invalid-parameter error. The path predicates that validate relies on can also be
 * called on their own, as can the comparison of a required runtime version with the running one.
 */
#include "orvane/ovapp/manifest/manifest.h"

#include <array>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "orvane/base/json_read_helpers.h"
#include "orvane/base/json_record.h"
#include "orvane/base/json_text.h"
#include "orvane/base/text.h"
#include "orvane/update/update_error.h"

namespace orvane::ovapp {
namespace {

using json::Field;
using json::Reader;
using json::RecordSpec;
using json::Result;
using json::Status;
using json::UnknownKeys;

std::string quote_text(std::string_view s) { return json::debug_quote(s); }

// ---- typed reading ----

constexpr std::string_view kAppearanceWords[] = {"auto", "light", "dark"};
constexpr std::string_view kPresentationWords[] = {"standard", "immersive"};
// In the order of TabBarHost's enumerators: check_tab_bar indexes this list with the enumerator's
// value, so a reordering on one side alone would put the wrong host in its message.
constexpr std::string_view kHostWords[] = {"mobile", "desktop"};

// Chooses the form by the kind of the next token. Null gives no entry at all, while false gives an
// entry that holds false, so callers can tell the two apart.
Result<std::optional<OvAppLogicEntry>> read_logic_entry(Reader& r) {
    switch (r.peek()) {
        case json::Token::Null: {
            if (auto n = r.try_null(); !n) return std::unexpected(n.error());
            return std::optional<OvAppLogicEntry>{};
        }
        case json::Token::Bool: {
            auto b = r.read_bool();
            if (!b) return std::unexpected(b.error());
            return std::optional<OvAppLogicEntry>(OvAppLogicEntry{*b});
        }
        case json::Token::String: {
            auto s = r.read_string();
            if (!s) return std::unexpected(s.error());
            return std::optional<OvAppLogicEntry>(OvAppLogicEntry{std::move(*s)});
        }
        case json::Token::End: return std::unexpected(r.peek_error("EOF while parsing a value"));
        default:
            // The value is read past before it is refused, so an error inside it is reported in
            // place of the general mismatch. A number such as 3 has no such error and gets the
            // mismatch message.
            if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
            return std::unexpected(Reader::custom("data did not match any variant of untagged enum OvAppLogicEntry"));
    }
}

Result<OvAppPageEntry> read_page_entry(Reader& r) {
    static constexpr Field kFields[] = {{"name", true}, {"path", true}};
    static constexpr RecordSpec kSpec{"OvAppPageEntry", kFields};
    OvAppPageEntry e;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        // The index is the position in kFields, here 0 for name and 1 for path, so the table and
        // this choice have to change together. The same holds for the other record readers.
        return json::read_into(i == 0 ? e.name : e.path, r.read_string());
    });
    if (!st) return std::unexpected(st.error());
    return e;
}

// Keeps the order of the list and stops at the first bad entry. Duplicate names pass here and are
// refused by validate.
Result<std::vector<OvAppPageEntry>> read_pages(Reader& r) {
    std::vector<OvAppPageEntry> out;
    auto st = json::read_list(r, [&]() -> Status {
        auto e = read_page_entry(r);
        if (!e) return std::unexpected(e.error());
        out.push_back(std::move(*e));
        return {};
    });
    if (!st) return std::unexpected(st.error());
    return out;
}

Result<OvPlugin> read_plugin(Reader& r) {
    // No field is marked as required, so a key left out is no error at this stage. A version that
    // stays empty is refused later, by validate.
    static constexpr Field kFields[] = {{"ovPluginId"}, {"version"}, {"main"}, {"pages"}};
    static constexpr RecordSpec kSpec{"OvPlugin", kFields};
    OvPlugin p;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return json::read_into(p.ov_plugin_id, r.read_string());
            case 1: return json::read_into(p.version, r.read_string());
            case 2: return json::read_into(p.main, r.read_string());
            // Emptied first so that the pages read replace what the map holds and are not added to
            // it.
            default: p.pages.clear(); return json::read_text_map(r, p.pages);
        }
    });
    if (!st) return std::unexpected(st.error());
    return p;
}

// The map sorts by name, so which plug-in validate complains about first does not depend on the
// order in the JSON.
Result<std::map<std::string, OvPlugin>> read_plugins(Reader& r) {
    std::map<std::string, OvPlugin> out;
    auto st = json::read_map(r, [&](std::string name) -> Status {
        auto p = read_plugin(r);
        if (!p) return std::unexpected(p.error());
        out[std::move(name)] = std::move(*p);
        return {};
    });
    if (!st) return std::unexpected(st.error());
    return out;
}

Result<TabBarStyle> read_tab_bar_style(Reader& r) {
    static constexpr Field kFields[] = {
        {"foregroundColor"}, {"selectedForegroundColor"}, {"backgroundColor"}, {"dividerColor"}};
    // Unknown keys are refused in the tab bar's records, so a misspelt colour key is reported and
    // not silently dropped.
    static constexpr RecordSpec kSpec{"TabBarStyle", kFields, UnknownKeys::Refuse};
    TabBarStyle s;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        // Listed in the order of kFields, because one index picks from both: 2 is backgroundColor
        // there and background_color here.
        std::optional<ColorRgba>* colors[] = {&s.foreground_color, &s.selected_foreground_color, &s.background_color,
                                              &s.divider_color};
        return json::read_optional(r, *colors[i], [&] { return read_color(r); });
    });
    if (!st) return std::unexpected(st.error());
    return s;
}

// An empty list is kept as it is and differs from an absent one: check_tab_bar counts an item
// without showOn for every host, but one with an empty showOn for none.
Result<std::vector<TabBarHost>> read_hosts(Reader& r) {
    std::vector<TabBarHost> out;
    auto st = json::read_list(r, [&]() -> Status {
        auto h = json::read_word<TabBarHost>(r, kHostWords);
        if (!h) return std::unexpected(h.error());
        out.push_back(*h);
        return {};
    });
    if (!st) return std::unexpected(st.error());
    return out;
}

Result<TabBarItem> read_tab_bar_item(Reader& r) {
    // Only page must be given. The item's page_path has no key of its own; check_tab_bar fills it
    // in from the page that is named here.
    static constexpr Field kFields[] = {{"page", true}, {"text"}, {"iconPath"}, {"showOn"}};
    static constexpr RecordSpec kSpec{"TabBarItem", kFields, UnknownKeys::Refuse};
    TabBarItem item;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return json::read_into(item.page, r.read_string());
            case 1: return json::read_optional(r, item.text, [&] { return read_localized_text(r); });
            case 2: return json::read_optional(r, item.icon_path, [&] { return r.read_string(); });
            default: return json::read_optional(r, item.show_on, [&] { return read_hosts(r); });
        }
    });
    if (!st) return std::unexpected(st.error());
    return item;
}

Result<TabBar> read_tab_bar(Reader& r) {
    // A tab bar has to list its items, whereas presentation and style keep the defaults of TabBar
    // when left out.
    static constexpr Field kFields[] = {{"presentation"}, {"style"}, {"items", true}};
    static constexpr RecordSpec kSpec{"TabBar", kFields, UnknownKeys::Refuse};
    TabBar bar;
    auto st = json::read_record(r, kSpec, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return json::read_into(bar.presentation, json::read_word<TabBarPresentation>(r, kPresentationWords));
            case 1: return json::read_into(bar.style, read_tab_bar_style(r));
            default:
                bar.items.clear();
                return json::read_list(r, [&]() -> Status {
                    auto item = read_tab_bar_item(r);
                    if (!item) return std::unexpected(item.error());
                    bar.items.push_back(std::move(*item));
                    return {};
                });
        }
    });
    if (!st) return std::unexpected(st.error());
    return bar;
}

Result<OvAppConfig> read_config(Reader& r) {
    // In the positional form `tabBar` has no default and must be given; in the
    // object form an absent `tabBar` means none.
    static constexpr Field kObjectFields[] = {{"appId"},      {"appName", false, "name"}, {"version"},
                                              {"minRuntime"}, {"logic"},                  {"pages"},
                                              {"tabBar"},     {"appearance"},             {"plugins"}};
    // Same names in the same order as kObjectFields, so an index means the same field whichever
    // table is in use. A new field has to go into both tables at the same place, and into the
    // switch below.
    static constexpr Field kArrayFields[] = {{"appId"},      {"appName", false, "name"}, {"version"},
                                             {"minRuntime"}, {"logic"},                  {"pages"},
                                             {"tabBar", true}, {"appearance"},           {"plugins"}};
    static constexpr RecordSpec kObjectSpec{"OvAppConfig", kObjectFields};
    static constexpr RecordSpec kArraySpec{"OvAppConfig", kArrayFields};
    OvAppConfig c;
    // Chosen by looking at the next token before anything is read, since read_record needs the
    // table from the start.
    const auto& shape = r.peek() == json::Token::Array ? kArraySpec : kObjectSpec;
    auto st = json::read_record(r, shape, [&](std::size_t i) -> Status {
        switch (i) {
            case 0: return json::read_into(c.app_id, r.read_string());
            case 1: return json::read_into(c.app_name, r.read_string());
            case 2: return json::read_into(c.version, r.read_string());
            case 3: return json::read_optional(r, c.min_runtime, [&] { return r.read_string(); });
            case 4: return json::read_into(c.logic, read_logic_entry(r));
            case 5: return json::read_into(c.pages, read_pages(r));
            case 6: return json::read_optional(r, c.tab_bar, [&] { return read_tab_bar(r); });
            case 7: return json::read_into(c.appearance, json::read_word<AppearanceMode>(r, kAppearanceWords));
            default: return json::read_into(c.plugins, read_plugins(r));
        }
    });
    if (!st) return std::unexpected(st.error());
    return c;
}

// ---- checks ----

bool is_version_text(std::string_view text) { return parse_semantic_version(text).has_value(); }

// Looks at the untyped tree because the typed reader would refuse an old tabBar key as merely
// unknown, without saying what replaces it. A value of an unexpected shape gives no message here
// and is left to the typed reader.
std::optional<std::string> check_legacy_keys(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    if (value.contains("appService")) return std::string("\"appService\" is no longer supported; use \"logic\" instead");
    const auto bar = value.find("tabBar");
    if (bar == value.end() || !bar->is_object()) return std::nullopt;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kRemoved = {{
        {"list", "tabBar.items"},
        {"color", "tabBar.style.foregroundColor"},
        {"selectedColor", "tabBar.style.selectedForegroundColor"},
        {"backgroundColor", "tabBar.style.backgroundColor"},
        {"borderStyle", "tabBar.style.dividerColor"},
        {"position", "remove it; the host owns tabbar placement"},
        {"dimension", "remove it; the host owns tabbar size"},
    }};
    // The order of the table decides which key is named when several are present: with both list
    // and color, the message is about tabBar.list and points to tabBar.items.
    for (const auto& [key, replacement] : kRemoved) {
        if (bar->contains(key)) return fmt::format("tabBar.{}: removed; use {}", key, replacement);
    }
    const auto items = bar->find("items");
    if (items == bar->end() || !items->is_array()) return std::nullopt;
    // Positions in the message count from zero, so an old key in the second item is reported as
    // tabBar.items[1].pagePath.
    for (std::size_t i = 0; i < items->size(); ++i) {
        const auto& item = (*items)[i];
        if (item.is_object() && item.contains("pagePath"))
            return fmt::format("tabBar.items[{}].pagePath: removed; use page (the configured page name from pages[].name)",
                               i);
    }
    return std::nullopt;
}

// Accepts ASCII letters, digits, '_' and '-', with no '-' in front: "home-2" passes, "-home" does
// not. Names are not trimmed beforehand, so a blank at either end is refused too.
bool is_page_name(std::string_view name) {
    if (name.empty() || name.front() == '-') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }
// Needed beside is_plain_relative_path, which splits at '/' alone and would take "a\\..\\b" for
// one harmless component.
bool has_backslash(std::string_view path) { return path.find('\\') != std::string_view::npos; }

// Gives the message for the first broken rule, or nothing when the bar is fine. It also changes
// the bar, storing each item's trimmed page name and the path that belongs to it. The pages must
// have been checked before, since a lookup by name relies on names being unique.
std::optional<std::string> check_tab_bar(TabBar& bar, const std::vector<OvAppPageEntry>& pages) {
    const auto count = bar.items.size();
    if (count < kMinTabBarItems || count > kMaxTabBarItems)
        return fmt::format("tabBar.items: expected {} to {} items", kMinTabBarItems, kMaxTabBarItems);

    // Counts per host, as the total alone does not show what one host is left with. Of three
    // items, one of them with showOn set to desktop only, mobile shows 2 and desktop 3, and each
    // count must reach kMinTabBarItems.
    for (auto host : {TabBarHost::Mobile, TabBarHost::Desktop}) {
        std::size_t shown = 0;
        for (const auto& item : bar.items) {
            if (!item.show_on || std::find(item.show_on->begin(), item.show_on->end(), host) != item.show_on->end())
                ++shown;
        }
        if (shown < kMinTabBarItems)
            return fmt::format("tabBar.items: {} item(s) left for {}; showOn must leave every host at least {}", shown,
                               kHostWords[static_cast<std::size_t>(host)], kMinTabBarItems);
    }

    // The divider colour is left out on purpose of this rule, so it may be translucent. A colour
    // that is not set passes as well.
    const std::pair<std::string_view, const std::optional<ColorRgba>*> opaque[] = {
        {"foregroundColor", &bar.style.foreground_color},
        {"selectedForegroundColor", &bar.style.selected_foreground_color},
        {"backgroundColor", &bar.style.background_color},
    };
    for (const auto& [key, color] : opaque) {
        if (*color && !(*color)->is_opaque()) return fmt::format("tabBar.style.{}: expected opaque #RRGGBB", key);
    }

    // Runs after the opacity check, so a translucent background in an immersive bar is reported
    // for its opacity first. Once that is solved, it is refused here for being present at all.
    if (bar.presentation == TabBarPresentation::Immersive) {
        if (bar.style.background_color)
            return std::string("tabBar.style.backgroundColor: must be omitted when tabBar.presentation is immersive");
        if (bar.style.divider_color)
            return std::string("tabBar.style.dividerColor: must be omitted when tabBar.presentation is immersive");
    }

    for (std::size_t i = 0; i < bar.items.size(); ++i) {
        auto& item = bar.items[i];
        const std::string page(base::trim_white_space(item.page));
        if (page.empty()) return fmt::format("tabBar.items[{}].page: expected a non-empty configured page name", i);
        // The trimmed name must match exactly, including upper and lower case.
        const auto entry =
            std::find_if(pages.begin(), pages.end(), [&](const OvAppPageEntry& e) { return e.name == page; });
        if (entry == pages.end()) return fmt::format("tabBar.items[{}].page: '{}' is not a registered page name", i, page);
        item.page = page;
        // Trimmed again because validate checks a trimmed view of the page's path but leaves the
        // stored text as it was: " pages/home " there becomes "pages/home" in the item.
        auto path = base::trim_white_space(entry->path);
        while (!path.empty() && path.front() == '/') path.remove_prefix(1);
        item.page_path = std::string(path);
        if (item.icon_path) {
            const std::string_view icon = *item.icon_path;
            if (is_absolute(icon) || has_backslash(icon) || !is_plain_relative_path(icon))
                return fmt::format("tabBar.items[{}].{}: path must stay within the ovapp package", i, "iconPath");
        }
    }
    return std::nullopt;
}

// Returns the first problem found, or nothing when the configuration is valid. Fields are
// rewritten in trimmed form along the way, so after a failure some are already changed and the
// value should be thrown away, as parse_ovapp_config does.
std::optional<std::string> validate(OvAppConfig& c) {
    // version
    const std::string version(base::trim_white_space(c.version));
    if (version.empty()) return std::string("\"version\" must not be empty");
    if (!is_version_text(version)) return std::string("\"version\" must be a semantic version (major.minor.patch)");
    c.version = version;

    // minRuntime
    if (c.min_runtime) {
        const std::string floor(base::trim_white_space(*c.min_runtime));
        // A blank minRuntime counts as none given, and check_runtime_floor then lets any runtime
        // through.
        if (floor.empty()) {
            c.min_runtime.reset();
        } else if (!is_version_text(floor)) {
            return std::string("\"minRuntime\" must be a semantic version (major.minor.patch)");
        } else {
            c.min_runtime = floor;
        }
    }

    // logic
    if (c.logic && c.logic->is_path()) {
        // The test for a path comes first because std::get throws when the entry holds a boolean
        // instead.
        auto& configured = std::get<std::string>(c.logic->value);
        const std::string entry(base::trim_white_space(configured));
        if (entry.empty()) return std::string("\"logic\" entry must not be empty");
        if (has_backslash(entry) || !is_plain_relative_path(entry))
            return fmt::format("\"logic\" entry must stay within the ovapp package: {}", quote_text(configured));
        // Stored last, as the message above quotes the text the way it was configured and this
        // reference would already show the trimmed one.
        configured = entry;
    }

    // pages
    if (c.pages.empty()) return std::string("\"pages\" must not be empty");
    // Holds views into the page names and copies nothing, so the loop must not change c.pages
    // while the set is in use.
    std::set<std::string_view> names;
    for (const auto& page : c.pages) {
        if (!is_page_name(page.name))
            return fmt::format("\"pages\" entry name must use letters, numbers, '_' or '-': {}", quote_text(page.name));
        if (!names.insert(page.name).second)
            return fmt::format("\"pages\" entry name must be unique: {}", quote_text(page.name));
        const auto path = base::trim_white_space(page.path);
        // The test for an empty path is separate because is_plain_relative_path accepts one,
        // whereas a page has to name something.
        if (path.empty() || has_backslash(path) || is_absolute(path) || !is_plain_relative_path(path))
            return fmt::format("\"pages\" entry path must stay within the ovapp package: {}", quote_text(page.path));
    }

    // plugins, in name order
    for (auto& [name, plugin] : c.plugins) {
        if (!is_safe_path_component(name))
            return fmt::format("\"plugins\" names must be safe path components: {}", quote_text(name));
        const std::string plugin_version(base::trim_white_space(plugin.version));
        // Does not have to be a semantic version: "latest" passes, while an empty text or "1/2"
        // does not.
        if (!is_safe_path_component(plugin_version))
            return fmt::format("\"plugins.{}.version\" must be a safe path component: {}", name,
                               quote_text(plugin.version));
        plugin.version = plugin_version;
        // Both name files under the plug-ins root: neither may lead out of it.
        if (!plugin.ov_plugin_id.empty() && !is_safe_path_component(plugin.ov_plugin_id))
            return fmt::format("\"plugins.{}.ovPluginId\" must be a safe path component: {}", name,
                               quote_text(plugin.ov_plugin_id));
        // A blank main is accepted and stored as empty, since an empty path counts as plain.
        const std::string main(base::trim_white_space(plugin.main));
        if (has_backslash(main) || !is_plain_relative_path(main))
            return fmt::format("\"plugins.{}.main\" must stay within the plug-in package: {}", name,
                               quote_text(plugin.main));
        plugin.main = main;
    }

    // Comes after the pages because the items are resolved against them: by now the names are
    // unique and the paths are known to stay inside the package.
    if (c.tab_bar) {
        if (auto e = check_tab_bar(*c.tab_bar, c.pages)) return e;
    }
    return std::nullopt;
}

}  // namespace

std::expected<OvAppConfig, OvAppError> parse_ovapp_config(const nlohmann::json& value) {
    if (auto legacy = check_legacy_keys(value)) return std::unexpected(OvAppError::invalid_parameter(std::move(*legacy)));
    // Declared outside the try block so that the result outlives the reader and can be examined
    // after it.
    std::expected<OvAppConfig, json::JsonError> config;
    try {
        Reader r(Reader::tree_value, value);
        config = read_config(r);
    } catch (const nlohmann::json::exception& e) {
        // Only a value built in memory with text that is not UTF-8 gets here.
        return std::unexpected(OvAppError::invalid_parameter(std::string(e.what())));
    }
    if (!config) return std::unexpected(OvAppError::invalid_parameter(config.error().to_string()));
    if (auto e = validate(*config)) return std::unexpected(OvAppError::invalid_parameter(std::move(*e)));
    return std::move(*config);
}

// Judges the text alone and never looks at the file system. Any ".." is refused, even in "a/../b",
// which would end up inside again. A "." is refused only in front: "./a" fails and "a/./b" passes.
// An empty path passes, so callers that need a name must test for that themselves.
bool is_plain_relative_path(std::string_view path) {
    if (path.empty()) return true;
    if (path.front() == '/') return false;  // a root
    // A drive prefix ("C:", "C:a") is not a relative path either.
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z')))
        return false;
    bool first = true;
    std::size_t start = 0;
    // The bound includes the size so that a start just past a final slash is still valid. For "a/"
    // the rounds start at 0 and 2, the second finds an empty component, and start becomes 3, which
    // ends the loop.
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const auto component = path.substr(start, slash - start);
        if (!component.empty()) {
            if (component == "..") return false;
            if (component == "." && first) return false;
            first = false;
        }
        start = slash + 1;
    }
    return true;
}

// For text that becomes a single file or directory name: "1.0.0" passes, while an empty text,
// "a/b", "C:" and ".." do not.
bool is_safe_path_component(std::string_view text) {
    if (text.empty() || text.find_first_of("/\\:") != std::string_view::npos) return false;
    return text != "." && text != "..";
}

std::expected<void, RuntimeCompatError> check_runtime_compatibility(std::string_view floor,
                                                                    std::string_view runtime_version,
                                                                    std::string_view target_id,
                                                                    std::string_view target_version) {
    using Kind = RuntimeCompatError::Kind;
    // Parsed before the floor, so when both texts are bad the error is about the runtime's
    // version.
    const auto runtime = parse_semantic_version(runtime_version);
    if (!runtime) {
        RuntimeCompatError e;
        e.kind = Kind::InvalidRuntimeVersion;
        e.runtime_version = std::string(runtime_version);
        return std::unexpected(std::move(e));
    }
    const auto needed = parse_semantic_version(floor);
    if (!needed) {
        RuntimeCompatError e;
        e.kind = Kind::InvalidMinRuntime;
        e.floor = std::string(floor);
        e.target_id = std::string(target_id);
        e.target_version = std::string(target_version);
        return std::unexpected(std::move(e));
    }
    // The patch number plays no part. With a floor of 2.3.9, runtime 2.3.0 is accepted and so is
    // 3.0.0, but 2.2.9 is too old.
    if (runtime->major > needed->major || (runtime->major == needed->major && runtime->minor >= needed->minor))
        return {};
    RuntimeCompatError e;
    e.kind = Kind::RuntimeTooOld;
    e.target_id = std::string(target_id);
    e.target_version = std::string(target_version);
    // Leaves out the patch number because the comparison ignored it: a floor of 2.3.9 is reported
    // as 2.3.
    e.floor = fmt::format("{}.{}", needed->major, needed->minor);
    e.runtime_version = fmt::format("{}.{}.{}", runtime->major, runtime->minor, runtime->patch);
    return std::unexpected(std::move(e));
}

std::expected<void, OvAppError> check_runtime_floor(const OvAppConfig& config, std::string_view app_id) {
    if (!config.min_runtime) return {};
    auto ok = check_runtime_compatibility(*config.min_runtime, kRuntimeVersion, app_id, config.version);
    // All kinds of failure share this one code, so only the text tells an old runtime from a
    // version that could not be parsed.
    if (!ok) return std::unexpected(OvAppError::vesk_js_host(std::string(update::kRuntimeTooOldCode), update::to_string(ok.error())));
    return {};
}

}  // namespace orvane::ovapp
