/*
 * Runs the agent at the sign-in screen: it reads the X11 root window again and again, judges the
 * picture and writes a small JSON report, and as root it can also host remote sessions from the
 * stored enrolment. run() does not return; it starts reportLoop() and the host on one Qt event
 * loop and ends the process when that loop ends. In a round, capture() reads the picture off the
 * main thread, judge() classifies it by its brightness() and write() replaces the report.
 * Report::fromJson() reads the same format back for LoginWindowHelper.
 */
#include "remote/mac/signin/LoginWindowHost.h"

#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/OffThread.h"
#include "platform/Termination.h"
#include "platform/linux/GreeterSession.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPainter>

#include <cstdlib>

#include <unistd.h>

namespace molvik {

namespace {
struct CaptureName {
    LoginWindowHost::Report::Capture capture;
    const char* name;
};
// Serves both directions, so written and accepted names cannot drift apart. A capture value
// without a row here would be written with no "capture" key, and fromJson() would then refuse the
// report.
constexpr CaptureName kCaptures[] = {
    {LoginWindowHost::Report::Capture::ok, "ok"},           {LoginWindowHost::Report::Capture::blank, "blank"},
    {LoginWindowHost::Report::Capture::denied, "denied"},   {LoginWindowHost::Report::Capture::failed, "failed"},
    {LoginWindowHost::Report::Capture::noDisplay, "noDisplay"},
};
} // namespace

QString LoginWindowHost::build(const QString& resources)
{
    QFile file(resources + QStringLiteral("/build"));
    if (resources.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    // Only the first line of at most 256 bytes counts, so "121\n" gives "121". A missing file and
    // an empty one both end as an empty string.
    return QString::fromUtf8(file.read(256)).section(u'\n', 0, 0).trimmed();
}

QString LoginWindowHost::build()
{
    // The data folder beside the binary, as the application finds its resources.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    // Drops the last two components: /opt/molvik/bin/molvik becomes /opt/molvik. Reading
    // /proc/self/exe needs no QCoreApplication, unlike applicationDirPath().
    return build(exe.section(u'/', 0, -3) + QStringLiteral("/share/molvik"));
}

QByteArray LoginWindowHost::Report::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("build"), build);
    // Written in whole seconds of UTC, so a report read back has lost its milliseconds.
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
    // All keys but "detail" are required. A failure leaves as DecodeError and never as a
    // half-filled report, and readReport() in the helper turns it into no report.
    const QJsonObject o = json::parseObject(data);
    Report r;
    r.build = json::require<QString>(o, QStringLiteral("build"));
    const QString checked = json::require<QString>(o, QStringLiteral("checked"));
    r.checked = QDateTime::fromString(checked, Qt::ISODate);
    // fromString gives an invalid date instead of failing, hence the check of its own.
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

void LoginWindowHost::run(int argc, char** argv, const QString& to, std::function<System()> system,
                          std::optional<int> rounds)
{
    // Without a round count the loop goes on until the process is told to end, and the enrolment
    // is looked up; that is for root alone, and anyone else leaves with status 0. With a count any
    // user may run it, and no host is started.
    const bool root = ::getuid() == 0;
    if (!root && !rounds)
        std::exit(0);

    QLoggingCategory::setFilterRules(QStringLiteral("ai.quenvarlin.molvik.*.debug=false"));
    // Lives outside the block because std::exit destroys no local objects: the block has to close
    // first, so that the application and everything made in it are taken down.
    int status = 0;
    {
        // No window, no tray: an event loop for the report task and the host.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Molvik"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("quenvarlin.ai"));
        System made = system();
        // Posted, so that an exit asked for before the loop runs still ends it.
        const auto exit = [](int code) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
        };
        // Both services get the posted exit, so the report loop and the host end the process in
        // the same way.
        made.agent.exit = exit;
        made.host.exit = exit;
        made.host.signInScreen = root;
        if (made.termination)
            QObject::connect(made.termination, &TerminationRequests::requested, QCoreApplication::instance(),
                             [exit] { exit(0); });

        CancelSource reports;
        QCoro::Task<void> loop = reportLoop(made.agent, to, rounds, reports.token());
        std::unique_ptr<RemoteSession> session;
        std::unique_ptr<SignInScreenHost> host;
        if (!rounds) {
            // Read this once: a later enrolment counts from the next start.
            std::optional<RemoteEnrollment::Mac> mac = SignInScreenHost::enrolment(SignInScreenHost::credential(), 0);
            if (mac) {
                session = std::make_unique<RemoteSession>(made.session, true);
                host = std::make_unique<SignInScreenHost>(std::move(*mac), made.host, *session);
                host->start();
            }
        }
        status = QCoreApplication::exec();
        // The host was given a reference to the session, so it has to go first.
        host.reset();
        session.reset();
        reports.cancel();
    }
    std::exit(status);
}

