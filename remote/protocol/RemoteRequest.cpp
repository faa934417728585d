#include "remote/protocol/RemoteRequest.h"

#include "platform/Json.h"

namespace molvik {

std::optional<RemoteRequest> RemoteRequest::from(const QUrl& url)
{
    const QString text = url.toString(QUrl::FullyEncoded);
    const QString base = QStringLiteral("molvik://remote");
    if (text == base || text == base + QLatin1Char('/'))
        return RemoteRequest{Kind::list, {}};
    const QString prefix = base + QLatin1Char('/');
    if (!text.startsWith(prefix))
        return std::nullopt;
    const QString rest = text.mid(prefix.size());
    if (rest.size() != 36)
        return std::nullopt;
    const auto id = json::parseUuid(rest);
    if (!id)
        return std::nullopt;
    return RemoteRequest{Kind::review, *id};
}

} // namespace molvik
