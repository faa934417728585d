/*
 * Installs and removes the sign-in-screen helper by running a script through pkexec, and works out
 * from files on disk the state to show. The constructor fills the empty fields of its Setup and
 * reads that state; install() and remove() then pass begin(), run as coroutines and meet in
 * finish(), which frees the busy flag and reads the disk again. A fresh enrolment is staged in a
 * file before the script runs and is stored or withdrawn after it. Both coroutines check their
 * cancel token after a wait before they touch members again.
 */
#include "remote/mac/signin/LoginWindowHelper.h"

#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/OneShot.h"
#include "platform/UserDefaults.h"
#include "remote/mac/RemoteAccess.h"
#include "remote/mac/signin/SignInScreenHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QUuid>

#include <sys/stat.h>


namespace molvik {

namespace {

// Holds the id of the enrolment the installed helper uses: installing() writes it after a success,
// removing() clears it.
const QString kMacKey = QString::fromLatin1(RemoteAccess::kSignInScreenMacKey);
constexpr qint64 kReportLimit = 4096;

QString besideBinary(const QString& relative)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + relative);
}

// Absent at the first failure; a file of 4096 bytes or more is no report.
std::optional<LoginWindowHost::Report> readReport(const QString& path)
{
    const FileRead read = readRegularFile(path, kReportLimit - 1);
    if (read.outcome != FileRead::Outcome::read)
        return std::nullopt;
    // A report that does not decode counts as none, so refresh() shows a matching installation as
    // waiting instead of failing.
    try {
        return LoginWindowHost::Report::fromJson(read.bytes);
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

} // namespace

LoginWindowHelper::LoginWindowHelper(Setup setup, QObject* parent) : Observable(parent), m_setup(std::move(setup))
{
    // Settled first, because the supported flag, the build and the script's path below all derive
    // from it. A binary in /opt/molvik/bin gives /opt/molvik/share/molvik here and /opt/molvik as
    // the program tree.
    if (m_setup.resources.isEmpty())
        m_setup.resources = besideBinary(QStringLiteral("/../share/molvik"));
    if (m_setup.program.isEmpty())
        m_setup.program = besideBinary(QStringLiteral("/.."));
    if (m_setup.enrolment.isEmpty())
        m_setup.enrolment = SignInScreenHost::credential();
    // Without the variable this stores an empty string, which stage() turns down. A setup that
    // already holds an empty string is left alone, so it switches staging off.
    if (!m_setup.staging)
        m_setup.staging = qEnvironmentVariable("XDG_RUNTIME_DIR");
    m_supported = m_setup.supported.value_or(supported(m_setup.resources));
    m_build = m_setup.build.value_or(LoginWindowHost::build(m_setup.resources));
    if (!m_setup.authorize) {
        // Our own script when root owns it (a system-wide install), else the
        // one root installed with the copy; pkexec runs nothing of the user's.
        const QString own = m_setup.resources + u'/' + QLatin1String(kScript);
        const QString installed = m_setup.installed + QStringLiteral("/share/molvik/") + QLatin1String(kScript);
        // The choice is made anew at each run, not at construction. runAsAdministrator() then
        // checks the chosen path itself, so when root owns neither script the result is false.
        m_setup.authorize = [own, installed](QStringList arguments) {
            return runAsAdministrator(std::move(arguments), ownedBy(own, 0) ? own : installed);
        };
    }
    refresh();
}

LoginWindowHelper::~LoginWindowHelper() = default;

LoginWindowHelper::Setup LoginWindowHelper::application(const QString& resources, UserDefaults* defaults,
                                                        RemoteAccess* access)
{
    Setup setup;
    setup.resources = resources;
    setup.defaults = defaults;
    // With no resources the field stays absent for the constructor to decide, and the
    // value_or(false) below then leaves the enrolment functions out.
    if (!resources.isEmpty())
        setup.supported = supported(resources);
    // Enrolments only where the helper can be installed at all.
    if (access && setup.supported.value_or(false)) {
        // Both lambdas keep the bare pointer, so access must outlive the helper made from this
        // setup.
        setup.enroll = [access] { return access->enrollSignInScreen(); };
        setup.unenroll = [access](QString id) { return access->withdrawSignInScreen(std::move(id)); };
    }
    return setup;
}

bool LoginWindowHelper::supported(const QString& resources, const QString& displayManager)
{
    if (resources.isEmpty() || !QFileInfo(resources + u'/' + QLatin1String(kScript)).isFile() ||
        !QFileInfo(resources + u'/' + QLatin1String(kTemplate)).isFile())
        return false;
    QFile file(displayManager);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The file names the display manager's binary, "/usr/sbin/lightdm".
    const QString named = QString::fromUtf8(file.read(4096)).section(u'\n', 0, 0).trimmed();
    // Only the last path component counts: "/usr/sbin/lightdm" gives "lightdm" and passes,
    // "/usr/sbin/gdm3" does not, and an empty file does not either.
    return named.section(u'/', -1) == QLatin1String("lightdm");
}

std::optional<QString> LoginWindowHelper::installedBuild(const QString& installed)
{
    const QString resources = installed + QStringLiteral("/share/molvik");
    // A tree without a build file gives none, while an empty file gives an empty string; refresh()
    // treats the two differently only if this program's own build is empty.
    if (!QFileInfo(resources + QStringLiteral("/build")).isFile())
        return std::nullopt;
    return LoginWindowHost::build(resources);
}

QByteArray LoginWindowHelper::enrolmentText(const RemoteEnrollment::Mac& mac)
{
    // Both values passed the enrolment check: hex digits, hyphens and dots
    // stand between the quotes as they are.
    return QByteArrayLiteral("{\"id\":\"") + mac.id().toLatin1() + QByteArrayLiteral("\",\"credential\":\"") +
           mac.credential().toLatin1() + QByteArrayLiteral("\"}");
}

std::optional<QString> LoginWindowHelper::stage(const RemoteEnrollment::Mac& mac, const QString& folder)
{
    if (folder.isEmpty())
        return std::nullopt;
    const QString path = folder + QStringLiteral("/molvik-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // A new file (O_EXCL: never a link or a file someone made there), 0600.
    if (writeNewFile(path, enrolmentText(mac)))
        return std::nullopt;
    return path;
}

QStringList LoginWindowHelper::command(const QString& script, const QStringList& arguments)
{
    return QStringList{QStringLiteral("/bin/sh"), script} + arguments;
}

bool LoginWindowHelper::ownedBy(const QString& script, uid_t owner)
{
    struct stat info {};
    QByteArray path = QFile::encodeName(QDir::cleanPath(script));
    // A relative path is refused because the walk below has to end at "/". lstat does not follow a
    // link in the last component, so a link to a script is not a regular file here.
    if (path.isEmpty() || path[0] != '/' || ::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // The file and every folder above it: owned by owner or root, written by
    // nobody else (a root-owned sticky folder lets nobody swap our entry).
    for (;;) {
        // A linked folder is refused as well, since the folders above its target would not be on
        // this walk.
        if (::lstat(path.constData(), &info) != 0 || S_ISLNK(info.st_mode))
            return false;
        const bool others = info.st_mode & (S_IWGRP | S_IWOTH);
        // The exception is for folders alone: a root-owned folder of mode 1777 passes, a script of
        // mode 0664 does not.
        const bool sticky = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) && info.st_uid == 0;
        if ((info.st_uid != owner && info.st_uid != 0) || (others && !sticky))
            return false;
        if (path == "/")
            return true;
        const qsizetype slash = path.lastIndexOf('/');
        // Goes up one level: "/usr/x.sh" becomes "/usr", then the slash at 0 is kept to give "/",
        // which is checked too before the walk succeeds.
        path.truncate(slash == 0 ? 1 : slash);
    }
}

QCoro::Task<bool> LoginWindowHelper::runAsAdministrator(QStringList arguments, QString script, QString runner, uid_t owner)
{
    if (!ownedBy(script, owner))
        co_return false;
    OneShot<bool> ended;
    // Owned by its own end: it may outlive the waiting task's owner.
    auto* process = new QProcess;
    process->setProgram(runner);
    process->setArguments(command(script, arguments));
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // The copies of ended share one result with the one awaited below. A crash or any nonzero
    // status settles it as false, which covers a password dialog the user dismissed.
    QObject::connect(process, &QProcess::finished, process, [process, ended](int code, QProcess::ExitStatus status) mutable {
        ended.settle(status == QProcess::NormalExit && code == 0);
        process->deleteLater();
    });
    // A failed start is the one error that finished does not follow. A crash brings both signals,
    // so acting on it here would settle and delete a second time.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, ended](QProcess::ProcessError error) mutable {
        if (error != QProcess::FailedToStart)
            return;
        ended.settle(false);
        process->deleteLater();
    });
    // Comes after both connections, as a failed start may be reported from within start().
    process->start();
    const bool ok = co_await ended.wait();
    co_return ok;
}

