/*
 * Converts signalling records to compact JSON and back, and builds the messages this side sends.
 * An outgoing message starts in a named constructor that fills the fields it needs, and toJson
 * then leaves out those without a value. An incoming frame goes through decode and fromJson, which
 * raise json::DecodeError on a missing required key or a wrong type. One visitor walks a message's
 * optional scalar fields in both directions, while lists and nested records have their own
 * encoders and decoders. The availability words, rights and guidance come from one table indexed
 * by the enum. Nothing here keeps state between calls.
 */
#include "remote/protocol/SignalMessage.h"

#include "platform/Json.h"
#include "voice/UnicodeText.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace molvik {

namespace {
struct AvailabilityRow {
    RemoteAvailability availability;
    const char* raw;
    bool view;
    bool control;
    const char* guidance;
};

// row() uses the enumerator's number as the index, so the rows must stand in the order of
// RemoteAvailability. For example, viewOnly is 6 and takes the seventh row. An enumerator added
// without its row would shift the later answers or read past the end.
constexpr AvailabilityRow kAvailabilities[] = {
    {RemoteAvailability::unknown, "unknown", true, true, nullptr},
    {RemoteAvailability::ready, "ready", true, true, nullptr},
    {RemoteAvailability::locked, "locked", false, false, "Unlock this computer to connect."},
    {RemoteAvailability::loginRequired, "loginRequired", false, false,
     "Sign in to the Linux account running Molvik, then select this computer again."},
    {RemoteAvailability::asleep, "asleep", false, false, "Wake this computer’s display to connect."},
    {RemoteAvailability::needsScreen, "needsScreen", false, false,
     "Allow Screen Recording for Molvik on this computer."},
    {RemoteAvailability::viewOnly, "viewOnly", true, false,
     "For Control, allow Accessibility for Molvik on this computer."},
    {RemoteAvailability::busy, "busy", false, false, "This computer is in another session. Try again when it ends."},
};

const AvailabilityRow& row(RemoteAvailability availability)
{
    return kAvailabilities[int(availability)];
}
} // namespace

QString rawValue(RemoteAvailability availability)
{
    return QString::fromLatin1(row(availability).raw);
}

std::optional<RemoteAvailability> remoteAvailability(const QString& raw)
{
    // The comparison is exact, including case: "viewOnly" is found, "viewonly" is not.
    for (const AvailabilityRow& r : kAvailabilities)
        if (raw == QLatin1String(r.raw))
            return r.availability;
    return std::nullopt;
}

bool canView(RemoteAvailability availability)
{
    return row(availability).view;
}

bool canControl(RemoteAvailability availability)
{
    return row(availability).control;
}

std::optional<QString> guidance(RemoteAvailability availability)
{
    // Read as UTF-8 because some of the texts hold a typographic apostrophe, which Latin-1
    // decoding would garble. The raw words are plain ASCII, so rawValue() can use Latin-1.
    if (const char* text = row(availability).guidance)
        return QString::fromUtf8(text);
    return std::nullopt;
}

RemoteAvailability RemoteDevice::availability() const
{
    // Tested before the status because Message::host announces a sign-in screen as "locked" plus
    // this flag. With the status read first, such a computer would show as merely locked.
    if (loginRequired.value_or(false))
        return RemoteAvailability::loginRequired;
    if (!status)
        return RemoteAvailability::unknown;
    const auto known = remoteAvailability(*status);
    // A missing status and an unfamiliar word have opposite effects. No status gives unknown,
    // whose row allows viewing and control; a status of "unknown", or a new word such as "paused",
    // gives locked, whose row denies both.
    if (!known || *known == RemoteAvailability::unknown)
        return RemoteAvailability::locked;
    return *known;
}

std::optional<QString> RemoteDevice::signInNote() const
{
    // The note invites the user to connect, so it also needs a state that allows viewing. A
    // computer with signIn set and the status "asleep" gets no note.
    if (atSignInScreen() && canView(availability()))
        return QStringLiteral("At the sign-in screen. Connect, then type this computer’s password.");
    return std::nullopt;
}

