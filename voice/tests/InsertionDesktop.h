#pragma once

#include "testsupport/PrivateBus.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/Services.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace molvik {
class AtSpiTextFields;
}

namespace molvik::test {

// A desktop of its own for pasting between two processes, as a user's is:
// an X server with a window manager, a session bus with the accessibility
// bus on it, switched on the way Molvik's Accessibility grant does (no
// toolkit is told to expose itself any other way), and a target program
// with its field focused: a Qt window or a GTK one (zenity).
class InsertionDesktop {
public:
    InsertionDesktop();
    ~InsertionDesktop();

    // Empty when everything runs; otherwise what did not start.
    const QString& problem() const { return m_problem; }
    // NAME=value pairs for a program that joins this desktop.
    QStringList environment() const;

    enum class Toolkit { qt, gtk };
    // Opens the window anew with the user's own text in the field and the
    // caret at the offset; false when it did not get the keyboard. A GTK
    // field has no password form here.
    bool openField(const QString& text, int caret, bool password = false, Toolkit toolkit = Toolkit::qt);
    // Runs the probe, inserting text; its outcome and when it began (ns).
    struct Result {
        QString outcome;
        qint64 startNs = 0;
    };
    Result insertWithProbe(const QString& text);
    // Waits until the field holds expected (or the limit passes, ms); the
    // field's last text and the time it changed to it.
    struct FieldText {
        QString text;
        qint64 atNs = 0;
    };
    FieldText waitForField(const QString& expected, int limitMs = 10000);
    // The same until the field holds what done accepts.
    FieldText waitForField(const std::function<bool(const QString&)>& done, int limitMs);

private:
    bool openGtkField(const QString& text, int caret);
    // The GTK field's text as the accessibility bus reads it.
    std::optional<QString> gtkText();

    QString m_problem;
    TempFolder m_config;
    // The programs' runtime folder.
    TempFolder m_runtime;
    std::unique_ptr<XvfbServer> m_x;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<Child> m_launcher;
    std::unique_ptr<Child> m_windowManager;
    std::unique_ptr<Child> m_window;
    bool m_gtk = false;
    std::unique_ptr<AtSpiTextFields> m_fields;
    FieldText m_last;
};

} // namespace molvik::test
