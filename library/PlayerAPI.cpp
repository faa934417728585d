/*
 * Turns the upload, statistics and revoke operations into authorised HTTP requests and their JSON
 * replies into Share values or exceptions. Each operation builds its exchange with request(),
 * awaits send() and passes the reply through check() before reading any field. The operations are
 * coroutines that may outlive the client, so what they need after the await is copied beforehand
 * or held in their own parameters.
 */
#include "library/PlayerAPI.h"

#include "library/Errors.h"
#include "library/JsonFields.h"
#include "library/TrelvackError.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <cerrno>
#include <map>
#include <sys/stat.h>

namespace molvik {

namespace {

const QString kUnexpectedLink = QStringLiteral("Unexpected link from the player.");

QString plainStatus(int status)
{
    return QStringLiteral("Sharing failed (HTTP %1). Check your player settings.").arg(status);
}

// Sends with the caller's copies: the client may go while the request runs.
QCoro::Task<HttpResponse> exchange(PlayerAPI::Transport transport, HttpExchange ex,
                                   std::function<QCoro::Task<>()> refreshSession)
{
    // transport is this coroutine's own copy of the shared pointer, which keeps the connection
    // object in existence until the reply is in.
    HttpResponse response = co_await transport->send(std::move(ex));
    // The request is not repeated after the refresh: the caller still gets the 401 or 403 and
    // reports it, and only a later request can profit from the new session.
    if (refreshSession && response.answered() && (response.status == 401 || response.status == 403))
        co_await refreshSession();
    co_return response;
}

} // namespace

// Steps over grapheme boundaries, so a letter with a combining accent counts as one and is not cut
// in two. Shorter text comes back whole, and a count of 0 gives an empty string.
QString leadingCharacters(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (seen < count) {
        if (finder.toNextBoundary() < 0)
            return text;
        ++seen;
    }
    return text.left(finder.position());
}

// An empty address falls back to m_site, not to the parameter, which has been moved from by then;
// this relies on m_site being declared before m_address.
PlayerAPI::PlayerAPI(QString site, QString key, Transport transport, QString address,
                     std::function<QCoro::Task<>()> refreshSession)
    : m_site(std::move(site)),
      m_key(std::move(key)),
      m_transport(std::move(transport)),
      m_address(address.isEmpty() ? m_site : std::move(address)),
      m_refreshSession(std::move(refreshSession))
{
}

QByteArray PlayerAPI::contentType(const QString& file)
{
    static const std::map<QString, QByteArray> types{
        {QStringLiteral("png"), "image/png"},       {QStringLiteral("jpg"), "image/jpeg"},
        {QStringLiteral("jpeg"), "image/jpeg"},     {QStringLiteral("mp4"), "video/mp4"},
        {QStringLiteral("mov"), "video/quicktime"},
    };
    const auto it = types.find(QFileInfo(file).suffix().toLower());
    return it == types.end() ? QByteArray() : it->second;
}

bool PlayerAPI::linkId(const QString& id)
{
    // Anchored to the very end: "$" alone also matches before a final line feed.
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{32}")));
    return form.match(id).hasMatch();
}

// Base64 keeps the header plain ASCII whatever the title holds: "Hi" becomes "SGk=". The cut is
// made on characters before encoding, so the result can be much longer than 180 bytes.
QByteArray PlayerAPI::encodedTitle(const QString& title)
{
    return leadingCharacters(title, kTitleCharacters).toUtf8().toBase64();
}

HttpExchange PlayerAPI::request(const QByteArray& method, const QString& path) const
{
    // Plain concatenation: a link id goes in as the player wrote it.
    const QUrl url(m_address + QStringLiteral("/api/trelvack") + path, QUrl::StrictMode);
    // Strict parsing rejects a malformed address or id here, before a request exists.
    if (!url.isValid() || url.host().isEmpty())
        throw TrelvackError(kUnexpectedLink);
    // The key goes only to the player's own origin, over https or on loopback.
    if (!HttpClient::mayCarryToken(url, QUrl(m_address), true))
        throw NetworkError(QStringLiteral("A secure connection to the server cannot be made."));
    HttpExchange ex;
    ex.method = method;
    ex.request.setUrl(url);
    ex.request.setRawHeader("Authorization", "Bearer " + m_key.toUtf8());
    // The method alone decides: 300 seconds for a POST, 12 for the rest. A POST that carries no
    // file has to lower it itself.
    ex.timeout = method == "POST" ? Duration(kPostTimeout) : Duration(kTimeout);
    ex.timeoutWhenIdle = true;
    ex.maxBody = kMaxReply;
    return ex;
}

// Not a coroutine itself: it hands copies to exchange(), so the running request does not refer to
// this object.
QCoro::Task<HttpResponse> PlayerAPI::send(HttpExchange ex) const
{
    return exchange(m_transport, std::move(ex), m_refreshSession);
}

QByteArray PlayerAPI::check(const HttpResponse& reply, bool allowMissing)
{
    const bool tooLarge = reply.outcome == HttpResponse::Outcome::TooLarge;
    // An oversized reply whose status arrived is still judged by that status: a 200 becomes a
    // format error below, a 500 the plain status text.
    if (!reply.answered() && !(tooLarge && reply.status > 0))
        throw NetworkError(reply.failureDescription());
    if (reply.status >= 200 && reply.status <= 299) {
        if (tooLarge)
            throw ReplyFormatError(ReplyFormatError::Kind::NotJson);
        return reply.body;
    }
    // Comes before the body is read, so a 401 has this wording whatever the player wrote.
    if (reply.status == 401)
        throw TrelvackError(QStringLiteral("Sign in again with Quenvarlin to use sharing."));
    std::optional<QString> problem;
    if (!tooLarge) {
        try {
            // A body without a usable "error" text is no failure of its own; problem stays empty
            // and the status is reported instead.
            problem = fields::required<QString>(fields::object(reply.body), QStringLiteral("error"));
        } catch (const ReplyFormatError&) {
        }
    }
    // Status and text must both match, so a 404 for some other reason still counts as a failure.
    if (allowMissing && reply.status == 404 && problem == QStringLiteral("Link unavailable."))
        return reply.body;
    if (problem)
        throw TrelvackError(*problem);
    throw TrelvackError(plainStatus(reply.status));
}

QCoro::Task<Share> PlayerAPI::upload(QString file, QString title, Progress progress, CancelToken cancel)
{
    const QByteArray type = contentType(file);
    if (type.isEmpty())
        throw TrelvackError(QStringLiteral("Use a PNG, JPEG, MP4 or MOV."));
    struct stat st{};
    // The size is checked before the file is opened or a request made. A file of exactly kMaxFile
    // bytes passes.
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        throw SystemError::fromErrno(errno, file);
    if (qint64(st.st_size) > kMaxFile)
        throw TrelvackError(QStringLiteral("This file is larger than the 2 GB share limit."));

    HttpExchange ex = request("POST", QString());
    ex.request.setRawHeader("Content-Type", type);
    ex.request.setRawHeader("X-Trelvack-Title", encodedTitle(title));
    // Streamed from the disk, never read whole.
    auto body = std::make_unique<QFile>(file);
    // errno can be 0 when QFile fails for a reason of its own; EIO then stands in, so that the
    // error does not read as success.
    if (!body->open(QIODevice::ReadOnly))
        throw SystemError::fromErrno(errno ? errno : EIO, file);
    // A plain pointer: body stays in this coroutine's frame and so outlives the awaited request.
    ex.upload = body.get();
    ex.cancel = cancel;
    ex.uploadProgress = [progress](qint64 sent, qint64 total) {
        // A total of 0 or less is skipped, which avoids dividing by zero; 50 of 200 bytes reports
        // 0.25.
        if (progress && total >= 1)
            progress(std::min(double(sent) / double(total), 1.0));
    };

    // Copied before the await, because this may be gone when the reply arrives.
    const QString site = m_site;
    const HttpResponse reply = co_await send(std::move(ex));
    const QJsonObject response = fields::object(check(reply, false));
    const QString id = fields::required<QString>(response, QStringLiteral("id"));
    const QString path = fields::required<QString>(response, QStringLiteral("path"));
    // The reply has to agree with itself: a well-formed id, and a path that is exactly
    // "/trelvack/" followed by it.
    if (!linkId(id) || path != QStringLiteral("/trelvack/") + id)
        throw TrelvackError(kUnexpectedLink);
    co_return Share{site, id, std::nullopt, 0, std::nullopt};
}

QCoro::Task<Share> PlayerAPI::stats(Share share, CancelToken cancel)
{
    HttpExchange ex = request("GET", QLatin1Char('/') + share.id + QStringLiteral("/stats"));
    ex.cancel = cancel;
    const QString site = m_site;
    const HttpResponse reply = co_await send(std::move(ex));
    const QJsonObject stats = fields::object(check(reply, false));
    const qint64 views = fields::required<qint64>(stats, QStringLiteral("views"));
    const std::optional<QString> last = fields::optional<QString>(stats, QStringLiteral("lastViewedAt"));
    co_return Share{site, share.id, share.owner, views, last};
}

QCoro::Task<std::vector<Share>> PlayerAPI::stats(std::vector<Share> shares, CancelToken cancel)
{
    if (shares.empty())
        co_return std::vector<Share>{};
    const bool foreign =
        std::any_of(shares.begin(), shares.end(), [this](const Share& s) { return s.site != m_site; });
    // 100 links pass and 101 are refused. One link of another site refuses the whole batch, since
    // ids are sent without their site.
    if (shares.size() > size_t(kMaxBatch) || foreign)
        throw TrelvackError(QStringLiteral("Check the player and number of links."));

    HttpExchange ex = request("POST", QStringLiteral("/stats"));
    // request() gave this POST the long upload limit; a list of ids needs only the short one.
    ex.timeout = kTimeout;
    ex.request.setRawHeader("Content-Type", "application/json");
    QJsonArray ids;
    for (const Share& share : shares)
        ids.append(share.id);
    ex.body = QJsonDocument(QJsonObject{{QStringLiteral("ids"), ids}}).toJson(QJsonDocument::Compact);
    ex.cancel = cancel;

    const HttpResponse reply = co_await send(std::move(ex));
    const QJsonObject batch = fields::object(check(reply, false));
    const QJsonArray items = fields::required<QJsonArray>(batch, QStringLiteral("items"));
    // The pointers lead into shares, so that vector must not change until the loop below is done.
    std::map<QString, const Share*> byId;
    for (const Share& share : shares)
        byId.emplace(share.id, &share); // the first with an id wins
    std::vector<Share> out;
    for (const QJsonValue& value : items) {
        if (!value.isObject())
            throw ReplyFormatError(ReplyFormatError::Kind::WrongType);
        const QJsonObject entry = value.toObject();
        const QString id = fields::required<QString>(entry, QStringLiteral("id"));
        // Fields are read before the id is looked up, so a malformed entry fails the batch even
        // for an id that was not asked for.
        const qint64 views = fields::required<qint64>(entry, QStringLiteral("views"));
        const std::optional<QString> last = fields::optional<QString>(entry, QStringLiteral("lastViewedAt"));
        const auto known = byId.find(id);
        if (known == byId.end())
            continue;
        // Starts from the caller's copy to keep its owner and site; only the two counters are
        // replaced.
        Share refreshed = *known->second;
        refreshed.views = views;
        refreshed.lastViewedAt = last;
        out.push_back(std::move(refreshed));
    }
    co_return out;
}

QCoro::Task<> PlayerAPI::revoke(Share share, CancelToken cancel)
{
    HttpExchange ex = request("DELETE", QLatin1Char('/') + share.id);
    ex.cancel = cancel;
    const HttpResponse reply = co_await send(std::move(ex));
    // With allowMissing set, revoking the same link twice succeeds both times.
    check(reply, true);
}

} // namespace molvik
