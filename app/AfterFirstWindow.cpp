/*
 * Watches the application's events for the first exposed window; that event or the clock's timer
 * leads to runNow(), whichever comes first, and the watching ends there.
 */
#include "app/AfterFirstWindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>

namespace molvik {

AfterFirstWindow::AfterFirstWindow(Clock& clock, Duration limit, std::function<void()> task) : m_task(std::move(task))
{
    QCoreApplication::instance()->installEventFilter(this);
    m_limit = clock.schedule(limit, [this] { runNow(); });
}

bool AfterFirstWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_exposed && event->type() == QEvent::Expose && watched->isWindowType() &&
        static_cast<QWindow*>(watched)->isExposed()) {
        m_exposed = true;
        QCoreApplication::instance()->removeEventFilter(this);
        // The filter sees the event before the window paints for it: the
        // task follows the picture.
        QTimer::singleShot(0, this, [this] { runNow(); });
    }
    return false;
}

void AfterFirstWindow::runNow()
{
    if (!m_task)
        return;
    if (!m_exposed) {
        m_exposed = true;
        QCoreApplication::instance()->removeEventFilter(this);
    }
    // The member is emptied before the task runs, so a second arrival, even one during the task,
    // finds nothing left to run.
    std::exchange(m_task, nullptr)();
}

} // namespace molvik
