#include "app/tests/LaunchFixture.h"

#include "app/StatusMenu.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QWidget>

#include <gtest/gtest.h>

using namespace molvik;
using molvik::test::LaunchFixture;

namespace {

// Words that name things of another desktop: its computers, keys, menus,
// settings, file manager and secret store. The texts use the Linux words.
const QRegularExpression kForeignWords(
    QStringLiteral(R"(\b(Mac|Macs|macOS|Finder|Keychain|Dock|fn|Fn|Return|Option)\b|menu bar|System Settings|[⌘⌥⇧⌃])"));

// Every text a person can read or hear from the widgets that exist now,
// shown or not: labels, button texts, tooltips, accessible names and
// descriptions, window titles and the actions of every menu.
void collect(QStringList& out)
{
    auto add = [&out](const QString& text) {
        if (!text.isEmpty())
            out << text;
    };
    for (QWidget* w : QApplication::allWidgets()) {
        add(w->windowTitle());
        add(w->toolTip());
        add(w->accessibleName());
        add(w->accessibleDescription());
        if (auto* label = qobject_cast<QLabel*>(w))
            add(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w))
            add(button->text());
        for (QAction* action : w->actions()) {
            add(action->text());
            add(action->toolTip());
        }
    }
}

// The offending texts, one a line.
std::string foreign(const QStringList& texts)
{
    QStringList out;
    for (const QString& text : texts)
        if (text.contains(kForeignWords) && !out.contains(text))
            out << text;
    return out.join(QLatin1Char('\n')).toStdString();
}

} // namespace

TEST(WordsOnScreen, EveryViewOfAFirstStartUsesTheDesktopsWords)
{
    LaunchFixture f;
    f.launch();
    Studio& studio = f.studio();
    QStringList texts;
    collect(texts); // the setup path

    studio.setChoosingTools(false);
    for (Page page : kAllPages) {
        studio.setPage(page);
        QCoreApplication::processEvents();
        collect(texts); // each page with its footer
    }
    f.delegate->settings();
    collect(texts);
    studio.setSettings(false);
    f.delegate->permissions();
    QCoreApplication::processEvents();
    collect(texts);

    for (const MenuItem& item : statusMenu(f.delegate->statusMenuState()))
        texts << item.title << item.subtitle;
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
    EXPECT_EQ(foreign(texts), "");
}
