/*
 * Provides a default startLater() that completes with whatever start() returns.
 */
#include "platform/AudioInput.h"

namespace molvik {

QCoro::Task<QString> AudioCapture::startLater(qsizetype framesPerBuffer, Handler handler)
{
    co_return start(framesPerBuffer, std::move(handler));
}

} // namespace molvik
