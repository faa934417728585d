/*
 * Replaces microphone and speakers with objects a test drives by hand, and makes or reads samples
 * to feed them. A started capture lends its handler, loss callback and format to the input that
 * opened it; feed() then cuts samples into buffers and calls the handler on the caller's thread
 * until stop() clears it. The output records each accepted playback, and the test ends, fails or
 * reconfigures the latest one by emitting its signals.
 */
#include "testsupport/FakeAudio.h"

#include "platform/Wav.h"

#include <QFile>

#include <cmath>
#include <numbers>
#include <utility>

namespace molvik::test {

class FakeCapture final : public AudioCapture {
public:
    FakeCapture(FakeAudioInput& input, AudioFormat format) : m_input(&input), m_format(format) {}
    ~FakeCapture() override { stop(); }

    AudioFormat format() const override { return m_format; }
    QString start(qsizetype framesPerBuffer, Handler handler) override
    {
        // An empty result means success, so a destroyed input needs a text of its own.
        if (!m_input || !m_input->startFailure.isEmpty())
            return m_input ? m_input->startFailure : QStringLiteral("gone");
        m_input->m_handler = std::move(handler);
        // The loss callback is passed on here only, so onLost() has to be called before start() to
        // take effect.
        m_input->m_lost = m_lost;
        m_input->m_format = m_format;
        m_input->m_frames = framesPerBuffer;
        // Samples left over from an earlier capture must not lead the new stream.
        m_input->m_rest.clear();
        m_started = true;
        return {};
    }
    void stop() override
    {
        // A capture that never started leaves the callbacks alone; they may belong to another one
        // that is running.
        if (m_input && m_started) {
            m_input->m_handler = nullptr;
            m_input->m_lost = nullptr;
        }
        m_started = false;
    }
    void onLost(Lost lost) override { m_lost = std::move(lost); }

private:
    QPointer<FakeAudioInput> m_input;
    AudioFormat m_format;
    Lost m_lost;
    bool m_started = false;
};

std::unique_ptr<AudioCapture> FakeAudioInput::open()
{
    ++opened;
    return std::make_unique<FakeCapture>(*this, m_device ? format : AudioFormat{});
}

void FakeAudioInput::setDefaultInput(std::optional<AudioDevice> device)
{
    m_device = std::move(device);
    Q_EMIT defaultInputChanged();
}

bool FakeAudioInput::loseStream()
{
    if (!m_handler || !m_lost)
        return false;
    // Emptied before the call, so the loss is told once and a second loseStream() returns false.
    std::exchange(m_lost, nullptr)();
    return true;
}

bool FakeAudioInput::feed(std::span<const float> samples, double startTime)
{
    if (!m_handler || m_frames <= 0)
        return false;
    const double rate = m_format.sampleRate;
    // Goes back to the first leftover sample. With 100 samples left at 48000 Hz and 480-frame
    // buffers, the first buffer takes 380 new ones and is stamped startTime + 380/48000.
    double time = startTime - double(m_rest.size()) / rate;
    m_rest.insert(m_rest.end(), samples.begin(), samples.end());
    size_t at = 0;
    // The handler is tested each round because it may stop the capture from inside its own call.
    while (m_handler && m_rest.size() - at >= size_t(m_frames)) {
        PcmBuffer buffer(m_format, m_frames);
        buffer.setFrameLength(m_frames);
        std::copy_n(m_rest.begin() + qsizetype(at), m_frames, buffer.floatChannel(0));
        time += double(m_frames) / rate;
        // Stamped when the last frame arrived, as a device delivers it.
        buffer.time = time;
        at += size_t(m_frames);
        m_handler(buffer);
    }
    // Feeding 1000 samples in 480-frame buffers delivers two and keeps 40 for the next feed.
    m_rest.erase(m_rest.begin(), m_rest.begin() + qsizetype(at));
    return true;
}

std::unique_ptr<AudioPlayback> FakeAudioOutput::play(const PcmBuffer& buffer, float volume, long* code,
                                                     const QString& name)
{
    ++attempts;
    // A planned failure uses up one code and counts as an attempt, but adds nothing to started.
    if (!failures.empty()) {
        if (code)
            *code = failures.front();
        failures.pop_front();
        return nullptr;
    }
    auto playback = std::make_unique<AudioPlayback>();
    // The caller owns the playback; the entry only watches it.
    started.push_back({buffer, volume, playback.get(), name});
    return playback;
}

void FakeAudioOutput::setDefaultOutput(std::optional<AudioDevice> next)
{
    device = std::move(next);
    Q_EMIT defaultOutputChanged();
}

void FakeAudioOutput::finishLatest()
{
    if (!started.empty() && started.back().playback)
        Q_EMIT started.back().playback->played();
}

void FakeAudioOutput::failLatest(long code)
{
    if (!started.empty() && started.back().playback)
        Q_EMIT started.back().playback->failed(code);
}

void FakeAudioOutput::reconfigureLatest()
{
    if (!started.empty() && started.back().playback)
        Q_EMIT started.back().playback->reconfigured();
}

std::vector<float> sine(double frequency, double amplitude, double seconds, double rate)
{
    std::vector<float> out(size_t(std::llround(seconds * rate)));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
    return out;
}

std::vector<float> wavSamples(const QString& path, double* rate)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto buffer = decodeWav(file.readAll());
    if (!buffer)
        return {};
    if (rate)
        *rate = buffer->format().sampleRate;
    const int channels = buffer->format().channels;
    const qint16* samples = buffer->int16Channel(0);
    std::vector<float> out(size_t(buffer->frameLength()));
    for (size_t i = 0; i < out.size(); ++i) {
        float sum = 0;
        // Samples are interleaved, so channel c of frame i lies at i * channels + c. A stereo
        // frame of 16384 and 0 becomes 0.5 and 0, mixed to 0.25.
        for (int c = 0; c < channels; ++c)
            sum += float(samples[i * size_t(channels) + size_t(c)]) / 32768.0f;
        out[i] = sum / float(channels);
    }
    return out;
}

} // namespace molvik::test
