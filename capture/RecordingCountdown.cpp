/*
 * Prepares the countdown sound ahead of time: the constructor reads and decodes a WAV file and, if
 * it is usable, leaves a ready player in the player member. Each failure on the way simply leaves
 * that pointer null, so callers must test it.
 */
#include "capture/RecordingCountdown.h"

#include "platform/AudioOutput.h"
#include "platform/Wav.h"

#include <QFile>
#include <QPointer>

namespace molvik {
namespace {

// Holds the decoded sound and at most one playback. The output is not owned; QPointer turns null
// when it is destroyed, and play() then does nothing.
class OutputCountdownPlayer final : public CountdownPlayer {
public:
    OutputCountdownPlayer(AudioOutput* output, PcmBuffer sound) : m_output(output), m_sound(std::move(sound)) {}

    void play() override
    {
        // Releases the previous playback before starting another, so repeated calls do not
        // overlap.
        m_playback.reset();
        if (!m_output)
            return;
        // A sound that cannot start leaves the countdown silent; it runs on.
        long code = 0;
        m_playback = m_output->play(m_sound, 1.0f, &code, QStringLiteral("Countdown"));
    }
    void stop() override { m_playback.reset(); }

private:
    QPointer<AudioOutput> m_output;
    PcmBuffer m_sound;
    std::unique_ptr<AudioPlayback> m_playback;
};

} // namespace

RecordingCountdown::RecordingCountdown(bool sound, AudioOutput* output) : RecordingCountdown(sound, output, defaultURL())
{
}

RecordingCountdown::RecordingCountdown(bool sound, AudioOutput* output, std::optional<QString> url)
{
    if (!sound || !url || !output)
        return;
    QFile file(*url);
    if (!file.open(QIODevice::ReadOnly))
        return;
    std::optional<PcmBuffer> decoded = decodeWav(file.readAll());
    // Exactly 3.0 seconds is refused while 2.9 passes; the negated comparison also refuses a
    // duration that is not a number.
    if (!decoded || decoded->frameLength() < 1 || !(decoded->duration() < kLongest))
        return;
    player = std::make_shared<OutputCountdownPlayer>(output, std::move(*decoded));
}

std::optional<QString> RecordingCountdown::defaultURL()
{
    const QString path = QStringLiteral(":/molvik/Countdown.wav");
    if (QFile::exists(path))
        return path;
    return std::nullopt;
}

} // namespace molvik
