#pragma once

#include "capture/CaptureProblem.h"
#include "capture/RecordingStream.h"
#include "setup/MacPermission.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <stdexcept>

namespace molvik::test {

// Writes a second of moving pictures as a movie that must not exist yet.
void writeSampleMovie(const QString& path);

// How a task ended, for tasks that finish in virtual time.
struct Outcome {
    bool done = false;
    std::exception_ptr error;

    // "" on success, else the error's sentence ("cancelled", "permission N").
    QString message() const
    {
        if (!error)
            return {};
        try {
            std::rethrow_exception(error);
        } catch (const CaptureProblem& e) {
            return e.message();
        } catch (const CaptureCancelled&) {
            return QStringLiteral("cancelled");
        } catch (MacPermission p) {
            return QStringLiteral("permission %1").arg(int(p));
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("unknown");
    }
};

inline QCoro::Task<> observe(QCoro::Task<> task, std::shared_ptr<Outcome> outcome)
{
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// Runs a task on its own and says how it ended.
inline std::shared_ptr<Outcome> launch(QCoro::Task<> task)
{
    auto outcome = std::make_shared<Outcome>();
    observe(std::move(task), outcome);
    return outcome;
}

// What the fake streams do, and what was asked of them; one per test.
struct StreamScript {
    // Thrown by the factory.
    QString makeFailure;
    // Thrown by startCapture.
    QString captureFailure;
    // The movie reports its start when capture starts.
    bool startsWriting = true;
    // The movie reports it is finished when capture stops.
    bool finishesOnStop = true;
    QString stopFailure;
    // A short real movie is written at the destination when capture stops.
    bool writesMovie = false;

    int made = 0;
    int starts = 0;
    int stops = 0;
    bool alive = false;
    CaptureSource source;
    QString destination;
    RecordingStream::Events events;
};

// A stream that does what its script says and reports synchronously.
class FakeStream final : public RecordingStream {
public:
    explicit FakeStream(StreamScript& script) : m_script(script) { m_script.alive = true; }
    // The events stay callable: one of them may be running as the stream goes.
    ~FakeStream() override { m_script.alive = false; }

    QCoro::Task<> startCapture() override
    {
        ++m_script.starts;
        if (!m_script.captureFailure.isEmpty())
            throw CaptureProblem(m_script.captureFailure);
        if (m_script.startsWriting) {
            if (m_script.events.firstFrame)
                m_script.events.firstFrame(std::chrono::seconds(7));
            m_script.events.didStartRecording();
        }
        co_return;
    }

    QCoro::Task<> stopCapture() override
    {
        ++m_script.stops;
        if (m_script.writesMovie)
            writeSampleMovie(m_script.destination);
        if (!m_script.stopFailure.isEmpty()) {
            if (m_script.finishesOnStop)
                m_script.events.didFinishRecording();
            throw CaptureProblem(m_script.stopFailure);
        }
        if (m_script.finishesOnStop)
            m_script.events.didFinishRecording();
        co_return;
    }

private:
    StreamScript& m_script;
};

inline RecordingStreamFactory fakeStreams(StreamScript& script)
{
    return [&script](const CaptureSource& source, const QString& destination,
                     RecordingStream::Events events) -> std::unique_ptr<RecordingStream> {
        if (!script.makeFailure.isEmpty())
            throw CaptureProblem(script.makeFailure);
        ++script.made;
        script.source = source;
        script.destination = destination;
        script.events = std::move(events);
        return std::make_unique<FakeStream>(script);
    };
}

} // namespace molvik::test
