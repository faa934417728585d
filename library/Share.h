#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace molvik {

// One share link made through a web player: the maker's sharing site or the
// local player. site is the player's origin without a trailing slash and is
// compared as exact text wherever a client is chosen.
struct Share {
    QString site;
    QString id;
    // The account subject the link was made under; the player never sets it.
    std::optional<QString> owner;
    qint64 views = 0;
    // As the player wrote it, kept verbatim.
    std::optional<QString> lastViewedAt;

    // lastViewedAt read as an ISO 8601 date-time with fractional seconds;
    // none when absent or in another form.
    std::optional<QDateTime> viewed() const;

    // Absent optionals are left out.
    QJsonObject toJson() const;
    // Throws ReplyFormatError for a missing required key or a wrong type.
    static Share fromJson(const QJsonObject& object);

    bool operator==(const Share&) const = default;
};

} // namespace molvik
