#pragma once
// What an assistive technology bridge needs of the window system beyond its
// queries: the moments a window's accessible state changes, and the items a
// window draws itself (caption buttons, list rows, tabs) that are no windows.
//
// Threads: every call here works from any thread. The change listener is
// called on the thread that made the change, with no lock held; it must not
// block or call back into anything that waits for that thread. An item
// source is asked on the bridge's own thread.
#include <ostrel/winsys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::winsys {

enum class AccessibilityChange : std::uint8_t {
    Focus,      // the window got the keyboard focus (Null: nothing has it)
    Activated,  // the top-level window became the active one (Null: none is)
    Name,       // its text changed (for an edit control: its contents)
    Shown,      // it or an ancestor was shown or hidden
    Destroyed,  // it is going: forget it
    Items,      // its drawn items changed (names, states, which there are)
    ItemFocus,  // a person chose one of its drawn items (a sidebar row): the one marked focused has the focus now
    Caret,      // the focused edit control's caret or selection may have moved
    Content,    // a content layer's accessible tree (a page's) changed: read it again
};
using AccessibilityChangeListener = std::function<void(Hwnd, AccessibilityChange)>;
// One per process (the bridge); empty removes it. Without one nothing is reported.
void set_accessibility_change_listener(AccessibilityChangeListener listener);
// For owners of drawn items: tells the listener that `hwnd`'s items changed.
void notify_accessibility_change(Hwnd hwnd, AccessibilityChange change);

// The roles a drawn item may take.
// List and PageTabList hold the items that name them as their container. A
// window whose items are Menus (titles that open a menu) is a menu bar.
enum class AccessibleItemRole : std::uint8_t { PushButton, ListItem, PageTab, MenuItem, Label, List, PageTabList, Menu };

struct AccessibleItem {
    // Stable while the item lasts, unique among the window's items.
    std::uint32_t id = 0;
    AccessibleItemRole role = AccessibleItemRole::PushButton;
    std::string name;
    Rect rect;  // the window's client pixels
    std::uint32_t container = 0;  // the id of the item (a list) holding this one; 0: the window
    bool focused = false, pressed = false, selected = false, checked = false;
    bool enabled = true;
    bool actionable = true;  // it has a default action (press, select, open)
    friend bool operator==(const AccessibleItem&, const AccessibleItem&) = default;
};

// A window's drawn items, as the window's owner keeps them. An owner may keep
// them only while accessibility_clients_listening(): the bridge has every
// top-level window painted again when it starts listening.
class AccessibleItems {
public:
    virtual ~AccessibleItems() = default;
    // The items as they are now, in reading order. Any thread.
    virtual std::vector<AccessibleItem> items(Hwnd window) const = 0;
    // Does the item's default action on the window's thread (posted); false
    // when the item is gone or has none. Any thread, never waits.
    virtual bool activate(Hwnd window, std::uint32_t id) = 0;
};

// Errors: InvalidWindow. Null removes the source; it goes with the window.
std::expected<void, Error> set_accessible_items(Hwnd hwnd, std::shared_ptr<AccessibleItems> items);
std::shared_ptr<AccessibleItems> accessible_items(Hwnd hwnd);

// The roles of a content layer's accessible nodes (a page's elements).
enum class ContentRole : std::uint8_t {
    Document, Heading, Paragraph, Entry, PasswordText, PushButton, Link, CheckBox, RadioButton, ComboBox,
    List, ListItem, Image, Label,
};

// One node of a content layer's tree, as its source reads it.
struct AccessibleContentNode {
    std::uint32_t id = 0;      // non-zero, stable while the page's document lasts
    std::uint32_t parent = 0;  // the id of the node holding this one; 0: the document
    ContentRole role = ContentRole::Label;
    std::string name;
    std::string value;  // a field's text (a password's masked)
    Rect rect;          // the layer's pixels
    bool focusable = false, focused = false, checked = false, editable = false;
    friend bool operator==(const AccessibleContentNode&, const AccessibleContentNode&) = default;
};

// The tree under a content layer's document, in reading order.
struct AccessibleContentTree {
    std::string title;  // the document's name
    std::vector<AccessibleContentNode> nodes;
};

// The accessible tree of what a content layer shows, given by its source
// (ContentSource::accessible_content). Read only while someone listens on the
// accessibility bus and asks; the source tells of a change it sees with
// notify_accessibility_change(window, AccessibilityChange::Content).
class AccessibleContent {
public:
    virtual ~AccessibleContent() = default;
    // The tree as it is now: the last one read while nothing changed since,
    // else read afresh (may wait a bounded time for the engine). Empty when
    // it cannot be read. The bridge's thread; never the content's own.
    virtual std::shared_ptr<const AccessibleContentTree> tree() = 0;
    // A node's default action, as a person's press in its middle (a link
    // followed, a button pressed, a box checked, a field given the caret);
    // false when the node is gone or takes no press. Focus moves it makes are
    // told as a Content change. The bridge's thread; may wait a bounded time.
    virtual bool press(std::uint32_t node) {
        (void)node;
        return false;
    }
    // Gives the node the page's keyboard focus; false when it cannot take it.
    // Threads and waits as press.
    virtual bool focus(std::uint32_t node) {
        (void)node;
        return false;
    }
};

}  // namespace ostrel::winsys