void LoginWindowHelper::refresh()
{
    // The first match decides, so the order matters: no support, then missing files, then a
    // different build, and only then the report's content.
    if (!m_supported) {
        set(m_state, State::unavailable());
        return;
    }
    set(m_connects, QFileInfo::exists(m_setup.enrolment));
    if (!QFileInfo::exists(m_setup.agent) || !QFileInfo::exists(m_setup.installed)) {
        set(m_state, State::notInstalled());
        return;
    }
    std::optional<LoginWindowHost::Report> report = readReport(m_setup.report);
    const std::optional<QString> installed = installedBuild(m_setup.installed);
    // Any difference counts, a newer installed build as much as an older one, and so does a tree
    // without a build file. The report goes along, because it may still describe that older copy.
    if (!installed || *installed != m_build) {
        set(m_state, State::outdated(std::move(report)));
        return;
    }
    // A report made while somebody was signed in says nothing about the greeter, so the state
    // stays waiting.
    if (report && report->signedOut)
        set(m_state, State::checked(std::move(*report)));
    else
        set(m_state, State::waiting());
}

bool LoginWindowHelper::begin()
{
    // Busy is set before the coroutine starts, so a second call during the run does nothing.
    // Clearing the error keeps an earlier failure from showing beside the new attempt.
    if (!m_supported || m_busy)
        return false;
    set(m_busy, true);
    set(m_error, std::nullopt);
    return true;
}

