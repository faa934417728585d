#pragma once

#include <QUrl>
#include <QUuid>

#include <optional>

namespace molvik {

// An in-app remote link: the list of Macs, or the review of one.
struct RemoteRequest {
    enum class Kind { list, review };
    Kind kind = Kind::list;
    QUuid id; // for review

    bool operator==(const RemoteRequest&) const = default;

    // "molvik://remote" and "molvik://remote/" give list; "molvik://remote/"
    // followed by a UUID gives review; anything else gives nothing.
    static std::optional<RemoteRequest> from(const QUrl& url);
};

} // namespace molvik
