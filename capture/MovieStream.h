#pragma once

#include "capture/RecordingStream.h"

#include <memory>

namespace molvik {

class ScreenSource;
class SystemSound;

// The recording stream of a real screen: a capture thread reads the screen
// at the frame rate, skips the conversion of an unchanged picture, and
// encodes into the movie; a sound thread adds what the default output plays.
// When capture ends, the same thread finishes the movie and rewrites it with
// its index first. The threads belong to the stream: once it is destroyed
// they finish the movie on their own and report nothing.
class MovieStream final : public RecordingStream {
public:
    MovieStream(ScreenSource& screen, SystemSound* sound, const CaptureSource& source, const QString& destination,
                Events events);
    ~MovieStream() override;

    QCoro::Task<> startCapture() override;
    QCoro::Task<> stopCapture() override;

    // A factory over these ports.
    static RecordingStreamFactory factory(ScreenSource& screen, SystemSound* sound);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace molvik
