/*
 * Reads and writes one document held by the account service, through an authenticated HTTP
 * exchange. The public calls read and save both end in exchange, which sends a PUT when it has a
 * body, maps the status to a Failure and checks the decoded answer before handing it out. No
 * revision is kept here: a save takes the one it replaces from its caller, and the result travels
 * in the returned Snapshot or in an exception.
 */
#include "account/QuenvarlinSettings.h"

#include "platform/Json.h"

#include <QJsonDocument>

namespace molvik {

namespace {

using Failure = QuenvarlinSettings::Failure;
using Kind = QuenvarlinSettings::Failure::Kind;

// A document of 64 KiB in Base64 with its revision fits well inside.
constexpr qint64 kMaxAnswer = 256 * 1024;

// Standard Base64 as written by the service: padded to a multiple of four,
// no line breaks, no URL-safe letters.
std::optional<QByteArray> decodeBase64(const QString& text)
{
    // Empty text passes, since 0 % 4 is 0, and decodes to an empty array, which is distinct from
    // nullopt.
    if (text.size() % 4 != 0)
        return std::nullopt;
    // "QQ==" leaves 2 characters to check and "QUI=" leaves 3. In "Q===" the first '=' falls into
    // the checked part, so the loop refuses it.
    const qsizetype padding = text.endsWith(QLatin1String("==")) ? 2 : text.endsWith(QLatin1Char('=')) ? 1 : 0;
    // Has to run before toLatin1, which cannot represent every character; afterwards only ASCII is
    // left and the conversion loses nothing.
    for (qsizetype i = 0; i < text.size() - padding; ++i) {
        const char16_t c = text[i].unicode();
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                        c == u'+' || c == u'/';
        if (!ok)
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

} // namespace

QuenvarlinSettings::Snapshot QuenvarlinSettings::Snapshot::fromJson(const QJsonObject& o)
{
    Snapshot snapshot;
    snapshot.revision = json::require<qint64>(o, QStringLiteral("revision"));
    // The optional separates "nothing stored" from a stored empty document, whose payload is ""
    // and decodes to zero bytes.
    if (const auto text = json::optional<QString>(o, QStringLiteral("payload"))) {
        auto decoded = decodeBase64(*text);
        if (!decoded)
            throw json::DecodeError(QStringLiteral("\"payload\": not Base64"));
        snapshot.payload = std::move(*decoded);
    }
    return snapshot;
}

QuenvarlinSettings::QuenvarlinSettings(CloudTransport transport, QUrl endpoint, QString token,
                                       SessionCheck current)
    : m_transport(std::move(transport)), m_endpoint(std::move(endpoint)), m_token(std::move(token)),
      m_current(std::move(current))
{
}

QCoro::Task<QuenvarlinSettings::Snapshot> QuenvarlinSettings::read(CancelToken cancel) const
{
    co_return co_await exchange(std::nullopt, cancel);
}

QCoro::Task<QuenvarlinSettings::Snapshot> QuenvarlinSettings::save(std::optional<QByteArray> document,
                                                                   qint64 replacing, CancelToken cancel) const
{
    // This is a coroutine, so the exception reaches the caller when the task is awaited. Nothing
    // has been sent by then.
    if (replacing < 0)
        throw Failure(Kind::InvalidResponse);
    // Exactly 65536 bytes still pass; they become 87384 Base64 characters, which also fit into
    // kMaxAnswer when they come back.
    if (document && document->size() > kMaxDocument)
        throw Failure(Kind::TooLarge);
    QJsonObject write;
    write.insert(QStringLiteral("revision"), replacing);
    write.insert(QStringLiteral("payload"),
                 document ? QJsonValue(QString::fromLatin1(document->toBase64())) : QJsonValue(QJsonValue::Null));
    // Compact, and QJsonDocument leaves slashes unescaped.
    co_return co_await exchange(QJsonDocument(write).toJson(QJsonDocument::Compact), cancel);
}

QCoro::Task<QuenvarlinSettings::Snapshot> QuenvarlinSettings::exchange(std::optional<QByteArray> write,
                                                                       CancelToken cancel) const
{
    CloudTransport::Request r;
    r.url = m_endpoint;
    r.timeout = kTimeout;
    r.maxBody = kMaxAnswer;
    if (write) {
        r.method = "PUT";
        r.contentType = "application/json";
        r.body = *write;
    }
    // sendInSession keeps its own copies: the caller's value may go while it runs.
    const HttpResponse response =
        co_await sendInSession<Failure>(m_transport, std::move(r), m_token, m_endpoint, m_current, cancel);
    // Picked out before the general check so that a caller can tell a stale revision from other
    // HTTP errors.
    if (response.status == 409)
        throw Failure(Kind::Conflict);
    // Another success status, such as 204, also ends as Kind::Http.
    if (response.status != 200)
        throw Failure::http(response.status);
    Snapshot snapshot = Snapshot::fromJson(json::parseObject(response.body));
    // The limit applies to the decoded bytes: a payload of 65537 bytes fits into kMaxAnswer but is
    // refused here.
    if (snapshot.revision < 0 || (snapshot.payload && snapshot.payload->size() > kMaxDocument))
        throw Failure(Kind::InvalidResponse);
    co_return snapshot;
}

} // namespace molvik
