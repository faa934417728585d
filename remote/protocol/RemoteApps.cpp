/*
 * Keeps the list of pinned apps and runs both ends of the apps channel. On the channel the viewer
 * repeats a catalogue request until a reply brings it a ticket and a list; icon and launch packets
 * then carry that ticket, and either end drops those that don't match. The two roles share the
 * same fields: m_requested holds the apps asked for on the viewer and the apps answered on the
 * host. connect() and disconnect() clear this state, so nothing carries over to the next
 * connection.
 */
#include "remote/protocol/RemoteApps.h"

#include "platform/UserDefaults.h"

#include <QUuid>

#include <algorithm>

namespace molvik::remote {

namespace apps {

const std::vector<RemoteApp>& all()
{
    static const std::vector<RemoteApp> every = [] {
        std::vector<RemoteApp> list;
        // The cast relies on the enum running from 1 to kCount without gaps, so a new app goes at
        // the end and raises kCount with it.
        for (int raw = 1; raw <= kCount; ++raw)
            list.push_back(RemoteApp(raw));
        return list;
    }();
    return every;
}

std::optional<RemoteApp> fromRaw(quint8 raw)
{
    if (raw < 1 || raw > kCount)
        return std::nullopt;
    return RemoteApp(raw);
}

QString title(RemoteApp app)
{
    switch (app) {
    case RemoteApp::finder: return QStringLiteral("File manager");
    case RemoteApp::safari: return QStringLiteral("Safari");
    case RemoteApp::notes: return QStringLiteral("Notes");
    case RemoteApp::messages: return QStringLiteral("Messages");
    case RemoteApp::mail: return QStringLiteral("Mail");
    case RemoteApp::calendar: return QStringLiteral("Calendar");
    case RemoteApp::reminders: return QStringLiteral("Reminders");
    case RemoteApp::maps: return QStringLiteral("Maps");
    case RemoteApp::music: return QStringLiteral("Music");
    case RemoteApp::photos: return QStringLiteral("Photos");
    case RemoteApp::textEdit: return QStringLiteral("Text editor");
    case RemoteApp::calculator: return QStringLiteral("Calculator");
    case RemoteApp::chatGPT: return QStringLiteral("ChatGPT");
    case RemoteApp::teams: return QStringLiteral("Microsoft Teams");
    case RemoteApp::chrome: return QStringLiteral("Chrome");
    case RemoteApp::outlook: return QStringLiteral("Outlook");
    case RemoteApp::slack: return QStringLiteral("Slack");
    case RemoteApp::xcode: return QStringLiteral("Xcode");
    case RemoteApp::preview: return QStringLiteral("Document viewer");
    case RemoteApp::settings: return QStringLiteral("Settings");
    case RemoteApp::pages: return QStringLiteral("Pages");
    case RemoteApp::numbers: return QStringLiteral("Numbers");
    case RemoteApp::keynote: return QStringLiteral("Keynote");
    case RemoteApp::code: return QStringLiteral("Visual Studio Code");
    case RemoteApp::spotify: return QStringLiteral("Spotify");
    case RemoteApp::zoom: return QStringLiteral("Zoom");
    }
    // Reached only by a value outside the enum.
    return {};
}

} // namespace apps

namespace {

std::vector<RemoteApp> withoutRepeats(const std::vector<RemoteApp>& list)
{
    std::vector<RemoteApp> kept;
    for (const RemoteApp app : list)
        if (std::find(kept.begin(), kept.end(), app) == kept.end())
            kept.push_back(app);
    return kept;
}

bool contains(const std::vector<RemoteApp>& list, RemoteApp app)
{
    return std::find(list.begin(), list.end(), app) != list.end();
}

// An unsigned 8-bit decimal with an optional leading plus sign.
std::optional<quint8> parseByte(QStringView piece)
{
    if (piece.startsWith(u'+'))
        piece = piece.sliced(1);
    if (piece.isEmpty())
        return std::nullopt;
    int value = 0;
    for (const QChar c : piece) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        // Checked after each digit, so a long run of digits stops early and cannot overflow the
        // int: "256" fails at its third digit, while "007" reads as 7.
        if (value > 255)
            return std::nullopt;
    }
    return quint8(value);
}

QByteArray newId()
{
    return QUuid::createUuid().toRfc4122();
}

} // namespace

RemotePins::RemotePins(const std::vector<RemoteApp>& apps) : m_apps(withoutRepeats(apps)) {}

RemotePins RemotePins::initial()
{
    return RemotePins({RemoteApp::finder, RemoteApp::safari, RemoteApp::notes, RemoteApp::messages});
}

