/*
 * Hides and restores the application's top-level windows and raises its active one. hide() notes
 * the windows it takes down, so unhide() brings back those and leaves windows that were already
 * hidden or minimized alone.
 */
#include "platform/linux/WindowActivation.h"

#include <QApplication>
#include <QWidget>

namespace molvik {

WindowActivation::WindowActivation(QObject* parent) : ActivationPolicy(parent) {}

void WindowActivation::hide()
{
    if (m_hidden)
        return;
    m_hidden = true;
    m_hiddenWindows.clear();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && !window->isMinimized()) {
            m_hiddenWindows.append(window);
            window->hide();
        }
    }
    Q_EMIT didHide();
}

void WindowActivation::unhide()
{
    if (!m_hidden)
        return;
    m_hidden = false;
    const auto windows = std::exchange(m_hiddenWindows, {});
    for (const QPointer<QWidget>& window : windows) {
        // Null when the window was destroyed while hidden.
        if (window)
            window->show();
    }
    Q_EMIT didUnhide();
}

void WindowActivation::activate()
{
    if (QWidget* window = QApplication::activeWindow()) {
        window->raise();
        window->activateWindow();
    }
}

} // namespace molvik
