/*
 * Reads the build label from the application's data folder and converts the sign-in screen role's
 * report to and from JSON. Both directions share one table of capture names, so what toJson writes
 * under "capture" is what fromJson matches. Reading is strict: a bad date or an unknown capture
 * name throws json::DecodeError, and a report is returned only once its fields have been read. The
 * role itself only prints a notice and ends the process with status 1.
 */
#include "remote/mac/LoginWindowHost.h"

#include "platform/Json.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>

namespace molvik {

namespace {
struct CaptureName {
    LoginWindowHost::Report::Capture capture;
    const char* name;
};
// A capture value without a row here would be left out of the JSON by toJson, so a new enumerator
// needs its row as well.
constexpr CaptureName kCaptures[] = {
    {LoginWindowHost::Report::Capture::ok, "ok"},           {LoginWindowHost::Report::Capture::blank, "blank"},
    {LoginWindowHost::Report::Capture::denied, "denied"},   {LoginWindowHost::Report::Capture::failed, "failed"},
    {LoginWindowHost::Report::Capture::noDisplay, "noDisplay"},
};
} // namespace

QString LoginWindowHost::build(const QString& resources)
{
    QFile file(resources + QStringLiteral("/build"));
    // An empty folder is refused before the open, since the path would otherwise be "/build" at
    // the file system root.
    if (resources.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    // At most 256 bytes are read and only the first line counts, so "42 \nnotes" gives "42".
    return QString::fromUtf8(file.read(256)).section(u'\n', 0, 0).trimmed();
}

QString LoginWindowHost::build()
{
    // The data folder beside the binary, as the application finds its resources.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    // Drops the last two path parts: "/usr/bin/molvik" becomes "/usr", and the folder asked is
    // "/usr/share/molvik".
    return build(exe.section(u'/', 0, -3) + QStringLiteral("/share/molvik"));
}

QByteArray LoginWindowHost::Report::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("build"), build);
    // Qt::ISODate writes whole seconds, so milliseconds do not survive a round trip.
    o.insert(QStringLiteral("checked"), checked.toUTC().toString(Qt::ISODate));
    o.insert(QStringLiteral("signedOut"), signedOut);
    o.insert(QStringLiteral("screenAccess"), screenAccess);
    o.insert(QStringLiteral("postEvents"), postEvents);
    for (const CaptureName& c : kCaptures)
        if (c.capture == capture)
            o.insert(QStringLiteral("capture"), QString::fromLatin1(c.name));
    if (detail)
        o.insert(QStringLiteral("detail"), *detail);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

LoginWindowHost::Report LoginWindowHost::Report::fromJson(const QByteArray& data)
{
    const QJsonObject o = json::parseObject(data);
    Report r;
    r.build = json::require<QString>(o, QStringLiteral("build"));
    const QString checked = json::require<QString>(o, QStringLiteral("checked"));
    r.checked = QDateTime::fromString(checked, Qt::ISODate);
    // Qt returns an invalid date for unreadable text instead of failing, so the check has to be
    // made here.
    if (!r.checked.isValid())
        throw json::DecodeError(QStringLiteral("\"checked\": not an ISO 8601 date"));
    r.signedOut = json::require<bool>(o, QStringLiteral("signedOut"));
    r.screenAccess = json::require<bool>(o, QStringLiteral("screenAccess"));
    r.postEvents = json::require<bool>(o, QStringLiteral("postEvents"));
    const QString capture = json::require<QString>(o, QStringLiteral("capture"));
    bool known = false;
    for (const CaptureName& c : kCaptures)
        if (capture == QLatin1String(c.name)) {
            r.capture = c.capture;
            known = true;
        }
    if (!known)
        throw json::DecodeError(QStringLiteral("\"capture\": unknown value"));
    r.detail = json::optional<QString>(o, QStringLiteral("detail"));
    return r;
}

// Filled in by the agent's own change; until then the role says it cannot run.
void LoginWindowHost::run(int, char**, const QString&, std::optional<int>)
{
    std::fputs("The sign-in screen host is not available on this system.\n", stderr);
    std::exit(1);
}

} // namespace molvik
