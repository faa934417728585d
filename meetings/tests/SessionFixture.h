/*
 * Runs a MeetingSession against fakes, with time that moves only when a test moves it. A test sets
 * the fixture's members first, and the first call of session() builds the session from them. After
 * that, pass() advances the clock and then runs Qt's event queue, so timed steps end and their
 * reports arrive before the next check.
 */
#pragma once

#include "meetings/MeetingSession.h"
#include "meetings/MeetingStore.h"
#include "meetings/tests/ScriptedMeetingModel.h"
#include "meetings/tests/SessionDoubles.h"
#include "platform/UserDefaults.h"
#include "testsupport/ManualClock.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace molvik::test {

inline QStringList titles(const QList<MeetingNote>& notes)
{
    QStringList out;
    for (const MeetingNote& note : notes)
        out.append(note.title);
    return out;
}

// A session over a private folder with fake recorders, a scripted
// transcription and model, in virtual time from 10:00:00.
struct SessionFixture : ::testing::Test {
    static inline const QDateTime kTen = QDateTime(QDate(2026, 12, 27), QTime(10, 0), Qt::UTC);

    // The session and the fakes keep references to the clock, and the session also takes the
    // defaults. Both are declared before their users, and made comes last, so the session is
    // destroyed first.
    ManualClock clock;
    MemoryDefaults defaults;
    FakeRecorders recorders{clock};
    std::shared_ptr<ScriptedTranscription> transcription = std::make_shared<ScriptedTranscription>(clock);
    std::shared_ptr<ScriptedMeetingModel> model = std::make_shared<ScriptedMeetingModel>();
    QStringList terms;
    bool useModel = false;
    QLocale locale = QLocale(QLocale::English, QLocale::UnitedStates);
    std::unique_ptr<FolderSession> made;

    SessionFixture() { clock.setWallNow(kTen); }

    // The transcription, model and locale are handed over once, so replacing these members later
    // has no effect. The terms and useModel are read through lambdas, so later changes still
    // count.
    MeetingSession& session()
    {
        if (!made) {
            MeetingSessionParts parts = quietParts();
            parts.transcription = transcription;
            parts.model = model;
            parts.voice = {[this] { return terms; }, [this] { return useModel; }};
            parts.locale = locale;
            made = std::make_unique<FolderSession>(clock, defaults, recorders.factory(), parts);
        }
        return *made;
    }
    // Needs a recorder to have been made already, since it takes the last element of a list that
    // may be empty.
    FakeMeetingRecorder& recorder() { return recorders.last(); }

    // Virtual time passes; queued reports reach the session.
    void pass(Duration span)
    {
        clock.advance(span);
        QCoreApplication::processEvents();
    }
    void settle() { pass(Duration::zero()); }
    // Long enough for any scripted step to end.
    void finishAll()
    {
        // Gives up after 20 virtual seconds, and stops early once a recording runs, as that
        // wouldn't end by itself.
        for (int i = 0; i < 20 && session().busy() && !session().clock().started; ++i)
            pass(std::chrono::seconds(1));
    }

    QList<MeetingNote> onDisk() { return session().store().load().notes; }
    bool fileExists(const QString& path) const { return QFileInfo::exists(path); }

    // A meeting being recorded, its recorder started.
    void record(std::optional<QString> title = std::nullopt)
    {
        session().start(std::move(title));
        settle();
        // No time passes before this check, so a recorder with a startTakes above zero fails it. A
        // failed assertion leaves this helper, not the calling test.
        ASSERT_TRUE(session().clock().started) << session().message().value_or(QString()).toStdString();
    }
};

} // namespace molvik::test
