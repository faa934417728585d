#pragma once

#include "platform/Clock.h"
#include "platform/ScreenSource.h"

#include <QCoroTask>
#include <QRect>
#include <QSize>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace molvik {

// What to capture and how: the display, the area of it in screen pixels,
// the picture's size, the pointer, the sound and the window of ours kept.
struct CaptureSource {
    ScreenDisplay display;
    QRect pixels;
    QSize size;
    bool pointer = false;
    int framesPerSecond = 30;
    bool systemAudio = false;
    // Of this application's windows, the one the picture keeps (the camera
    // bubble's native window), 0 for none; the others are left out where
    // the screen can do so.
    quint64 keptWindow = 0;
    bool operator==(const CaptureSource&) const = default;
};

// One screen stream writing one movie. Events arrive on the main thread, never
// after the stream is destroyed, and each at most once.
class RecordingStream {
public:
    struct Events {
        // The first frame is in the movie.
        std::function<void()> didStartRecording;
        // The movie is complete at its destination.
        std::function<void()> didFinishRecording;
        // Writing the movie failed; what was written so far stays.
        std::function<void(std::exception_ptr)> didFail;
        // Capture stopped on its own; the movie is then finished as it stands.
        std::function<void(std::exception_ptr)> didStopWithError;
        // The first complete frame was captured at this monotonic time.
        std::function<void(Duration)> firstFrame;
    };

    virtual ~RecordingStream() = default;
    // Returns once capture runs; throws when it cannot start.
    virtual QCoro::Task<> startCapture() = 0;
    // Returns once capture has stopped; the movie is finished afterwards and
    // reported through didFinishRecording or didFail.
    virtual QCoro::Task<> stopCapture() = 0;
};

// Makes the stream for a recording into a new movie file; throws when it cannot.
using RecordingStreamFactory =
    std::function<std::unique_ptr<RecordingStream>(const CaptureSource&, const QString& destination,
                                                   RecordingStream::Events)>;

} // namespace molvik
