// The meeting panel on a real X display, for tests that click it with XTest:
// shows an invite and prints "ready <window> <x> <y>" (the panel's window and
// the middle of its "Skip" button, in screen pixels) once the panel is on
// screen, then "skipped <focus>" when the invite went away, where focus is 1
// if any window of ours took the keyboard, and "refreshed" after each later
// refresh of the panel.
#include "meetings/MeetingCenter.h"
#include "meetings/MeetingPanel.h"
#include "platform/UserDefaults.h"
#include "platform/linux/SystemClock.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

#include <cstdio>

using namespace molvik;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    SystemClock clock;
    MemoryDefaults defaults;
    MeetingCenter center(defaults, clock);
    MeetingPanel panel(center, clock);
    center.changed = [&] {
        panel.refresh();
        if (center.display().kind != MeetingDisplay::Kind::hidden)
            return;
        const bool focus = QGuiApplication::focusWindow() || QApplication::activeWindow();
        std::printf("skipped %d\n", focus ? 1 : 0);
        std::fflush(stdout);
    };
    center.setDisplay(MeetingDisplay::invite(MeetingService::zoom));
    panel.refresh();

    QPushButton* skip = nullptr;
    for (QPushButton* button : panel.panel()->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("Skip"))
            skip = button;
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        QWindow* window = panel.panel()->windowHandle();
        // On screen, and the slide has ended so the button stands still.
        if (!skip || !window || !window->isExposed() || panel.slide()->state() == QAbstractAnimation::Running)
            return;
        ready.stop();
        const QPoint middle = skip->mapToGlobal(skip->rect().center());
        std::printf("ready %llu %d %d\n", static_cast<unsigned long long>(panel.panel()->winId()), middle.x(),
                    middle.y());
        std::fflush(stdout);
        QObject::connect(&panel, &MeetingPanel::refreshed, [] {
            std::printf("refreshed\n");
            std::fflush(stdout);
        });
    });
    ready.start(20);
    return app.exec();
}
