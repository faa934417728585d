/*
 * Follows sound from a fake microphone to the 20 ms voice frames, first through the ring of
 * samples alone and then through the whole capture. In the capture tests feed() puts samples in, a
 * wake of the pump turns them into frames, and the manual clock decides when silence has lasted
 * too long. No thread or timer runs, so a test must wake the pump itself. Failures are counted
 * after settle(), which delivers posted events.
 */
#include "remote/protocol/RemoteMicrophoneCapture.h"

#include "platform/OneShot.h"
#include "testsupport/FakeAudio.h"
#include "testsupport/ManualClock.h"

#include <QCoreApplication>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

using namespace molvik;
using namespace std::chrono_literals;
using remote::CapturePump;
using remote::MicrophoneCaptureError;
using remote::RemoteMicrophoneCapture;
using remote::RemoteMicrophoneFrames;
using remote::VoiceSourceFailure;

namespace {

// The pump's wakes, given by the test.
struct ManualPump {
    // Hands the beat to its owner instead of calling it from a thread. The destructor still writes
    // to the owner, so the ManualPump must outlive each Pump made for it.
    struct Pump final : CapturePump {
        ManualPump* owner;
        explicit Pump(ManualPump* o) : owner(o) {}
        ~Pump() override { stop(); }
        void start(Beat beat) override { owner->beat = std::move(beat); }
        void stop() override { owner->beat = nullptr; }
    };
    CapturePump::Beat beat;
    // Passed to each beat as its stop flag; it stays false in these tests.
    std::atomic<bool> stopping{false};

    // One wake; false once the pump has ended.
    bool wake()
    {
        // A beat that returns false has ended the pump and is dropped, so later wakes do nothing.
        if (beat && !beat(stopping))
            beat = nullptr;
        return bool(beat);
    }
};

// A capture on the fake microphone at 48 kHz, woken by hand in virtual time.
struct CaptureRig {
    test::ManualClock clock;
    test::FakeAudioInput input;
    ManualPump pump;
    // Empty means that permission is given at once. When it is filled, a start stays suspended
    // until the test settles it.
    std::optional<OneShot<bool>> permission;
    // Declared after the clock, input and pump, and so destroyed before them; it holds pointers to
    // the first two, and its pump writes to the third.
    std::unique_ptr<RemoteMicrophoneCapture> capture;
    std::vector<QByteArray> frames;
    int failures = 0;

    CaptureRig()
    {
        RemoteMicrophoneCapture::Setup setup;
        setup.input = &input;
        setup.clock = &clock;
        setup.pump = [this] { return std::make_unique<ManualPump::Pump>(&pump); };
        // The lambda returns the task of a member coroutine and is not one itself. A coroutine
        // lambda would reach its captures through the lambda object, which may be gone by the time
        // it resumes.
        setup.requestPermission = [this]() -> QCoro::Task<bool> { return ask(); };
        capture = std::make_unique<RemoteMicrophoneCapture>(std::move(setup));
    }

    QCoro::Task<bool> ask()
    {
        if (!permission)
            co_return true;
        const bool granted = co_await permission->wait();
        co_return granted;
    }

    QCoro::Task<std::optional<VoiceSourceFailure>> start()
    {
        return capture->start([this](const QByteArray& frame) { frames.push_back(frame); }, [this] { ++failures; });
    }

    // The start's outcome once it has finished.
    std::optional<VoiceSourceFailure> started()
    {
        // The outer optional says whether the start has finished, the inner one why it failed. A
        // start that succeeded is thus a filled optional holding an empty one.
        std::optional<std::optional<VoiceSourceFailure>> out;
        keep(start(), out);
        EXPECT_TRUE(out) << "the start finished";
        // An unfinished start comes back as a failure, so it cannot pass for the empty value that
        // means success.
        return out.value_or(VoiceSourceFailure{std::nullopt, true, {}});
    }
    static QCoro::Task<> keep(QCoro::Task<std::optional<VoiceSourceFailure>> task,
                              std::optional<std::optional<VoiceSourceFailure>>& out)
    {
        // Assigning an empty outcome fills the outer optional; it does not clear it.
        out = co_await std::move(task);
    }

