#include "remote/protocol/RemoteMac.h"

#include "platform/Json.h"
#include "platform/UserDefaults.h"

#include <QJsonDocument>

#include <set>

namespace molvik {

QByteArray RemoteMac::toJson() const
{
    // Members in declared order, as the stored form expects.
    const auto quote = [](const QString& s) {
        return QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    };
    return QByteArray("{\"id\":") + quote(json::uuidUpper(id)) + ",\"name\":" + quote(name) +
           ",\"host\":" + quote(host) + ",\"route\":" +
           quote(route == RemoteMacRoute::web ? QStringLiteral("web") : QStringLiteral("network")) + "}";
}

std::optional<RemoteMac> RemoteMac::fromJson(const QByteArray& data)
{
    try {
        const auto o = json::parseObject(data);
        RemoteMac mac;
        mac.id = json::require<QUuid>(o, QStringLiteral("id"));
        mac.name = json::require<QString>(o, QStringLiteral("name"));
        mac.host = json::require<QString>(o, QStringLiteral("host"));
        const auto route = json::require<QString>(o, QStringLiteral("route"));
        if (route == QLatin1String("web"))
            mac.route = RemoteMacRoute::web;
        else if (route == QLatin1String("network") || route == QLatin1String("screenSharing"))
            mac.route = RemoteMacRoute::network;
        else
            return std::nullopt;
        return mac;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

namespace {
// The stored raw values, or none when the array is missing or holds a foreign element.
QVariantList storedValues(const UserDefaults& defaults)
{
    const auto stored = defaults.array(RemoteMacStore::kKey);
    if (!stored)
        return {};
    for (const auto& value : *stored)
        if (value.typeId() != QMetaType::QByteArray)
            return {};
    return *stored;
}
} // namespace

RemoteMacStore::RemoteMacStore(UserDefaults& defaults, QObject* parent) : Observable(parent), m_defaults(defaults)
{
    std::set<QUuid> seen;
    for (const auto& raw : storedValues(m_defaults)) {
        auto mac = RemoteMac::fromJson(raw.toByteArray());
        if (mac && seen.insert(mac->id).second)
            m_macs.push_back(std::move(*mac));
    }
}

bool RemoteMacStore::save(const RemoteMac& mac)
{
    for (const auto& other : m_macs)
        if (other.id != mac.id && other.route == mac.route && other.host.toLower() == mac.host.toLower())
            return false;
    auto copy = m_macs;
    auto it = std::find_if(copy.begin(), copy.end(), [&](const RemoteMac& m) { return m.id == mac.id; });
    if (it != copy.end())
        *it = mac;
    else
        copy.push_back(mac);
    // Entries this version cannot read travel along untouched.
    QVariantList values;
    for (const auto& m : copy)
        values.push_back(QVariant(m.toJson()));
    for (const auto& raw : storedValues(m_defaults))
        if (!RemoteMac::fromJson(raw.toByteArray()))
            values.push_back(raw);
    m_defaults.setArray(kKey, values);
    set(m_macs, std::move(copy));
    return true;
}

void RemoteMacStore::remove(const RemoteMac& mac)
{
    QVariantList kept;
    for (const auto& raw : storedValues(m_defaults)) {
        const auto decoded = RemoteMac::fromJson(raw.toByteArray());
        if (!decoded || decoded->id != mac.id)
            kept.push_back(raw);
    }
    m_defaults.setArray(kKey, kept);
    mutate([&] { std::erase_if(m_macs, [&](const RemoteMac& m) { return m.id == mac.id; }); });
}

} // namespace molvik
