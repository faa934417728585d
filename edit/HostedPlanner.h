#pragma once

#include "edit/EditPlan.h"
#include "platform/Cancel.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace molvik {

class QuenvarlinID;

// Asks the maker's hosted planner for a plan from a few small JPEG stills
// of the recording (and of a reference video to imitate) with the texts the
// user gave; no sound and no movie file is sent. Keeps nothing between calls.
namespace EditAssistant {

inline const QString kBadSource = QStringLiteral("Choose a local video between one second and two hours long.");
inline const QString kNoStills = QStringLiteral("Couldn’t sample the video.");
inline const QString kNoEncoder = QStringLiteral("Couldn’t prepare the stills.");
inline const QString kTooLargeStill = QStringLiteral("Couldn’t compress a video frame.");
inline const QString kSessionChanged = QStringLiteral("Your session or editing access changed. Your draft is unchanged.");
inline const QString kSignIn = QStringLiteral("Sign in again to use AI suggestions.");
inline const QString kUnavailable =
    QStringLiteral("AI editing isn’t available yet. You can still edit and export locally.");
inline const QString kLimit = QStringLiteral("The AI limit has been reached. Try again later.");
inline const QString kFailed = QStringLiteral("Couldn’t get a suggested cut. Your draft is unchanged.");

inline constexpr int kSourceStills = 12;
inline constexpr int kReferenceStills = 6;
inline constexpr int kLargestSide = 512;
inline constexpr double kTolerance = 0.1;
inline constexpr int kJpegQuality = 76;
inline constexpr qsizetype kMaxStill = 512 * 1024;
inline constexpr qsizetype kBriefLimit = 2000;
// A plan of eight scenes is a few KiB; anything near this is not a plan.
inline constexpr qint64 kMaxReply = 256 * 1024;
inline constexpr auto kTimeout = std::chrono::seconds(105);

// One JPEG still at its time in seconds of its video.
struct Still {
    double time = 0;
    QByteArray jpeg;
};

// The stills of one video, in rising time order.
struct Reel {
    double duration = 0;
    std::vector<Still> frames;
};

// One still as JPEG at quality 76, in one pass: throws EditIssue when no
// JPEG writer is at hand or the file comes out over 512 KiB.
QByteArray jpegStill(const QImage& image);

// How many stills a video of this duration gives at most.
int stillCount(double duration, int limit);

// Up to limit stills spread evenly over a local video, each upright, at most
// 512 px on its longer side. Throws EditIssue, the file's MediaError as it
// is, or EditCancelled once cancelled() says so (asked before each still).
// Blocking.
Reel sampleNow(const QUrl& url, double duration, int limit, const std::function<bool()>& cancelled);
// The same off the main thread, cancelled through the token.
QCoro::Task<Reel> sample(QUrl url, double duration, int limit, CancelToken cancel);

// The request's JSON body: the title cut to 54 characters (the style's
// default when empty), the brief to 2000, and no "reference" key without one.
QByteArray requestBody(double duration, EditStyle style, const QString& title, const QString& brief,
                       const Reel& source, const std::optional<Reel>& reference);

// A checked plan from the planner, asked with the account's token, which
// must still be the account object's own when the stills are ready: else
// nothing is sent. Throws EditIssue, EditCancelled, and passes on
// CloudConnectionError, json::DecodeError and the stills' failures as they are.
QCoro::Task<EditPlan> suggest(QuenvarlinID& account, QUrl source, double duration, QString title, EditStyle style,
                              QString brief, QString token, std::optional<QUrl> reference, CancelToken cancel);

} // namespace EditAssistant
} // namespace molvik
