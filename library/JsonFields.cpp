/*
 * Parses a whole text as one JSON object; malformed text or another top-level value, such as an
 * array, throws ReplyFormatError.
 */
#include "library/JsonFields.h"

#include <QJsonDocument>

namespace molvik {

QJsonObject fields::object(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw ReplyFormatError(ReplyFormatError::Kind::NotJson);
    return document.object();
}

} // namespace molvik
