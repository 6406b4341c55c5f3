// The tree the bridge shows, read from a headless window system.
#include "accessible_tree.h"
#include "controls.h"

#include <ostrel/winsys/accessibility.h>
#include <ostrel/winsys/compositor.h>
#include <ostrel/winsys/edit.h>
#include <ostrel/winsys/testing/winsys_fixture.h>

#include <gtest/gtest.h>

namespace ostrel::winsys::accessibility {
namespace {

// State values are bit positions and not masks: state number 3 tests the bit worth 8. The number
// must be below the width of states, because a larger shift is undefined.
bool has(const NodeInfo& info, std::uint32_t s) { return (info.states >> s) & 1; }

// GoogleTest builds a new fixture and runs SetUp for each TEST_F, so windows made in one test are
// not meant to be seen by another.
class AccessibleTreeTest : public testing::WinsysTest {
public:
    // The base comes first, because the edit class is registered with the window system it sets
    // up. A failed ASSERT here keeps the test body from running, so no test goes on without the
    // EDIT class.
    void SetUp() override {
        WinsysTest::SetUp();
        ASSERT_TRUE(register_edit_class());
    }

    // The rectangle is relative to the parent, as the extents expected in the tests show: a
    // control at (10, 10) in a frame at (100, 50) is reported at (110, 60).
    static Hwnd control(std::string class_name, Hwnd parent, Rect r, std::string text = {}, std::uint32_t style = 0) {
        return test_support::make_control(std::move(class_name), parent, r, std::move(text), style);
    }

    // Makes a titled, visible, resizable top-level window, or a dialog when an owner is given. The
    // default place is 800 by 600 pixels at (100, 50); the origin is not zero, so a test fails if
    // window coordinates are reported without being moved to the screen. EXPECT is used because
    // ASSERT needs a function returning void.
    Hwnd frame(std::string title, Rect r = {100, 50, 900, 650}, Hwnd owner = Hwnd::Null) {
        const Hwnd w = make_window(r, WS_POPUP | WS_VISIBLE | WS_THICKFRAME, owner);
        EXPECT_TRUE(set_window_text(w, std::move(title)));
        return w;
    }
};

// Fields not set here keep their defaults, and the tests lean on that: an item made this way is
// expected to be enabled, to offer an action and to stand directly under its window until a test
// says otherwise.
AccessibleItem drawn(std::uint32_t id, AccessibleItemRole role, std::string name, Rect rect) {
    AccessibleItem item;
    item.id = id;
    item.role = role;
    item.name = std::move(name);
    item.rect = rect;
    return item;
}

// Gives the same list for whichever window asks and refuses every activation. To change what a
// window draws, a test installs a new object in place of the old one.
class FixedItems final : public AccessibleItems {
public:
    explicit FixedItems(std::vector<AccessibleItem> items) : items_(std::move(items)) {}
    std::vector<AccessibleItem> items(Hwnd) const override { return items_; }
    bool activate(Hwnd, std::uint32_t) override { return false; }
    std::vector<AccessibleItem> items_;
};

TEST_F(AccessibleTreeTest, TitledVisibleTopLevelWindowsAreTheApplicationsFramesAndDialogs) {
    const Hwnd main = frame("Main");
    const Hwnd dialog = frame("About", {200, 100, 500, 300}, main);
    make_window({0, 0, 50, 50});  // an untitled popup (an overlay): not a window a person names
    // It has a title like the main window, so being hidden is the only thing that can keep it out
    // of the list.
    const Hwnd hidden = frame("Hidden");
    show_window(hidden, SW_HIDE);

    // Comparing whole vectors checks the order as well as the members: the main window comes
    // before the dialog it owns, and neither the untitled nor the hidden window appears.
    EXPECT_EQ(children(NodeRef::root()), (std::vector{NodeRef::of(main), NodeRef::of(dialog)}));
    // The root has no window to take a title from, so its name is passed in by the caller.
    const auto app = describe(NodeRef::root(), "Ostrel");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->role, role::kApplication);
    EXPECT_EQ(app->name, "Ostrel");

    const auto m = describe(NodeRef::of(main));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->role, role::kFrame);
    EXPECT_EQ(m->name, "Main");
    EXPECT_EQ(m->extents, (Rect{100, 50, 900, 650}));
    EXPECT_TRUE(has(*m, state::kResizable));
    EXPECT_EQ(describe(NodeRef::of(dialog))->role, role::kDialog);
    EXPECT_FALSE(describe(NodeRef::of(hidden)));
    EXPECT_EQ(parent(NodeRef::of(main)), NodeRef::root());

