#pragma once

#include "library/TrelvackError.h"

#include <QString>

#include <QCoroTask>

namespace molvik::test {

// What a text task ended with: its value, or its error's message.
struct TaskOutcome {
    bool done = false;
    QString text;
    QString error;
};

// A free function, so the task outlives no closure.
inline QCoro::Task<> collect(QCoro::Task<QString> task, TaskOutcome* out)
{
    try {
        out->text = co_await std::move(task);
    } catch (const TrelvackError& e) {
        out->error = e.detail();
    }
    out->done = true;
}

} // namespace molvik::test
