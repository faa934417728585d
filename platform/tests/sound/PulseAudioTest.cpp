#include "platform/linux/PulseAudio.h"
#include "platform/linux/SystemClock.h"
#include "testsupport/EventLoop.h"
#include "testsupport/ManualClock.h"
#include "testsupport/media/Services.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

using namespace molvik;

// Each case on a sound server of its own shaped as the test command's: a
// null sink "speech" whose monitor is the default input. The cases change
// the defaults and move streams, which would reach every test playing on a
// shared server at the time.
namespace {

struct SoundServerFixture : ::testing::Test {
    std::unique_ptr<test::SoundServer> server;
    SystemClock clock;
    std::unique_ptr<PulseAudio> sound;

    void SetUp() override
    {
        server = std::make_unique<test::SoundServer>(test::SoundServer::Shape::speech);
        sound = std::make_unique<PulseAudio>(clock, server->address());
        ASSERT_TRUE(test::pumpUntil([&] { return sound->input().defaultInput() && sound->output().defaultOutput(); }));
    }
    QString pactl(const QStringList& arguments)
    {
        const std::optional<QString> out = test::pactl(arguments, server->address());
        EXPECT_TRUE(out) << arguments.join(u' ').toStdString();
        return out.value_or(QString());
    }
    void sink(const QString& name, const QString& properties = {})
    {
        QStringList arguments{"load-module", "module-null-sink", "sink_name=" + name};
        if (!properties.isEmpty())
            arguments << "sink_properties=" + properties;
        pactl(arguments);
    }
};

QCoro::Task<> startLater(AudioCapture& capture, std::optional<QString>& answer, std::atomic<int>& buffers)
{
    const AudioCapture::Handler count = [&buffers](const PcmBuffer&) { ++buffers; };
    answer = co_await capture.startLater(1024, count);
}

PcmBuffer sine(double rate, double seconds, float amplitude)
{
    const auto frames = qsizetype(rate * seconds);
    PcmBuffer buffer(AudioFormat::floatMono(rate), frames);
    buffer.setFrameLength(frames);
    for (qsizetype i = 0; i < frames; ++i)
        buffer.floatChannel(0)[i] = amplitude * float(std::sin(2 * std::numbers::pi * 440 * double(i) / rate));
    return buffer;
}

} // namespace

TEST_F(SoundServerFixture, ReportsTheDefaultDevicesAndFollowsChanges)
{
    EXPECT_EQ(sound->input().defaultInput()->name, "speech.monitor");
    EXPECT_EQ(sound->output().defaultOutput()->name, "speech");
    EXPECT_FALSE(sound->output().defaultOutput()->bluetooth);

    sink("other");
    QSignalSpy inputs(&sound->input(), &AudioInput::defaultInputChanged);
    QSignalSpy outputs(&sound->output(), &AudioOutput::defaultOutputChanged);
    pactl({"set-default-source", "other.monitor"});
    pactl({"set-default-sink", "other"});
    // Loading the sink may announce a change of its own first, and the state
    // is read before its notice is delivered: wait for both.
    const auto moved = [&] {
        const auto input = sound->input().defaultInput();
        const auto output = sound->output().defaultOutput();
        return input && input->name == "other.monitor" && output && output->name == "other" && inputs.count() >= 1 &&
               outputs.count() >= 1;
    };
    EXPECT_TRUE(test::pumpUntil(moved));
}

TEST_F(SoundServerFixture, RecognisesBluetoothOutputsByTheirProperties)
{
    struct Case {
        const char* sink;
        const char* properties;
        bool bluetooth;
    };
    const Case cases[] = {
        {"headset", "device.bus=bluetooth", true},
        {"bluez_sink.00_11_22_33_44_55.a2dp_sink", "", true},
        {"usb", "device.bus=usb", false},
    };
    for (const auto& c : cases) {
        sink(c.sink, c.properties);
        pactl({"set-default-sink", c.sink});
        ASSERT_TRUE(test::pumpUntil([&] { return sound->output().defaultOutput()->name == c.sink; })) << c.sink;
        EXPECT_EQ(sound->output().defaultOutput()->bluetooth, c.bluetooth) << c.sink;
    }
}