    // Activation and minimising show in the states.
    set_active_window(main);
    EXPECT_TRUE(has(*describe(NodeRef::of(main)), state::kActive));
    // Minimising is not hiding: the window keeps its node and gains the iconified state but loses
    // the showing one, whereas the hidden window above has no description at all.
    show_window(main, SW_MINIMIZE);
    const auto minimised = describe(NodeRef::of(main));
    ASSERT_TRUE(minimised);
    EXPECT_TRUE(has(*minimised, state::kIconified));
    EXPECT_FALSE(has(*minimised, state::kShowing));
}

TEST_F(AccessibleTreeTest, ControlsTakeTheRoleStatesAndInterfacesOfTheirClass) {
    // The listed states are those that must be set; extra ones do not fail a case. Enabled is the
    // exception, since it is checked both ways for each case from the style.
    struct Case {
        std::string class_name;
        std::uint32_t style;
        std::uint32_t role;
        std::vector<std::uint32_t> states;
        bool action, text, editable;
        std::string name;  // from the text "Label"
    };
    // Every control is given the text "Label", but only the buttons are named by it. The style
    // alone turns one EDIT class into an entry, a multi-line text or a password field, and a
    // read-only field keeps its text interface while losing the editable one.
    const std::vector<Case> cases = {
        {"BUTTON", 0, role::kPushButton, {state::kFocusable, state::kEnabled}, true, false, false, "Label"},
        {"EDIT", 0, role::kEntry, {state::kEditable, state::kSingleLine, state::kSelectableText}, false, true, true, ""},
        {"EDIT", ES_MULTILINE, role::kText, {state::kEditable, state::kMultiLine}, false, true, true, ""},
        {"EDIT", ES_PASSWORD, role::kPasswordText, {state::kEditable}, false, true, true, ""},
        {"EDIT", ES_READONLY, role::kEntry, {state::kReadOnly}, false, true, false, ""},
        {"BUTTON", WS_DISABLED, role::kPushButton, {state::kVisible}, true, false, false, "Label"},
    };
    const Hwnd main = frame("Main");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.class_name + " style " + std::to_string(c.style));
        const Hwnd w = control(c.class_name, main, {10, 10, 110, 40}, "Label", c.style);
        ASSERT_NE(w, Hwnd::Null);
        const auto info = describe(NodeRef::of(w));
        ASSERT_TRUE(info);
        EXPECT_EQ(info->role, c.role);
        EXPECT_EQ(info->name, c.name);  // a field is named by its label, never by what is typed in it
        for (const auto s : c.states) EXPECT_TRUE(has(*info, s)) << "state " << s;
        EXPECT_EQ(has(*info, state::kEnabled), !(c.style & WS_DISABLED));
        EXPECT_EQ(info->action, c.action);
        EXPECT_EQ(info->text, c.text);
        EXPECT_EQ(info->editable, c.editable);
        // The frame's origin (100, 50) is added to both corners: 10 + 100 and 10 + 50 for the
        // first, 110 + 100 and 40 + 50 for the second.
        EXPECT_EQ(info->extents, (Rect{110, 60, 210, 90}));  // screen pixels
        // Each control is removed before the next is made at the same place, so the cases do not
        // overlap under the shared frame.
        ASSERT_TRUE(destroy_window(w));
    }
}

