/*
 * Checks the menus that applicationMenu builds from a MainMenuState, as plain data and with no
 * window. The tests fill in a state, call the function and read the sections by position: 0 is the
 * application menu, 1 is Edit and 2 is Window. A new section or a changed order therefore breaks
 * them, and so does a reworded title.
 */
#include "app/MainMenu.h"

#include <QMap>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

// A separator appears as a dash whatever title it holds, so comparing the lists also catches a
// separator that moved or went missing.
QStringList titles(const MenuSection& section)
{
    QStringList out;
    for (const MenuItem& item : section.items)
        out << (item.separator ? QStringLiteral("—") : item.title);
    return out;
}

} // namespace

TEST(MainMenu, WithoutToolsHoldsOnlyTheFixedItems)
{
    const auto menus = applicationMenu(MainMenuState{});
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0].title, "Molvik");
    EXPECT_EQ(titles(menus[0]), (QStringList{"About Molvik", "—", "Choose tools…", "Settings…", "Hide Molvik", "Quit Molvik"}));
    EXPECT_EQ(menus[1].title, "Edit");
    EXPECT_EQ(titles(menus[1]), (QStringList{"Undo", "Redo", "Cut", "Copy", "Paste", "Select All"}));
    EXPECT_EQ(menus[2].title, "Window");
    EXPECT_EQ(titles(menus[2]), (QStringList{"Show Molvik", "Close", "Minimize"}));
}

TEST(MainMenu, KeyEquivalentsUseCtrl)
{
    const auto menus = applicationMenu(MainMenuState{});
    // Items without a key are left out, and the whole map is compared, so an unexpected extra
    // shortcut fails as surely as a missing one.
    QMap<QString, QString> keys;
    for (const MenuSection& section : menus) {
        for (const MenuItem& item : section.items) {
            if (!item.key.isEmpty())
                keys[item.title] = item.key;
        }
    }
    const QMap<QString, QString> expected{
        {"Settings…", "Ctrl+,"},   {"Hide Molvik", "Ctrl+H"}, {"Quit Molvik", "Ctrl+Q"}, {"Undo", "Ctrl+Z"},
        {"Redo", "Ctrl+Shift+Z"},  {"Cut", "Ctrl+X"},         {"Copy", "Ctrl+C"},        {"Paste", "Ctrl+V"},
        {"Select All", "Ctrl+A"},  {"Show Molvik", "Ctrl+0"}, {"Close", "Ctrl+W"},       {"Minimize", "Ctrl+M"},
    };
    EXPECT_EQ(keys, expected);
}

TEST(MainMenu, ToolsAndRolesAddTheirItems)
{
    MainMenuState state;
    // Notes adds no item to the Window menu, yet it is what brings Permissions: the last step
    // drops only notes and expects that item gone.
    state.tools = {Page::activity, Page::storage, Page::remote, Page::notes};
    state.updatesAvailable = true;
    auto menus = applicationMenu(state);
    EXPECT_EQ(titles(menus[0]), (QStringList{"About Molvik", "Check for Updates…", "—", "Choose tools…", "Settings…",
                                             "Permissions…", "Hide Molvik", "Quit Molvik"}));
    EXPECT_EQ(titles(menus[2]), (QStringList{"Show Molvik", "Activity", "Storage", "My computers", "Close", "Minimize"}));
    EXPECT_EQ(menus[2].items[3].action, MenuAction::openRemote);

    state.controlRole = false;
    EXPECT_EQ(applicationMenu(state)[2].items[3].title, "Remote access");
    state.controlRole = true;
    EXPECT_EQ(applicationMenu(state)[2].items[3].title, "My computers");

    state.tools = {Page::activity, Page::storage, Page::remote};
    EXPECT_FALSE(titles(applicationMenu(state)[0]).contains("Permissions…"));
}