RemotePins RemotePins::fromRawValue(const QString& text)
{
    std::vector<RemoteApp> apps;
    // Pieces that name no app are skipped rather than failing the whole text: "2,2,99,+7" gives
    // Safari and Reminders, as 99 is above 26 and the constructor drops the repeat.
    for (const QStringView piece : QStringView(text).split(u',', Qt::SkipEmptyParts)) {
        const std::optional<quint8> raw = parseByte(piece);
        if (const std::optional<RemoteApp> app = raw ? apps::fromRaw(*raw) : std::nullopt)
            apps.push_back(*app);
    }
    return RemotePins(apps);
}

QString RemotePins::rawValue() const
{
    QStringList pieces;
    for (const RemoteApp app : m_apps)
        pieces << QString::number(apps::raw(app));
    return pieces.join(u',');
}

RemotePins RemotePins::load(const UserDefaults& defaults)
{
    const std::optional<QString> stored = defaults.string(kDefaultsKey);
    // A stored text with no valid piece gives an empty list, so a user who unpinned everything
    // does not get the initial pins back.
    return stored ? fromRawValue(*stored) : initial();
}

void RemotePins::save(UserDefaults& defaults) const
{
    defaults.setString(kDefaultsKey, rawValue());
}

std::vector<RemoteApp> RemotePins::visible(const std::vector<RemoteApp>& list) const
{
    std::vector<RemoteApp> shown;
    for (const RemoteApp app : m_apps)
        if (contains(list, app))
            shown.push_back(app);
    return shown;
}

void RemotePins::toggle(RemoteApp app)
{
    if (const auto it = std::find(m_apps.begin(), m_apps.end(), app); it != m_apps.end())
        m_apps.erase(it);
    else
        m_apps.push_back(app);
}

void RemotePins::move(RemoteApp app, int by, const std::vector<RemoteApp>& list)
{
    if (by != 1 && by != -1)
        return;
    // The neighbour is sought among the visible pins, but the swap is made in the full list. With
    // pins Finder, Notes, Safari and only Finder and Safari on the list, moving Safari by -1 gives
    // Safari, Notes, Finder.
    const std::vector<RemoteApp> shown = visible(list);
    const auto at = std::find(shown.begin(), shown.end(), app);
    if (at == shown.end())
        return;
    const qsizetype neighbour = (at - shown.begin()) + by;
    if (neighbour < 0 || neighbour >= qsizetype(shown.size()))
        return;
    // Pins that are not shown keep their places.
    const auto here = std::find(m_apps.begin(), m_apps.end(), app);
    const auto there = std::find(m_apps.begin(), m_apps.end(), shown[size_t(neighbour)]);
    std::iter_swap(here, there);
}

const std::vector<Duration>& RemoteApps::retryWaits()
{
    static const std::vector<Duration> waits{0ms, 200ms, 500ms, 1200ms, 2000ms, 3000ms};
    return waits;
}

const QString RemoteApps::kUnreachable = QStringLiteral("Couldn’t reach the computer. Try again.");

QString RemoteApps::launchFailedNotice(RemoteApp app)
{
    return QStringLiteral("Couldn’t open %1 on this computer.").arg(apps::title(app));
}

RemoteApps::RemoteApps(Clock& clock, QObject* parent)
    : Observable(parent), m_clock(clock), m_self(std::make_shared<RemoteApps*>(this))
{
}

// Launch completions may outlive this object; they share m_self and find null in it from here on.
RemoteApps::~RemoteApps()
{
    *m_self = nullptr;
}

void RemoteApps::clearNotice()
{
    set(m_notice, std::optional<QString>());
}

// A host only waits for requests. A viewer makes a fresh request id, which the catalogue reply
// must echo, so a reply meant for an earlier connection does not match.
void RemoteApps::connect(bool host)
{
    disconnect();
    m_host = host;
    if (host)
        return;
    m_requestID = newId();
    m_retry = std::make_unique<CancelSource>();
    retryCatalog(m_retry->token());
}

void RemoteApps::disconnect()
{
    m_retry.reset();
    m_ticket.clear();
    m_requestID.clear();
    m_host.reset();
    m_lastLaunch.reset();
    m_requested.clear();
    m_waiting.clear();
    m_inFlight.clear();
    set(m_available, std::vector<RemoteApp>());
    set(m_icons, std::map<RemoteApp, QByteArray>());
    set(m_notice, std::optional<QString>());
}