TEST_F(AccessibleTreeTest, ContainersArePassedThroughAndControlsReadTopToBottom) {
    const Hwnd main = frame("Main");
    const Hwnd panel = make_window({0, 100, 800, 600}, WS_CHILD | WS_VISIBLE, main);
    // Made before the upper button on purpose: an answer in creation order would put the two the
    // wrong way round.
    const Hwnd lower = control("BUTTON", panel, {0, 200, 80, 230}, "Lower");
    const Hwnd upper = control("BUTTON", panel, {0, 10, 80, 40}, "Upper");
    const Hwnd top = control("EDIT", main, {0, 0, 200, 30});
    const Hwnd hidden = control("BUTTON", main, {0, 50, 80, 70}, "Hidden");
    show_window(hidden, SW_HIDE);

    // Places are compared across containers. Measured in the frame, the edit field is at y 0, the
    // upper button at 100 + 10 = 110 and the lower at 100 + 200 = 300. The untitled panel is
    // replaced by its contents, and the hidden button is left out.
    EXPECT_EQ(children(NodeRef::of(main)), (std::vector{NodeRef::of(top), NodeRef::of(upper), NodeRef::of(lower)}));
    EXPECT_EQ(parent(NodeRef::of(upper)), NodeRef::of(main));
    // For a window with no node of its own, presented gives the nearest one above that has a node,
    // so something that happens in the panel can still be tied to the frame.
    EXPECT_EQ(presented(panel), NodeRef::of(main));
    EXPECT_FALSE(describe(NodeRef::of(panel)));
    EXPECT_FALSE(describe(NodeRef::of(hidden)));
    // A control of a hidden frame is out of the tree with it.
    show_window(main, SW_HIDE);
    // The button itself was never hidden, so the answer has to depend on the windows above it as
    // well as on its own visibility.
    EXPECT_FALSE(presented(upper));
    EXPECT_TRUE(children(NodeRef::root()).empty());
}

TEST_F(AccessibleTreeTest, DrawnItemsComeFirstWithTheirStatesInScreenPixels) {
    const Hwnd main = frame("Main");
    const Hwnd panel = make_window({0, 40, 800, 600}, WS_CHILD | WS_VISIBLE, main);
    // Sits at the top left of the frame, so sorting everything by place would put it ahead of the
    // panel's row. The expected order below still has it last, after the drawn items.
    const Hwnd button = control("BUTTON", main, {0, 0, 40, 20}, "Control");
    auto close = drawn(3, AccessibleItemRole::PushButton, "Close", {754, 0, 800, 32});
    close.pressed = true;
    auto row = drawn(7, AccessibleItemRole::ListItem, "Notes", {0, 10, 148, 50});
    row.selected = true;
    // Selected and disabled together, to show that one flag does not suppress the other: the row
    // must keep its selected state while losing the enabled one.
    row.enabled = false;
    ASSERT_TRUE(set_accessible_items(main, std::make_shared<FixedItems>(std::vector{close})));
    // Items of a container come up to the window presenting it.
    ASSERT_TRUE(set_accessible_items(panel, std::make_shared<FixedItems>(std::vector{row})));

    EXPECT_EQ(children(NodeRef::of(main)),
              (std::vector{NodeRef::item_of(main, 3), NodeRef::item_of(panel, 7), NodeRef::of(button)}));
    const auto c = describe(NodeRef::item_of(main, 3));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->role, role::kPushButton);
    EXPECT_EQ(c->name, "Close");
    // Only the frame's origin is added here, 754 + 100 and 0 + 50 for the first corner.
    EXPECT_EQ(c->extents, (Rect{854, 50, 900, 82}));
    EXPECT_TRUE(c->action);
    EXPECT_TRUE(has(*c, state::kPressed));
    EXPECT_TRUE(has(*c, state::kEnabled));
    const auto r = describe(NodeRef::item_of(panel, 7));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->role, role::kListItem);
    // Both the frame and the panel count: the top is 50 + 40 + 10 = 100 and the bottom 50 + 40 +
    // 50 = 140.
    EXPECT_EQ(r->extents, (Rect{100, 100, 248, 140}));
    EXPECT_TRUE(has(*r, state::kSelected));
    EXPECT_TRUE(has(*r, state::kSelectable));
    EXPECT_FALSE(has(*r, state::kEnabled));
    // The reference still names the panel, which draws the item, while the parent is the frame
    // that presents it. Item ids therefore need to be unique only within one drawing window.
    EXPECT_EQ(parent(NodeRef::item_of(panel, 7)), NodeRef::of(main));
    // An id no longer given is gone.
    EXPECT_FALSE(describe(NodeRef::item_of(main, 4)));
}

