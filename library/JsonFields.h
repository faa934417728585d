#pragma once

#include "account/QuenvarlinID.h"
#include "platform/Json.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace molvik::fields {

// Decoding as the library's records and the player's replies need it: a
// missing key and a wrong type fail with the decoder's sentences.
template <typename T> T required(const QJsonObject& object, const QString& key)
{
    const auto it = object.find(key);
    if (it == object.end())
        throw ReplyFormatError(ReplyFormatError::Kind::Missing);
    try {
        return json::decode<T>(*it);
    } catch (const json::DecodeError&) {
        throw ReplyFormatError(ReplyFormatError::Kind::WrongType);
    }
}

// Absent and null read as none.
template <typename T> std::optional<T> optional(const QJsonObject& object, const QString& key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->isNull())
        return std::nullopt;
    return required<T>(object, key);
}

// The whole text as one JSON object.
inline QJsonObject object(const QByteArray& bytes)
{
    return QuenvarlinID::replyObject(bytes);
}

} // namespace molvik::fields
