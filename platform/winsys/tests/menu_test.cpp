// System menus as data: the standard items, inserted items, choosing one.
#include <ostrel/winsys/menu.h>
#include <ostrel/winsys/testing/winsys_fixture.h>

namespace ostrel::winsys {
namespace {

using Menu = testing::WinsysTest;

// One window carries the whole test: its handler records the system commands that reach it, so the
// menu read as data and the commands sent by choosing can be checked together.
TEST_F(Menu, StandardItemsInsertionAndChoosing) {
    std::vector<std::uint32_t> commands;
    const Hwnd top = make_window({0, 0, 100, 100}, WS_POPUP | WS_SYSMENU | WS_VISIBLE, Hwnd::Null, 0,
                                 [&](Hwnd, std::uint32_t msg, WParam w, LParam) -> std::optional<LResult> {
                                     // Nullopt leaves a message unclaimed, so the list can hold
                                     // nothing but system commands.
                                     if (msg != WM_SYSCOMMAND) return std::nullopt;
                                     commands.push_back(std::uint32_t(w));
                                     return 0;
                                 });
    auto items = system_menu(top);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 7u);
    EXPECT_EQ(items->front(), (MenuItem{SC_RESTORE, "Restore"}));
    // Index 5 of seven is the line just before Close, which is last at index 6.
    EXPECT_TRUE((*items)[5].separator);
    EXPECT_EQ(items->back(), (MenuItem{SC_CLOSE, "Close"}));

    // The third position, 99, is past the end of the nine items then present and appends: 7 + 3
    // makes 10, with Restore pushed to index 2.
    ASSERT_TRUE(insert_system_menu_item(top, 0, {0x7100, "About"}));
    ASSERT_TRUE(insert_system_menu_item(top, 1, menu_separator()));
    ASSERT_TRUE(insert_system_menu_item(top, 99, {0x7200, "Last"}));
    items = system_menu(top);
    ASSERT_EQ(items->size(), 10u);
    EXPECT_EQ((*items)[0], (MenuItem{0x7100, "About"}));
    EXPECT_TRUE((*items)[1].separator);
    EXPECT_EQ((*items)[2].id, SC_RESTORE);
    EXPECT_EQ(items->back().id, 0x7200u);

    ASSERT_TRUE(choose_system_menu_item(top, 0x7100));
    EXPECT_EQ(choose_system_menu_item(top, 0x7300).error(), Error::InvalidArgument);
    EXPECT_EQ(choose_system_menu_item(top, 0).error(), Error::InvalidArgument) << "a separator is no command";
    // Pumping before the comparison means a command sent by a refused choice would show up as a
    // second entry.
    pump_pending();
    EXPECT_EQ(commands, (std::vector<std::uint32_t>{0x7100}));

    const Hwnd plain = make_window({0, 0, 10, 10});
    const Hwnd child = make_window({0, 0, 10, 10}, WS_CHILD | WS_SYSMENU | WS_VISIBLE, top);
    EXPECT_FALSE(system_menu(plain)) << "no WS_SYSMENU";
    EXPECT_FALSE(system_menu(child)) << "children have none";
    EXPECT_EQ(insert_system_menu_item(plain, 0, {1, "x"}).error(), Error::InvalidArgument);
    // A destroyed window is told apart from one without a menu: InvalidWindow here,
    // InvalidArgument for the plain one.
    ASSERT_TRUE(destroy_window(top));
    EXPECT_EQ(insert_system_menu_item(top, 0, {1, "x"}).error(), Error::InvalidWindow);
}

}  // namespace
}  // namespace ostrel::winsys