TEST_F(AccessibleTreeTest, ItemsHeldByAListAreItsChildren) {
    const Hwnd main = frame("Main");
    auto list = drawn(20, AccessibleItemRole::List, "", {0, 0, 148, 600});
    list.actionable = false;
    auto first = drawn(21, AccessibleItemRole::ListItem, "Home", {0, 40, 148, 76});
    // The container is the id of another item drawn by the same window, here the list with id 20.
    first.container = 20;
    auto second = drawn(22, AccessibleItemRole::ListItem, "Notes", {0, 76, 148, 112});
    second.container = 20;
    const auto close = drawn(3, AccessibleItemRole::PushButton, "Close", {754, 0, 800, 32});
    ASSERT_TRUE(set_accessible_items(main, std::make_shared<FixedItems>(std::vector{list, first, second, close})));

    // The two rows are given in the same flat vector as the list and the button, but must not show
    // up here as well, or a reader walking the tree would meet them twice.
    EXPECT_EQ(children(NodeRef::of(main)), (std::vector{NodeRef::item_of(main, 20), NodeRef::item_of(main, 3)}));
    EXPECT_EQ(children(NodeRef::item_of(main, 20)),
              (std::vector{NodeRef::item_of(main, 21), NodeRef::item_of(main, 22)}));
    // Going up takes the same steps as going down: row 22 leads to list 20, and the list leads to
    // the frame.
    EXPECT_EQ(parent(NodeRef::item_of(main, 22)), NodeRef::item_of(main, 20));
    EXPECT_EQ(parent(NodeRef::item_of(main, 20)), NodeRef::of(main));
    const auto l = describe(NodeRef::item_of(main, 20));
    ASSERT_TRUE(l);
    EXPECT_EQ(l->role, role::kList);
    EXPECT_FALSE(l->action);
    // An item that no other item names as its container has no children.
    EXPECT_TRUE(children(NodeRef::item_of(main, 3)).empty());
}

TEST_F(AccessibleTreeTest, AnUntitledOwnedPopupDrawingMenuItemsIsAPopupMenuOfItsOwnerAndOfMenusAMenuBar) {
    const Hwnd main = frame("Main");
    const Hwnd menu = make_window({300, 200, 460, 260}, WS_POPUP | WS_VISIBLE, main);
    make_window({0, 0, 50, 50}, WS_POPUP | WS_VISIBLE, main);  // an overlay drawing nothing of its own
    // Zero is a valid item id, so a reference to item 0 must stay distinct from a reference to the
    // window itself.
    auto refresh = drawn(0, AccessibleItemRole::MenuItem, "Refresh", {4, 4, 156, 32});
    refresh.focused = true;
    ASSERT_TRUE(set_accessible_items(menu, std::make_shared<FixedItems>(std::vector{refresh})));

    const auto kids = children(NodeRef::of(main));
    // The overlay has the same style and owner as the menu; only the drawn items set them apart,
    // so exactly one child is expected.
    ASSERT_EQ(kids, std::vector{NodeRef::of(menu)});
    const auto popup = describe(NodeRef::of(menu));
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->role, role::kPopupMenu);
    EXPECT_EQ(parent(NodeRef::of(menu)), NodeRef::of(main));
    EXPECT_EQ(presented(menu), NodeRef::of(menu));  // its focus is the menu's, not the frame's
    EXPECT_EQ(children(NodeRef::of(menu)), std::vector{NodeRef::item_of(menu, 0)});
    const auto item = describe(NodeRef::item_of(menu, 0));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->role, role::kMenuItem);
    // The popup is owned and not a child, so its place is already in screen pixels: 300 + 4 and
    // 200 + 4, with nothing added for the owner.
    EXPECT_EQ(item->extents, (Rect{304, 204, 456, 232}));
    EXPECT_TRUE(has(*item, state::kFocused));
    EXPECT_EQ(children(NodeRef::root()), std::vector{NodeRef::of(main)});  // never a frame of its own

    // Titles that open menus make it a menu bar of menus instead.
    ASSERT_TRUE(set_accessible_items(menu, std::make_shared<FixedItems>(std::vector{
                                               drawn(1, AccessibleItemRole::Menu, "File", {0, 0, 40, 32}),
                                               drawn(2, AccessibleItemRole::Menu, "Help", {40, 0, 80, 32})})));
    // The window is the same one as before and only its items were replaced, so the role has to be
    // worked out from the current items each time and cannot be remembered.
    EXPECT_EQ(describe(NodeRef::of(menu))->role, role::kMenuBar);
    EXPECT_EQ(describe(NodeRef::item_of(menu, 2))->role, role::kMenu);
    EXPECT_EQ(describe(NodeRef::item_of(menu, 2))->name, "Help");

    // Without its owner on screen it is nowhere.
    show_window(main, SW_HIDE);
    EXPECT_FALSE(describe(NodeRef::of(menu)));
}

