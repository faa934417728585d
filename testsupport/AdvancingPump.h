#pragma once

#include "testsupport/EventLoop.h"

#include <algorithm>
#include <chrono>

namespace molvik::test {

// pumpUntil with the injected clock moving a tenth of the real time that
// passes, at least a microsecond a look: work across real threads and
// sockets sees its timers come due, each look at an instant of its own,
// while a watch on the clock never sees more time pass than really did, nor
// reads a pause of a busy machine as a silence.
template <typename VirtualClock, typename Pred>
bool pumpUntilAdvancing(VirtualClock& clock, Pred done, qint64 giveUpAfterMs = kGiveUpMs)
{
    QElapsedTimer real;
    real.start();
    qint64 seen = 0;
    return pumpUntil(
        [&] {
            const qint64 now = real.nsecsElapsed();
            clock.advance(std::max<std::chrono::nanoseconds>(std::chrono::microseconds(1),
                                                             std::chrono::nanoseconds((now - seen) / 10)));
            seen = now;
            return done();
        },
        giveUpAfterMs);
}

} // namespace molvik::test
