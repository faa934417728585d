/*
 * Checks enrolment credentials and converts the enrolment records to and from JSON. valid is the
 * one gate for a Mac: make calls it, and fromJson goes through make, so a stored pair is tested
 * like a new one. Listed and Packet check types but not the form of an id or credential, so a pair
 * received in a Packet becomes a Mac only by passing make.
 */
#include "remote/protocol/RemoteEnrollment.h"

#include "platform/Json.h"
#include "remote/protocol/SignalMessage.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace molvik {

namespace {
bool lowerHex64(QStringView piece)
{
    return piece.size() == 64 &&
           std::all_of(piece.begin(), piece.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}
} // namespace

// The split must give exactly three pieces, so an extra dot fails. The middle piece only has to
// equal the id, which is why the id's lower case and UUID form are tested separately. With a
// 36-character id the whole credential is 64 + 1 + 36 + 1 + 64 = 166 characters.
bool RemoteEnrollment::valid(const QString& credential, const QString& id)
{
    const QList<QStringView> pieces = QStringView(credential).split(u'.');
    return pieces.size() == 3 && lowerHex64(pieces[0]) && lowerHex64(pieces[2]) && pieces[1] == id &&
           id == id.toLower() && json::parseUuid(id).has_value();
}

QString RemoteEnrollment::label(const QString& name)
{
    return remote::cleanedName(name);
}

std::optional<RemoteEnrollment::Mac> RemoteEnrollment::Mac::make(const QString& id, const QString& credential)
{
    if (!valid(credential, id))
        return std::nullopt;
    return Mac(id, credential);
}

QByteArray RemoteEnrollment::Mac::toJson() const
{
    return QJsonDocument(QJsonObject{{QStringLiteral("id"), m_id}, {QStringLiteral("credential"), m_credential}})
        .toJson(QJsonDocument::Compact);
}

RemoteEnrollment::Mac RemoteEnrollment::Mac::fromJson(const QByteArray& data)
{
    const QJsonObject o = json::parseObject(data);
    auto mac = make(json::require<QString>(o, QStringLiteral("id")), json::require<QString>(o, QStringLiteral("credential")));
    // Both fields were present but do not form a valid pair. The error names the credential even
    // when the id is what fails.
    if (!mac)
        throw json::DecodeError(QStringLiteral("\"credential\": Invalid enrolment"));
    return *mac;
}

QJsonObject RemoteEnrollment::Listed::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("id"), id);
    json::put(o, QStringLiteral("name"), name);
    json::put(o, QStringLiteral("created"), created);
    json::put(o, QStringLiteral("used"), used);
    return o;
}

RemoteEnrollment::Listed RemoteEnrollment::Listed::fromJson(const QJsonObject& o)
{
    // The values are matched to the fields by position, so they must follow the order of the
    // struct; id and name are both strings and would swap without an error.
    return {json::require<QString>(o, QStringLiteral("id")), json::require<QString>(o, QStringLiteral("name")),
            json::require<double>(o, QStringLiteral("created")), json::optional<double>(o, QStringLiteral("used"))};
}

QByteArray RemoteEnrollment::Packet::encoded() const
{
    QJsonObject o;
    o.insert(QStringLiteral("type"), type);
    json::put(o, QStringLiteral("supportsSignIn"), supportsSignIn);
    json::put(o, QStringLiteral("id"), id);
    json::put(o, QStringLiteral("credential"), credential);
    json::put(o, QStringLiteral("message"), message);
    // An empty list is still written, as an empty array, which keeps it distinct from no list at
    // all.
    if (macs) {
        QJsonArray array;
        for (const Listed& listed : *macs)
            array.append(listed.toJson());
        o.insert(QStringLiteral("macs"), array);
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

RemoteEnrollment::Packet RemoteEnrollment::Packet::decode(const QByteArray& frame)
{
    const QJsonObject o = json::parseObject(frame);
    Packet p;
    p.type = json::require<QString>(o, QStringLiteral("type"));
    p.supportsSignIn = json::optional<bool>(o, QStringLiteral("supportsSignIn"));
    p.id = json::optional<QString>(o, QStringLiteral("id"));
    p.credential = json::optional<QString>(o, QStringLiteral("credential"));
    p.message = json::optional<QString>(o, QStringLiteral("message"));
    if (const auto array = json::optional<QJsonArray>(o, QStringLiteral("macs"))) {
        std::vector<Listed> macs;
        // Nothing is caught here, so one entry that cannot be decoded fails the whole packet and
        // no partial list gets out.
        for (const QJsonValue& item : *array)
            macs.push_back(Listed::fromJson(json::decode<QJsonObject>(item)));
        p.macs = std::move(macs);
    }
    return p;
}

} // namespace molvik