void LoginWindowHelper::install()
{
    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    // Callers see the end through busy() and error().
    if (begin())
        installing(m_cancel.token());
}

void LoginWindowHelper::remove()
{
    if (begin())
        removing(m_cancel.token());
}

QCoro::Task<> LoginWindowHelper::installing(CancelToken token)
{
    QStringList arguments{QStringLiteral("install"), m_setup.program};
    std::optional<RemoteEnrollment::Mac> mac;
    if (m_setup.enroll) {
        QCoro::Task<std::optional<RemoteEnrollment::Mac>> enrolling = m_setup.enroll();
        mac = co_await std::move(enrolling);
        if (token.cancelled())
            co_return;
    }
    std::optional<QString> staged;
    if (mac) {
        // If staging fails, the script still runs with two arguments and installs without an
        // enrolment; the fresh one is then withdrawn below, even though the outcome may be true.
        staged = stage(*mac, m_setup.staging.value_or(QString()));
        if (staged)
            arguments.append(*staged);
    }
    QCoro::Task<bool> running = m_setup.authorize(arguments);
    const bool outcome = co_await std::move(running);
    // The staged copy is a secret of the user's: gone whatever happened,
    // even when nobody waits for the rest.
    if (staged)
        QFile::remove(*staged);
    if (token.cancelled())
        co_return;

    UserDefaults* defaults = m_setup.defaults;
    // Read before the new id is stored over it, or the earlier enrolment could no longer be named
    // and withdrawn.
    const std::optional<QString> previous = defaults ? defaults->string(kMacKey) : std::nullopt;
    if (mac) {
        if (outcome && staged) {
            if (defaults)
                defaults->setString(kMacKey, mac->id());
            // The same id must not be withdrawn, as it is the one just stored.
            if (previous && *previous != mac->id() && m_setup.unenroll) {
                QCoro::Task<> withdrawing = m_setup.unenroll(*previous);
                co_await std::move(withdrawing);
            }
        } else if (m_setup.unenroll) {
            // Nothing holds the fresh enrolment: the service keeps none of it.
            QCoro::Task<> withdrawing = m_setup.unenroll(mac->id());
            co_await std::move(withdrawing);
        }
        if (token.cancelled())
            co_return;
    }
    finish(outcome, kNotInstalled);
}

QCoro::Task<> LoginWindowHelper::removing(CancelToken token)
{
    QCoro::Task<bool> running = m_setup.authorize(QStringList{QStringLiteral("remove")});
    const bool outcome = co_await std::move(running);
    if (token.cancelled())
        co_return;
    UserDefaults* defaults = m_setup.defaults;
    const std::optional<QString> stored = defaults ? defaults->string(kMacKey) : std::nullopt;
    // Withdrawn only after the script succeeded, so a helper that is still installed keeps its
    // enrolment. A stored id also implies that defaults is not null.
    if (outcome && stored) {
        if (m_setup.unenroll) {
            QCoro::Task<> withdrawing = m_setup.unenroll(*stored);
            co_await std::move(withdrawing);
            if (token.cancelled())
                co_return;
        }
        defaults->remove(kMacKey);
    }
    finish(outcome, kNotRemoved);
}

// Reads the disk again even after a failure, since the script may have changed something before it
// stopped. The failure texts contain a typographic apostrophe and so are decoded as UTF-8.
void LoginWindowHelper::finish(bool outcome, const char* failure)
{
    set(m_busy, false);
    refresh();
    if (!outcome)
        set(m_error, QString::fromUtf8(failure));
}

} // namespace molvik
