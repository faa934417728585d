#pragma once

#include <QString>

#include <exception>
#include <stdexcept>

namespace molvik {

// A recording error with one sentence for the user.
class CaptureProblem : public std::runtime_error {
public:
    explicit CaptureProblem(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

    static inline const QString kUnavailable = QStringLiteral("Screen recording is not available yet.");
    static inline const QString kScreenshotUnavailable = QStringLiteral("Screenshots are not available yet.");
    static inline const QString kCameraUnavailable = QStringLiteral("The camera is not available yet.");
    static inline const QString kNoDisplays = QStringLiteral("No displays are available to capture.");
    static inline const QString kNothingToStop = QStringLiteral("There’s no active recording to stop.");

private:
    QString m_message;
};

// The outcome of work that reports back later: no error is success. (A task
// cannot carry a bare exception_ptr as its value.)
struct CaptureOutcome {
    std::exception_ptr error;
};

// The calling task was cancelled; the caller ends quietly.
class CaptureCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace molvik
