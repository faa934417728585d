/*
 * Plays a generated 440 Hz tone into the microphone output on a real sound server and checks that
 * a separate recording client hears it from the default input. The fixture loads the sink and its
 * remap source, then builds the device list and, from its dependencies, the output; teardown
 * releases them in the opposite order. Starting the output borrows the default input, and the
 * tests check that a stop, a lost device or a later start after a crash gives it back. The tone
 * goes either straight into the output or as voice packets through a host session.
 */
#include "remote/mac/host/RemoteMicrophoneOutput.h"
#include "remote/mac/host/VirtualMicPlayback.h"

#include "remote/mac/host/RemoteHost.h"
#include "remote/protocol/RemoteVoice.h"
#include "remote/protocol/tests/SessionRig.h"

#include "platform/UserDefaults.h"
#include "platform/linux/PulseAudio.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/NeedsService.h"
#include "testsupport/media/Services.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>

using namespace molvik;

// The virtual microphone on the test command's sound server: a null sink
// "molvik_mic" described as the default device, and a remap source of its
// monitor, which other programs record. The device checks run on a manual
// clock; the sound itself runs in real time.
namespace {

const QString kSink = QStringLiteral("molvik_mic");
const QString kInput = QStringLiteral("molvik_mic_input");

QString serverAddress()
{
    return qEnvironmentVariable("MOLVIK_SOUND_SERVER");
}

// The strength of one frequency in samples (Goertzel), as an amplitude.
double strength(const std::vector<float>& samples, double frequency, double rate)
{
    // The phase step per sample in radians: 440 Hz at 48000 samples a second gives about 0.0576.
    const double w = 2 * std::numbers::pi * frequency / rate;
    double s1 = 0, s2 = 0;
    for (const float x : samples) {
        const double s0 = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared size of the correlation. A sine of amplitude A over N samples gives a size near
    // A * N / 2, so the factor 2 / N below brings A back. Rounding can push a tiny power under
    // zero, hence the clamp before the root. The samples must not be empty, or the division is 0 /
    // 0.
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(samples.size());
}

struct VirtualMicrophoneSound : ::testing::Test {
    test::ManualClock clock;
    MemoryDefaults defaults;
    // Module ids, newest first: the remap source stands before the sink it reads from, so
    // unloading in list order takes the dependent one first.
    QStringList modules;
    std::unique_ptr<VirtualMicrophones> server;
    std::unique_ptr<RemoteMicrophoneOutput> output;
    // Counts calls of the failure callback handed to the output, so a test can tell one report
    // from several.
    int failures = 0;
    // Frames made so far. It sets both when the next frame is due and the phase at which its tone
    // begins.
    int pushed = 0;
    // The uptime in nanoseconds at the first push; zero means that nothing has been pushed yet.
    uint64_t startedAt = 0;

    void SetUp() override
    {
        if (serverAddress().isEmpty())
            MOLVIK_NEEDS_SERVICE("no test sound server: run under scripts/sound-server.sh");
        for (const QStringList& load :
             {QStringList{"module-null-sink", "sink_name=" + kSink,
                          "sink_properties=\"device.description='Molvik Microphone'\""},
              QStringList{"module-remap-source", "master=" + kSink + ".monitor", "source_name=" + kInput}}) {
            const std::optional<QString> id = test::pactl(QStringList{"load-module"} + load);
            ASSERT_TRUE(id && !id->isEmpty()) << load.join(' ').toStdString();
            modules.prepend(*id);
        }
        // A known starting point: the tests expect this source to be the default again once the
        // borrowed input is returned.
        ASSERT_TRUE(test::pactl({"set-default-source", "speech.monitor"}));
        server = std::make_unique<VirtualMicrophones>(serverAddress());
        output = std::make_unique<RemoteMicrophoneOutput>(server->dependencies(defaults, clock));
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp ended early, and without a server address
        // nothing was loaded.
        if (serverAddress().isEmpty())
            return;
        // The output was built from the server's dependencies, so it goes first, and both are gone
        // before their devices are unloaded.
        output.reset();
        server.reset();
        for (const QString& module : modules)
            test::pactl({"unload-module", module});
        test::pactl({"set-default-source", "speech.monitor"});
    }

    bool start()
    {
        return output->start(kSink, true, [this] { ++failures; });
    }
    // Keeps a 440 Hz tone coming at its own pace, two frames ahead, into
    // the output or through deliver.
    void keepPushing(const std::function<void(const QByteArray&)>& deliver = {})
    {
        // Real uptime, not the manual clock, because the sound server uses up the tone in real
        // time.
        const uint64_t now = RemoteMicrophoneOutput::bootUptime();
        if (!startedAt)
            startedAt = now;
        // Frame n is due n * 20 ms after the first push and may go 40 ms early. The first call
        // therefore pushes frames 0, 1 and 2; a call 100 ms in brings the total to eight, making
        // up for whatever was missed between calls.
        while (uint64_t(pushed) * 20'000'000ULL <= now - startedAt + 40'000'000ULL) {
            QByteArray frame(RemoteVoiceBuffer::kFrameBytes, '\0');
            auto* samples = reinterpret_cast<int16_t*>(frame.data());
            // The phase runs on from the count of all samples so far: frame 3 begins at sample
            // 960. Restarting it in each frame could put jumps into the tone. At 16000 samples a
            // second, 320 samples are 20 ms, and a peak of 12000 is about 0.37 of full scale.
            for (int i = 0; i < 320; ++i)
                samples[i] = int16_t(12000 * std::sin(2 * std::numbers::pi * 440 * (pushed * 320 + i) / 16000.0));
            ++pushed;
            if (deliver)
                deliver(frame);
            else
                output->push(frame);
        }
    }
    // What a program recording the default input hears while more tone
    // comes: a second of it, once the default input is the virtual one.
    std::vector<float> record(const std::function<void()>& more, double& rate)
    {
        PulseAudio sound(clock, serverAddress());
        std::vector<float> heard;
        // The tone is kept coming inside the wait too, so the output does not run dry before
        // recording begins.
        if (!test::pumpUntil([&] {
                more();
                const auto input = sound.input().defaultInput();
                return input && input->name == kInput;
            }))
            return heard;
        std::unique_ptr<AudioCapture> capture = sound.input().open();
        // The capture callback may run on another thread, so it shares this lock with the size
        // check below.
        std::mutex mutex;
        const QString refused = capture->start(1600, [&](const PcmBuffer& b) {
            std::lock_guard guard(mutex);
            heard.insert(heard.end(), b.floatChannel(0), b.floatChannel(0) + b.frameLength());
        });
        if (!refused.isEmpty())
            return heard;
        rate = capture->format().sampleRate;
        test::pumpUntil([&] {
            // Pushed before the lock is taken, so that a slow push does not hold up the capture
            // callback.
            more();
            std::lock_guard guard(mutex);
            return heard.size() >= size_t(rate);
        });
        capture->stop();
        return heard;
    }
    // The tone is clearly there in a tenth of a second of the last half.
    // Only a tenth: a loaded machine that holds the test's pushing back
    // leaves gaps in what it plays, which say nothing of the path.
    static void expectTone(const std::vector<float>& heard, double rate)
    {
        ASSERT_GE(heard.size(), size_t(rate)) << "too little was heard";
        // At 48000 samples a second the window is 4800 samples. Moving by half a window through
        // the last 24000 gives nine overlapping windows, of which the strongest is kept.
        const auto window = qsizetype(rate / 10);
        std::vector<float> best;
        double tone = 0;
        for (auto from = heard.end() - qsizetype(rate / 2); from + window <= heard.end(); from += window / 2) {
            std::vector<float> part(from, from + window);
            if (const double s = strength(part, 440, rate); s > tone) {
                tone = s;
                best = std::move(part);
            }
        }
        EXPECT_GT(tone, 0.2) << "the tone is missing";
        // Measured in the same window as the tone, so loud noise does not pass for it. In a tenth
        // of a second 300, 440 and 1000 Hz all make whole numbers of cycles, so a clean tone adds
        // almost nothing at the other two.
        EXPECT_GT(tone, 10 * strength(best, 1000, rate));
        EXPECT_GT(tone, 10 * strength(best, 300, rate));
    }
    static QString defaultSource() { return test::pactl({"get-default-source"}).value_or(QString()); }
};

} // namespace

TEST_F(VirtualMicrophoneSound, AToneIsHeardInTheVirtualInputWhileItIsBorrowed)
{
    const std::vector<RemoteMicrophoneOutput::Device> devices = server->devices();
    ASSERT_NE(std::find(devices.begin(), devices.end(), RemoteMicrophoneOutput::Device{kSink, "Molvik Microphone"}),
              devices.end());
    EXPECT_EQ(RemoteMicrophoneOutput::device(std::nullopt, devices), kSink);
    // The server's own null sink qualifies too: its monitor is the default input.
    EXPECT_EQ(server->defaultInputUID(), "speech");

    ASSERT_TRUE(start());
    EXPECT_EQ(defaultSource(), kInput);
    // The stored pair is the previous input, then the device that took its place. It stays in the
    // defaults for as long as the input is borrowed.
    EXPECT_EQ(defaults.stringArray(RemoteMicrophoneOutput::kBorrowedKey), (QStringList{"speech", kSink}));
    EXPECT_TRUE(output->isSelectedInput());

    double rate = 0;
    const std::vector<float> heard = record([this] { keepPushing(); }, rate);
    EXPECT_TRUE(output->hasRenderedVoice());
    expectTone(heard, rate);

    output->stop();
    EXPECT_EQ(defaultSource(), "speech.monitor");
    EXPECT_FALSE(defaults.contains(RemoteMicrophoneOutput::kBorrowedKey));
    EXPECT_EQ(failures, 0);
}

TEST_F(VirtualMicrophoneSound, UnloadingTheDeviceMidPlayFailsOnceAndRestoresTheDefault)
{
    ASSERT_TRUE(start());
    ASSERT_EQ(defaultSource(), kInput);
    // Plays for 200 ms of real time first, so the device is lost in the middle of playing and not
    // while starting.
    const uint64_t warm = RemoteMicrophoneOutput::bootUptime() + 200'000'000ULL;
    test::pumpUntil([&] {
        keepPushing();
        return RemoteMicrophoneOutput::bootUptime() > warm;
    });
    ASSERT_TRUE(output->hasRenderedVoice());

    // The last id is the null sink's, since ids are prepended. Taking it off the list keeps
    // TearDown from unloading it a second time.
    ASSERT_TRUE(test::pactl({"unload-module", modules.takeLast()}));
    // The pushes and the device checks both notice; only one failure counts.
    EXPECT_TRUE(test::pumpUntil([&] {
        keepPushing();
        clock.advance(std::chrono::milliseconds(50));
        return failures > 0;
    }));
    // Another 2.5 seconds of manual time with pushes still coming, giving a second report every
    // chance to show up.
    for (int i = 0; i < 10; ++i) {
        keepPushing();
        clock.advance(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(output->active());
    EXPECT_FALSE(defaults.contains(RemoteMicrophoneOutput::kBorrowedKey));
    EXPECT_EQ(defaultSource(), "speech.monitor");
}

TEST_F(VirtualMicrophoneSound, AnInputLeftBorrowedIsGivenBackAtTheNextStart)
{
    ASSERT_TRUE(start());
    ASSERT_EQ(defaultSource(), kInput);
    // A crash: the output goes without giving anything back.
    defaults.setStringArray(RemoteMicrophoneOutput::kBorrowedKey, {"speech", kSink});
    output.reset();
    ASSERT_EQ(defaultSource(), kInput);

    // The new output shares only the defaults and the server with the old one, so the stored pair
    // is all it has to go by.
    RemoteMicrophoneOutput next(server->dependencies(defaults, clock));
    next.returnBorrowedInput();
    EXPECT_EQ(defaultSource(), "speech.monitor");
    EXPECT_FALSE(defaults.contains(RemoteMicrophoneOutput::kBorrowedKey));
}

TEST_F(VirtualMicrophoneSound, AViewersVoicePacketsPlayThroughTheRelayIntoTheDevice)
{
    using remote::RemoteVoice;
    test::Rig rig;
    RemoteWindows::Services services;
    services.clock = &rig.clock;
    services.defaults = &defaults;
    // The relay is given the fixture's own output, so its state can be checked directly while the
    // packets pass through the session.
    services.output = RemoteHost::outputServices(*output, *server);
    RemoteWindows windows(*rig.session, services);
    rig.hostLive();
    ASSERT_EQ(rig.session->phase(), RemoteSession::Phase::live);

    const QByteArray token(RemoteVoice::kTokenBytes, 't');
    rig.peer->voiceMessage(RemoteVoice::controlPacket(RemoteVoice::Signal::startPCM, token), false);
    // The reply is expected at once, with no event loop run in between.
    ASSERT_FALSE(rig.peer->voiceSent.isEmpty());
    EXPECT_EQ(rig.peer->voiceSent.back().first, RemoteVoice::controlPacket(RemoteVoice::Signal::readyPCM, token));
    EXPECT_TRUE(output->active());
    EXPECT_EQ(defaultSource(), kInput);

    quint32 sequence = 0;
    // The sequence is raised before use, so the first audio packet carries 1.
    const std::function<void(const QByteArray&)> packet = [&](const QByteArray& frame) {
        rig.peer->voiceMessage(RemoteVoice::audioPacket(token, ++sequence, frame), true);
    };
    double rate = 0;
    const std::vector<float> heard = record([&] { keepPushing(packet); }, rate);
    expectTone(heard, rate);
    // Searched for in everything sent, since the receipt need not be the last message by the time
    // the recording ends.
    const auto heardReceipt = std::find_if(rig.peer->voiceSent.begin(), rig.peer->voiceSent.end(), [&](const auto& sent) {
        return sent.first == RemoteVoice::controlPacket(RemoteVoice::Signal::heard, token);
    });
    EXPECT_NE(heardReceipt, rig.peer->voiceSent.end()) << "the viewer is never told its voice arrived";

    rig.peer->voiceMessage(RemoteVoice::controlPacket(RemoteVoice::Signal::stop, token), false);
    EXPECT_FALSE(output->active());
    EXPECT_EQ(defaultSource(), "speech.monitor");
}
