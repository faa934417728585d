#pragma once

#include "library/Share.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace molvik {

// One entry of the library index: a recording, screenshot, presenter take,
// imported file or restored cloud copy, whose media file lies in the
// Captures folder under filename.
struct Clip {
    QUuid id;
    QString title;
    QString filename;
    QDateTime created;
    std::optional<Share> link;
    // The clip that holds this capture's presenter (camera) take.
    std::optional<QUuid> presenterID;

    // Whether a file name is one entry of a folder, nothing more.
    static bool bareName(const QString& name);

    // A movie by its extension; every other clip is an image.
    bool video() const;

    QJsonObject toJson() const;
    // Throws ReplyFormatError; keys other than the record's are ignored.
    static Clip fromJson(const QJsonObject& object);

    bool operator==(const Clip&) const = default;
};

// "library.json": one compact JSON array of clips in library order.
QByteArray encodeIndex(const std::vector<Clip>& clips);
// Throws ReplyFormatError when the text is not an array of clips.
std::vector<Clip> decodeIndex(const QByteArray& bytes);

} // namespace molvik
