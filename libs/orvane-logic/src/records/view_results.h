#pragma once
// Records that chrome and media calls decode from JSON: the tab bar item
// patches, the two chrome visibility words, the answers of the modal and
// action-sheet views and the media picker's entries. Failures are the JSON
// reader's texts (they name the record as "struct <record>").
//
// Threads: any; nothing here keeps state.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::logic::records {

// Absent leaves the value alone, null clears it, a string sets it.
struct PatchText {
    enum class State : std::uint8_t { Unchanged, Clear, Set };
    State state = State::Unchanged;
    std::string text;
    friend bool operator==(const PatchText&, const PatchText&) = default;
};

struct TabBarItemPatch {
    std::int32_t index = 0;
    PatchText text;
    PatchText icon_path;
    PatchText badge;
    std::optional<bool> red_dot;  // none leaves the dot alone
    friend bool operator==(const TabBarItemPatch&, const TabBarItemPatch&) = default;
};

enum class TabBarVisibility : std::uint8_t { Auto, Visible, Hidden };  // "auto", "visible", "hidden"
enum class HomeButtonVisibility : std::uint8_t { Auto, Hidden };       // "auto", "hidden"

struct ViewModalResult {
    bool confirm = false;
    friend bool operator==(const ViewModalResult&, const ViewModalResult&) = default;
};
struct ViewActionSheetResult {
    std::optional<std::int64_t> tap_index;
    friend bool operator==(const ViewActionSheetResult&, const ViewActionSheetResult&) = default;
};

// One entry of the media picker's answer; the defaults hold for every decoder.
struct MediaKey {
    std::string uri;
    std::string file_type = "image";
    bool is_original = true;
    std::optional<std::string> file_ext;
    friend bool operator==(const MediaKey&, const MediaKey&) = default;
};

// A JSON array of item patches, in order; exact keys, unknown keys refused.
std::expected<std::vector<TabBarItemPatch>, std::string> decode_tab_bar_items(std::string_view json);
std::expected<TabBarVisibility, std::string> decode_tab_bar_visibility(std::string_view json);
std::expected<HomeButtonVisibility, std::string> decode_home_button(std::string_view json);
// Other keys are skipped; a key given twice is refused.
std::expected<ViewModalResult, std::string> decode_modal_result(std::string_view json);
std::expected<ViewActionSheetResult, std::string> decode_action_sheet_result(std::string_view json);
// A JSON array of entries.
std::expected<std::vector<MediaKey>, std::string> decode_media_keys(std::string_view json);

}  // namespace orvane::logic::records
