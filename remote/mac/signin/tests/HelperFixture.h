/*
 * Sets up a LoginWindowHelper whose files live in a temporary folder and whose script runs,
 * enrolments and withdrawals are lambdas that record themselves. A test chooses the outcome
 * through authorizes, fresh and the tree, passes setup() to a helper, and then reads calls,
 * arguments and the staged file's copy. The small coroutines answer without suspending, so an
 * operation built on them is over when install() or remove() returns.
 */
#pragma once

#include "platform/UserDefaults.h"
#include "remote/mac/signin/LoginWindowHelper.h"
#include "testsupport/TempFolder.h"

#include <QDateTime>
#include <QTimeZone>
#include <QDir>
#include <QFile>

#include <QCoroTask>

#include <memory>
#include <vector>

namespace molvik::test {

inline QCoro::Task<bool> settled(bool value)
{
    co_return value;
}

inline QCoro::Task<> nothing()
{
    co_return;
}

inline QCoro::Task<std::optional<RemoteEnrollment::Mac>> enrolled(std::optional<RemoteEnrollment::Mac> mac)
{
    co_return mac;
}

// The digit fills the first group of the id: 'a' gives aaaaaaaa-1111-4111-8111-111111111111. The
// result of make is dereferenced unchecked, so the digit must give an id that make accepts.
inline RemoteEnrollment::Mac mac(char digit)
{
    const QString id = QStringLiteral("%1%1%1%1%1%1%1%1-1111-4111-8111-111111111111").arg(QChar(digit));
    const QString hex = QString(64, QLatin1Char('a'));
    return *RemoteEnrollment::Mac::make(id, hex + u'.' + id + u'.' + hex);
}

inline LoginWindowHost::Report report(bool signedOut, LoginWindowHost::Report::Capture capture, bool postEvents)
{
    LoginWindowHost::Report r;
    r.build = QStringLiteral("42");
    r.checked = QDateTime(QDate(2026, 12, 20), QTime(9, 30, 0), QTimeZone::utc());
    r.signedOut = signedOut;
    r.screenAccess = true;
    r.postEvents = postEvents;
    r.capture = capture;
    return r;
}

// A helper over a temporary tree with recording fakes: what ran, in order,
// and what was stored when each withdrawal ran.
struct HelperFixture {
    TempFolder dir;
    MemoryDefaults defaults;
    std::vector<QString> calls;
    std::vector<QStringList> arguments;
    bool authorizes = true;
    std::optional<RemoteEnrollment::Mac> fresh;
    // The staged file as the script saw it.
    QByteArray stagedText;
    unsigned stagedMode = 0;

    QString agent() const { return dir.file("etc/50-molvik.conf"); }
    QString installed() const { return dir.file("lib/host"); }
    QString reportPath() const { return dir.file("lib/login-window.json"); }
    QString enrolment() const { return dir.file("lib/sign-in.json"); }
    QString staging() const { return dir.file("run"); }

    // The default build equals the one in setup(), so the copy counts as current. A null build
    // leaves the build file out.
    void installTree(const QByteArray& build = "42\n") const
    {
        dir.write("etc/50-molvik.conf", "[Seat:*]\n");
        dir.write("lib/host/bin/molvik", "");
        if (!build.isNull())
            dir.write("lib/host/share/molvik/build", build);
    }

    // The lambdas keep a pointer to this fixture, so it must outlive the helper and must not move.
    LoginWindowHelper::Setup setup(bool supported = true)
    {
        QDir().mkpath(staging());
        LoginWindowHelper::Setup s;
        s.agent = agent();
        s.installed = installed();
        s.report = reportPath();
        s.enrolment = enrolment();
        s.supported = supported;
        s.build = QStringLiteral("42");
        s.defaults = &defaults;
        s.program = QStringLiteral("/opt/molvik");
        s.staging = staging();
        s.authorize = [this](QStringList list) {
            arguments.push_back(list);
            calls.push_back(QStringLiteral("authorize ") + list.first());
            // A third argument is the staged file's path. It is read here because the helper
            // deletes the file before the operation ends.
            if (list.size() == 3) {
                stagedText = TempFolder::read(list[2]);
                stagedMode = TempFolder::mode(list[2]);
            }
            return settled(authorizes);
        };
        s.enroll = [this] {
            calls.push_back(QStringLiteral("enroll"));
            return enrolled(fresh);
        };
        // The stored id is noted at this moment, which shows whether the defaults were changed
        // before or after the withdrawal.
        s.unenroll = [this](QString id) {
            calls.push_back(QStringLiteral("unenroll %1 (stored %2)")
                                .arg(id, defaults.string(QString::fromLatin1(kMacKey)).value_or("none")));
            return nothing();
        };
        return s;
    }

    static constexpr const char* kMacKey = "molvik.signInScreen.mac.v1";
};

} // namespace molvik::test
