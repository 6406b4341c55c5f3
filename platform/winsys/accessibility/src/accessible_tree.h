#pragma once
// The accessible tree the bridge shows, read from the window system as it is
// at each question: the application at the root, each visible titled
// top-level window as a frame (an owned one as a dialog), their controls
// below them, and the items windows draw themselves.
//
// A window's content layers that give an accessible tree (pages) are
// documents among its children, with the page's nodes below them, placed on
// the screen where the layer is drawn.
//
// Child windows of classes without a role of their own (containers, web-view
// surfaces) and no name are passed through: their controls appear as the
// next presented ancestor's children. An untitled owned popup that draws
// items (a menu) is a child of its owner's frame: a popup menu when its items
// are menu items.
//
// Threads: any (the window system's queries); the edit control's selection is
// asked of its thread and waited for.
#include <ostrel/winsys/accessibility.h>
#include <ostrel/winsys/types.h>

#include <memory>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::winsys::accessibility {

// The roles and states as the bus numbers them.
namespace role {
inline constexpr std::uint32_t kCheckBox = 7, kComboBox = 11, kDialog = 16, kFrame = 23, kImage = 27, kLabel = 29,
                               kList = 31, kListItem = 32, kMenu = 33, kMenuBar = 34, kMenuItem = 35, kPageTab = 37,
                               kPageTabList = 38, kPanel = 39, kPasswordText = 40, kPopupMenu = 41, kPushButton = 43,
                               kRadioButton = 44, kText = 61, kParagraph = 73, kApplication = 75, kEntry = 79,
                               kHeading = 83, kLink = 88, kDocumentWeb = 95;
}
namespace state {
inline constexpr std::uint32_t kActive = 1, kChecked = 4, kEditable = 7, kEnabled = 8, kFocusable = 11,
                               kFocused = 12, kIconified = 15, kMultiLine = 17, kPressed = 20, kResizable = 21,
                               kSelectable = 22, kSelected = 23, kSensitive = 24, kShowing = 25, kSingleLine = 26,
                               kVisible = 30, kSelectableText = 38, kReadOnly = 43;
}

// One node: the application root, a window, an item a window draws, or a
// node of a content layer's tree (item 0: the layer's document).
struct NodeRef {
    enum class Kind : std::uint8_t { Root, Window, Item, Page } kind = Kind::Root;
    Hwnd window = Hwnd::Null;
    std::uint32_t item = 0;
    std::uint64_t layer = 0;
    friend bool operator==(const NodeRef&, const NodeRef&) = default;
    static NodeRef root() { return {}; }
    static NodeRef of(Hwnd window) { return {Kind::Window, window, 0}; }
    static NodeRef item_of(Hwnd window, std::uint32_t id) { return {Kind::Item, window, id}; }
    static NodeRef page_of(Hwnd window, std::uint64_t layer, std::uint32_t node = 0) {
        return {Kind::Page, window, node, layer};
    }
};

inline constexpr std::string_view kObjectPathPrefix = "/org/a11y/atspi/accessible";
// "<prefix>/root", "<prefix>/w<hex window>", "<prefix>/w<hex window>_<decimal item>",
// "<prefix>/w<hex window>_p<hex layer>_<decimal node>".
std::string object_path(const NodeRef& node);
// The node an object path under the prefix names; none for anything else.
std::optional<NodeRef> node_from_path(std::string_view path);
// The same for the last element alone ("root", "w1a2b", ...).
std::optional<NodeRef> node_from_element(std::string_view element);

struct NodeInfo {
    std::uint32_t role = 0;
    std::string name;
    std::uint64_t states = 0;  // bit n: state n
    Rect extents;              // screen pixels
    bool action = false;       // one default action, named action_name
    const char* action_name = "press";  // a page's node: "click", a page's field: "activate"
    bool text = false;         // Text
    bool editable = false;     // EditableText
    bool password = false;     // its text is shown masked
};

// None when the node is gone or not shown (a hidden window, an item no longer
// given). The root's name is `application_name`.
std::optional<NodeInfo> describe(const NodeRef& node, std::string_view application_name = {});
// Reading order: drawn items first, then windows top to bottom, left to right.
// An item holding others (a list) has them as its children.
std::vector<NodeRef> children(const NodeRef& node);
// The root for frames and for the root itself.
NodeRef parent(const NodeRef& node);
// The node presenting `window` (itself, or the nearest presented ancestor;
// none for a window outside the tree).
std::optional<NodeRef> presented(Hwnd window);
// Frames and dialogs under the root.
std::vector<Hwnd> exposed_top_levels();

// The edit control's text as the bus counts it (characters, not UTF-16
// units); a password is masked. Caret and selection in characters.
struct TextState {
    std::u32string text;
    std::int32_t selection_start = 0, selection_end = 0;  // start <= end
    std::int32_t caret = 0;
};
std::optional<TextState> text_state(Hwnd edit);
// The same for an edit control's node or a page's field (its caret at the end).
std::optional<TextState> text_state(const NodeRef& node);
// The page layers (content layers with an accessible tree) a window holds.
std::vector<std::uint64_t> page_layers(Hwnd window);
// The tree of a window's page layer; null when it has none now.
std::shared_ptr<const AccessibleContentTree> page_tree(Hwnd window, std::uint64_t layer);
// What gives that tree (and presses and focuses its nodes); null when the layer shows none.
std::shared_ptr<AccessibleContent> page_content(Hwnd window, std::uint64_t layer);
// A UTF-16 offset of `utf16` as a character offset, and back (clamped).
std::int32_t utf16_to_char_offset(std::u16string_view utf16, std::size_t units);
std::size_t char_to_utf16_offset(std::u16string_view utf16, std::int32_t chars);

// What a text boundary question answers: the text and its [start, end).
struct TextSpan {
    std::u32string text;
    std::int32_t start = 0, end = 0;
};
enum class Granularity : std::uint8_t { Char, Word, Line };
// The character, word (a run of non-blanks with the blanks after it) or line
// at `offset`; an empty span at the end or outside the text.
TextSpan span_at(const std::u32string& text, std::int32_t offset, Granularity granularity);

std::string to_utf8(std::u32string_view text);

}  // namespace ostrel::winsys::accessibility
