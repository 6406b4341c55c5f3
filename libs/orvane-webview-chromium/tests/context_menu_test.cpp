// An app page's context menu on a real page: the page's state decides the
// items, a menu the page cancels never comes, the browser's own is cancelled,
// and a chosen item does its work in the page.
#include "orvane/webview/testing/chromium_fixture.h"

#include <orvane/webview/context_menu.h>
#include <orvane/webview/input.h>
#include <ostrel/testing/eventually.h>

#include <condition_variable>
#include <deque>

namespace orvane::webview::testing {
namespace {

using ostrel::testing::run_awaitable;

// The window listener reads defaultPrevented from a timeout, once dispatch has finished, so a
// cancel made by any listener counts, whichever ran first.
constexpr std::string_view kMenuPage = R"(<!doctype html><html><body style="margin:0;font:16px sans-serif">
<p id="words" style="margin:0;height:40px">some words to select</p>
<input id="field" value="start" style="display:block;width:300px;height:30px">
<input id="secret" type="password" value="hidden" style="display:block;width:300px;height:30px">
<div id="own" style="height:40px">cancels its own menu</div>
<div id="blank" style="height:200px"></div>
<script>
  document.getElementById("own").addEventListener("contextmenu", (e) => e.preventDefault());
  window.cancelled = [];
  addEventListener("contextmenu", (e) => setTimeout(() => window.cancelled.push(e.defaultPrevented)));
</script></body></html>)";

// The menus the engine hands over, in order.
struct Menus {
    // Guards shown, which the presenter fills and next() drains. It is released before the notify,
    // so a woken waiter can take it at once.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<ContextMenuRequest> shown;

    // Takes the oldest menu off the queue, so each one is seen once. Gives nullopt when none comes
    // within kPatience; callers check that before using the result.
    std::optional<ContextMenuRequest> next() {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so a menu that came before this call is
        // returned without a wait, and a spurious wakeup is ignored.
        if (!changed.wait_for(lock, kPatience, [&] { return !shown.empty(); })) return std::nullopt;
        auto request = std::move(shown.front());
        shown.pop_front();
        return request;
    }
};

// Flattens a menu into one comparable string: a separator is "|", a host item its label in
// brackets, any other its name, with "(off)" after a disabled one. A host item, a separator and a
// disabled cut give "[Refresh] | cut(off)".
std::string names(const std::vector<ContextMenuItem>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += " ";
        out += item.kind == ContextMenuItem::Kind::Separator ? "|" : item.host_item ? "[" + item.label + "]" : item.name;
        if (!item.enabled) out += "(off)";
    }
    return out;
}

class ContextMenuTest : public ChromiumTest {
protected:
    void SetUp() override {
        ChromiumTest::SetUp();
        // The return above leaves only the base SetUp when it skips, so the skip has to be checked
        // here, before a page is created.
        if (IsSkipped()) return;
        // The presenter holds its own shared reference to the queue, so a late call still has a
        // live object to write to, whatever the fixture's state.
        install_context_menu_presenter([menus = menus](ContextMenuRequest request) {
            {
                std::lock_guard lock(menus->mutex);
                menus->shown.push_back(std::move(request));
            }
            menus->changed.notify_all();
        });
        auto handler = std::make_shared<StaticSchemeHandler>();
        handler->add("/index.html", std::string(kMenuPage));
        view = create_page(handler);
        ASSERT_TRUE(view);
        load(view, "ov://app/index.html");
        // Waiting for window.cancelled means the page's script has run and its listeners are in
        // place before the first click; the double negation makes the result a boolean to compare
        // with true.
        ASSERT_TRUE(wait_for_value(view, "document.readyState === 'complete' && !!window.cancelled", true));
    }
    void TearDown() override {
        install_context_menu_presenter(nullptr);
        install_context_menu_hook(nullptr, nullptr);
        ChromiumTest::TearDown();
    }

    // A right-click in the middle of the element.
    void right_click(std::string_view id) {
        // For "words", at the top left and 40 px high, this gives the point (20, 20).
        const auto at = eval(view, "(() => { const r = document.getElementById('" + std::string(id) +
                                       "').getBoundingClientRect(); return [r.left + 20, r.top + r.height / 2]; })()");
        // A failed assertion here leaves only this helper; the test body goes on.
        ASSERT_TRUE(at && at->is_array()) << id;
        const double x = (*at)[0].get<double>(), y = (*at)[1].get<double>();
        // Index 5 is 'P' in mousePressed and 'R' in mouseReleased, so the press sends 2 and the
        // release 0. Each event is awaited before the next is sent.
        for (const char* type : {"mousePressed", "mouseReleased"})
            ASSERT_TRUE(run_awaitable(dispatch_mouse_event(view->address(), type, x, y, "right",
                                                           type[5] == 'P' ? 2 : 0, 1)).has_value());
    }

    // The item of `request` named `name`, by position.
    static std::size_t index_of(const ContextMenuRequest& request, std::string_view name) {
        // Separators count towards the position: in "[Refresh] | undo redo | cut(off) copy(off)
        // paste | selectAll", paste is 7. A name that is absent gives the size, one past the last
        // item.
        for (std::size_t i = 0; i < request.items.size(); ++i)
            if (request.items[i].name == name) return i;
        return request.items.size();
    }

    std::shared_ptr<Menus> menus = std::make_shared<Menus>();
    std::shared_ptr<WebViewSession> view;
};

