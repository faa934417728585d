#include "remote/protocol/RemoteApps.h"

#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>

namespace molvik::remote {

std::vector<RemoteApp> allRemoteApps()
{
    std::vector<RemoteApp> apps;
    for (int raw = 1; raw <= 26; ++raw)
        apps.push_back(RemoteApp(raw));
    return apps;
}

std::optional<RemoteApp> remoteApp(int raw)
{
    if (raw < 1 || raw > 26)
        return std::nullopt;
    return RemoteApp(raw);
}

QString title(RemoteApp app)
{
    static const char* const titles[] = {
        "Finder", "Safari", "Notes", "Messages", "Mail", "Calendar", "Reminders", "Maps", "Music",
        "Photos", "TextEdit", "Calculator", "ChatGPT", "Microsoft Teams", "Chrome", "Outlook", "Slack",
        "Xcode", "Preview", "System Settings", "Pages", "Numbers", "Keynote", "Visual Studio Code",
        "Spotify", "Zoom"};
    return QString::fromLatin1(titles[int(app) - 1]);
}

RemotePins::RemotePins(const std::vector<RemoteApp>& list)
{
    for (RemoteApp app : list)
        if (std::find(apps.begin(), apps.end(), app) == apps.end())
            apps.push_back(app);
}

RemotePins RemotePins::initial()
{
    return RemotePins({RemoteApp::finder, RemoteApp::safari, RemoteApp::notes, RemoteApp::messages});
}

RemotePins RemotePins::fromRaw(const QString& raw)
{
    std::vector<RemoteApp> list;
    for (const QString& piece : raw.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QStringView digits(piece);
        if (digits.startsWith(QLatin1Char('+')))
            digits = digits.mid(1);
        if (digits.isEmpty())
            continue;
        // An 8-bit number: digits only, at most 255 (leading zeros allowed).
        int value = 0;
        for (QChar c : digits) {
            if (c < u'0' || c > u'9' || value > 255) {
                value = -1;
                break;
            }
            value = value * 10 + (c.unicode() - u'0');
        }
        if (value > 255)
            continue;
        if (std::optional<RemoteApp> app = remoteApp(value))
            list.push_back(*app);
    }
    return RemotePins(list);
}

QString RemotePins::rawValue() const
{
    QStringList pieces;
    for (RemoteApp app : apps)
        pieces << QString::number(int(app));
    return pieces.join(QLatin1Char(','));
}

std::vector<RemoteApp> RemotePins::visible(const std::vector<RemoteApp>& list) const
{
    std::vector<RemoteApp> shown;
    for (RemoteApp app : apps)
        if (std::find(list.begin(), list.end(), app) != list.end())
            shown.push_back(app);
    return shown;
}

RemotePins RemotePins::toggled(RemoteApp app) const
{
    RemotePins next = *this;
    auto found = std::find(next.apps.begin(), next.apps.end(), app);
    if (found != next.apps.end())
        next.apps.erase(found);
    else
        next.apps.push_back(app);
    return next;
}

RemotePins RemotePins::moved(RemoteApp app, int by, const std::vector<RemoteApp>& list) const
{
    const std::vector<RemoteApp> shown = visible(list);
    auto at = std::find(shown.begin(), shown.end(), app);
    if (at == shown.end() || (by != 1 && by != -1))
        return *this;
    const auto neighbour = (at - shown.begin()) + by;
    if (neighbour < 0 || neighbour >= qsizetype(shown.size()))
        return *this;
    RemotePins next = *this;
    auto a = std::find(next.apps.begin(), next.apps.end(), app);
    auto b = std::find(next.apps.begin(), next.apps.end(), shown[size_t(neighbour)]);
    std::iter_swap(a, b);
    return next;
}

void RemoteApps::open(RemoteApp)
{
    // Nothing is asked of a host here yet.
}

void RemoteApps::requestIcon(RemoteApp)
{
    // No icon is asked for here yet.
}

void RemoteApps::receive(const QByteArray&)
{
    // No catalog or launch is served here; a packet changes nothing.
}

void RemoteApps::connect(bool host)
{
    disconnect();
    set(m_host, std::optional<bool>(host));
    if (!host) {
        QByteArray id(16, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(id.data()), 4);
        set(m_requestID, id);
    }
}

void RemoteApps::disconnect()
{
    set(m_host, std::optional<bool>());
    set(m_requestID, QByteArray());
}

} // namespace molvik::remote