QJsonObject RemoteDevice::toJson() const
{
    QJsonObject o;
    json::put(o, QStringLiteral("id"), id);
    json::put(o, QStringLiteral("name"), name);
    // This writes the status word as received, not the result of availability(), so a word the
    // table lacks survives a round trip.
    json::put(o, QStringLiteral("availability"), status);
    json::put(o, QStringLiteral("loginRequired"), loginRequired);
    json::put(o, QStringLiteral("hostTag"), hostTag);
    json::put(o, QStringLiteral("signIn"), signIn);
    json::put(o, QStringLiteral("mac"), mac);
    return o;
}

RemoteDevice RemoteDevice::fromJson(const QJsonObject& o)
{
    RemoteDevice d;
    // Only the id and the name are required. Inside a message's device list, one entry lacking
    // either makes the decoding of the whole message throw.
    d.id = json::require<QString>(o, QStringLiteral("id"));
    d.name = json::require<QString>(o, QStringLiteral("name"));
    d.status = json::optional<QString>(o, QStringLiteral("availability"));
    d.loginRequired = json::optional<bool>(o, QStringLiteral("loginRequired"));
    d.hostTag = json::optional<QString>(o, QStringLiteral("hostTag"));
    d.signIn = json::optional<bool>(o, QStringLiteral("signIn"));
    d.mac = json::optional<QString>(o, QStringLiteral("mac"));
    return d;
}