TEST_F(ContextMenuTest, ThePagesStateGivesTheItemsAndAMenuThePageCancelsNeverComes) {
    // Neither editable nor selected, then cancelled by the page: no menu; the
    // first that comes is the selection's.
    right_click("blank");
    right_click("own");
    // Chromium ignores addRange while another range is selected, so the old ones are removed
    // first.
    ASSERT_TRUE(eval(view, R"((() => { const r = document.createRange();
        r.selectNodeContents(document.getElementById("words").firstChild);
        getSelection().removeAllRanges(); getSelection().addRange(r); return true; })())"));
    right_click("words");
    auto selection = menus->next();
    ASSERT_TRUE(selection) << "no menu for the selection";
    EXPECT_EQ(names(selection->items), "copy");
    EXPECT_EQ(selection->selection, "some words to select");
    EXPECT_TRUE(selection->at_pointer);
    EXPECT_EQ(selection->webtag, view->webtag());
    // Each menu came to the page cancelled for the browser, its own included.
    EXPECT_TRUE(wait_for_value(view, "JSON.stringify(window.cancelled)", "[true,true,true]"));

    // One row is a field to click, a script that sets its selection, and the menu and selected
    // text expected. Offset 5 is the end of "start", so nothing is selected; 0 to 3 selects "sta".
    // The password field has the same range, yet cut and copy are off and no text is handed over.
    struct Case {
        const char* field;
        const char* prepare;
        const char* items;
        const char* selection;
    } cases[] = {
        {"field", "document.getElementById('field').setSelectionRange(5, 5)",
         "undo redo | cut(off) copy(off) paste | selectAll", ""},
        {"field", "document.getElementById('field').setSelectionRange(0, 3)", "undo redo | cut copy paste | selectAll",
         "sta"},
        {"secret", "document.getElementById('secret').setSelectionRange(0, 3)",
         "undo redo | cut(off) copy(off) paste | selectAll", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prepare);
        right_click(c.field);
        // The press moved the caret: the selection is made once it is in.
        auto first = menus->next();
        // This menu must be taken off the queue, or the next call to next() would return it
        // instead of the one under test.
        ASSERT_TRUE(first);
        // setSelectionRange returns undefined; the comma makes the script's value true.
        ASSERT_TRUE(eval(view, std::string(c.prepare) + ", true"));
        right_click(c.field);
        // A right-click inside a selection keeps it.
        auto menu = menus->next();
        ASSERT_TRUE(menu);
        EXPECT_EQ(names(menu->items), c.items);
        EXPECT_EQ(menu->selection, c.selection);
    }
}

TEST_F(ContextMenuTest, AChosenItemDoesItsWorkInThePageAndTheHostsItemReachesItsHandler) {
    std::mutex mutex;
    std::vector<std::string> selected;
    const std::string webtag = view->webtag();
    // The first callback supplies the label of the host's item for this page's tag and nothing for
    // other tags; the second records the tag each time the item is chosen.
    install_context_menu_hook(
        [webtag](std::string_view tag) -> std::optional<std::string> {
            return tag == webtag ? std::optional<std::string>("Refresh") : std::nullopt;
        },
        [&](std::string_view tag) {
            std::lock_guard lock(mutex);
            selected.emplace_back(tag);
        });

    right_click("field");
    auto menu = menus->next();
    ASSERT_TRUE(menu);
    EXPECT_EQ(names(menu->items), "[Refresh] | undo redo | cut(off) copy(off) paste | selectAll");
    // Paste types the desktop's text the presenter read at the caret.
    ASSERT_TRUE(eval(view, "document.getElementById('field').setSelectionRange(5, 5), true"));
    // The caret is at 5, the end of "start", so the seven characters go in after it and the value
    // becomes "start pasted".
    menu->chosen(index_of(*menu, "paste"), " pasted");
    EXPECT_TRUE(wait_for_value(view, "document.getElementById('field').value", "start pasted"));

    right_click("field");
    menu = menus->next();
    ASSERT_TRUE(menu);
    // The selection must then run from 0 to 12, the length of "start pasted". The cut below
    // depends on it: it removes the whole value only because everything is selected.
    menu->chosen(index_of(*menu, "selectAll"), "");
    EXPECT_TRUE(wait_for_value(view, "(() => { const f = document.getElementById('field'); "
                                     "return [f.selectionStart, f.selectionEnd]; })()",
                               nlohmann::json::array({0, 12})));
    right_click("field");
    menu = menus->next();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->selection, "start pasted");
    menu->chosen(index_of(*menu, "cut"), "");
    EXPECT_TRUE(wait_for_value(view, "document.getElementById('field').value", ""));

    // Without the hook this spot brings no menu. Here the host's item comes without a separator,
    // as there is nothing to divide it from, and its position is 0.
    right_click("blank");
    menu = menus->next();
    ASSERT_TRUE(menu) << "the host's item alone is a menu";
    EXPECT_EQ(names(menu->items), "[Refresh]");
    menu->chosen(0, "");
    // The handler may run after chosen() returns, so the list is polled under its lock. Comparing
    // the whole list also rejects a second call or another tag.
    EXPECT_TRUE(ostrel::testing::eventually(
        [&] {
            std::lock_guard lock(mutex);
            return selected == std::vector<std::string>{webtag};
        },
        kPatience));
}

}  // namespace
}  // namespace orvane::webview::testing