// Each wait starts when the previous one ends, so the attempts fall at about 0, 200, 700, 1900,
// 3900 and 6900 ms. After every wait the role and ticket are looked at again, because the
// connection may have changed or the catalogue may have arrived in the meantime.
QCoro::Task<> RemoteApps::retryCatalog(CancelToken token)
{
    for (const Duration wait : retryWaits()) {
        QCoro::Task<bool> pause = m_clock.sleep(wait, token);
        const bool slept = co_await std::move(pause);
        if (!slept || token.cancelled() || m_host != false || !m_ticket.isEmpty())
            co_return;
        // An attempt while not authorised is used up without sending.
        if (authorized())
            send(QByteArray(1, char(Op::catalogRequest)) + m_requestID);
    }
}

QByteArray RemoteApps::packet(Op op, RemoteApp app) const
{
    QByteArray bytes;
    bytes.reserve(2 + kIdBytes);
    bytes.append(char(op)).append(m_ticket).append(char(apps::raw(app)));
    return bytes;
}

bool RemoteApps::isAvailable(RemoteApp app) const
{
    return contains(m_available, app);
}

// Checks run from cheap to specific: size, known op, authorisation, then the layout for the role.
// Packets are one op byte, a 16-byte id and a body; the largest is an icon reply, 1 + 16 + 1 +
// 16384 = 16402 bytes. Whatever fails a check is dropped without an answer.
void RemoteApps::receive(const QByteArray& bytes)
{
    if (!m_host || bytes.isEmpty() || bytes.size() > kMaxPacket)
        return;
    const auto kind = static_cast<unsigned char>(bytes[0]);
    if (kind < quint8(Op::catalogRequest) || kind > quint8(Op::iconMissing) || !authorized())
        return;
    const auto op = Op(kind);
    const bool host = *m_host;
    // Handled before the minimum length below, since a catalogue request is just 17 bytes and has
    // no body.
    if (host && op == Op::catalogRequest) {
        if (bytes.size() == 1 + kIdBytes)
            serveCatalog(bytes.sliced(1));
        return;
    }
    // From here on a packet has at least one body byte, which makes reading body[0] valid.
    if (bytes.size() < 2 + kIdBytes)
        return;
    const QByteArray ticket = bytes.sliced(1, kIdBytes);
    const QByteArrayView body = QByteArrayView(bytes).sliced(1 + kIdBytes);
    if (!host && op == Op::catalogReply) {
        acceptCatalog(ticket, body);
        return;
    }
    const std::optional<RemoteApp> app = apps::fromRaw(static_cast<quint8>(body[0]));
    if (m_ticket.isEmpty() || ticket != m_ticket || !app || !isAvailable(*app))
        return;
    if (host) {
        if (body.size() != 1)
            return;
        if (op == Op::iconRequest)
            answerIcon(*app);
        else if (op == Op::launchRequest)
            startLaunch(*app);
        return;
    }
    switch (op) {
    case Op::iconReply:
        if (body.size() == 1 + kIconBytes)
            takeIcon(op, *app, body);
        return;
    case Op::iconMissing:
        if (body.size() == 1)
            takeIcon(op, *app, body);
        return;
    case Op::launchFailed:
        if (body.size() == 1)
            set(m_notice, std::optional<QString>(launchFailedNotice(*app)));
        return;
    default: return;
    }
}

// The first request fixes the list and the ticket for the connection; repeated requests get the
// same ones back with their own id echoed, without asking the hook again. An empty list makes no
// ticket and sends nothing, so a later request tries the hook afresh.
void RemoteApps::serveCatalog(const QByteArray& request)
{
    if (!catalog || !launch)
        return;
    if (m_ticket.isEmpty()) {
        std::vector<RemoteApp> listed = withoutRepeats(catalog());
        if (listed.empty())
            return;
        set(m_available, std::move(listed));
        m_ticket = newId();
    }
    QByteArray reply;
    reply.reserve(1 + 2 * kIdBytes + qsizetype(m_available.size()));
    reply.append(char(Op::catalogReply)).append(m_ticket).append(request);
    for (const RemoteApp app : m_available)
        reply.append(char(apps::raw(app)));
    send(reply);
}

// Only the first matching reply counts, as the ticket is set from then on. The body is the echoed
// request id and one byte per app, so 80 bytes leave room for 64. Bytes that are no app and
// repeats are left out: 3, 40, 3, 1 gives Notes and Finder.
void RemoteApps::acceptCatalog(const QByteArray& ticket, QByteArrayView body)
{
    if (!m_ticket.isEmpty() || body.size() > kMaxCatalogBody || body.size() < kIdBytes ||
        body.first(kIdBytes) != QByteArrayView(m_requestID))
        return;
    std::vector<RemoteApp> listed;
    for (const char byte : body.sliced(kIdBytes))
        if (const std::optional<RemoteApp> app = apps::fromRaw(static_cast<quint8>(byte)))
            listed.push_back(*app);
    listed = withoutRepeats(listed);
    if (listed.empty())
        return; // the viewer keeps asking
    m_ticket = ticket;
    set(m_available, std::move(listed));
    m_retry.reset();
}

