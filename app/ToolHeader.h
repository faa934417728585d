#pragma once

#include "app/ActionStyle.h"
#include "platform/Page.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

#include <vector>

class QShortcut;

class QHBoxLayout;

namespace molvik {

class Brand;
class Dictation;
class Studio;

// How a tool shows in the switcher.
struct ToolPresentation {
    Page page;
    QString text;
    QString symbol;
    QColor tint;
    QString help;
};

// The table, in the fixed page order.
const ToolPresentation& presentation(Page page);

// One switcher entry as drawn.
struct SwitcherEntry {
    Page page = Page::dictate;
    QString text;
    QString symbol;
    QString help;
    bool selected = false;
    bool showsIcon = true;
    QColor iconColor;
    int sidePadding = 10;
    bool enabled = true;

    bool operator==(const SwitcherEntry&) const = default;
};

// What the header reads of the models.
struct ToolHeaderInput {
    PageSet tools;
    Page page = Page::capture;
    bool notesOpen = false;  // the notes sheet is up
    bool dictating = false;  // the dictation phase is not idle
    bool canChooseTools = true;
};

// What the header shows.
struct ToolHeaderModel {
    bool showsSwitcher = false;
    std::vector<SwitcherEntry> entries;
    bool chooserEnabled = true;
};

ToolHeaderModel toolHeaderModel(const ToolHeaderInput& input);

// A switcher entry: a capsule with an optional symbol and the tool's name.
class SwitcherButton : public KeyboardFocusRing<QAbstractButton> {
    Q_OBJECT
public:
    explicit SwitcherButton(QWidget* parent = nullptr);
    void setEntry(const SwitcherEntry& entry);
    const SwitcherEntry& entry() const { return m_entry; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SwitcherEntry m_entry;
};

// The header's round icon buttons: a symbol on a surface disc, 34 × 34.
class HeaderIcon : public KeyboardFocusRing<QAbstractButton> {
    Q_OBJECT
public:
    HeaderIcon(QString symbol, QString label, QWidget* parent = nullptr);
    const QString& symbol() const { return m_symbol; }
    QSize sizeHint() const override { return {34, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
};

// The top band of the main window: the logo, the tool switcher and the
// buttons for the tool chooser and the settings.
class ToolHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit ToolHeaderView(QWidget* parent = nullptr);

    void apply(const ToolHeaderModel& model);

    Brand* logo() const { return m_logo; }
    QWidget* switcher() const { return m_switcher; }
    std::vector<SwitcherButton*> entries() const;
    HeaderIcon* chooser() const { return m_chooser; }
    HeaderIcon* settings() const { return m_settings; }
    // Ctrl+, : the settings button's key.
    QShortcut* settingsKey() const { return m_settingsKey; }

Q_SIGNALS:
    void entryClicked(Page page);
    void chooseToolsClicked();
    void settingsClicked();

private:
    Brand* m_logo = nullptr;
    QWidget* m_switcher = nullptr;
    QHBoxLayout* m_switcherRow = nullptr;
    HeaderIcon* m_chooser = nullptr;
    HeaderIcon* m_settings = nullptr;
    QShortcut* m_settingsKey = nullptr;
    std::vector<SwitcherButton*> m_entries;
};

// The header over the central model: re-reads on every change and sends the
// clicks back to it.
class ToolHeader : public ToolHeaderView {
    Q_OBJECT
public:
    ToolHeader(Studio& studio, Dictation& voice, QWidget* parent = nullptr);

    static ToolHeaderInput read(const Studio& studio, const Dictation& voice);
    // The clicks, as the header performs them.
    static void select(Studio& studio, Page page);
    static void chooseTools(Studio& studio);
    static void openSettings(Studio& studio);

private:
    void refresh();

    Studio& m_studio;
    Dictation& m_voice;
};

} // namespace molvik
