#include "meetings/MeetingRecorder.h"

#include "meetings/MeetingError.h"
#include "platform/Platform.h"

namespace molvik {

MeetingRecorder::MeetingRecorder(AudioInput& input, SystemSound* sound, Clock& clock)
    : m_input(input), m_sound(sound), m_clock(clock)
{
}

MeetingRecorder::~MeetingRecorder() = default;

MeetingRecorderFactory MeetingRecorder::factory(const Platform& platform)
{
    AudioInput* input = platform.audioInput;
    SystemSound* sound = platform.systemSound;
    Clock* clock = platform.clock;
    return [input, sound, clock]() -> std::shared_ptr<MeetingAudioRecording> {
        return std::make_shared<MeetingRecorder>(*input, sound, *clock);
    };
}

QCoro::Task<> MeetingRecorder::start(QString destination, bool includeApps, CancelToken token)
{
    (void)destination;
    (void)includeApps;
    (void)token;
    throw MeetingError(kUnavailable);
    co_return;
}

void MeetingRecorder::setPaused(bool paused)
{
    (void)paused;
    throw MeetingError(kStopped);
}

float MeetingRecorder::readLevel()
{
    return 0;
}

QCoro::Task<std::optional<QString>> MeetingRecorder::stop()
{
    co_return std::nullopt;
}

bool MeetingRecorder::dropped() const
{
    return false;
}

QString MeetingRecorder::destination() const
{
    return m_destination;
}

} // namespace molvik
