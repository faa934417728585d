#pragma once

#include "meetings/MeetingService.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace molvik {

class MeetingCenter;

// Starts a program with its arguments; false when it could not be started.
using ProgramLauncher = std::function<bool(const QString& program, const QStringList& arguments)>;

// The desktop's settings page for online accounts, where its calendars are
// set up: the program and its arguments, or empty when no installed settings
// program has one. desktop is XDG_CURRENT_DESKTOP (KDE's program first under
// KDE); programs are looked for in searchPath.
QStringList calendarSettingsCommand(const QString& desktop, const QStringList& searchPath);
// The same for this process's environment.
QStringList calendarSettingsCommand();

// The call detection sheet: every switch reads the centre and every change
// goes through it; there is nothing to save, "Done" only closes.
class MeetingOptions : public QDialog {
    Q_OBJECT
public:
    // launcher: how the privacy button opens the settings; none starts the
    // program detached.
    MeetingOptions(MeetingCenter& center, QWidget* parent = nullptr, ProgramLauncher launcher = {});

    QAbstractButton* prompts() const { return m_prompts; }
    QAbstractButton* serviceSwitch(MeetingService service) const { return m_services.at(service); }
    QPushButton* resetPins() const { return m_reset; }
    QLabel* unclear() const { return m_unclear; }
    QAbstractButton* calendarSwitch() const { return m_calendar; }
    QPushButton* privacy() const { return m_privacy; }

    // Re-reads the centre.
    void refresh();

private:
    MeetingCenter& m_center;
    ProgramLauncher m_launcher;
    QAbstractButton* m_prompts = nullptr;
    std::map<MeetingService, QAbstractButton*> m_services;
    QWidget* m_grid = nullptr;
    QPushButton* m_reset = nullptr;
    QLabel* m_unclear = nullptr;
    QAbstractButton* m_calendar = nullptr;
    QPushButton* m_privacy = nullptr;
};

// "Call detection": opens the meeting options as a sheet over its window.
class MeetingOptionsButton : public QWidget {
    Q_OBJECT
public:
    explicit MeetingOptionsButton(MeetingCenter& center, QWidget* parent = nullptr);
    // Whether the sheet is showing.
    bool options() const { return m_sheet != nullptr; }
    MeetingOptions* sheet() const { return m_sheet; }
    QPushButton* button() const { return m_button; }
    // Opens the sheet; nothing while one is showing.
    void open();

private:
    MeetingCenter& m_center;
    QPushButton* m_button = nullptr;
    QPointer<MeetingOptions> m_sheet;
};

} // namespace molvik
