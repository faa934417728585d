/*
 * Runs RemoteMicrophoneCapture, alone and feeding a pair of RemoteVoice ends, against a real
 * PulseAudio server. espeak-ng writes a sentence to a WAV file, paplay plays it into the sink
 * "speech", and that sink's monitor comes back through CountingInput and the capture as 20 ms
 * frames, which the fixture collects under a mutex. What was spoken and what was heard are
 * compared by loudness over time, not sample by sample. The fixture waits for the first report of
 * the default input before building a capture, and drops the capture before its other members go.
 */
#include "remote/protocol/RemoteMicrophoneCapture.h"
#include "remote/protocol/RemoteVoice.h"

#include "platform/linux/PulseAudio.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeAudio.h"
#include "testsupport/ManualClock.h"
#include "testsupport/NeedsService.h"
#include "testsupport/TempFolder.h"
#include "testsupport/media/Services.h"

#include <QProcess>
#include <QSignalSpy>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

using namespace molvik;
using remote::CapturePump;
using remote::RemoteMicrophoneCapture;
using remote::VoiceSourceFailure;

// The capture on the test command's sound server (scripts/sound-server.sh):
// its null sink "speech" is what the default input hears. The clock is
// manual, so only the sound itself moves things on.
namespace {

QString serverAddress()
{
    return qEnvironmentVariable("MOLVIK_SOUND_SERVER");
}

// The real input, counting the blocks its captures deliver.
class CountingInput final : public AudioInput {
public:
    explicit CountingInput(AudioInput& real) : m_real(real)
    {
        // Signal to signal: the capture is given this wrapper instead of the real input, so a
        // change of default has to be passed on here.
        connect(&real, &AudioInput::defaultInputChanged, this, &AudioInput::defaultInputChanged);
    }
    std::optional<AudioDevice> defaultInput() const override { return m_real.defaultInput(); }
    std::unique_ptr<AudioCapture> open() override { return std::make_unique<Counted>(m_real.open(), blocks); }
    std::atomic<int> blocks{0};

private:
    struct Counted final : AudioCapture {
        Counted(std::unique_ptr<AudioCapture> real, std::atomic<int>& blocks) : real(std::move(real)), blocks(blocks) {}
        AudioFormat format() const override { return real->format(); }
        QString start(qsizetype frames, Handler handler) override { return real->start(frames, counting(handler)); }
        QCoro::Task<QString> startLater(qsizetype frames, Handler handler) override
        {
            return real->startLater(frames, counting(handler));
        }
        void stop() override { real->stop(); }
        void onLost(Lost lost) override { real->onLost(std::move(lost)); }
        // The count goes up after the handler returns, so a count of 14 means 14 blocks have been
        // through the capture's handler. It is held by reference, so the CountingInput must
        // outlive its captures.
        Handler counting(Handler handler)
        {
            return [handler, &blocks = blocks](const PcmBuffer& b) {
                handler(b);
                ++blocks;
            };
        }
        std::unique_ptr<AudioCapture> real;
        std::atomic<int>& blocks;
    };
    AudioInput& m_real;
};

// A pump that never wakes until the test says so.
struct StalledPump final : CapturePump {
    Beat* beat;
    explicit StalledPump(Beat* b) : beat(b) {}
    // Parks the beat in the fixture's slot instead of running it; a test then calls it by hand as
    // one wake of the pump.
    void start(Beat b) override { *beat = std::move(b); }
    void stop() override { *beat = nullptr; }
};

struct SoundCapture : ::testing::Test {
    test::ManualClock clock;
    std::unique_ptr<PulseAudio> sound;
    std::unique_ptr<CountingInput> input;
    CapturePump::Beat stalled;
    // Read when a pump is asked for, not in SetUp, so a test sets it before start().
    bool stall = false;
    std::unique_ptr<RemoteMicrophoneCapture> capture;
    std::mutex mutex;
    std::vector<QByteArray> frames;
    int failures = 0;
    QStringList modules;

    void SetUp() override
    {
        if (serverAddress().isEmpty())
            MOLVIK_NEEDS_SERVICE("no test sound server: run under scripts/sound-server.sh");
        sound = std::make_unique<PulseAudio>(clock, serverAddress());
        // Its first report of the default input is over before a capture starts.
        QSignalSpy reported(&sound->input(), &AudioInput::defaultInputChanged);
        // A first report that came after the start could pass for a change of device, and such a
        // change ends a capture, as AnotherDefaultInputFailsItOnce shows.
        ASSERT_TRUE(test::pumpUntil([&] { return sound->input().defaultInput() && reported.count() > 0; }));
        input = std::make_unique<CountingInput>(sound->input());
        RemoteMicrophoneCapture::Setup setup;
        setup.input = input.get();
        setup.clock = &clock;
        setup.pump = [this]() -> std::unique_ptr<CapturePump> {
            if (stall)
                return std::make_unique<StalledPump>(&stalled);
            return remote::threadPump();
        };
        capture = std::make_unique<RemoteMicrophoneCapture>(std::move(setup));
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp ended early, and without a server there is
        // nothing to restore.
        if (serverAddress().isEmpty())
            return;
        // The capture's callbacks use the mutex and frames, which are declared after it and so
        // would be destroyed before it; it has to go here, while they still exist.
        capture.reset();
        // The server outlives the test, so the default goes back first, and then the added sinks
        // are unloaded with nothing pointing at them.
        test::pactl({"set-default-source", "speech.monitor"});
        for (const QString& module : modules)
            test::pactl({"unload-module", module});
    }