namespace remote {

QString cleanedName(const QString& name)
{
    QString kept;
    qsizetype scalars = 0;
    // Going by UCS-4 scalars counts a character outside the basic plane as one and cannot cut its
    // surrogate pair in half.
    for (const char32_t c : name.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            continue;
        // The count is compared before it grows, so scalars 0 to 37 are kept and the 39th ends the
        // loop. Dropped control and format characters have already skipped this line and take no
        // place.
        if (scalars++ == 38)
            break;
        kept.append(QString::fromUcs4(&c, 1));
    }
    // Trimming comes after the cut, so outer spaces use up places: three spaces followed by 40
    // letters leave 35 letters. A name made of nothing but spaces and controls ends up as the
    // fallback.
    kept = text::trimmed(kept);
    return kept.isEmpty() ? QStringLiteral("Molvik") : kept;
}

namespace {
// Encoders and decoders of the nested records, shaped for the lists below.
QJsonValue encodeRelay(const Relay& r)
{
    return QJsonObject{{QStringLiteral("urls"), QJsonArray::fromStringList(r.urls)},
                       {QStringLiteral("username"), r.username},
                       {QStringLiteral("credential"), r.credential}};
}

Relay decodeRelay(const QJsonValue& value)
{
    const QJsonObject o = json::decode<QJsonObject>(value);
    Relay r;
    for (const QString& url : json::decodeArray<QString>(json::require<QJsonArray>(o, QStringLiteral("urls"))))
        r.urls.append(url);
    r.username = json::require<QString>(o, QStringLiteral("username"));
    r.credential = json::require<QString>(o, QStringLiteral("credential"));
    return r;
}

QJsonObject encodeDescription(const Description& d)
{
    return QJsonObject{{QStringLiteral("type"), d.type}, {QStringLiteral("sdp"), d.sdp}};
}

Description decodeDescription(const QJsonObject& o)
{
    return {json::require<QString>(o, QStringLiteral("type")), json::require<QString>(o, QStringLiteral("sdp"))};
}

QJsonObject encodeCandidate(const Candidate& c)
{
    return QJsonObject{{QStringLiteral("candidate"), c.candidate},
                       {QStringLiteral("sdpMid"), c.sdpMid},
                       {QStringLiteral("sdpMLineIndex"), c.sdpMLineIndex}};
}

Candidate decodeCandidate(const QJsonObject& o)
{
    return {json::require<QString>(o, QStringLiteral("candidate")), json::require<QString>(o, QStringLiteral("sdpMid")),
            json::require<int>(o, QStringLiteral("sdpMLineIndex"))};
}

template <typename T, typename Encode>
void putList(QJsonObject& o, const QString& key, const std::optional<std::vector<T>>& list, Encode encode)
{
    // No list and an empty list stay distinct: the first leaves the key out, the second writes an
    // empty array, and optionalList reads them back as none and as an empty vector.
    if (!list)
        return;
    QJsonArray array;
    for (const T& item : *list)
        array.append(encode(item));
    o.insert(key, array);
}

template <typename T, typename Decode>
std::optional<std::vector<T>> optionalList(const QJsonObject& o, const QString& key, Decode decode)
{
    const auto array = json::optional<QJsonArray>(o, key);
    if (!array)
        return std::nullopt;
    std::vector<T> out;
    // Rethrown with the key in front, so that a fault deep in an entry tells which list it came
    // from. The first bad entry gives up the whole list.
    try {
        for (const QJsonValue& item : *array)
            out.push_back(decode(item));
    } catch (const json::DecodeError& e) {
        throw json::DecodeError(QStringLiteral("\"%1\": %2").arg(key, QString::fromStdString(e.what())));
    }
    return out;
}

// Every optional field of the record, in declared order, as a key and a
// member, so encoding and decoding cannot drift apart.
template <typename M, typename Visit> void eachScalar(M& m, Visit&& visit)
{
    // A new optional scalar of Message has to be visited here as well. If it is left out, it is
    // neither sent nor read, and nothing reports it, because unknown keys are ignored on reading.
    // The type, the two lists and the two nested records are handled by the callers. M is deduced
    // const when encoding and mutable when decoding.
    visit(u"id", m.id);
    visit(u"sub", m.sub);
    visit(u"name", m.name);
    visit(u"hosting", m.hosting);
    visit(u"supportsAvailability", m.supportsAvailability);
    visit(u"supportsLoginStatus", m.supportsLoginStatus);
    visit(u"supportsLAN", m.supportsLAN);
    visit(u"supportsDirect", m.supportsDirect);
    visit(u"supportsRenewal", m.supportsRenewal);
    visit(u"supportsHostReturn", m.supportsHostReturn);
    visit(u"hostTag", m.hostTag);
    visit(u"interrupted", m.interrupted);
    visit(u"availability", m.availability);
    visit(u"loginRequired", m.loginRequired);
    visit(u"invite", m.invite);
    visit(u"expiresIn", m.expiresIn);
    visit(u"target", m.target);
    visit(u"session", m.session);
    visit(u"peer", m.peer);
    visit(u"browser", m.browser);
    visit(u"control", m.control);
    visit(u"lan", m.lan);
    visit(u"direct", m.direct);
    visit(u"renewable", m.renewable);
    visit(u"generation", m.generation);
    visit(u"device", m.device);
    visit(u"reason", m.reason);
    visit(u"message", m.message);
}
} // namespace

QJsonObject Message::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("type"), type);
    eachScalar(*this, [&](const char16_t* key, const auto& field) { json::put(o, QString::fromUtf16(key), field); });
    putList(o, QStringLiteral("devices"), devices, [](const RemoteDevice& d) { return d.toJson(); });
    putList(o, QStringLiteral("iceServers"), iceServers, encodeRelay);
    if (sdp)
        o.insert(QStringLiteral("sdp"), encodeDescription(*sdp));
    if (candidate)
        o.insert(QStringLiteral("candidate"), encodeCandidate(*candidate));
    return o;
}

QByteArray Message::encoded() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