TEST_F(SoundServerFixture, TheMicrophoneHearsWhatIsPlayedAtItsVolume)
{
    auto capture = sound->input().open();
    const AudioFormat format = capture->format();
    ASSERT_TRUE(format.usable());
    EXPECT_EQ(format, AudioFormat::floatMono(44100));

    std::mutex mutex;
    std::vector<double> times;
    std::vector<qsizetype> lengths;
    float peak = 0;
    ASSERT_EQ(capture->start(1024,
                             [&](const PcmBuffer& buffer) {
                                 std::lock_guard guard(mutex);
                                 times.push_back(buffer.time);
                                 lengths.push_back(buffer.frameLength());
                                 for (float x : buffer.mono())
                                     peak = std::max(peak, std::fabs(x));
                             }),
              QString());

    long code = 0;
    auto playback = sound->output().play(sine(44100, 0.3, 0.8f), 0.5f, &code);
    ASSERT_TRUE(playback) << code;
    QSignalSpy played(playback.get(), &AudioPlayback::played);
    EXPECT_TRUE(test::pumpUntil([&] { return played.count() == 1; }));
    EXPECT_TRUE(test::pumpUntil([&] {
        std::lock_guard guard(mutex);
        return times.size() > 20;
    }));
    capture->stop();
    std::lock_guard guard(mutex);
    const size_t heard = times.size();
    EXPECT_TRUE(std::all_of(lengths.begin(), lengths.end(), [](qsizetype n) { return n == 1024; }));
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_NEAR(times.back(), toSeconds(clock.now()), 5.0);
    // Half volume: the 0.8 sine comes back near 0.4.
    EXPECT_NEAR(peak, 0.4f, 0.05f);
    // Nothing arrives after stop().
    auto more = sound->output().play(sine(44100, 0.1, 0.8f), 1.0f, &code);
    ASSERT_TRUE(more);
    QSignalSpy morePlayed(more.get(), &AudioPlayback::played);
    EXPECT_TRUE(test::pumpUntil([&] { return morePlayed.count() == 1; }));
    EXPECT_EQ(times.size(), heard);
}

TEST_F(SoundServerFixture, AnOutputThatMovesReconfiguresThePlayback)
{
    sink("other");
    long code = 0;
    auto playback = sound->output().play(sine(48000, 3.0, 0.1f), 0.2f, &code);
    ASSERT_TRUE(playback) << code;
    QSignalSpy reconfigured(playback.get(), &AudioPlayback::reconfigured);
    pactl({"move-sink-input", pactl({"list", "short", "sink-inputs"}).section(u'\t', 0, 0), "other"});
    EXPECT_TRUE(test::pumpUntil([&] { return reconfigured.count() >= 1; }));
}

// The tests start private servers side by side on one session bus.
TEST(PulseAudio, PrivateServersStartSideBySide)
{
    test::SoundServer first;
    test::SoundServer second(test::SoundServer::Shape::speech);
    EXPECT_TRUE(test::pactl({QStringLiteral("info")}, first.address()));
    EXPECT_TRUE(test::pactl({QStringLiteral("info")}, second.address()));
}

TEST(PulseAudio, WithoutAServerThereAreNoDevices)
{
    SystemClock clock;
    PulseAudio sound(clock, QStringLiteral("unix:/nonexistent/molvik/native"));
    EXPECT_FALSE(sound.connected());
    EXPECT_FALSE(sound.input().defaultInput());
    EXPECT_FALSE(sound.output().defaultOutput());
    auto capture = sound.input().open();
    EXPECT_FALSE(capture->format().usable());
    EXPECT_FALSE(capture->start(1024, [](const PcmBuffer&) {}).isEmpty());
    long code = 0;
    EXPECT_FALSE(sound.output().play(sine(48000, 0.1, 0.5f), 1.0f, &code));
    EXPECT_NE(code, 0);
}

// Whether this process runs a thread of that name.
bool threadNamed(const QByteArray& name)
{
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return true;
    }
    return false;
}

