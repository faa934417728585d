/*
 * Waits for one shared outcome under a deadline: the timer settles the same outcome with an error,
 * so whichever comes first decides what wait() does.
 */
#include "capture/RecordingSignal.h"

#include "capture/CaptureProblem.h"

namespace molvik {

QCoro::Task<> RecordingSignal::wait(Duration timeout, QString message)
{
    std::unique_ptr<ClockTimer> timer;
    if (!m_result.settled()) {
        OneShot<CaptureOutcome> result = m_result;
        timer = m_clock.schedule(timeout, [result, message]() mutable {
            result.settle(CaptureOutcome{std::make_exception_ptr(CaptureProblem(message))});
        });
    }
    const CaptureOutcome outcome = co_await m_result.wait();
    // Dropped before the outcome is rethrown or returned.
    timer.reset();
    if (outcome.error)
        std::rethrow_exception(outcome.error);
}

} // namespace molvik
