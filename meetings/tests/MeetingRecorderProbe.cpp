// A meeting recorder in a process of its own, for tests that kill it while
// it records: records into the file named by its first argument (call mode
// with "call" as the second) from the sound server in MOLVIK_SOUND_SERVER,
// prints "recording" once it has started, or "failed <sentence>", and goes
// on until it is killed.
#include "meetings/MeetingError.h"
#include "meetings/MeetingRecorder.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/PulseSystemSound.h"
#include "platform/linux/SystemClock.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace molvik;

namespace {

QCoro::Task<> record(MeetingRecorder& recorder, QString destination, bool call)
{
    try {
        co_await recorder.start(destination, call);
        std::printf("recording\n");
    } catch (const MeetingError& e) {
        std::printf("failed %s\n", e.what());
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QString destination = QString::fromLocal8Bit(argv[1]);
    const bool call = argc > 2 && qstrcmp(argv[2], "call") == 0;
    SystemClock clock;
    PulseAudio sound(clock, qEnvironmentVariable("MOLVIK_SOUND_SERVER"));
    PulseSystemSound apps;
    MeetingRecorder recorder(sound.input(), &apps, clock);
    std::optional<QCoro::Task<>> running;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (running || !sound.input().defaultInput())
            return;
        poll.stop();
        running.emplace(record(recorder, destination, call));
    });
    poll.start(20);
    return app.exec();
}