    // Gives nullopt when the capture started. The outer optional says whether the coroutine
    // finished, the inner one whether it failed; running out of time yields a made-up failure, so
    // a hang can't pass for a start.
    std::optional<VoiceSourceFailure> start()
    {
        std::optional<std::optional<VoiceSourceFailure>> out;
        QCoro::Task<> starting = keep(out);
        EXPECT_TRUE(test::pumpUntil([&] { return out.has_value(); }));
        return out.value_or(VoiceSourceFailure{std::nullopt, true, {}});
    }
    QCoro::Task<> keep(std::optional<std::optional<VoiceSourceFailure>>& out)
    {
        const RemoteMicrophoneCapture::OnFrame onFrame = [this](const QByteArray& frame) {
            std::lock_guard guard(mutex);
            frames.push_back(frame);
        };
        const RemoteMicrophoneCapture::OnFailure onFailure = [this] { ++failures; };
        QCoro::Task<std::optional<VoiceSourceFailure>> starting = capture->start(onFrame, onFailure);
        // Even a nullopt result fills the outer optional, and that is what start() waits for.
        out = co_await std::move(starting);
    }
    size_t frameCount()
    {
        std::lock_guard guard(mutex);
        return frames.size();
    }
};

// Loudness of each 20 ms of 16 kHz 16-bit samples.
std::vector<double> envelope(const std::vector<QByteArray>& frames)
{
    std::vector<double> out;
    for (const QByteArray& frame : frames) {
        double sum = 0;
        // Reads 320 samples of 2 bytes, so a frame must hold at least 640 bytes.
        for (int i = 0; i < 320; ++i) {
            const double s = qFromLittleEndian<qint16>(frame.constData() + 2 * i) / 32768.0;
            sum += s * s;
        }
        out.push_back(std::sqrt(sum / 320));
    }
    return out;
}

// The same 20 ms steps for samples at another rate, so both envelopes line up: at 22050 Hz a
// window is 441 samples, and 1000 samples give two windows with the last 118 dropped. The rate
// must be at least 50, or the window is 0 and the loop doesn't advance.
std::vector<double> envelope(const std::vector<float>& samples, double rate)
{
    const auto window = size_t(rate / 50);
    std::vector<double> out;
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        double sum = 0;
        for (size_t i = at; i < at + window; ++i)
            sum += double(samples[i]) * samples[i];
        out.push_back(std::sqrt(sum / double(window)));
    }
    return out;
}

// The best correlation of the two envelopes over the heard one's lags.
double bestCorrelation(const std::vector<double>& spoken, const std::vector<double>& heard)
{
    // Stays -1 when heard is shorter than spoken or flat throughout, which fails the tests'
    // thresholds.
    double best = -1;
    // Slides spoken along heard, as the speech begins at an unknown point after the silence: 150
    // windows against 200 try lags 0 to 50.
    for (size_t lag = 0; lag + spoken.size() <= heard.size(); ++lag) {
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        const double n = double(spoken.size());
        for (size_t i = 0; i < spoken.size(); ++i) {
            const double a = spoken[i];
            const double b = heard[lag + i];
            sa += a;
            sb += b;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
        }
        // Pearson's correlation, which ignores volume; the factor n cancels in the division.
        // Spoken 1, 2, 3 against heard 2, 4, 6 gives cov = 28 - 6 * 12 / 3 = 4 and var = sqrt(2 *
        // 8) = 4, so 1.
        const double cov = sab - sa * sb / n;
        const double var = std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
        // A flat stretch such as pure silence has no variance and would divide by zero.
        if (var > 0)
            best = std::max(best, cov / var);
    }
    return best;
}

} // namespace

// Speech from espeak-ng and its samples.
struct Speech {
    test::TempFolder folder;
    // Built from folder, so it must stay declared after it.
    QString wav = folder.path() + "/speech.wav";
    double rate = 0;
    std::vector<float> samples;

    Speech()
    {
        // ASSERT macros can't be used in a constructor, so the tests check for themselves that
        // there are samples.
        EXPECT_EQ(QProcess::execute("espeak-ng", {"-w", wav, "Send my voice to the other computer, please."}), 0);
        samples = test::wavSamples(wav, &rate);
    }
    // Plays it into the default input's sink and waits for its end.
    bool play() const
    {
        QProcess player;
        player.start("paplay", {"--device=speech", wav});
        // Waits by running the event loop, so work queued on this thread goes on during playback.
        return test::pumpUntil([&] { return player.state() == QProcess::NotRunning; });
    }
};

