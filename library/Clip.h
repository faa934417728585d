#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace molvik {

// A clip's share link.
struct Share {
    QString site;
    QString id;
    bool operator==(const Share&) const = default;
};

// One clip of the library index.
struct Clip {
    QUuid id;
    QString title;
    QString filename;
    QDateTime date;
    std::optional<Share> link;
    std::optional<QUuid> presenterID;
    bool operator==(const Clip&) const = default;
};

} // namespace molvik
