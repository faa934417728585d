#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>
#include <stdexcept>
#include <vector>

namespace molvik::json {

// Seconds since 1 January 2001 UTC, the default date encoding of records.
double referenceSeconds(const QDateTime& date);
QDateTime fromReferenceSeconds(double seconds);

// UUID text in upper case (most records) or lower case.
QString uuidUpper(const QUuid& id);
QString uuidLower(const QUuid& id);
// Accepts either case; anything else is not a UUID.
std::optional<QUuid> parseUuid(const QString& text);

// A record that does not decode: a missing key, a wrong type, a bad value.
class DecodeError : public std::runtime_error {
public:
    explicit DecodeError(const QString& what) : std::runtime_error(what.toStdString()) {}
};

// Strict decoding: the value must have exactly the expected JSON type.
template <typename T> T decode(const QJsonValue& value);

template <> bool decode<bool>(const QJsonValue& value);
template <> double decode<double>(const QJsonValue& value);
// An integral number; 2.5 is not an Int.
template <> qint64 decode<qint64>(const QJsonValue& value);
template <> int decode<int>(const QJsonValue& value);
template <> QString decode<QString>(const QJsonValue& value);
template <> QDateTime decode<QDateTime>(const QJsonValue& value);
template <> QUuid decode<QUuid>(const QJsonValue& value);
template <> QJsonObject decode<QJsonObject>(const QJsonValue& value);
template <> QJsonArray decode<QJsonArray>(const QJsonValue& value);

// A key that must be present.
template <typename T> T require(const QJsonObject& object, const QString& key)
{
    auto it = object.find(key);
    if (it == object.end())
        throw DecodeError(QStringLiteral("missing key \"%1\"").arg(key));
    try {
        return decode<T>(*it);
    } catch (const DecodeError& e) {
        throw DecodeError(QStringLiteral("\"%1\": %2").arg(key, QString::fromStdString(e.what())));
    }
}

// A key that may be absent or null; present, it must have the right type.
template <typename T> std::optional<T> optional(const QJsonObject& object, const QString& key)
{
    auto it = object.find(key);
    if (it == object.end() || it->isNull())
        return std::nullopt;
    return require<T>(object, key);
}

template <typename T> std::vector<T> decodeArray(const QJsonValue& value)
{
    std::vector<T> out;
    for (const auto& item : decode<QJsonArray>(value))
        out.push_back(decode<T>(item));
    return out;
}

// Encoding: absent optionals are left out, dates and UUIDs in their default forms.
inline QJsonValue encode(const QDateTime& date) { return referenceSeconds(date); }
inline QJsonValue encode(const QUuid& id) { return uuidUpper(id); }
template <typename T> QJsonValue encode(const T& value) { return QJsonValue(value); }

template <typename T> void put(QJsonObject& object, const QString& key, const T& value)
{
    object.insert(key, encode(value));
}

template <typename T> void put(QJsonObject& object, const QString& key, const std::optional<T>& value)
{
    if (value)
        object.insert(key, encode(*value));
}

// Parses a whole document that must be an object.
QJsonObject parseObject(const QByteArray& bytes);
QByteArray serialize(const QJsonObject& object);

} // namespace molvik::json
