#pragma once

#include "platform/Clock.h"
#include "capture/CaptureProblem.h"
#include "platform/OneShot.h"

#include <QCoroTask>
#include <QString>

#include <exception>

namespace molvik {

// A one-shot result (success, or an error) that one task waits for with a
// time limit. The first resolution wins. Main thread only.
class RecordingSignal {
public:
    explicit RecordingSignal(Clock& clock) : m_clock(clock) {}

    bool resolved() const { return m_result.settled(); }
    // A null error is success.
    void resolve(std::exception_ptr error = nullptr) { m_result.settle(CaptureOutcome{error}); }
    // Returns on success, throws the error, or throws CaptureProblem(message)
    // when timeout passes first; no timer is started when already resolved.
    QCoro::Task<> wait(Duration timeout, QString message);

private:
    Clock& m_clock;
    OneShot<CaptureOutcome> m_result;
};

} // namespace molvik