// Counts how often the page is read, so a test can tell which queries fetch the tree and which do
// without it.
class FixedPage final : public AccessibleContent {
public:
    std::shared_ptr<const AccessibleContentTree> tree() override {
        ++reads;
        return tree_;
    }
    std::shared_ptr<const AccessibleContentTree> tree_;
    int reads = 0;
};

// Supplies a page without a picture: frame returns null. The same page object is handed out on
// each request, so all reads land on one counter.
class FixedPageSource final : public ContentSource {
public:
    explicit FixedPageSource(std::shared_ptr<FixedPage> page) : page_(std::move(page)) {}
    std::shared_ptr<const Image> frame() override { return nullptr; }
    std::shared_ptr<AccessibleContent> accessible_content() override { return page_; }
    std::shared_ptr<FixedPage> page_;
};

// A parent of 0 puts the node directly under the document. The rectangle is measured from the
// layer's corner, even for a node inside another node.
AccessibleContentNode page_node(std::uint32_t id, std::uint32_t parent, ContentRole role, std::string name, Rect rect) {
    AccessibleContentNode n;
    n.id = id;
    n.parent = parent;
    n.role = role;
    n.name = std::move(name);
    n.rect = rect;
    return n;
}

TEST_F(AccessibleTreeTest, APagesNodesAreADocumentWhereItsLayerIsDrawnReadOnlyWhenAsked) {
    const Hwnd main = frame("Main", {100, 50, 900, 650});
    const Hwnd surface = make_window({0, 0, 800, 600}, WS_CHILD | WS_VISIBLE, main);  // passed through
    auto page = std::make_shared<FixedPage>();
    auto tree = std::make_shared<AccessibleContentTree>();
    tree->title = "Home";
    tree->nodes = {page_node(5, 0, ContentRole::Heading, "Welcome", {10, 20, 210, 60}),
                   page_node(6, 0, ContentRole::Paragraph, "Hello", {10, 70, 210, 90}),
                   page_node(7, 6, ContentRole::Entry, "Name", {12, 72, 112, 88}),
                   page_node(8, 6, ContentRole::PasswordText, "Secret", {120, 72, 200, 88}),
                   page_node(9, 0, ContentRole::PushButton, "Go", {10, 100, 60, 120}),
                   page_node(10, 0, ContentRole::RadioButton, "One", {70, 100, 90, 120})};
    // These are positions in the vector and not ids: nodes[2] is the entry with id 7 and nodes[3]
    // the password field with id 8.
    tree->nodes[2].value = "Ada";
    tree->nodes[2].focusable = tree->nodes[2].focused = tree->nodes[2].editable = true;
    tree->nodes[3].value = "\u25CF\u25CF";
    page->tree_ = tree;
    ASSERT_TRUE(set_content_layer(surface, 3, ContentLayer{{40, 30, 440, 330}, {}, true, std::make_shared<FixedPageSource>(page)}));

    const NodeRef document = NodeRef::page_of(surface, 3);
    const auto under_frame = children(NodeRef::of(main));
    EXPECT_NE(std::ranges::find(under_frame, document), under_frame.end());
    // Has to be checked before the document is described, since later queries may read the page
    // and raise the count.
    EXPECT_EQ(page->reads, 0) << "listing the frame's children reads no page";

    const auto doc = describe(document);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->role, role::kDocumentWeb);
    EXPECT_EQ(doc->name, "Home");
    // The left edge is 100 + 40 = 140 and the top 50 + 30 = 80; the surface adds nothing because
    // it starts at the frame's corner.
    EXPECT_EQ(doc->extents, Rect::from_xywh(140, 80, 400, 300));  // the frame's place plus the layer's
    EXPECT_EQ(parent(document), NodeRef::of(main));
    // Nodes 7 and 8 are missing because they belong to paragraph 6 and are listed under it
    // instead.
    EXPECT_EQ(children(document), (std::vector{NodeRef::page_of(surface, 3, 5), NodeRef::page_of(surface, 3, 6),
                                               NodeRef::page_of(surface, 3, 9), NodeRef::page_of(surface, 3, 10)}));
    EXPECT_EQ(children(NodeRef::page_of(surface, 3, 6)),
              (std::vector{NodeRef::page_of(surface, 3, 7), NodeRef::page_of(surface, 3, 8)}));
    EXPECT_EQ(parent(NodeRef::page_of(surface, 3, 7)), NodeRef::page_of(surface, 3, 6));

    struct Case {
        std::uint32_t id, role;
        Rect extents;
        bool text, focused;
        std::string_view action;  // empty: none
    };
    // Extents are the node's rectangle moved by the layer's screen corner (140, 80). Entry 7 goes
    // from (12, 72) to (152, 152); the place of its parent, paragraph 6, is not added a second
    // time.
    for (const Case& c : {Case{5, role::kHeading, {150, 100, 350, 140}, false, false, ""},
                          Case{6, role::kParagraph, {150, 150, 350, 170}, false, false, ""},
                          Case{7, role::kEntry, {152, 152, 252, 168}, true, true, "activate"},
                          Case{8, role::kPasswordText, {260, 152, 340, 168}, true, false, "activate"},
                          Case{9, role::kPushButton, {150, 180, 200, 200}, false, false, "click"},
                          Case{10, role::kRadioButton, {210, 180, 230, 200}, false, false, "click"}}) {
        const auto info = describe(NodeRef::page_of(surface, 3, c.id));
        ASSERT_TRUE(info) << c.id;
        EXPECT_EQ(info->role, c.role) << c.id;
        EXPECT_EQ(info->extents, c.extents) << c.id;
        EXPECT_EQ(info->text, c.text) << c.id;
        EXPECT_EQ(has(*info, state::kFocused), c.focused) << c.id;
        // When there is no action the name is replaced by an empty view, so one comparison covers
        // both whether an action exists and what it is called.
        EXPECT_EQ(info->action ? std::string_view(info->action_name) : std::string_view(), c.action) << c.id;
    }
    const auto name = text_state(NodeRef::page_of(surface, 3, 7));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text, U"Ada");
    // The test sets no caret on the node, and the answer expected is the end of the value, 3 for
    // three letters.
    EXPECT_EQ(name->caret, 3);
    EXPECT_EQ(text_state(NodeRef::page_of(surface, 3, 8))->text, U"\u25CF\u25CF");
    EXPECT_FALSE(text_state(NodeRef::page_of(surface, 3, 5)));
    EXPECT_FALSE(describe(NodeRef::page_of(surface, 3, 99)));

    // A hidden layer shows nothing.
    auto hidden = *content_layer(surface, 3);
    hidden.visible = false;
    // The layer was copied out, so clearing its flag has no effect until the copy is set back
    // under the same number.
    ASSERT_TRUE(set_content_layer(surface, 3, hidden));
    EXPECT_FALSE(describe(document));
    const auto after = children(NodeRef::of(main));
    EXPECT_EQ(std::ranges::find(after, document), after.end());
}