TEST_F(SoundCapture, SpeechComesOutAsFramesFollowingItsLoudness)
{
    const Speech speech;
    ASSERT_FALSE(speech.samples.empty());
    const std::vector<float>& spoken = speech.samples;
    const double rate = speech.rate;

    ASSERT_EQ(start(), std::nullopt);
    // The monitor delivers silence before the speech.
    ASSERT_TRUE(test::pumpUntil([&] { return frameCount() >= 10; }));
    ASSERT_TRUE(speech.play());
    // Another 25 frames, half a second, let the end of the speech through before the stop.
    const size_t wanted = frameCount() + 25;
    ASSERT_TRUE(test::pumpUntil([&] { return frameCount() >= wanted; }));
    capture->stop();

    std::vector<QByteArray> heard;
    {
        std::lock_guard guard(mutex);
        heard = frames;
    }
    for (const QByteArray& frame : heard)
        ASSERT_EQ(frame.size(), 640);
    const double correlation = bestCorrelation(envelope(spoken, rate), envelope(heard));
    EXPECT_GT(correlation, 0.9) << "the frames carry the speech as it was spoken";
    EXPECT_EQ(failures, 0);
}

TEST_F(SoundCapture, AnotherDefaultInputFailsItOnce)
{
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(test::pumpUntil([&] { return frameCount() >= 5; }));
    const std::optional<QString> module = test::pactl({"load-module", "module-null-sink", "sink_name=other"});
    ASSERT_TRUE(module);
    // Noted at once, so TearDown unloads the sink even if a later assertion ends the test.
    modules << *module;
    test::pactl({"set-default-source", "other.monitor"});
    ASSERT_TRUE(test::pumpUntil([&] { return failures > 0; }));
    EXPECT_FALSE(capture->running());
    test::pactl({"set-default-source", "speech.monitor"});
    test::pumpUntil([&] { return sound->input().defaultInput()->name == "speech.monitor"; });
    // The switch back is a second change of default, and it must not report a second failure.
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(start(), std::nullopt) << "it starts again on the new default";
}

TEST_F(SoundCapture, AStalledPumpOverflowsIntoOneFailure)
{
    stall = true;
    // Blocks keep arriving from the server, but nothing empties the ring, since StalledPump
    // doesn't call the beat.
    ASSERT_EQ(start(), std::nullopt);
    // More than the ring's 120 ms arrive while the pump sleeps.
    ASSERT_TRUE(test::pumpUntil([&] { return input->blocks >= 14; }));
    const std::atomic<bool> running{false};
    ASSERT_TRUE(stalled);
    EXPECT_FALSE(stalled(running)) << "the pump ends at its next wake";
    ASSERT_TRUE(test::pumpUntil([&] { return failures > 0; }));
    EXPECT_EQ(frameCount(), 0u) << "nothing of a spoilt ring is handed out";
    EXPECT_EQ(failures, 1);
}

// The two ends are joined directly by their send callbacks, with no network between them. Each
// message is handled inside the send call, so the host's state can be checked right after
// viewer.stop() without waiting.
TEST_F(SoundCapture, SpeechReachesTheHostThroughTheRelayAsOpus)
{
    const Speech speech;
    ASSERT_FALSE(speech.samples.empty());
    // The fixture's pointer is null from here on; the capture now dies with viewer, before
    // TearDown.
    remote::RemoteVoice viewer(std::move(capture), clock);
    // The host only plays, so its capture gets an empty Setup without an input.
    remote::RemoteVoice host(std::make_unique<RemoteMicrophoneCapture>(RemoteMicrophoneCapture::Setup{}), clock);
    host.host = true;
    std::vector<QByteArray> played;
    int packets = 0;
    viewer.authorized = [] { return true; };
    host.authorized = [] { return true; };
    viewer.send = [&](const QByteArray& message, bool audio) {
        // Counts audio messages alone, to be matched one to one with the frames played.
        packets += audio ? 1 : 0;
        host.receive(message, audio);
        return true;
    };
    host.send = [&](const QByteArray& message, bool audio) {
        viewer.receive(message, audio);
        return true;
    };
    host.beginOutput = [](std::function<void()>) { return true; };
    host.pushOutput = [&](const QByteArray& frame) { played.push_back(frame); };
    host.endOutput = [] {};
    host.outputHasRendered = [] { return true; };

    viewer.start(std::nullopt);
    ASSERT_TRUE(test::pumpUntil([&] { return viewer.state() == remote::RemoteVoice::State::sending; }));
    ASSERT_TRUE(viewer.usesOpus() && host.usesOpus());
    ASSERT_TRUE(speech.play());
    const size_t wanted = played.size() + 25;
    ASSERT_TRUE(test::pumpUntil([&] { return played.size() >= wanted; }));
    viewer.stop();
    EXPECT_EQ(host.state(), remote::RemoteVoice::State::off) << "the stop reached the host";
    EXPECT_EQ(int(played.size()), packets) << "nothing lost on a perfect link";
    // A lower bar than the 0.9 for raw frames, as Opus is lossy.
    EXPECT_GT(bestCorrelation(envelope(speech.samples, speech.rate), envelope(played)), 0.85);
}
