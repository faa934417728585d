#pragma once

#include "meetings/MeetingError.h"
#include "meetings/MeetingRecorder.h"
#include "meetings/MeetingSession.h"
#include "meetings/MeetingTranscription.h"
#include "platform/Clock.h"
#include "testsupport/TempFolder.h"

#include <QFile>
#include <QLocale>

#include <deque>
#include <memory>
#include <vector>

namespace molvik::test {

// Parts that ask nothing of this computer: no transcription, an empty
// vocabulary, the on-device model switched off, US English.
inline MeetingSessionParts quietParts()
{
    MeetingSessionParts parts;
    parts.voice.terms = [] { return QStringList(); };
    parts.voice.useModel = [] { return false; };
    parts.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    return parts;
}

struct PrivateFolder {
    TempFolder folder;
};

// A session over a meetings folder of its own, removed with it.
class FolderSession : private PrivateFolder, public MeetingSession {
public:
    FolderSession(Clock& clock, UserDefaults& defaults, RecorderFactory recorders = {},
                  MeetingSessionParts parts = quietParts())
        : MeetingSession(MeetingStore(PrivateFolder::folder.file(QStringLiteral("Meetings"))), std::move(recorders),
                         clock, defaults, std::move(parts))
    {
    }
    const TempFolder& folder() const { return PrivateFolder::folder; }
};

// A recorder whose steps take virtual time and whose answers the test sets.
// It writes a few bytes into its file when it starts (unless told not to),
// so a started meeting has a recording.
class FakeMeetingRecorder final : public MeetingAudioRecording {
public:
    explicit FakeMeetingRecorder(Clock& clock) : m_clock(clock) {}

    Duration startTakes{};
    Duration stopTakes{};
    bool writesFile = true;
    std::optional<QString> startFailure;
    std::optional<QString> stopFailure;
    std::optional<QString> stopWarning;
    std::optional<QString> pauseFailure;
    // Levels read in turn; the last one repeats.
    std::deque<float> levels{0};

    // What the session asked.
    QString file;
    bool includeApps = false;
    std::vector<bool> pauses;
    int stops = 0;
    int levelReads = 0;
    bool recording = false;

    // Reports a cut like the real recorder, when the session listens.
    void interrupt(const QString& sentence)
    {
        if (m_interrupted)
            m_interrupted(sentence);
    }

    QCoro::Task<> start(QString destination, bool apps, CancelToken token = {}) override
    {
        file = destination;
        includeApps = apps;
        if (writesFile) {
            QFile out(destination);
            if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                out.write("audio");
        }
        if (startTakes > Duration::zero()) {
            auto slept = m_clock.sleep(startTakes, token);
            co_await std::move(slept);
        }
        if (token.cancelled())
            throw MeetingCancelled();
        if (startFailure)
            throw MeetingError(*startFailure);
        recording = true;
    }
    void setPaused(bool paused) override
    {
        if (pauseFailure)
            throw MeetingError(*pauseFailure);
        pauses.push_back(paused);
    }
    float readLevel() override
    {
        ++levelReads;
        const float level = levels.front();
        if (levels.size() > 1)
            levels.pop_front();
        return level;
    }
    QCoro::Task<std::optional<QString>> stop() override
    {
        ++stops;
        if (stopTakes > Duration::zero()) {
            auto slept = m_clock.sleep(stopTakes);
            co_await std::move(slept);
        }
        recording = false;
        if (stopFailure)
            throw MeetingError(*stopFailure);
        const std::optional<QString> warning = stopWarning;
        co_return warning;
    }
    bool dropped() const override { return false; }
    QString destination() const override { return file; }

private:
    Clock& m_clock;
};

// The factory of fake recorders: each new one is set up by the test's
// function, and all of them are kept.
struct FakeRecorders {
    explicit FakeRecorders(Clock& clock) : clock(clock) {}

    Clock& clock;
    std::function<void(FakeMeetingRecorder&)> setup;
    std::vector<std::shared_ptr<FakeMeetingRecorder>> made;

    MeetingRecorderFactory factory()
    {
        return [this]() -> std::shared_ptr<MeetingAudioRecording> {
            auto recorder = std::make_shared<FakeMeetingRecorder>(clock);
            if (setup)
                setup(*recorder);
            made.push_back(recorder);
            return recorder;
        };
    }
    FakeMeetingRecorder& last() { return *made.back(); }
};

// A transcription that answers the test's languages and lines, reporting
// its progress in steps that each take virtual time.
class ScriptedTranscription final : public MeetingTranscription {
public:
    struct Call {
        QUrl file;
        QString language;
        QStringList terms;
        bool downloadIfNeeded = false;
    };

    explicit ScriptedTranscription(Clock& clock) : m_clock(clock) {}

    QStringList languages{QStringLiteral("en_US")};
    QList<MeetingNote::Line> lines{{0, QStringLiteral("We ship the release on Friday.")}};
    std::optional<QString> failure;
    std::vector<double> steps{0.5, 1.0};
    Duration stepTakes = std::chrono::seconds(1);
    QList<Call> calls;
    int languageCalls = 0;

    QCoro::Task<QStringList> availableLanguages() override
    {
        ++languageCalls;
        const QStringList answer = languages;
        co_return answer;
    }
    QCoro::Task<QList<MeetingNote::Line>> transcribe(QUrl file, QString language, QStringList terms,
                                                     bool downloadIfNeeded, Progress progress,
                                                     CancelToken token) override
    {
        calls.append({file, language, terms, downloadIfNeeded});
        for (double step : steps) {
            auto slept = m_clock.sleep(stepTakes, token);
            const bool passed = co_await std::move(slept);
            if (!passed)
                throw MeetingCancelled();
            progress(step);
        }
        if (failure)
            throw MeetingError(*failure);
        const QList<MeetingNote::Line> answer = lines;
        co_return answer;
    }

private:
    Clock& m_clock;
};

} // namespace molvik::test
