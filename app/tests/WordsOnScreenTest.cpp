/*
 * Starts the application through LaunchFixture, walks it through the setup path, each page, the
 * settings, the permissions panel and the tray menu, and gathers the texts met on the way into one
 * list. Only at the end is that list put to foreignTexts, which must return nothing.
 */
#include "app/tests/LaunchFixture.h"

#include "app/StatusMenu.h"
#include "testsupport/ScreenWords.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using namespace molvik;
using molvik::test::LaunchFixture;
using molvik::test::collectScreenTexts;
using molvik::test::foreignTexts;

TEST(WordsOnScreen, EveryViewOfAFirstStartUsesTheDesktopsWords)
{
    LaunchFixture f;
    f.launch();
    Studio& studio = f.studio();
    QStringList texts;
    collectScreenTexts(texts); // the setup path

    studio.setChoosingTools(false);
    for (Page page : kAllPages) {
        studio.setPage(page);
        // Lets updates queued by the page change run, so the texts read belong to this page.
        QCoreApplication::processEvents();
        collectScreenTexts(texts); // each page with its footer
    }
    f.delegate->settings();
    collectScreenTexts(texts);
    studio.setSettings(false);
    f.delegate->permissions();
    QCoreApplication::processEvents();
    collectScreenTexts(texts);

    for (const MenuItem& item : statusMenu(f.delegate->statusMenuState()))
        texts << item.title << item.subtitle;
    // A machine is in one thermal state at a time, so each is set on a copy of the menu state to
    // reach its subtitles.
    for (ThermalState heat : {ThermalState::nominal, ThermalState::fair, ThermalState::serious, ThermalState::critical,
                              ThermalState::unknown}) {
        StatusMenuState state = f.delegate->statusMenuState();
        state.thermal = heat;
        for (const MenuItem& item : statusMenu(state))
            texts << item.subtitle;
    }
    ASSERT_TRUE(f.delegate->status());
    texts << f.delegate->status()->toolTip();

    // The sweep reached the wizard, the panel and the tray menu.
    for (const char* seen : {"Computer health", "Molvik permissions", "Quit Molvik"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(seen))) << seen;
    EXPECT_EQ(foreignTexts(texts), "");
}
