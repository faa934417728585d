#pragma once

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace molvik {

// An in-app remote link: the list of computers, or the review of one request.
struct RemoteRequest {
    enum class Kind { list, review };
    Kind kind = Kind::list;
    QUuid id; // for review

    bool operator==(const RemoteRequest&) const = default;

    // Read from the link exactly as written, letter case included:
    // "molvik://remote" and "molvik://remote/" give list; "molvik://remote/"
    // followed by a UUID gives review; anything else gives nothing.
    static std::optional<RemoteRequest> from(const QString& link);
    // A QUrl has already lower-cased its scheme and host, so it cannot say
    // what was written.
    static std::optional<RemoteRequest> from(const QUrl&) = delete;
};

} // namespace molvik