    // Speaks for the given time and wakes the pump every 8 ms meanwhile.
    void speak(Duration length, float level = 0.5f)
    {
        const int rate = int(input.format.sampleRate);
        // Lengths are rounded up to whole steps of 8 ms: 100 ms takes 13 wakes, or 104 ms. At 48
        // kHz each step feeds 384 samples, and they go in before the wake that is to find them.
        for (Duration at = 0ms; at < length; at += 8ms) {
            std::vector<float> samples(size_t(rate * 8 / 1000));
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = level * float(std::sin(double(i) * 0.1));
            input.feed(samples, 0);
            clock.advance(8ms);
            pump.wake();
        }
    }
    void settle() { QCoreApplication::sendPostedEvents(); }
    // Wakes of the pump 8 ms apart without sound; the failures so far.
    int quiet(int wakes)
    {
        for (int i = 0; i < wakes; ++i) {
            clock.advance(8ms);
            pump.wake();
        }
        // Posted failures must be delivered before the count is read.
        settle();
        return failures;
    }
};

// Makes a block with separate channels, each a sine with its own peak. The same sine in both lets
// channels of opposite sign cancel out exactly; `right` has no effect with one channel.
PcmBuffer block(int channels, qsizetype frames, float left, float right = 0, double rate = 48000)
{
    PcmBuffer b(AudioFormat{AudioFormat::Sample::float32, rate, channels, false}, frames);
    b.setFrameLength(frames);
    for (qsizetype i = 0; i < frames; ++i) {
        b.floatChannel(0)[i] = left * float(std::sin(double(i) * 0.05));
        if (channels > 1)
            b.floatChannel(1)[i] = right * float(std::sin(double(i) * 0.05));
    }
    return b;
}

int peak(const std::vector<QByteArray>& frames)
{
    int loudest = 0;
    for (const QByteArray& frame : frames)
        for (int i = 0; i < frame.size() / 2; ++i)
            loudest = std::max(loudest, std::abs(int(qFromLittleEndian<qint16>(frame.constData() + 2 * i))));
    return loudest;
}

} // namespace

