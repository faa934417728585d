/*
 * Defines how capture code reports that it could not go on. CaptureProblem carries a sentence to
 * show, CaptureCancelled marks an end that needs no message, and CaptureOutcome brings either
 * result back from work on another thread. The sentences are shared constants, so code that throws
 * them and code that compares them use the same text.
 */
#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace molvik {

// A recording error with one sentence for the user.
class CaptureProblem : public std::runtime_error {
public:
    // Keeps the text twice: as UTF-8 for what(), and as the original QString for message().
    explicit CaptureProblem(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

    // The engine's.
    static inline const QString kInProgress = QStringLiteral("A recording is already in progress.");
    static inline const QString kPresenterFile =
        QStringLiteral("Enable the camera and choose a new MOV file for the presenter.");
    static inline const QString kFileExists = QStringLiteral("A file with that name already exists.");
    static inline const QString kNoMicrophone = QStringLiteral("Connect a microphone or turn the microphone off.");
    // From the camera check in start(), when no display has the requested number any more.
    static inline const QString kDisplayDisconnected = QStringLiteral("The selected display disconnected.");
    static inline const QString kAreaOutside = QStringLiteral("Select an area inside the display.");
    static inline const QString kCameraArea =
        QStringLiteral("Select a larger area for the camera bubble or turn the camera off.");
    static inline const QString kCameraDisplay = QStringLiteral("The camera display is unavailable.");
    static inline const QString kCameraWindow = QStringLiteral("The camera preview isn’t available. Try recording again.");
    // From source(), when the number is gone or the same number now has another size.
    static inline const QString kDisplayChanged =
        QStringLiteral("The display changed. Select it again before capturing.");
    static inline const QString kHideControls =
        QStringLiteral("Couldn’t hide the recording controls from the video. Open Molvik and try again.");
    static inline const QString kAreaTooSmall = QStringLiteral("Select a larger area to record.");
    // Thrown by refresh() for an empty list, and by start() when there is no stream factory.
    static inline const QString kNoDisplays = QStringLiteral("No displays are available to capture.");
    static inline const QString kNothingToStop = QStringLiteral("There’s no active recording to stop.");
    // Used when a presenter movie is requested but the system has no function to attach one.
    static inline const QString kCameraUnavailable = QStringLiteral("The camera is not available yet.");
    // The session's.
    static inline const QString kRecorderDidNotStart =
        QStringLiteral("The screen recorder didn’t start. Try recording again.");
    static inline const QString kRecorderDidNotFinish = QStringLiteral("The recorder didn’t finish saving the movie.");
    static inline const QString kEndedOutside = QStringLiteral("Recording ended outside Molvik.");
    static inline const QString kSystemAudio =
        QStringLiteral("System audio isn’t available. Turn system audio off or try again.");
    // Screenshots.
    static inline const QString kNoPNG = QStringLiteral("Couldn’t create a PNG image.");
    static inline const QString kPNGEncoding = QStringLiteral("Couldn’t encode the screenshot.");

private:
    QString m_message;
};

// The outcome of work that reports back later: no error is success. (A task
// cannot carry a bare exception_ptr as its value.)
struct CaptureOutcome {
    // Lets a worker return its exception as a value; the awaiting coroutine rethrows it on its own
    // side.
    std::exception_ptr error;
};

// The calling task was cancelled; the caller ends quietly.
class CaptureCancelled : public std::exception {
public:
    // Derives from std::exception directly, so a handler for CaptureProblem or std::runtime_error
    // doesn't take a cancellation for a failure. A handler for std::exception does catch it and
    // must come after one for this type.
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace molvik
