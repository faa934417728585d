/*
 * Converts share-link records to and from JSON, keeping the last view time as the text received
 * and parsing it into a UTC time only when viewed is called.
 */
#include "library/Share.h"

#include "library/JsonFields.h"

#include <QRegularExpression>

namespace molvik {

std::optional<QDateTime> Share::viewed() const
{
    if (!lastViewedAt)
        return std::nullopt;
    static const QRegularExpression form(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d+)(Z|[+-]\d{2}:?\d{2})?$)"));
    const QRegularExpressionMatch m = form.match(*lastViewedAt);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The fraction is cut or padded to three digits, not rounded: "5" becomes 500 ms and "123999"
    // becomes 123 ms.
    const int ms = int(QStringView(m.capturedView(7)).left(3).toString().leftJustified(3, QLatin1Char('0')).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    // The pattern checks digits only; a month 13 or a second 60 is caught here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // A missing zone is read as UTC, like Z. "+05:30" and "+0530" both leave "0530", so the offset
    // is 5 * 3600 + 30 * 60 = 19800 seconds and 12:00 becomes 06:30 UTC; "+05" leaves no minutes,
    // which read as 0.
    int offset = 0;
    const QString zone = m.captured(8);
    if (!zone.isEmpty() && zone != QLatin1String("Z")) {
        const QString digits = zone.mid(1).remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.mid(2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC();
}

QJsonObject Share::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("site"), site);
    o.insert(QStringLiteral("id"), id);
    json::put(o, QStringLiteral("owner"), owner);
    o.insert(QStringLiteral("views"), QJsonValue(views));
    json::put(o, QStringLiteral("lastViewedAt"), lastViewedAt);
    return o;
}

Share Share::fromJson(const QJsonObject& o)
{
    Share share;
    share.site = fields::required<QString>(o, QStringLiteral("site"));
    share.id = fields::required<QString>(o, QStringLiteral("id"));
    share.owner = fields::optional<QString>(o, QStringLiteral("owner"));
    share.views = fields::required<qint64>(o, QStringLiteral("views"));
    share.lastViewedAt = fields::optional<QString>(o, QStringLiteral("lastViewedAt"));
    return share;
}

} // namespace molvik
