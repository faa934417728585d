/*
 * Checks, writes and keeps the user's saved computers. The RemoteMac constructor trims and
 * validates, and fromJson builds through it, so a stored entry meets the same rules as a typed
 * one. RemoteMacStore loads the list once into m_macs, while save and remove read the stored list
 * again so that entries they cannot decode survive. Both write the defaults before they update
 * m_macs, and a rejected save throws before either changes.
 */
#include "remote/protocol/RemoteMac.h"

#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "voice/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <set>

namespace molvik {

QString rawValue(RemoteMacRoute route)
{
    return route == RemoteMacRoute::web ? QStringLiteral("web") : QStringLiteral("network");
}

QString title(RemoteMacRoute route)
{
    return route == RemoteMacRoute::web ? QStringLiteral("Web") : QStringLiteral("Files & SSH");
}

QString RemoteMacError::errorDescription() const
{
    switch (m_kind) {
    case Kind::invalidAddress:
        return QStringLiteral("Enter a hostname or IPv4 address without a username, port or URL.");
    case Kind::invalidLabel: return QStringLiteral("Use a short, single-line name up to 80 characters.");
    case Kind::invalidUser:
        return QStringLiteral("Use the computer account’s short name without spaces, passwords or a host address.");
    case Kind::invalidWebHost:
        return QStringLiteral(
            "Enter an existing browser desktop’s domain, such as desk.example.com. Omit the scheme and path.");
    case Kind::duplicate: return QStringLiteral("That computer is already saved for this connection.");
    }
    return {};
}

namespace {
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f');
}

// Spaces and tabs, not line breaks.
bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

// Line breaks stay in, so the constructor's later check still refuses a name that ends in one.
QString trimmedOfSpaces(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceOrTab(text[start]))
        ++start;
    while (end > start && isSpaceOrTab(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

bool hasControlOrLineBreak(const QString& text)
{
    // Whole code points are judged, because a character outside the basic plane is two surrogates
    // in a QString and neither shows its real category.
    for (const char32_t c : text.toUcs4()) {
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: return true;
        default: break;
        }
    }
    return false;
}

namespace {
// Four decimal numbers 0 to 255, none with a leading zero.
bool validIPv4(const QList<QStringView>& labels)
{
    if (labels.size() != 4)
        return false;
    for (const QStringView label : labels) {
        // A lone 0 passes but 01 does not. Three digits at most keep toInt from overflowing, and
        // it cannot fail here, since validAddress sends only digits and dots.
        if (label.isEmpty() || label.size() > 3 || (label.size() > 1 && label[0] == u'0'))
            return false;
        if (label.toInt() > 255)
            return false;
    }
    return true;
}

bool validHostName(const QList<QStringView>& labels)
{
    // A last label that reads as a number can lead a URL parser to take the host for an IPv4
    // address, so nas.12 and nas.0x1f are refused. A bare 0x is refused too, because all_of holds
    // for an empty range. A trailing dot gives an empty last label and also fails.
    const QStringView last = labels.last();
    if (last.isEmpty() || std::all_of(last.begin(), last.end(), isAsciiDigit))
        return false;
    // A last label that reads as a hexadecimal number.
    if (last.size() >= 2 && last[0] == u'0' && (last[1] == u'x' || last[1] == u'X') &&
        std::all_of(last.begin() + 2, last.end(), [](QChar c) { return isHexDigit(c.toLower()); }))
        return false;
    for (const QStringView label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (const QChar c : label)
            if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'-')
                return false;
    }
    return true;
}
} // namespace

bool RemoteMac::validAddress(QStringView address)
{
    const qsizetype bytes = text::utf8Length(address);
    if (bytes < 1 || bytes > 253)
        return false;
    const QList<QStringView> labels = address.split(u'.');
    // Other numerals fall to the host-name rule, which takes ASCII only.
    if (std::all_of(address.begin(), address.end(), [](QChar c) { return isAsciiDigit(c) || c == u'.'; }))
        return validIPv4(labels);
    return validHostName(labels);
}

RemoteMac::RemoteMac(const QUuid& id, const QString& name, const QString& host, RemoteMacRoute route)
    : m_id(id), m_name(trimmedOfSpaces(name)), m_host(trimmedOfSpaces(host)), m_route(route)
{
    if (route == RemoteMacRoute::web) {
        if (!m_host.contains(u'.') || !validAddress(m_host) || !isAsciiLetter(m_host.back()))
            throw RemoteMacError(RemoteMacError::Kind::invalidWebHost);
    } else if (!validAddress(m_host)) {
        throw RemoteMacError(RemoteMacError::Kind::invalidAddress);
    }
    // A name equal to the host may exceed 80 characters, because an empty name becomes the host
    // below. Without that exception a computer with a 100-character host could be saved but not
    // read back, as fromJson runs this check on the stored name.
    if ((text::graphemeCount(m_name) > 80 && m_name != m_host) || hasControlOrLineBreak(m_name))
        throw RemoteMacError(RemoteMacError::Kind::invalidLabel);
    if (m_name.isEmpty())
        m_name = m_host;
}

std::optional<QUrl> RemoteMac::webURL() const
{
    if (m_route != RemoteMacRoute::web)
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(m_host, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

namespace {
// \A[A-Za-z_][A-Za-z0-9_.-]{0,63}\z
bool validUser(const QString& user)
{
    if (user.isEmpty() || user.size() > 64 || !(isAsciiLetter(user[0]) || user[0] == u'_'))
        return false;
    return std::all_of(user.begin() + 1, user.end(), [](QChar c) {
        return isAsciiLetter(c) || isAsciiDigit(c) || c == u'_' || c == u'.' || c == u'-';
    });
}
} // namespace

QUrl RemoteMac::terminalURL(const QString& user) const
{
    if (m_route != RemoteMacRoute::network)
        throw RemoteMacError(RemoteMacError::Kind::invalidAddress);
    QUrl url;
    url.setScheme(QStringLiteral("ssh"));
    url.setHost(m_host, QUrl::StrictMode);
    if (!user.isEmpty()) {
        if (!validUser(user))
            throw RemoteMacError(RemoteMacError::Kind::invalidUser);
        url.setUserName(user, QUrl::StrictMode);
    }
    if (!url.isValid() || url.host().isEmpty())
        throw RemoteMacError(RemoteMacError::Kind::invalidAddress);
    return url;
}

QByteArray RemoteMac::toJson() const
{
    // Members in declared order, as the stored form expects.
    const auto quote = [](const QString& s) {
        // A one-element array lets Qt do the escaping: a"b becomes ["a\"b"], and cutting the first
        // and last byte leaves the quoted string. A QJsonObject would sort its keys and put host
        // before id.
        return QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    };
    return QByteArray("{\"id\":") + quote(json::uuidUpper(m_id)) + ",\"name\":" + quote(m_name) +
           ",\"host\":" + quote(m_host) + ",\"route\":" + quote(rawValue(m_route)) + "}";
}

std::optional<RemoteMac> RemoteMac::fromJson(const QByteArray& data)
{
    try {
        const auto o = json::parseObject(data);
        const auto id = json::require<QUuid>(o, QStringLiteral("id"));
        const auto name = json::require<QString>(o, QStringLiteral("name"));
        const auto host = json::require<QString>(o, QStringLiteral("host"));
        const auto route = json::require<QString>(o, QStringLiteral("route"));
        // "screenSharing" is what earlier versions called the network route.
        if (route == QLatin1String("web"))
            return RemoteMac(id, name, host, RemoteMacRoute::web);
        // An entry read under the old word is written back as network at the next save, since save
        // encodes every computer in m_macs anew.
        if (route == QLatin1String("network") || route == QLatin1String("screenSharing"))
            return RemoteMac(id, name, host, RemoteMacRoute::network);
        return std::nullopt;
    } catch (const json::DecodeError&) {
        return std::nullopt;
    } catch (const RemoteMacError&) {
        // Values that break the constructor's rules count as unreadable: the store leaves the
        // entry out of m_macs, but save keeps it.
        return std::nullopt;
    }
}

namespace {
QVariantList storedValues(const UserDefaults& defaults)
{
    return defaults.array(RemoteMacStore::kKey).value_or(QVariantList{});
}

// A stored element that is not data never decodes: it is kept as it is, and
// the entries beside it still load.
std::optional<RemoteMac> decodeStored(const QVariant& value)
{
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return RemoteMac::fromJson(value.toByteArray());
}
} // namespace

RemoteMacStore::RemoteMacStore(UserDefaults& defaults, QObject* parent) : Observable(parent), m_defaults(defaults)
{
    // The first readable entry with an id wins. A later one with the same id stays out of m_macs
    // and leaves the stored list at the next save, because it decodes and so is not carried over
    // as unreadable.
    std::set<QUuid> seen;
    for (const QVariant& value : storedValues(m_defaults)) {
        auto mac = decodeStored(value);
        if (mac && seen.insert(mac->id()).second)
            m_macs.push_back(std::move(*mac));
    }
}

void RemoteMacStore::save(const RemoteMac& mac)
{
    const QString host = mac.host().toLower();
    // The computer's own entry is skipped, so it can be renamed and keep its host. NAS.local and
    // nas.local clash on the same route, but one host may be saved once for each route.
    for (const RemoteMac& other : m_macs)
        if (other.id() != mac.id() && other.route() == mac.route() && other.host().toLower() == host)
            throw RemoteMacError(RemoteMacError::Kind::duplicate);
    auto copy = m_macs;
    auto it = std::find_if(copy.begin(), copy.end(), [&](const RemoteMac& m) { return m.id() == mac.id(); });
    if (it != copy.end())
        *it = mac;
    else
        copy.push_back(mac);
    QVariantList values;
    for (const RemoteMac& m : copy)
        values.push_back(QVariant(m.toJson()));
    // The old list has to be read before setArray replaces it, or the unreadable entries would be
    // lost.
    for (const QVariant& value : storedValues(m_defaults))
        if (!decodeStored(value))
            values.push_back(value);
    m_defaults.setArray(kKey, values);
    set(m_macs, std::move(copy));
}

void RemoteMacStore::remove(const RemoteMac& mac)
{
    // Filtering the stored list, rather than encoding m_macs, leaves the other entries and their
    // order as they were. It also takes out later duplicates of the id, which would otherwise
    // appear when the store is next built.
    QVariantList kept;
    for (const QVariant& value : storedValues(m_defaults)) {
        const auto decoded = decodeStored(value);
        if (!decoded || decoded->id() != mac.id())
            kept.push_back(value);
    }
    m_defaults.setArray(kKey, kept);
    mutate([&] { std::erase_if(m_macs, [&](const RemoteMac& m) { return m.id() == mac.id(); }); });
}

} // namespace molvik
