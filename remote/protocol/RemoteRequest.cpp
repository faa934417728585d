/*
 * Sorts a link string into the list, one review or nothing by plain prefix comparison.
 */
#include "remote/protocol/RemoteRequest.h"

#include "platform/Json.h"

namespace molvik {

std::optional<RemoteRequest> RemoteRequest::from(const QString& link)
{
    constexpr QStringView base = u"molvik://remote";
    if (link == base || (link.size() == base.size() + 1 && link.startsWith(base) && link.back() == u'/'))
        return RemoteRequest{Kind::list, {}};
    // The slash must follow the base directly, so a longer host such as "remotely" is refused; the
    // size test keeps the index within the string.
    if (!link.startsWith(base) || link.size() <= base.size() || link[base.size()] != u'/')
        return std::nullopt;
    const auto id = json::parseUuid(link.sliced(base.size() + 1));
    if (!id)
        return std::nullopt;
    return RemoteRequest{Kind::review, *id};
}

} // namespace molvik