// Needs no window system, so it is a plain TEST: paths are built and parsed from the handle values
// alone, whether or not such windows exist.
TEST(AccessibleTree, ObjectPathsNameNodesAndNothingElse) {
    // The largest 32-bit item id and the largest 64-bit layer number are included to show that
    // neither is cut short on the way through text. A page given without a node stands for the
    // document and must come back as that.
    for (const auto& node : {NodeRef::root(), NodeRef::of(Hwnd(0x10000)), NodeRef::item_of(Hwnd(0xabc), 0),
                             NodeRef::item_of(Hwnd(0xabc), 4294967295u), NodeRef::page_of(Hwnd(0xabc), 0x2a),
                             NodeRef::page_of(Hwnd(0xabc), ~std::uint64_t(0), 77)}) {
        const auto path = object_path(node);
        EXPECT_EQ(node_from_path(path), node) << path;
    }
    // The window handle is written in hexadecimal without a prefix, 0x1f as 1f. A p marks the
    // layer number, also in hexadecimal, which keeps page nodes apart from drawn items.
    EXPECT_EQ(object_path(NodeRef::item_of(Hwnd(0x1f), 2)), "/org/a11y/atspi/accessible/w1f_2");
    EXPECT_EQ(object_path(NodeRef::page_of(Hwnd(0x1f), 0x2a, 9)), "/org/a11y/atspi/accessible/w1f_p2a_9");
    // Covers a missing number, a zero handle, letters that are not digits, an extra part, an id
    // too large for 32 bits and a valid word with something after it. A parser that stops at the
    // first character it cannot read would accept several of these.
    for (const char* bad : {"/org/a11y/atspi/accessible", "/org/a11y/atspi/accessible/", "/org/a11y/atspi/accessible/w",
                            "/org/a11y/atspi/accessible/w0", "/org/a11y/atspi/accessible/wxyz",
                            "/org/a11y/atspi/accessible/w1_", "/org/a11y/atspi/accessible/w1_x",
                            "/org/a11y/atspi/accessible/w1_2_3", "/org/a11y/atspi/accessible/w1_99999999999",
                            "/org/a11y/atspi/accessible/w1_p", "/org/a11y/atspi/accessible/w1_p_3",
                            "/org/a11y/atspi/accessible/w1_pzz_3", "/org/a11y/atspi/accessible/w1_p2_",
                            "/org/a11y/atspi/null", "/other/root", "/org/a11y/atspi/accessible/rooted"})
        EXPECT_FALSE(node_from_path(bad)) << bad;
}

