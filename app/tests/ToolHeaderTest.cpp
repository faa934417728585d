/*
 * Checks the header that switches between tools, in three layers. The function toolHeaderModel
 * turns a tool set and a few flags into a plain description of the entries, tested without
 * widgets. ToolHeaderView draws such a description and reports clicks without acting on them.
 * ToolHeader joins the view to a Studio, so a click changes the studio and the studio's new state
 * comes back as the selection and the enabled buttons.
 */
#include "app/Brand.h"
#include "platform/Palette.h"
#include "app/Studio.h"
#include "app/ToolHeader.h"
#include "app/tests/StudioFixture.h"

#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

using namespace molvik;

namespace {

// The defaults describe the ordinary state, with no notes sheet, no dictation and a free choice of
// tools, so a test names only what it changes.
ToolHeaderInput input(PageSet tools, Page page, bool notesOpen = false, bool dictating = false, bool canChoose = true)
{
    return ToolHeaderInput{std::move(tools), page, notesOpen, dictating, canChoose};
}

// Reduces the entries to their pages, in order, so that one comparison covers both order and
// content.
std::vector<Page> pagesOf(const ToolHeaderModel& m)
{
    std::vector<Page> out;
    for (const auto& e : m.entries)
        out.push_back(e.page);
    return out;
}

} // namespace

// With one tool there is nothing to switch to, so the entries are left out altogether. The chooser
// stays enabled, as it is the way to add tools.
TEST(ToolHeaderModel, SingleToolHasNoSwitcher)
{
    const ToolHeaderModel m = toolHeaderModel(input({Page::notes}, Page::notes));
    EXPECT_FALSE(m.showsSwitcher);
    EXPECT_TRUE(m.entries.empty());
    EXPECT_TRUE(m.chooserEnabled);
}

// The limit lies between five and six tools. Up to five, every entry has its icon and a padding of
// 10; from six on, only the selected entry keeps its icon and the padding falls to 8.
TEST(ToolHeaderModel, IconsAndPaddingDependOnHowManyTools)
{
    struct Case {
        PageSet tools;
        bool everyIcon;
        int padding;
    };
    const PageSet six{Page::dictate, Page::capture, Page::notes, Page::activity, Page::storage, Page::library};
    for (const Case& c : {Case{{Page::capture, Page::library}, true, 10},
                          Case{{Page::dictate, Page::capture, Page::notes, Page::activity, Page::storage}, true, 10},
                          Case{six, false, 8}, Case{toolSet::all(), false, 8}}) {
        SCOPED_TRACE(c.tools.size());
        // Capture is in each of the sets, so there is a selected entry in every case.
        const ToolHeaderModel m = toolHeaderModel(input(c.tools, Page::capture));
        ASSERT_TRUE(m.showsSwitcher);
        ASSERT_EQ(m.entries.size(), c.tools.size());
        for (const SwitcherEntry& e : m.entries) {
            EXPECT_EQ(e.sidePadding, c.padding);
            // With six tools and Capture selected, Capture alone shows an icon; with five, the
            // first half of the condition is already true for all.
            EXPECT_EQ(e.showsIcon, c.everyIcon || e.selected) << e.text.toStdString();
            EXPECT_EQ(e.iconColor, e.selected ? presentation(e.page).tint : Color::quiet());
        }
    }
}

TEST(ToolHeaderModel, EntriesKeepTheFixedOrderAndTexts)
{
    // Remote is named first here but has to come out last: the order belongs to the header, not to
    // the caller.
    const ToolHeaderModel m = toolHeaderModel(input({Page::remote, Page::dictate, Page::storage}, Page::remote));
    EXPECT_EQ(pagesOf(m), (std::vector<Page>{Page::dictate, Page::storage, Page::remote}));
    EXPECT_EQ(m.entries[0].text, QStringLiteral("Dictate"));
    EXPECT_EQ(m.entries[0].symbol, QStringLiteral("waveform"));
    EXPECT_EQ(m.entries[0].help, QStringLiteral("Write and edit with your voice"));
    EXPECT_EQ(m.entries[1].help, QStringLiteral("Find large folders and review older files"));
    EXPECT_EQ(m.entries[2].symbol, QStringLiteral("desktopcomputer"));
    EXPECT_EQ(presentation(Page::dictate).tint, Color::coral());
}

// An open notes sheet takes the selection from the page below it, whichever that is. With the
// sheet closed, the page is selected.
TEST(ToolHeaderModel, SelectionFollowsThePageOrTheNotesSheet)
{
    struct Case {
        Page page;
        bool notesOpen;
        Page selected;
    };
    for (const Case& c : {Case{Page::capture, false, Page::capture}, Case{Page::capture, true, Page::notes},
                          Case{Page::library, true, Page::notes}, Case{Page::library, false, Page::library}}) {
        const ToolHeaderModel m = toolHeaderModel(input(toolSet::all(), c.page, c.notesOpen));
        // Counted, because checking the selected entry alone would also pass if none were
        // selected.
        int selected = 0;
        for (const SwitcherEntry& e : m.entries)
            if (e.selected) {
                ++selected;
                EXPECT_EQ(e.page, c.selected);
            }
        EXPECT_EQ(selected, 1);
    }
}