void RemoteApps::requestIcon(RemoteApp app)
{
    // Comparing the optional with false turns away both the host role and no connection. An app
    // already in m_requested is not asked for twice.
    if (m_host != false || m_ticket.isEmpty() || !isAvailable(app) || !authorized() || m_requested.contains(app))
        return;
    m_requested.insert(app);
    m_waiting.push_back(app);
    requestNextIcons();
}

void RemoteApps::requestNextIcons()
{
    if (m_host != false || m_ticket.isEmpty() || !authorized())
        return;
    // With three icons wanted, two requests go out at once and the third waits until a reply, a
    // missing notice or the timeout frees a slot. A failed send takes no slot, so the loop goes on
    // to the next app.
    while (m_inFlight.size() < size_t(kIconsInFlight) && !m_waiting.empty()) {
        const RemoteApp app = m_waiting.front();
        m_waiting.erase(m_waiting.begin());
        auto timeout = std::make_unique<CancelSource>();
        iconTimeout(app, m_ticket, timeout->token());
        m_inFlight[app] = std::move(timeout);
        if (!send(packet(Op::iconRequest, app))) {
            // Forgotten, so it can be asked for again.
            m_inFlight.erase(app);
            m_requested.erase(app);
        }
    }
}

QCoro::Task<> RemoteApps::iconTimeout(RemoteApp app, QByteArray ticket, CancelToken token)
{
    QCoro::Task<bool> pause = m_clock.sleep(kIconTimeout, token);
    const bool slept = co_await std::move(pause);
    // The ticket was copied at the start, so a wait left from an earlier connection cannot free a
    // slot in the current one.
    if (!slept || token.cancelled() || m_ticket != ticket)
        co_return;
    // The slot is free again; the app stays requested.
    m_inFlight.erase(app);
    requestNextIcons();
}

// Accepts one image for an app whose request has left the queue. A reply that comes after the
// timeout is still taken, because the app stays in m_requested; after a missing notice it stays
// there too and is not asked for again.
void RemoteApps::takeIcon(Op op, RemoteApp app, QByteArrayView body)
{
    if (!m_requested.contains(app) || m_icons.contains(app) || contains(m_waiting, app))
        return;
    m_inFlight.erase(app);
    if (op == Op::iconReply)
        mutate([&] { m_icons[app] = body.sliced(1).toByteArray(); });
    requestNextIcons();
}

void RemoteApps::answerIcon(RemoteApp app)
{
    if (m_requested.contains(app))
        return; // once per connection
    m_requested.insert(app);
    const std::optional<QByteArray> pixels = icon ? icon(app) : std::nullopt;
    // An image of any other size is answered as missing, since the viewer accepts exactly
    // kIconBytes. If sending the image fails, the app is forgotten so that the viewer can ask once
    // more.
    if (pixels && pixels->size() == kIconBytes) {
        if (!send(packet(Op::iconReply, app) + *pixels))
            m_requested.erase(app);
        return;
    }
    send(packet(Op::iconMissing, app));
}

// The spacing covers all apps together, and a dropped request does not extend it: after a launch
// at 1000 ms, one at 1299 ms is ignored and one at 1300 ms runs.
void RemoteApps::startLaunch(RemoteApp app)
{
    if (!launch)
        return;
    const Duration at = m_clock.now();
    if (m_lastLaunch && at - *m_lastLaunch < kLaunchSpacing)
        return;
    m_lastLaunch = at;
    const std::shared_ptr<RemoteApps*> self = m_self;
    const QByteArray ticket = m_ticket;
    // Only a failure is reported, and only if the object still exists and the ticket is unchanged;
    // otherwise the viewer of a later connection would be told of a launch it never asked for.
    launch(app, [self, ticket, app](bool opened) {
        RemoteApps* me = *self;
        if (opened || !me || me->m_ticket != ticket || !me->authorized())
            return;
        me->send(me->packet(Op::launchFailed, app));
    });
}

void RemoteApps::open(RemoteApp app)
{
    if (m_host != false || m_ticket.isEmpty() || !isAvailable(app) || !authorized())
        return;
    // This notice means the request could not be sent; a launch that fails on the host comes back
    // later as launchFailed.
    if (!send(packet(Op::launchRequest, app)))
        set(m_notice, std::optional<QString>(kUnreachable));
}

} // namespace molvik::remote