TEST(AccessibleTree, TextSpansByCharacterWordAndLine) {
    // The offsets to keep in mind: "two" starts at 4, its two blanks are at 7 and 8, "three"
    // starts at 9, the newline is at 14, "second" starts at 15, and the text ends at 26.
    const std::u32string text = U"one two  three\nsecond line";
    struct Case {
        std::int32_t offset;
        Granularity granularity;
        std::u32string text;
        std::int32_t start, end;
    };
    // Start is inclusive and end exclusive, so the end of one span is the start of the next. An
    // offset outside the text gives an empty span at the nearer end, 0 for -3 and 26 for 99. At 26
    // itself a word is empty, but a line is still the last line.
    const std::vector<Case> cases = {
        {0, Granularity::Char, U"o", 0, 1},
        {2, Granularity::Word, U"one ", 0, 4},
        {3, Granularity::Word, U"one ", 0, 4},       // the blank after a word is the word's
        {8, Granularity::Word, U"two  ", 4, 9},      // inside a run of blanks
        {9, Granularity::Word, U"three\n", 9, 15},
        {5, Granularity::Line, U"one two  three\n", 0, 15},
        {15, Granularity::Line, U"second line", 15, 26},
        {26, Granularity::Word, U"", 26, 26},        // the end of the text
        {26, Granularity::Line, U"second line", 15, 26},  // a caret at the end is on the last line
        {-3, Granularity::Char, U"", 0, 0},
        {99, Granularity::Line, U"", 26, 26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        const auto span = span_at(text, c.offset, c.granularity);
        EXPECT_EQ(span.text, c.text);
        EXPECT_EQ(span.start, c.start);
        EXPECT_EQ(span.end, c.end);
    }
}

TEST_F(AccessibleTreeTest, EditTextCountsCharactersAndMasksPasswords) {
    const Hwnd main = frame("Main");
    // The literal is split before the b because a hexadecimal escape takes as many hex digits as
    // follow, and b is one of them.
    const Hwnd field = control("EDIT", main, {0, 0, 200, 30}, "a\xF0\x9F\x98\x80" "b");  // a, U+1F600, b
    ASSERT_NE(field, Hwnd::Null);
    send_message(field, EM_SETSEL, 1, 3);  // UTF-16 units: the emoji's pair
    auto state = text_state(field);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->text, U"a\U0001F600b");
    // In UTF-16 the emoji fills units 1 and 2, so the selection from 1 to 3 covers it alone.
    // Counted in characters that is 1 to 2.
    EXPECT_EQ(state->selection_start, 1);
    EXPECT_EQ(state->selection_end, 2);
    EXPECT_EQ(to_utf8(state->text), "a\xF0\x9F\x98\x80" "b");
    // Two characters, the a and the emoji, take 1 + 2 = 3 units. The other way, all 4 units make 3
    // characters.
    EXPECT_EQ(char_to_utf16_offset(u"a\U0001F600b", 2), 3u);
    EXPECT_EQ(utf16_to_char_offset(u"a\U0001F600b", 4), 3);

    // A field asking for something is named by what it asks for.
    EXPECT_EQ(describe(NodeRef::of(field))->name, "");
    send_message(field, EM_SETCUEBANNER, 0, LParam("Search"));
    EXPECT_EQ(describe(NodeRef::of(field))->name, "Search");

    const Hwnd password = control("EDIT", main, {0, 40, 200, 70}, "s3cret", ES_PASSWORD);
    state = text_state(password);
    ASSERT_TRUE(state);
    // One bullet stands for each of the six characters, so the length and offsets stay usable
    // while the typed text does not leave the field.
    EXPECT_EQ(state->text, std::u32string(6, U'\u25CF'));
    EXPECT_FALSE(text_state(main));  // not an edit control
}

}  // namespace
}  // namespace ostrel::winsys::accessibility
