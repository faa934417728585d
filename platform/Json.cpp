/*
 * Converts between JSON and the program's types strictly: a value of the wrong type throws
 * DecodeError instead of turning into a default. The decode specialisations build on each other,
 * int on qint64, dates on double and UUIDs on QString, so a type mismatch is reported by the
 * innermost one. Dates travel as seconds since the start of 2001 in UTC.
 */
#include "platform/Json.h"

#include <QJsonDocument>

#include <cmath>

namespace molvik::json {

namespace {
const QDateTime kReference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

const char* typeName(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null: return "null";
    case QJsonValue::Bool: return "a boolean";
    case QJsonValue::Double: return "a number";
    case QJsonValue::String: return "a string";
    case QJsonValue::Array: return "an array";
    case QJsonValue::Object: return "an object";
    case QJsonValue::Undefined: break;
    }
    // Qt gives Undefined for a key an object lacks, so a missing string reads "expected a string,
    // found nothing".
    return "nothing";
}

[[noreturn]] void wrongType(const char* wanted, const QJsonValue& v)
{
    throw DecodeError(QStringLiteral("expected %1, found %2").arg(QLatin1String(wanted), QLatin1String(typeName(v))));
}
} // namespace

double referenceSeconds(const QDateTime& date)
{
    // Keeps milliseconds as the fraction: 1500 ms after the reference is 1.5, and earlier dates
    // are negative.
    return double(kReference.msecsTo(date)) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds)
{
    // Rounds rather than truncates, because a decimal fraction is seldom exact in a double and
    // could otherwise come back one millisecond short.
    return kReference.addMSecs(qint64(std::llround(seconds * 1000.0)));
}

QString uuidUpper(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QString uuidLower(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces);
}

std::optional<QUuid> parseUuid(const QString& text)
{
    // Only the 36-character form; QUuid would also take braces.
    if (text.size() != 36)
        return std::nullopt;
    QUuid id = QUuid::fromString(text);
    // fromString() returns the null UUID for text it cannot parse, so a null result is accepted
    // only when the text really spells it out.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

template <> bool decode<bool>(const QJsonValue& v)
{
    if (!v.isBool())
        wrongType("a boolean", v);
    return v.toBool();
}

template <> double decode<double>(const QJsonValue& v)
{
    if (!v.isDouble())
        wrongType("a number", v);
    return v.toDouble();
}

template <> qint64 decode<qint64>(const QJsonValue& v)
{
    // Other types would fail the comparison below too, but its message would show them as the
    // number 0; checking first names the type found.
    if (!v.isDouble())
        wrongType("an integer", v);
    // Qt keeps a number written as an integer as a 64-bit integer, exact
    // beyond 2^53; a whole number that fits reads the same with either default.
    const qint64 n = v.toInteger(0);
    // For 1.5 the calls return their defaults, 0 and 1, which differ, so it throws. A real 0 gives
    // 0 both times and passes, which one call alone could not tell apart from a failure.
    if (n != v.toInteger(1))
        throw DecodeError(QStringLiteral("expected an integer, found %1").arg(v.toDouble()));
    return n;
}

template <> int decode<int>(const QJsonValue& v)
{
    const qint64 n = decode<qint64>(v);
    // Checked while still 64 bits wide; after the cast an oversized value such as 2^32 would
    // already have become 0.
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        throw DecodeError(QStringLiteral("integer out of range"));
    return int(n);
}

template <> QString decode<QString>(const QJsonValue& v)
{
    if (!v.isString())
        wrongType("a string", v);
    return v.toString();
}

template <> QDateTime decode<QDateTime>(const QJsonValue& v)
{
    const double s = decode<double>(v);
    if (!std::isfinite(s))
        throw DecodeError(QStringLiteral("date out of range"));
    return fromReferenceSeconds(s);
}

template <> QUuid decode<QUuid>(const QJsonValue& v)
{
    const QString text = decode<QString>(v);
    auto id = parseUuid(text);
    if (!id)
        throw DecodeError(QStringLiteral("not a UUID"));
    return *id;
}

template <> QJsonObject decode<QJsonObject>(const QJsonValue& v)
{
    if (!v.isObject())
        wrongType("an object", v);
    return v.toObject();
}

template <> QJsonArray decode<QJsonArray>(const QJsonValue& v)
{
    if (!v.isArray())
        wrongType("an array", v);
    return v.toArray();
}

QJsonObject parseObject(const QByteArray& bytes)
{
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodeError(error.errorString());
    // A top-level array is valid JSON and parses without error, so it has to be turned away
    // separately.
    if (!doc.isObject())
        throw DecodeError(QStringLiteral("expected an object at the top"));
    return doc.object();
}

QByteArray serialize(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

} // namespace molvik::json