Message Message::fromJson(const QJsonObject& o)
{
    Message m;
    m.type = json::require<QString>(o, QStringLiteral("type"));
    // The expected JSON type is taken from the member's own declaration, so changing a field from
    // bool to QString in the struct changes the check here too.
    eachScalar(m, [&](const char16_t* key, auto& field) {
        using Value = typename std::decay_t<decltype(field)>::value_type;
        field = json::optional<Value>(o, QString::fromUtf16(key));
    });
    m.devices = optionalList<RemoteDevice>(o, QStringLiteral("devices"), [](const QJsonValue& v) {
        return RemoteDevice::fromJson(json::decode<QJsonObject>(v));
    });
    m.iceServers = optionalList<Relay>(o, QStringLiteral("iceServers"), decodeRelay);
    // The description and the candidate share one prefix in the error text, as their inner keys,
    // such as "type", could otherwise be mistaken for those of the message itself.
    try {
        if (const auto d = json::optional<QJsonObject>(o, QStringLiteral("sdp")))
            m.sdp = decodeDescription(*d);
        if (const auto c = json::optional<QJsonObject>(o, QStringLiteral("candidate")))
            m.candidate = decodeCandidate(*c);
    } catch (const json::DecodeError& e) {
        throw json::DecodeError(QStringLiteral("nested record: %1").arg(QString::fromStdString(e.what())));
    }
    return m;
}

Message Message::decode(const QByteArray& frame)
{
    return fromJson(json::parseObject(frame));
}

namespace {
Message typed(const QString& type)
{
    Message m;
    m.type = type;
    return m;
}
} // namespace

Message Message::hello(const QString& name)
{
    Message m = typed(QStringLiteral("hello"));
    m.name = cleanedName(name);
    // Set to an explicit false, since an empty optional would drop the key.
    m.hosting = false;
    return m;
}

Message Message::ping()
{
    return typed(QStringLiteral("ping"));
}

Message Message::host(bool hosting, RemoteAvailability availability, bool supportsAvailability,
                      bool supportsLoginStatus)
{
    Message m = typed(QStringLiteral("host"));
    m.hosting = hosting;
    if (hosting && supportsAvailability && availability != RemoteAvailability::unknown &&
        availability != RemoteAvailability::busy) {
        // A sign-in screen becomes "locked" for a service that does not read the flag, and
        // "locked" with loginRequired true for one that does. The same pair in a RemoteDevice
        // reads back as loginRequired, because its availability() looks at the flag first.
        const bool signInScreen = availability == RemoteAvailability::loginRequired;
        m.availability = rawValue(signInScreen ? RemoteAvailability::locked : availability);
        if (signInScreen && supportsLoginStatus)
            m.loginRequired = true;
    }
    return m;
}

Message Message::inviteRequest()
{
    return typed(QStringLiteral("invite"));
}

namespace {
// An offer travels only as true.
std::optional<bool> offered(bool on)
{
    return on ? std::optional<bool>(true) : std::nullopt;
}


// The mode and the offers of a request and of its approval.
Message withOffers(Message m, bool control, bool lan, bool direct, bool renewable)
{
    // Unlike the offers below, the mode is written even when false, so a request or approval for
    // viewing alone says so explicitly.
    m.control = control;
    m.lan = offered(lan);
    m.direct = offered(direct);
    m.renewable = offered(renewable);
    return m;
}
} // namespace

Message Message::request(const QString& target, bool control, bool lan, bool direct, bool renewable)
{
    Message m = typed(QStringLiteral("request"));
    m.target = target;
    return withOffers(std::move(m), control, lan, direct, renewable);
}

Message Message::approve(const QString& session, bool control, bool lan, bool direct, bool renewable)
{
    Message m = typed(QStringLiteral("approve"));
    m.session = session;
    return withOffers(std::move(m), control, lan, direct, renewable);
}

Message Message::end(const QString& session)
{
    Message m = typed(QStringLiteral("end"));
    m.session = session;
    return m;
}

Message Message::interruptedSession(const QString& session)
{
    Message m = typed(QStringLiteral("interrupted"));
    m.session = session;
    return m;
}

Message Message::signal(const QString& session, std::optional<qint64> generation, std::optional<Description> sdp,
                        std::optional<Candidate> candidate)
{
    Message m = typed(QStringLiteral("signal"));
    m.session = session;
    m.generation = generation;
    // Pass either a description or a candidate: the receiving step of WebRtcPeer refuses a message
    // holding both, and also one holding neither.
    m.sdp = std::move(sdp);
    m.candidate = std::move(candidate);
    return m;
}

} // namespace remote
} // namespace molvik