TEST(ToolHeaderModel, DictationDisablesOnlyNotesAndBlockedChoiceOnlyTheChooser)
{
    // The last two arguments are dictation running and tool choice blocked. Both are set together
    // to show that each affects its own part only.
    const ToolHeaderModel m = toolHeaderModel(input(toolSet::all(), Page::capture, false, true, false));
    for (const SwitcherEntry& e : m.entries)
        EXPECT_EQ(e.enabled, e.page != Page::notes) << e.text.toStdString();
    EXPECT_FALSE(m.chooserEnabled);
    const ToolHeaderModel idle = toolHeaderModel(input(toolSet::all(), Page::capture));
    for (const SwitcherEntry& e : idle.entries)
        EXPECT_TRUE(e.enabled);
}

TEST(ToolHeaderView, ShowsEntriesWithHelpTextsAndTheTwoButtons)
{
    ToolHeaderView view;
    view.resize(820, 78);
    view.apply(toolHeaderModel(input({Page::capture, Page::notes, Page::library}, Page::library)));
    EXPECT_EQ(view.height(), 78);
    // The view is never shown, so isVisible() would be false in any case; isHidden() on a child
    // tells whether it was hidden on purpose.
    EXPECT_FALSE(view.switcher()->isHidden());
    ASSERT_EQ(view.entries().size(), 3u);
    EXPECT_EQ(view.entries()[0]->toolTip(), QStringLiteral("Record your screen or take a screenshot"));
    // Entry 2 is Library, by the fixed order Capture, Notes, Library.
    EXPECT_TRUE(view.entries()[2]->isChecked());
    EXPECT_FALSE(view.entries()[0]->isChecked());
    EXPECT_EQ(view.entries()[0]->height(), 32);
    EXPECT_EQ(view.chooser()->toolTip(), QStringLiteral("Choose tools"));
    EXPECT_EQ(view.settings()->accessibleName(), QStringLiteral("Settings"));
    EXPECT_EQ(view.settingsKey()->key(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(view.chooser()->size(), QSize(34, 34));
    EXPECT_EQ(view.logo()->width(), 144);

    // Clicking an entry reports the page; the view does not select it.
    std::vector<Page> clicked;
    QObject::connect(&view, &ToolHeaderView::entryClicked, [&](Page p) { clicked.push_back(p); });
    QTest::mouseClick(view.entries()[0], Qt::LeftButton);
    EXPECT_EQ(clicked, std::vector<Page>{Page::capture});
    // The check mark must follow the next model and not the click, or the view could show a page
    // that was never opened.
    EXPECT_FALSE(view.entries()[0]->isChecked());

    view.apply(toolHeaderModel(input({Page::capture}, Page::capture)));
    EXPECT_TRUE(view.switcher()->isHidden());
    EXPECT_TRUE(view.entries().empty());
}

// Adds nothing to the fixture but a suite name of its own.
class ToolHeaderOnStudio : public test::StudioFixture {};

TEST_F(ToolHeaderOnStudio, ClicksGoToTheModel)
{
    Studio& s = make();
    ToolHeader header(s, s.voice());
    header.resize(820, 78);
    ASSERT_EQ(s.page(), Page::capture);

    // An ordinary entry switches the page.
    SwitcherButton* library = nullptr;
    SwitcherButton* notes = nullptr;
    for (SwitcherButton* b : header.entries()) {
        if (b->entry().page == Page::library)
            library = b;
        if (b->entry().page == Page::notes)
            notes = b;
    }
    ASSERT_TRUE(library && notes);
    QTest::mouseClick(library, Qt::LeftButton);
    EXPECT_EQ(s.page(), Page::library);
    // No event loop turn is needed: the header takes up the studio's change within the click.
    EXPECT_TRUE(library->isChecked());

    // Notes opens the notes sheet and keeps the page.
    QTest::mouseClick(notes, Qt::LeftButton);
    EXPECT_TRUE(s.notes());
    EXPECT_EQ(s.page(), Page::library);
    EXPECT_TRUE(notes->isChecked());
    EXPECT_FALSE(library->isChecked());
    // An open sheet blocks the tool choice.
    EXPECT_FALSE(header.chooser()->isEnabled());
    EXPECT_TRUE(header.settings()->isEnabled());
    // The page was still Library under the sheet, so closing the sheet gives the selection back to
    // it.
    s.setNotes(false);
    EXPECT_TRUE(library->isChecked());
    EXPECT_TRUE(header.chooser()->isEnabled());

    // Set first to show that opening the chooser also ends the first run.
    s.setFirstRun(true);
    QTest::mouseClick(header.chooser(), Qt::LeftButton);
    EXPECT_FALSE(s.firstRun());
    EXPECT_TRUE(s.choosingTools());
    // Closed again so that the click on Settings starts without an open sheet.
    s.setChoosingTools(false);

    QTest::mouseClick(header.settings(), Qt::LeftButton);
    EXPECT_TRUE(s.settings());
}

TEST_F(ToolHeaderOnStudio, FollowsTheToolSet)
{
    Studio& s = make();
    ToolHeader header(s, s.voice());
    EXPECT_EQ(header.entries().size(), 7u);
    // Given in reverse of the header's order. The page was Capture, which this set no longer has,
    // so the studio has to move to another one.
    ASSERT_TRUE(s.setTools({Page::storage, Page::dictate}));
    ASSERT_EQ(header.entries().size(), 2u);
    EXPECT_EQ(header.entries()[0]->entry().page, Page::dictate);
    EXPECT_TRUE(header.entries()[0]->isChecked()); // without Capture, Dictate is home
    ASSERT_TRUE(s.setTools({Page::notes}));
    EXPECT_TRUE(header.switcher()->isHidden());
}
