#pragma once

#include "platform/Cancel.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

namespace molvik {

// Shows a sign-in page to the user and waits for the page to send the
// browser to a callback URL of the given scheme.
class WebAuthentication : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    struct Result {
        enum class Outcome {
            Callback,    // callback holds the URL the page sent, as written
            Cancelled,   // the user (or the caller's token) gave up
            NotStarted,  // the page could not be shown
            Failed,      // error says why
            Interrupted, // ended without a callback and without a reason
        };
        Outcome outcome = Outcome::Interrupted;
        // Text, not a QUrl: QUrl lower-cases the scheme and host, which the
        // sign-in compares exactly.
        QString callback;
        QString error;
    };

    // One sign-in at a time; a second start while one waits fails at once.
    virtual QCoro::Task<Result> start(QUrl page, QString callbackScheme, CancelToken cancel = {}) = 0;
    // Ends a waiting sign-in as cancelled; nothing when none waits.
    virtual void cancel() = 0;
    virtual bool waiting() const = 0;
};

} // namespace molvik
