/*
 * Converts clips to and from the JSON objects that make up the library index, and answers two
 * questions about file names. Encoding appends one object per clip in list order. Decoding checks
 * the outer array, then builds each clip through fromJson, where the file name must pass bareName.
 */
#include "library/Clip.h"

#include "library/JsonFields.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace molvik {

bool Clip::bareName(const QString& name)
{
    // Rejecting the slash, the null character and both dot names keeps a joined path directly
    // inside its folder.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool Clip::video() const
{
    // Only the text after the last dot counts, in either case: "a.b.MP4" is a movie, "a.mp4.png"
    // is not.
    const QString extension = QFileInfo(filename).suffix().toLower();
    return extension == QLatin1String("mp4") || extension == QLatin1String("mov");
}

QJsonObject Clip::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("id"), id);
    o.insert(QStringLiteral("title"), title);
    o.insert(QStringLiteral("filename"), filename);
    json::put(o, QStringLiteral("created"), created);
    // A clip without a link gets no "link" key, which fromJson reads back as no link.
    if (link)
        o.insert(QStringLiteral("link"), link->toJson());
    json::put(o, QStringLiteral("presenterID"), presenterID);
    return o;
}

Clip Clip::fromJson(const QJsonObject& o)
{
    Clip clip;
    clip.id = fields::required<QUuid>(o, QStringLiteral("id"));
    clip.title = fields::required<QString>(o, QStringLiteral("title"));
    clip.filename = fields::required<QString>(o, QStringLiteral("filename"));
    // A last path component only: a damaged index must not lead the Trash
    // or the player to a file outside the Captures folder.
    if (!bareName(clip.filename))
        throw ReplyFormatError(ReplyFormatError::Kind::WrongType);
    clip.created = fields::required<QDateTime>(o, QStringLiteral("created"));
    if (const auto link = fields::optional<QJsonObject>(o, QStringLiteral("link")))
        clip.link = Share::fromJson(*link);
    clip.presenterID = fields::optional<QUuid>(o, QStringLiteral("presenterID"));
    return clip;
}

QByteArray encodeIndex(const std::vector<Clip>& clips)
{
    QJsonArray array;
    for (const Clip& clip : clips)
        array.append(clip.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::vector<Clip> decodeIndex(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Valid JSON whose top level is not an array is reported as NotJson too.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw ReplyFormatError(ReplyFormatError::Kind::NotJson);
    std::vector<Clip> clips;
    for (const QJsonValue& value : document.array()) {
        // One bad entry fails the whole decode, so a caller never receives a shortened list.
        if (!value.isObject())
            throw ReplyFormatError(ReplyFormatError::Kind::WrongType);
        clips.push_back(Clip::fromJson(value.toObject()));
    }
    return clips;
}

} // namespace molvik
