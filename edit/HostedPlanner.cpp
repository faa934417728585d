#include "edit/HostedPlanner.h"

#include "account/QuenvarlinID.h"
#include "edit/MovieEditor.h"
#include "platform/Json.h"
#include "platform/OffThread.h"
#include "platform/media/FrameGrabber.h"
#include "voice/UnicodeText.h"

#include <QBuffer>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace molvik::EditAssistant {

namespace {

// The first n characters as a reader counts them.
QString firstCharacters(const QString& text, qsizetype n)
{
    const auto characters = text::graphemes(text);
    if (characters.size() <= n)
        return text;
    const QStringView last = characters[n - 1];
    return text.left(last.data() + last.size() - text.constData());
}

} // namespace

// A still that does not fit is a failure, never retried smaller.
QByteArray jpegStill(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    if (!writer.canWrite())
        throw EditIssue(kNoEncoder);
    writer.setQuality(kJpegQuality);
    if (!writer.write(image) || bytes.size() > kMaxStill)
        throw EditIssue(kTooLargeStill);
    return bytes;
}

namespace {

QJsonArray framesJson(const Reel& reel)
{
    QJsonArray frames;
    for (const Still& still : reel.frames)
        frames.append(QJsonObject{{QStringLiteral("time"), still.time},
                                  {QStringLiteral("jpeg"), QString::fromLatin1(still.jpeg.toBase64())}});
    return frames;
}

// Whether the token given for this call is still the account object's own.
bool sameSession(const QPointer<QuenvarlinID>& id, const SessionCheck& session, const QString& token)
{
    if (!id || !session || !session() || !id->account())
        return false;
    try {
        return id->token() == token;
    } catch (...) {
        return false;
    }
}

} // namespace

int stillCount(double duration, int limit)
{
    if (!std::isfinite(duration) || duration <= 0 || limit <= 0)
        return 0;
    return int(std::min<double>(limit, std::ceil(duration * 1.5)));
}

Reel sampleNow(const QUrl& url, double duration, int limit, const std::function<bool()>& cancelled)
{
    if (!url.isLocalFile() || !std::isfinite(duration) || duration < EditPlan::kShortest ||
        duration > EditPlan::kLongest)
        throw EditIssue(kBadSource);
    const int count = stillCount(duration, limit);
    std::vector<double> times;
    for (int i = 0; i < count; ++i)
        times.push_back((i + 0.5) * duration / count);

    // A fifth more decoding threads than cores: a decoder's frame threads
    // wait part of the time on rows of the picture before, so one thread
    // per core leaves cores idle while the runs wait for the slowest. The
    // longest runs, which the others wait for, get several, and the burst
    // of pictures held lasts a fraction of a second. Each still is
    // compressed on the thread that decoded it.
    const int cores = std::max(QThread::idealThreadCount(), 1);
    std::vector<Still> stills(times.size());
    const auto take = [&stills, duration](size_t index, VideoFrame frame) {
        stills[index].jpeg = jpegStill(frame.image);
        stills[index].time = std::isnan(frame.seconds) ? 0 : std::clamp(frame.seconds, 0.0, duration);
    };
    if (!FrameGrabber::frames(url.toLocalFile(), QSize(kLargestSide, kLargestSide), times, kTolerance, kTolerance,
                              cores + cores / 5, cancelled, take))
        throw EditCancelled();
    Reel reel{duration, {}};
    for (Still& still : stills) {
        // Two requests served with one picture give one still.
        if (!reel.frames.empty() && still.time <= reel.frames.back().time)
            continue;
        reel.frames.push_back(std::move(still));
    }
    if (reel.frames.empty())
        throw EditIssue(kNoStills);
    return reel;
}

QCoro::Task<Reel> sample(QUrl url, double duration, int limit, CancelToken cancel)
{
    std::function<Reel(const std::function<bool()>&)> work = [url, duration, limit](
                                                                  const std::function<bool()>& cancelled) {
        return sampleNow(url, duration, limit, cancelled);
    };
    std::optional<Reel> reel = co_await offMainThreadUntilCancelled(cancel, std::move(work));
    if (!reel)
        throw EditCancelled();
    co_return std::move(*reel);
}

QByteArray requestBody(double duration, EditStyle style, const QString& title, const QString& brief,
                       const Reel& source, const std::optional<Reel>& reference)
{
    QJsonObject body{
        {QStringLiteral("duration"), duration},
        {QStringLiteral("style"), rawValue(style)},
        {QStringLiteral("title"), title.isEmpty() ? defaultTitle(style) : firstCharacters(title, EditPlan::kTitleLimit)},
        {QStringLiteral("brief"), firstCharacters(brief, kBriefLimit)},
        {QStringLiteral("frames"), framesJson(source)},
    };
    if (reference)
        body.insert(QStringLiteral("reference"), QJsonObject{{QStringLiteral("duration"), reference->duration},
                                                             {QStringLiteral("frames"), framesJson(*reference)}});
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QCoro::Task<EditPlan> suggest(QuenvarlinID& account, QUrl source, double duration, QString title, EditStyle style,
                              QString brief, QString token, std::optional<QUrl> reference, CancelToken cancel)
{
    // The account object may go while the stills are made.
    const QPointer<QuenvarlinID> id(&account);
    const SessionCheck session = account.sessionCheck();

    const Reel stills = co_await sample(source, duration, kSourceStills, cancel);
    std::optional<Reel> others;
    if (reference) {
        const double length = co_await MovieEditor::duration(*reference);
        others = co_await sample(*reference, length, kReferenceStills, cancel);
    }
    CloudTransport::Request request;
    request.method = "POST";
    request.contentType = "application/json";
    request.body = requestBody(duration, style, title, brief, stills, others);
    request.timeout = kTimeout;
    request.maxBody = kMaxReply;
    if (cancel.cancelled())
        throw EditCancelled();

    // Back on the main thread, where the account object lives.
    if (!sameSession(id, session, token))
        throw EditIssue(kSessionChanged);
    const QuenvarlinApp app = id->app();
    request.url = appendingPath(app.base(), {QStringLiteral("edit-plan")});
    const CloudTransport transport = id->cloud();

    HttpResponse response;
    try {
        response = co_await transport.send(std::move(request), token, app.service().site(), cancel);
    } catch (const CloudCancelled&) {
        throw EditCancelled();
    }
    if (response.answered() && (response.status == 401 || response.status == 403) && id)
        co_await id->refresh();
    if (cancel.cancelled())
        throw EditCancelled();

    if (!response.answered())
        throw EditIssue(kFailed);
    switch (response.status) {
    case 200: {
        EditPlan plan = EditPlan::fromJson(json::parseObject(response.body));
        plan.validate(duration);
        co_return plan;
    }
    case 401:
        throw EditIssue(kSignIn);
    case 404:
    case 405:
    case 503:
        throw EditIssue(kUnavailable);
    case 429:
        throw EditIssue(kLimit);
    default:
        throw EditIssue(kFailed);
    }
}

} // namespace molvik::EditAssistant
