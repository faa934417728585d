#pragma once

#include "platform/Clock.h"

#include <QObject>

#include <functional>
#include <memory>

namespace molvik {

// Runs a task once, after the application's first window has had its first
// picture (the event that exposed it handled), or once the limit has passed
// without one. Work the first window does not need waits here, so that it
// does not hold up the window's start.
class AfterFirstWindow final : public QObject {
public:
    AfterFirstWindow(Clock& clock, Duration limit, std::function<void()> task);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Runs the task now if it has not run yet.
    void runNow();

    std::function<void()> m_task;
    std::unique_ptr<ClockTimer> m_limit;
    bool m_exposed = false;
};

} // namespace molvik