QCoro::Task<void> LoginWindowHost::reportLoop(Services services, QString to, std::optional<int> rounds,
                                              CancelToken token)
{
    int written = 0;
    for (;;) {
        const Probe probe = co_await services.capture();
        // A cancel during the capture writes nothing, so the previous report stays.
        if (token.cancelled())
            co_return;
        const Facts facts = services.facts ? services.facts() : Facts{};
        Report report;
        report.build = services.build;
        report.checked = services.clock->wallNow();
        report.signedOut = facts.signedOut;
        report.screenAccess = facts.screenAccess;
        report.postEvents = facts.postEvents;
        report.capture = probe.first;
        report.detail = probe.second;
        write(report, to);
        ++written;
        // The count is checked before the wait: with one round, a single report is written and the
        // exit follows without a sleep.
        if (rounds && written >= *rounds) {
            services.exit(0);
            co_return;
        }
        // The waits after reports one to three last 5 seconds, later ones 300. Apart from the time
        // captures take, reports come at 0, 5, 10, 15 and then 315 seconds, so early changes at
        // the greeter show soon.
        const Duration wait = written < 4 ? Duration(std::chrono::seconds(5)) : Duration(std::chrono::seconds(300));
        const bool slept = co_await services.clock->sleepContinuous(wait, token);
        // Going on at once after a cancelled wait would write back to back.
        if (!slept)
            co_return;
    }
}

QCoro::Task<LoginWindowHost::Probe> LoginWindowHost::capture()
{
    // The read blocks for as long as the server takes; not on the main thread.
    QCoro::Task<greeter::RootPicture> reading =
        offMainThread<greeter::RootPicture>([] { return greeter::readRoot({}, QSize(320, 200)); });
    const greeter::RootPicture picture = co_await std::move(reading);
    co_return judge(picture);
}

LoginWindowHost::Probe LoginWindowHost::judge(const greeter::RootPicture& picture)
{
    switch (picture.outcome) {
    case greeter::RootPicture::Outcome::noDisplay:
        return Probe(Report::Capture::noDisplay, std::nullopt);
    case greeter::RootPicture::Outcome::failed:
        // X11 asks no consent, so nothing is ever denied.
        if (picture.errorCode)
            return Probe(Report::Capture::failed, QStringLiteral("X11 %1").arg(picture.errorCode));
        return Probe(Report::Capture::failed, std::nullopt);
    case greeter::RootPicture::Outcome::read:
        break;
    }
    // The mean is on a scale of 0 to 255, and exactly 1.0 still counts as blank. Sixteen white
    // pixels among the 4096 sampled give 12240 / 12288, just under 1, and are blank; seventeen
    // give about 1.06 and are ok.
    return Probe(brightness(picture.image) <= 1.0 ? Report::Capture::blank : Report::Capture::ok, std::nullopt);
}

double LoginWindowHost::brightness(const QImage& image)
{
    QImage bitmap(64, 64, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull())
        return 0;
    // A new QImage holds uninitialised memory. Transparent black adds nothing to the sum, so a
    // null image comes out as 0.
    bitmap.fill(Qt::transparent);
    if (!image.isNull()) {
        QPainter painter(&bitmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, 64, 64), image);
    }
    quint64 sum = 0;
    for (int y = 0; y < 64; ++y) {
        // The format stores red, green, blue and alpha as bytes in this order on any machine; the
        // step of four passes over alpha.
        const uchar* pixel = bitmap.constScanLine(y);
        for (int x = 0; x < 64; ++x, pixel += 4)
            sum += quint64(pixel[0]) + pixel[1] + pixel[2];
    }
    // 64 × 64 pixels with three channels each make 12288 values, so an all-white image gives 255.
    return double(sum) / 12288.0;
}

void LoginWindowHost::write(const Report& report, const QString& to)
{
    // Nothing is reported: the next cycle writes again, and a failed write
    // leaves the previous report whole.
    QString ignored;
    // The folder has to exist before the file can be written. Others may read and enter it,
    // because the agent writes as root while the helper reads the report as the signed-in user.
    ensureFolder(QFileInfo(to).absolutePath(), kOwnerOnlyFolder | QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                                    QFileDevice::ReadOther | QFileDevice::ExeOther,
                 &ignored);
    writeFileAtomically(to, report.toJson(), kOrdinaryFile, &ignored);
}

} // namespace molvik