TEST(MicrophoneFrames, ChunksAreTenMillisecondsAndTheRingTwelveOfThem)
{
    const auto at = [](double rate) {
        return RemoteMicrophoneFrames::make(AudioFormat::floatMono(rate));
    };
    // A chunk is a hundredth of the rate and the ring holds twelve: 48000 gives 480 and 5760. At
    // 22050 the exact chunk would be 220.5 samples.
    EXPECT_EQ(at(48000)->chunk(), 480);
    EXPECT_EQ(at(48000)->capacity(), 5760);
    EXPECT_EQ(at(44100)->chunk(), 441);
    EXPECT_EQ(at(44100)->capacity(), 5292);
    EXPECT_EQ(at(22050)->chunk(), 221) << "rounded up";

    struct Case {
        const char* what;
        AudioFormat format;
    };
    // The last three lie one step outside the limits; the upper limits themselves, 192000 Hz and
    // 32 channels, are accepted together below.
    const Case refused[] = {
        {"interleaved", {AudioFormat::Sample::float32, 48000, 2, true}},
        {"16-bit", {AudioFormat::Sample::int16, 48000, 1, false}},
        {"no channels", {AudioFormat::Sample::float32, 48000, 0, false}},
        {"33 channels", {AudioFormat::Sample::float32, 48000, 33, false}},
        {"7999 Hz", AudioFormat::floatMono(7999)},
        {"192001 Hz", AudioFormat::floatMono(192001)},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(RemoteMicrophoneFrames::make(c.format)) << c.what;
    EXPECT_TRUE(RemoteMicrophoneFrames::make({AudioFormat::Sample::float32, 192000, 32, false}));
}

TEST(MicrophoneFrames, StereoIsMixedDownIntoWholeFrames)
{
    // Handed to drain() as its flag. Frames are delivered while it is false, so it does not have
    // to be set for the ring to work.
    const std::atomic<bool> running{false};
    std::vector<QByteArray> frames;
    const auto collect = [&frames](const QByteArray& f) { frames.push_back(f); };
    {
        auto ring = RemoteMicrophoneFrames::make({AudioFormat::Sample::float32, 48000, 2, false});
        // 100 ms of opposite channels: nothing is left of them.
        for (int i = 0; i < 10; ++i)
            ring->append(block(2, 480, 0.5f, -0.5f));
        EXPECT_EQ(ring->drain(collect, running), RemoteMicrophoneFrames::Drained::some);
        ASSERT_FALSE(frames.empty());
        // One step of 16-bit sound is allowed for rounding.
        EXPECT_LE(peak(frames), 1);
    }
    frames.clear();
    {
        auto ring = RemoteMicrophoneFrames::make({AudioFormat::Sample::float32, 48000, 2, false});
        for (int i = 0; i < 10; ++i)
            ring->append(block(2, 480, 0.5f, 0.5f));
        // 100 samples are less than a chunk of 480, so they stay in the ring, and the second
        // drain() below finds nothing to deliver.
        ring->append(block(2, 100, 0.5f, 0.5f));
        ring->drain(collect, running);
        // Equal channels must keep their level through the mix. Half of full scale is about 16384,
        // and the bound leaves some room for the conversion.
        EXPECT_GT(peak(frames), 14000);
        // 640 bytes are 320 samples of 16 bits, 20 ms at 16 kHz.
        for (const QByteArray& f : frames)
            EXPECT_EQ(f.size(), 640);
        EXPECT_EQ(ring->drain(collect, running), RemoteMicrophoneFrames::Drained::nothing) << "a partial chunk waits";
    }
}

TEST(MicrophoneFrames, AnotherLayoutOrAnOverflowSpoilsTheCapture)
{
    const std::atomic<bool> running{false};
    const auto ignore = [](const QByteArray&) {};
    auto mono = RemoteMicrophoneFrames::make(AudioFormat::floatMono(48000));
    // Two channels arrive at a ring made for one, which spoils it for good.
    mono->append(block(2, 480, 0.1f, 0.1f));
    EXPECT_EQ(mono->drain(ignore, running), RemoteMicrophoneFrames::Drained::failed);

    auto behind = RemoteMicrophoneFrames::make(AudioFormat::floatMono(48000));
    // 12 × 480 fills all 5760 places exactly. The single sample after that has no room, and the
    // ring is marked invalid instead of dropping it quietly.
    for (int i = 0; i < 12; ++i)
        behind->append(block(1, 480, 0.1f));
    EXPECT_FALSE(behind->invalid()) << "120 ms fit";
    behind->append(block(1, 1, 0.1f));
    EXPECT_TRUE(behind->invalid());
    EXPECT_EQ(behind->drain(ignore, running), RemoteMicrophoneFrames::Drained::failed);

    // Wrapping round the ring keeps every sample.
    auto round = RemoteMicrophoneFrames::make(AudioFormat::floatMono(48000));
    int frames = 0;
    const auto count = [&frames](const QByteArray&) { ++frames; };
    // 700 is no multiple of the chunk, so the blocks meet the end of the ring at changing places.
    // The 70000 samples go round it about twelve times, and draining after each block leaves less
    // than one chunk behind.
    for (int i = 0; i < 100; ++i) {
        round->append(block(1, 700, 0.1f));
        round->drain(count, running);
    }
    // 70000 samples become 23333 at 16 kHz, or 72 frames; two either way allow for what the
    // converter holds back.
    EXPECT_NEAR(frames, 100 * 700 / 3 / 320, 2) << "48 kHz to 16 kHz";
}

TEST(MicrophoneCapture, FramesFlowUntilTheSoundStops)
{
    CaptureRig rig;
    ASSERT_EQ(rig.started(), std::nullopt);
    EXPECT_TRUE(rig.capture->running());
    rig.speak(400ms);
    // 20 ms each, less what the converter's filter still holds.
    EXPECT_NEAR(int(rig.frames.size()), 19, 2);
    EXPECT_GT(peak(rig.frames), 10000);
}

TEST(MicrophoneCapture, SilenceEndsItOnce)
{
    struct Case {
        const char* what;
        Duration spoken;
        int quietWakes; // 8 ms apart, the last one at the limit
    };
    // The limits follow from the wakes: 250 × 8 ms is 2 s and 125 × 8 ms is 1 s. Once sound has
    // been heard the shorter one applies.
    for (const Case& c : {Case{"no sound at first: 2 s", 0ms, 250}, Case{"a pause later: 1 s", 100ms, 125}}) {
        SCOPED_TRACE(c.what);
        CaptureRig rig;
        ASSERT_EQ(rig.started(), std::nullopt);
        rig.speak(c.spoken);
        // One wake short of the limit nothing may fail; the next wake reaches it exactly.
        EXPECT_EQ(rig.quiet(c.quietWakes - 1), 0);
        EXPECT_EQ(rig.quiet(1), 1);
        EXPECT_EQ(rig.quiet(200), 1);
        EXPECT_FALSE(rig.capture->running());
        EXPECT_FALSE(rig.input.running()) << "nothing keeps running";
        // The same rig is started again, so the failure must have released everything that would
        // make a new start busy.
        EXPECT_EQ(rig.started(), std::nullopt) << "it can start again at once";
    }
}

TEST(MicrophoneCapture, ChangesUnderTheCaptureFailItOnce)
{
    struct Case {
        const char* what;
        std::function<void(CaptureRig&)> change;
    };
    const Case cases[] = {
        {"the default input changes", [](CaptureRig& rig) { rig.input.setDefaultInput(AudioDevice{2, "usb", "USB", false, {}}); }},
        {"the stream moves or fails", [](CaptureRig& rig) { rig.input.loseStream(); }},
        {"the pump falls behind", [](CaptureRig& rig) {
             // 14 × 480 is 6720 samples without a wake between them, more than the 5760 that fit.
             // The wake afterwards lets the pump notice it.
             for (int i = 0; i < 14; ++i)
                 rig.input.feed(std::vector<float>(480, 0.1f), 0);
             rig.pump.wake();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureRig rig;
        ASSERT_EQ(rig.started(), std::nullopt);
        rig.speak(100ms);
        const size_t before = rig.frames.size();
        c.change(rig);
        // The change is made a second time before events are delivered, so two reports could be
        // waiting; one failure must come out.
        c.change(rig);
        rig.settle();
        EXPECT_EQ(rig.failures, 1);
        // No start or run may be left over from the failed capture.
        EXPECT_FALSE(rig.capture->attempt());
        // Another device and more sound after the failure must cause neither a second report nor a
        // new frame.
        rig.input.setDefaultInput(AudioDevice{3, "headset", "Headset", false, {}});
        rig.speak(50ms);
        rig.settle();
        EXPECT_EQ(rig.failures, 1) << "after the failure nothing more is reported";
        EXPECT_EQ(rig.frames.size(), before) << "no frame after a spoilt block";
    }
}

TEST(MicrophoneCapture, TheSameDeviceReportedAgainIsNoChange)
{
    CaptureRig rig;
    ASSERT_EQ(rig.started(), std::nullopt);
    // Only the latency differs from the current device, and that is not enough to end a capture.
    AudioDevice same = *rig.input.defaultInput();
    same.latency = 0.02;
    rig.input.setDefaultInput(same);
    rig.speak(100ms);
    rig.settle();
    EXPECT_EQ(rig.failures, 0);
    EXPECT_TRUE(rig.capture->running());
}

TEST(MicrophoneCapture, StartsThatCannotGoOn)
{
    {
        SCOPED_TRACE("a second start");
        CaptureRig rig;
        ASSERT_EQ(rig.started(), std::nullopt);
        const std::optional<VoiceSourceFailure> second = rig.started();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->capture, MicrophoneCaptureError::busy);
        EXPECT_TRUE(rig.capture->running()) << "the running capture is untouched";
    }
    {
        SCOPED_TRACE("refused, or stopped while asking");
        CaptureRig rig;
        rig.permission.emplace();
        std::optional<std::optional<VoiceSourceFailure>> first;
        // This start now waits for permission. Its task is kept so that it can be resumed by
        // settling the permission.
        QCoro::Task<> asking = CaptureRig::keep(rig.start(), first);
        // The second start must be turned away before it asks for permission itself; otherwise it
        // would wait as well and started() would report it as unfinished.
        const std::optional<VoiceSourceFailure> meanwhile = rig.started();
        EXPECT_EQ(meanwhile->capture, MicrophoneCaptureError::busy) << "a start is under way";
        // The stop comes before the answer. When permission is then granted, the resumed start has
        // to notice the stop and end as cancelled without opening the input.
        rig.capture->stop();
        rig.permission->settle(true);
        ASSERT_TRUE(first && *first);
        EXPECT_TRUE((*first)->cancelled);
        EXPECT_EQ(rig.input.opened, 0) << "nothing was opened";

        // The settled permission is replaced by a new one, so this start waits as well. It also
        // shows that a cancelled start does not block the next.
        rig.permission.emplace();
        std::optional<std::optional<VoiceSourceFailure>> refused;
        QCoro::Task<> again = CaptureRig::keep(rig.start(), refused);
        rig.permission->settle(false);
        ASSERT_TRUE(refused && *refused);
        EXPECT_EQ((*refused)->capture, MicrophoneCaptureError::denied);
    }
    {
        SCOPED_TRACE("no microphone");
        CaptureRig rig;
        rig.input.setDefaultInput(std::nullopt);
        const std::optional<VoiceSourceFailure> none = rig.started();
        ASSERT_TRUE(none);
        EXPECT_EQ(none->capture, MicrophoneCaptureError::unavailable);
        // A start that failed leaves no attempt behind, so the capture is not busy afterwards.
        EXPECT_FALSE(rig.capture->attempt());
    }
    {
        SCOPED_TRACE("the sound server refuses the stream");
        CaptureRig rig;
        rig.input.startFailure = "Connection refused";
        const std::optional<VoiceSourceFailure> refused = rig.started();
        ASSERT_TRUE(refused);
        // A failure from the sound server has no capture error of its own; the server's text in
        // the detail is what tells the reason.
        EXPECT_EQ(refused->capture, std::nullopt);
        EXPECT_EQ(refused->detail, "Connection refused");
        EXPECT_FALSE(rig.capture->attempt());
    }
}