// A connection left for later runs nothing of the server's library: no
// connection thread, no devices, no change told. Started from another
// thread (as the application does once its window shows), or by the first
// listing, it finds the devices as a connection started at once does.
TEST(PulseAudio, AConnectionLeftForLaterStartsWhenAskedOrAtTheFirstListing)
{
    const test::SoundServer server(test::SoundServer::Shape::speech);
    SystemClock clock;
    ASSERT_FALSE(threadNamed("molvik-sound"));
    {
        PulseAudio sound(clock, server.address(), AudioCapture::kStartLimit, PulseAudio::Start::later);
        QSignalSpy inputs(&sound.input(), &AudioInput::defaultInputChanged);
        QCoreApplication::processEvents();
        EXPECT_FALSE(threadNamed("molvik-sound"));
        EXPECT_FALSE(sound.connected());
        EXPECT_FALSE(sound.input().defaultInput());
        EXPECT_EQ(inputs.count(), 0);

        std::thread([&] { sound.start(); }).join();
        sound.start();
        ASSERT_TRUE(test::pumpUntil([&] { return sound.input().defaultInput() && sound.output().defaultOutput(); }));
        EXPECT_TRUE(test::pumpUntil([&] { return inputs.count() >= 1; }));
        EXPECT_TRUE(sound.connected());
    }
    PulseAudio listed(clock, server.address(), AudioCapture::kStartLimit, PulseAudio::Start::later);
    (void)listed.streams().list(true);
    // Held once seen: a listing of the process's threads can miss one while
    // another ends.
    bool seen = false;
    EXPECT_TRUE(test::pumpUntil([&] { return seen = seen || threadNamed("molvik-sound"); }));
    EXPECT_TRUE(test::pumpUntil([&] { return listed.input().defaultInput().has_value(); }));
}

// The microphone of a server that stops answering: the start on the main
// thread waits on the clock, not on the server, and the blocking start gives
// up after the same limit; both fail with the microphone's sentence. The
// same server answers again once it goes on.
TEST(PulseAudio, AMicrophoneStartThatGetsNoAnswerFailsInTime)
{
    test::SoundServer server;
    test::ManualClock clock;
    constexpr Duration kLimit = std::chrono::milliseconds(200);
    PulseAudio sound(clock, server.address(), kLimit);
    ASSERT_TRUE(test::pumpUntil([&] { return sound.input().defaultInput().has_value(); }));

    std::atomic<int> buffers{0};
    std::optional<QString> answered;
    const std::unique_ptr<AudioCapture> live = sound.input().open();
    auto first = startLater(*live, answered, buffers);
    ASSERT_TRUE(test::pumpUntil([&] { return answered.has_value(); }));
    EXPECT_EQ(*answered, "");
    EXPECT_TRUE(test::pumpUntil([&] { return buffers.load() > 2; })) << "a started capture delivers";
    live->stop();

    server.freeze();
    std::optional<QString> unanswered;
    const std::unique_ptr<AudioCapture> waiting = sound.input().open();
    auto second = startLater(*waiting, unanswered, buffers);
    QCoreApplication::processEvents();
    EXPECT_FALSE(unanswered) << "the main thread is not held";
    clock.advance(kLimit);
    ASSERT_TRUE(test::pumpUntil([&] { return unanswered.has_value(); }));
    EXPECT_EQ(*unanswered, AudioCapture::kNoAnswer);

    const std::unique_ptr<AudioCapture> blocking = sound.input().open();
    EXPECT_EQ(blocking->start(1024, [](const PcmBuffer&) {}), AudioCapture::kNoAnswer);

    // A capture that goes while its start waits ends that start.
    std::optional<QString> dropped;
    auto owner = sound.input().open();
    auto third = startLater(*owner, dropped, buffers);
    owner.reset();
    ASSERT_TRUE(test::pumpUntil([&] { return dropped.has_value(); }));
    EXPECT_EQ(*dropped, AudioCapture::kNoAnswer);

    // Waiting on the clock, as a blocking start's real limit could run out
    // on a busy machine before the woken server gets to answer.
    server.thaw();
    std::optional<QString> woken;
    const std::unique_ptr<AudioCapture> again = sound.input().open();
    auto fourth = startLater(*again, woken, buffers);
    ASSERT_TRUE(test::pumpUntil([&] { return woken.has_value(); }));
    EXPECT_EQ(*woken, "");
}

