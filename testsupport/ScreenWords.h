#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QStringList>
#include <QWidget>

#include <string>

namespace molvik::test {

// Words that name things of another desktop: its computers, keys, menus,
// settings, file manager and secret store. The texts use the Linux words.
inline const QRegularExpression& foreignWords()
{
    static const QRegularExpression words(
        QStringLiteral(R"(\b(Mac|Macs|macOS|Finder|Keychain|Dock|fn|Fn|Return|Option)\b|menu bar|System Settings|[⌘⌥⇧⌃])"));
    return words;
}

// Every text a person can read or hear from the widgets that exist now,
// shown or not: labels, button texts, tooltips, accessible names and
// descriptions, window titles and the actions of every menu.
inline void collectScreenTexts(QStringList& out)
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
inline std::string foreignTexts(const QStringList& texts)
{
    QStringList out;
    for (const QString& text : texts)
        if (text.contains(foreignWords()) && !out.contains(text))
            out << text;
    return out.join(QLatin1Char('\n')).toStdString();
}

} // namespace molvik::test