namespace {

// Our streams still on that server, as pactl lists them.
QString streamsOn(const test::SoundServer& server, const QString& kind)
{
    return test::pactl({QStringLiteral("list"), QStringLiteral("short"), kind}, server.address())
        .value_or(QStringLiteral("pactl failed"));
}

} // namespace

// Streams given up while the server is stopped: a microphone whose start
// ran out of time, one dropped while it waited, and a cue that could not
// start. The calls return at once, and once the server answers again none
// of them stays open on it (the desktop would show the microphone in use).
TEST(PulseAudio, NoStreamOutlivesAStall)
{
    test::SoundServer server;
    test::ManualClock clock;
    constexpr Duration kLimit = std::chrono::milliseconds(200);
    PulseAudio sound(clock, server.address(), kLimit);
    ASSERT_TRUE(test::pumpUntil([&] { return sound.input().defaultInput() && sound.output().defaultOutput(); }));

    server.freeze();
    std::atomic<int> buffers{0};
    std::optional<QString> timedOut;
    const std::unique_ptr<AudioCapture> late = sound.input().open();
    auto first = startLater(*late, timedOut, buffers);
    std::optional<QString> dropped;
    auto owner = sound.input().open();
    auto second = startLater(*owner, dropped, buffers);
    owner.reset();
    long code = 0;
    auto cue = sound.output().play(sine(44100, 0.2, 0.5f), 0.5f, &code);
    ASSERT_TRUE(cue) << "a cue is asked for without waiting, code " << code;
    QSignalSpy failed(cue.get(), &AudioPlayback::failed);
    clock.advance(kLimit);
    ASSERT_TRUE(test::pumpUntil([&] { return timedOut && dropped && failed.count() == 1; }));
    EXPECT_EQ(*timedOut, AudioCapture::kNoAnswer);
    cue.reset();

    server.thaw();
    // The server has read what came before once it opens a later stream.
    std::optional<QString> answered;
    const std::unique_ptr<AudioCapture> after = sound.input().open();
    auto third = startLater(*after, answered, buffers);
    ASSERT_TRUE(test::pumpUntil([&] { return answered.has_value(); }));
    EXPECT_EQ(*answered, "");
    after->stop();
    EXPECT_TRUE(test::pumpUntil([&] {
        return streamsOn(server, QStringLiteral("source-outputs")).isEmpty() &&
               streamsOn(server, QStringLiteral("sink-inputs")).isEmpty();
    })) << streamsOn(server, QStringLiteral("source-outputs")).toStdString()
        << streamsOn(server, QStringLiteral("sink-inputs")).toStdString();
}

// A cue whose stream opens plays and says so; each stream is listed under
// the name of what it is for.
TEST_F(SoundServerFixture, ACuePlaysAndStreamsCarryTheirNames)
{
    const std::unique_ptr<AudioCapture> narration = sound->input().open();
    narration->setName(QStringLiteral("Narration"));
    ASSERT_EQ(narration->start(1024, [](const PcmBuffer&) {}), "");
    long code = 0;
    auto cue = sound->output().play(sine(44100, 1.0, 0.2f), 0.5f, &code, QStringLiteral("Dictation cue"));
    ASSERT_TRUE(cue) << code;
    QSignalSpy played(cue.get(), &AudioPlayback::played);
    QSignalSpy failed(cue.get(), &AudioPlayback::failed);
    EXPECT_TRUE(test::pumpUntil([&] { return pactl({"list", "sink-inputs"}).contains("media.name = \"Dictation cue\""); }));
    EXPECT_TRUE(pactl({"list", "source-outputs"}).contains("media.name = \"Narration\""));
    EXPECT_TRUE(test::pumpUntil([&] { return played.count() == 1; }));
    EXPECT_EQ(failed.count(), 0);
}
