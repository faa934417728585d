/*
 * Checks the way of a remote voice from pushed frames to a virtual microphone without real sound
 * hardware. The first tests drive the frame buffer and its render step directly, with times they
 * choose themselves; the next ones feed the device selection with plain tables. The rest run the
 * whole output against FakeSystem, which stands for the devices, the default input, the stored
 * defaults and time. There a start finds a device, opens a playback on it and may borrow the
 * default input, play() pulls audio while time moves on, and a stop or a failure must end the
 * playback and clear the record of the borrowing.
 */
#include "remote/mac/host/RemoteMicrophoneOutput.h"
#include "remote/mac/host/VirtualMicPlayback.h"

#include "platform/UserDefaults.h"
#include "testsupport/ManualClock.h"

#include <gtest/gtest.h>

#include <map>

using namespace molvik;
using Output = RemoteMicrophoneOutput;
using Endpoint = Output::Endpoint;

namespace {

// Times reach the buffer in nanoseconds, so 25 * ms is 25,000,000.
constexpr uint64_t ms = 1'000'000;

// A whole frame of one repeated byte, so that the output shows which frame each byte came from.
QByteArray frame(char fill)
{
    return QByteArray(RemoteVoiceBuffer::kFrameBytes, fill);
}

// What one render gave: the bytes per fill value, silence as '\0'.
QByteArray rendered(RemoteVoiceBuffer& buffer, size_t n, uint64_t now)
{
    // Filled with 'x' first: a byte that render leaves untouched then differs from both voice and
    // silence.
    QByteArray out(qsizetype(n), 'x');
    buffer.render(reinterpret_cast<uint8_t*>(out.data()), n, now);
    return out;
}

} // namespace

// Each case replays its steps on a new buffer and then compares the bytes still held. A frame has
// 640 bytes and most renders ask for half of one, so a count of 960 means that two frames came in
// and 320 bytes were played.
TEST(RemoteVoiceBufferTest, FillsPlaysAndDropsAsTheVoiceComes)
{
    // A step is either a push or a render. The byte 0 marks a render, so no frame here can be
    // filled with 0.
    struct Step {
        char push = 0;        // a frame of this byte; 0: a render instead
        uint64_t at = 0;      // ms
        size_t render = 0;    // bytes asked
        QByteArray expected;  // what the render gave
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        qsizetype countAfter;
    };
    const auto pushed = [](char c, uint64_t at) { return Step{c, at, 0, {}}; };
    const auto render = [](uint64_t at, size_t n, QByteArray e) { return Step{0, at, n, std::move(e)}; };
    const QByteArray silence320(320, '\0');
    // Playing starts with two frames held, or with one when no other has come for 25 ms; until
    // then render gives silence and keeps the frame. The underrun asks for 1600 bytes with 1280
    // held: both frames, then 320 bytes of silence, after which the single 'c' has to wait again.
    // Staleness counts from the latest push: at 122 ms the frame from 1 ms is 121 ms old, past the
    // limit of 120. Five pushes leave four frames, 2560 bytes, and playing 'b' leaves 1920.
    const std::vector<Case> cases = {
        {"one frame still coming primes in silence", {pushed('a', 0), render(5, 320, silence320)}, 640},
        {"two frames play", {pushed('a', 0), pushed('b', 1), render(2, 320, QByteArray(320, 'a'))}, 960},
        {"a lone frame plays once frames stop for 25 ms",
         {pushed('a', 0), render(25, 320, QByteArray(320, 'a'))},
         320},
        {"an underrun plays what there is and primes again",
         {pushed('a', 0), pushed('b', 1), render(2, 1600, QByteArray(640, 'a') + QByteArray(640, 'b') + QByteArray(320, '\0')),
          pushed('c', 3), render(4, 320, silence320)},
         640},
        {"a pause past 120 ms drops the stale frames on push",
         {pushed('a', 0), pushed('b', 1), pushed('c', 200), render(201, 320, silence320)},
         640},
        {"a pause past 120 ms drops them on render", {pushed('a', 0), pushed('b', 1), render(122, 320, silence320)}, 0},
        {"a fifth frame drops the oldest",
         {pushed('a', 0), pushed('b', 1), pushed('c', 2), pushed('d', 3), pushed('e', 4), render(5, 640, QByteArray(640, 'b'))},
         1920},
    };
    for (const Case& c : cases) {
        RemoteVoiceBuffer buffer(0);
        for (const Step& s : c.steps) {
            if (s.push)
                buffer.push(frame(s.push), s.at * ms);
            else
                EXPECT_EQ(rendered(buffer, s.render, s.at * ms), s.expected) << c.name;
        }
        // Checked even after a silent render, since silence has two causes: priming keeps the
        // frame, while a stale drop removes it.
        EXPECT_EQ(buffer.state().count, c.countAfter) << c.name;
    }
}

// A push one byte short or one byte long is refused whole. Cutting or padding it would put wrong
// samples into the voice.
TEST(RemoteVoiceBufferTest, TakesOnlyWholeFramesAndNothingOnceClosed)
{
    RemoteVoiceBuffer buffer(0);
    buffer.push(QByteArray(639, 'a'), 0);
    buffer.push(QByteArray(641, 'a'), 0);
    EXPECT_EQ(buffer.state().count, 0);
    buffer.push(frame('a'), 0);
    buffer.push(frame('b'), 0);
    // Closing empties the buffer at once, here of two frames that were ready to play.
    buffer.close();
    EXPECT_EQ(buffer.state().count, 0);
    buffer.push(frame('c'), 1);
    // Render may still be called after the close: it gives silence and notes the time of the
    // render, but no time of voice.
    EXPECT_EQ(rendered(buffer, 320, 2 * ms), QByteArray(320, '\0'));
    EXPECT_EQ(buffer.state().count, 0);
    EXPECT_FALSE(buffer.state().lastVoice);
    EXPECT_EQ(buffer.state().lastRender, 2 * ms);
}

// The output is interleaved: channel c of frame f lies at f * channels + c. The mono voice is
// copied to channels 0 and 1, and the further channels get 0.
TEST(VirtualMicRenderTest, VoiceGoesOnTheFirstTwoChannelsOnly)
{
    for (const uint32_t channels : {1u, 2u, 4u}) {
        RemoteVoiceBuffer buffer(0);
        QByteArray voice(640, '\0');
        // The samples run from 1 to 320, so the expected f + 1 proves the right position and not
        // just that some voice arrived.
        for (int i = 0; i < 320; ++i)
            reinterpret_cast<int16_t*>(voice.data())[i] = int16_t(i + 1);
        // Pushed twice, since a single fresh frame would only prime and render as silence.
        buffer.push(voice, 0);
        buffer.push(voice, 0);
        // A -7 left over shows a sample that render did not write; the channels past the second
        // must be set to 0, not skipped.
        std::vector<int16_t> out(size_t(channels) * 4, -7);
        // Working space for one mono sample per frame, handed in by the caller so that render need
        // not allocate.
        std::vector<int16_t> mono(4);
        VirtualMicrophones::render(buffer, out.data(), 4, channels, mono.data(), 1);
        for (uint32_t f = 0; f < 4; ++f)
            for (uint32_t c = 0; c < channels; ++c)
                EXPECT_EQ(out[f * channels + c], c < 2 ? int16_t(f + 1) : int16_t(0)) << channels << " " << c;
    }
}

TEST(VirtualMicrophonesTest, QualifiesNullSinksWithAnInput)
{
    using Sink = VirtualMicrophones::Sink;
    using Source = VirtualMicrophones::Source;
    // A sink that passes. Each refused case differs from it, or from its sources, in one point, so
    // the refusal has a single cause.
    const Sink good{4, "mic", "Molvik Microphone", "module-null-sink.c", {}, false, 2, 48000, "mic.monitor"};
    const std::vector<Source> monitorOnly{{9, "mic.monitor", {}, 2}};
    // The second source names the sink's monitor as its origin and so carries the same sound;
    // qualify prefers it to the monitor itself.
    const std::vector<Source> withRemap{{9, "mic.monitor", {}, 2}, {10, "mic_input", "mic.monitor", 1}};
    const auto with = [&](auto change) {
        Sink s = good;
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        Sink sink;
        std::vector<Source> sources;
        std::optional<QString> input; // none: refused
    };
    // The limits are tried on both sides: 64 channels pass and 65 do not, 16000 and 192000 Hz pass
    // while 15999 and 192001 do not.
    const std::vector<Case> cases = {
        {"remap source is the input", good, withRemap, "mic_input"},
        {"else the monitor", good, monitorOnly, "mic.monitor"},
        {"PipeWire's null sink", with([](Sink& s) { s.driver = "PipeWire"; s.factory = "support.null-audio-sink"; }),
         monitorOnly, "mic.monitor"},
        {"hardware", with([](Sink& s) { s.hardware = true; }), monitorOnly, {}},
        {"not a null sink", with([](Sink& s) { s.driver = "module-alsa-card.c"; }), monitorOnly, {}},
        {"no name", with([](Sink& s) { s.name.clear(); }), monitorOnly, {}},
        {"no description", with([](Sink& s) { s.description.clear(); }), monitorOnly, {}},
        {"64 channels", with([](Sink& s) { s.channels = 64; }), monitorOnly, "mic.monitor"},
        {"65 channels", with([](Sink& s) { s.channels = 65; }), monitorOnly, {}},
        {"16 kHz", with([](Sink& s) { s.rate = 16000; }), monitorOnly, "mic.monitor"},
        {"below 16 kHz", with([](Sink& s) { s.rate = 15999; }), monitorOnly, {}},
        {"192 kHz", with([](Sink& s) { s.rate = 192000; }), monitorOnly, "mic.monitor"},
        {"above 192 kHz", with([](Sink& s) { s.rate = 192001; }), monitorOnly, {}},
        {"its monitor is gone", good, {}, {}},
    };
    for (const Case& c : cases) {
        const auto q = VirtualMicrophones::qualify(c.sink, c.sources);
        // An ASSERT, because the lines below read both optionals and a mismatch would dereference
        // an empty one.
        ASSERT_EQ(q.has_value(), c.input.has_value()) << c.name;
        if (!q)
            continue;
        EXPECT_EQ(q->input, *c.input) << c.name;
        // The object id is the sink's index plus one, so index 4 gives 5. The sink's name and
        // description become the id and name of the device.
        EXPECT_EQ(q->endpoint, (Endpoint{{"mic", "Molvik Microphone"}, 5, double(c.sink.rate), c.sink.channels}))
            << c.name;
    }
}

// A stored id is returned as it stands, even when that device is gone. Without a stored one the
// device is found by its name, and the first of two with the same name is taken.
TEST(RemoteMicrophoneOutputTest, PicksTheStoredOrTheNamedDeviceAndSortsByName)
{
    const std::vector<Output::Device> available{{"a", "Loopback"}, {"b", "Molvik Microphone"}, {"c", "Molvik Microphone"}};
    EXPECT_EQ(Output::device(QString("gone"), available), "gone");
    EXPECT_EQ(Output::device(QString(), available), "");
    EXPECT_EQ(Output::device(std::nullopt, available), "b");
    EXPECT_EQ(Output::device(std::nullopt, {{"a", "Loopback"}}), "");

    // Sorting ignores case and reads digits as numbers, so "Mic 9" comes before "mic 10". The two
    // equal names come out with id 2 before id 4.
    const auto sorted = Output::sorted({{"1", "mic 10"}, {"2", "Mic 9"}, {"3", "alpha"}, {"4", "Mic 9"}});
    std::vector<QString> ids;
    for (const auto& d : sorted)
        ids.push_back(d.id);
    EXPECT_EQ(ids, (std::vector<QString>{"3", "2", "4", "1"}));
}

namespace {

// A sound system of a virtual device "v" (object 7) and a microphone "m" (3).
struct FakeSystem {
    // The key is the id that find is asked for, the endpoint carries the id it answers with; one
    // case below makes the two differ.
    std::map<QString, Endpoint> devices{{"v", Endpoint{{"v", "Molvik Microphone"}, 7, 48000, 2}}};
    // Object 7 is the virtual device in both maps, so borrowing the default input shows as
    // defaultInput going from 3 to 7.
    std::map<QString, uint32_t> inputs{{"m", 3}, {"v", 7}};
    std::optional<uint32_t> defaultInput = 3;
    bool setWorks = true;
    bool opens = true;
    std::optional<uint32_t> running; // the playback's device; none: as the endpoint
    int findCalls = 0;
    std::optional<Endpoint> secondFind; // what the check after open sees
    int stops = 0;
    // Stamps the renders. It is separate from clock, so play() has to move both, and a test can
    // also move this one alone.
    uint64_t uptime = 1000 * ms;
    // Shared with the output once a playback opens. Clearing it makes play() render nothing, as if
    // the device had stopped asking.
    std::shared_ptr<RemoteVoiceBuffer> buffer;
    MemoryDefaults defaults;
    test::ManualClock clock;

    // Refers to its FakeSystem, which must outlive it; the tests therefore declare the system
    // before the output.
    struct Playback final : Output::Playback {
        FakeSystem& s;
        uint32_t device;
        bool stopped = false;
        Playback(FakeSystem& s, uint32_t d) : s(s), device(d) {}
        // A stopped playback runs on no device. Otherwise the override in running wins, which lets
        // a test move the output in the middle of playing.
        std::optional<uint32_t> runningDevice() const override
        {
            if (stopped)
                return std::nullopt;
            return s.running ? s.running : std::optional(device);
        }
        // A repeated stop is not counted, so stops tells how many playbacks were ended, not how
        // often stop was called.
        void stop() override
        {
            if (!std::exchange(stopped, true))
                ++s.stops;
        }
    };

    // Searches by value, since the map is keyed by uid, and gives nothing for an id that no input
    // has.
    std::optional<QString> uidOf(uint32_t id) const
    {
        for (const auto& [uid, i] : inputs)
            if (i == id)
                return uid;
        return std::nullopt;
    }

    // The callbacks capture this and the two pointers lead to members, so the system must stay at
    // its address for as long as the output uses them.
    Output::Dependencies dependencies()
    {
        Output::Dependencies d;
        d.find = [this](const QString& uid) -> std::optional<Endpoint> {
            // The count goes up before the comparison, so secondFind answers the second lookup
            // alone. That is the one start makes after the open, to see whether the device is
            // still the same.
            if (++findCalls == 2 && secondFind)
                return secondFind;
            const auto it = devices.find(uid);
            return it != devices.end() ? std::optional(it->second) : std::nullopt;
        };
        d.open = [this](const Endpoint& e, std::shared_ptr<RemoteVoiceBuffer> b) -> std::unique_ptr<Output::Playback> {
            if (!opens)
                return nullptr;
            buffer = std::move(b);
            return std::make_unique<Playback>(*this, e.objectID);
        };
        d.defaultInput = [this] { return defaultInput; };
        d.route.current = [this]() -> std::optional<Output::InputRoute::Current> {
            if (!defaultInput)
                return std::nullopt;
            // An input that is missing from inputs still has an object id, so it is reported with
            // "?" instead of as no input at all.
            return Output::InputRoute::Current{*defaultInput, uidOf(*defaultInput).value_or("?")};
        };
        d.route.set = [this](uint32_t id) {
            // A refused switch leaves the default input as it was and tells the caller by
            // returning false.
            if (setWorks)
                defaultInput = id;
            return setWorks;
        };
        d.route.device = [this](const QString& uid) -> std::optional<uint32_t> {
            const auto it = inputs.find(uid);
            return it != inputs.end() ? std::optional(it->second) : std::nullopt;
        };
        d.defaults = &defaults;
        d.clock = &clock;
        d.uptime = [this] { return uptime; };
        return d;
    }

    std::optional<QStringList> record() const { return defaults.stringArray(Output::kBorrowedKey); }
    // Time passes with the device asking for audio every 10 ms.
    void play(uint64_t forMs)
    {
        // The order matters: uptime moves first so that the render gets the new time, and the
        // clock comes last so that whatever it triggers finds that render already done. 260 ms
        // makes 26 rounds of 320 bytes, half a frame each.
        for (uint64_t t = 0; t < forMs; t += 10) {
            uptime += 10 * ms;
            if (buffer) {
                uint8_t out[320];
                buffer->render(out, sizeof out, uptime);
            }
            clock.advance(std::chrono::milliseconds(10));
        }
    }
};

} // namespace

// A refused start must leave nothing behind: the output is inactive, the default input is still 3,
// and a playback that was already open has been stopped once.
TEST(RemoteMicrophoneOutputTest, StartsOnlyOnADeviceThatPlaysAndStaysTheSame)
{
    struct Case {
        const char* name;
        QString id;
        std::function<void(FakeSystem&)> setUp;
        bool started;
        int stops; // outputs stopped again at once
    };
    // The last two cases fail after the open, hence their one stop: device 8 runs instead of 7, or
    // the rate reads 44100 on the second lookup after 48000 on the first. The other refusals come
    // before there is a playback to stop.
    const std::vector<Case> cases = {
        {"plays", "v", [](FakeSystem&) {}, true, 0},
        {"no device chosen", "", [](FakeSystem&) {}, false, 0},
        {"unknown device", "x", [](FakeSystem&) {}, false, 0},
        {"found under another id", "v",
         [](FakeSystem& s) { s.devices["v"].device.id = "w"; }, false, 0},
        {"does not open", "v", [](FakeSystem& s) { s.opens = false; }, false, 0},
        {"runs on another device", "v", [](FakeSystem& s) { s.running = 8; }, false, 1},
        {"changed while opening", "v",
         [](FakeSystem& s) { s.secondFind = Endpoint{{"v", "Molvik Microphone"}, 7, 44100, 2}; }, false, 1},
    };
    for (const Case& c : cases) {
        FakeSystem s;
        c.setUp(s);
        Output output(s.dependencies());
        EXPECT_EQ(output.start(c.id, true, [] {}), c.started) << c.name;
        EXPECT_EQ(output.active(), c.started) << c.name;
        EXPECT_EQ(s.stops, c.stops) << c.name;
        EXPECT_EQ(s.defaultInput, c.started ? 7u : 3u) << c.name;
    }
}

// The record in the defaults holds two uids, the previous input and the device that replaced it.
// It lets a later run give the input back if this one ends without a stop.
TEST(RemoteMicrophoneOutputTest, BorrowsTheDefaultInputAndGivesItBack)
{
    struct Case {
        const char* name;
        std::function<void(FakeSystem&)> before; // before start
        bool switchInput;
        std::optional<QStringList> record;       // while playing
        std::function<void(FakeSystem&)> during; // before stop
        std::optional<uint32_t> after;           // default input after stop
    };
    const QStringList borrowed{"m", "v"};
    // A record exists just when the default input really changed hands, so a refused switch leaves
    // none. At stop the input goes back if it is still the borrowed device and the previous one
    // can be found: the user's choice of 4 stays, and with "m" erased 7 stays.
    const std::vector<Case> cases = {
        {"borrowed and given back", [](FakeSystem&) {}, true, borrowed, [](FakeSystem&) {}, 3},
        {"not asked to switch", [](FakeSystem&) {}, false, {}, [](FakeSystem&) {}, 3},
        {"no default input", [](FakeSystem& s) { s.defaultInput.reset(); }, true, {}, [](FakeSystem&) {}, {}},
        {"already the device", [](FakeSystem& s) { s.defaultInput = 7; }, true, {}, [](FakeSystem&) {}, 7},
        {"the switch is refused", [](FakeSystem& s) { s.setWorks = false; }, true, {}, [](FakeSystem&) {}, 3},
        {"the user picked another input meanwhile", [](FakeSystem& s) { s.inputs["n"] = 4; }, true, borrowed,
         [](FakeSystem& s) { s.defaultInput = 4; }, 4},
        {"the previous input is gone", [](FakeSystem&) {}, true, borrowed, [](FakeSystem& s) { s.inputs.erase("m"); },
         7},
    };
    for (const Case& c : cases) {
        FakeSystem s;
        c.before(s);
        Output output(s.dependencies());
        ASSERT_TRUE(output.start("v", c.switchInput, [] {})) << c.name;
        EXPECT_EQ(s.record(), c.record) << c.name;
        c.during(s);
        output.stop();
        // The record goes even when the input was not given back; otherwise a later run would act
        // on a loan that is over.
        EXPECT_FALSE(s.record()) << c.name;
        EXPECT_EQ(s.defaultInput, c.after) << c.name;
    }
}

TEST(RemoteMicrophoneOutputTest, ReturnsAnInputLeftBorrowedByAnEarlierRun)
{
    struct Case {
        const char* name;
        QVariant stored;
        std::optional<uint32_t> current;
        bool recordStays;
        uint32_t after;
    };
    // A record of two strings is used up whether or not the input changes: with 4 as the default
    // nothing is switched, but the record still goes. Any other shape tried here is left alone,
    // and so is the input.
    const std::vector<Case> cases = {
        {"given back", QStringList{"m", "v"}, 7, false, 3},
        {"the user chose another input", QStringList{"m", "v"}, 4, false, 4},
        {"the previous input is gone", QStringList{"gone", "v"}, 7, false, 7},
        {"one string", QStringList{"m"}, 7, true, 7},
        {"three strings", QStringList{"m", "v", "x"}, 7, true, 7},
        {"not strings", QVariantList{qlonglong(1), qlonglong(2)}, 7, true, 7},
    };
    for (const Case& c : cases) {
        FakeSystem s;
        s.inputs["n"] = 4;
        s.defaultInput = c.current;
        // Stored directly instead of through a start, so that a case can hold lists of the wrong
        // length or type.
        s.defaults.setArray(Output::kBorrowedKey, c.stored.toList());
        Output output(s.dependencies());
        output.returnBorrowedInput();
        EXPECT_EQ(s.defaults.contains(Output::kBorrowedKey), c.recordStays) << c.name;
        EXPECT_EQ(s.defaultInput, c.after) << c.name;
    }

    // While playing, the record is this run's own.
    FakeSystem s;
    Output output(s.dependencies());
    ASSERT_TRUE(output.start("v", true, [] {}));
    // Acting on the record now would take the default input away from the playback that is using
    // it.
    output.returnBorrowedInput();
    EXPECT_EQ(s.record(), (QStringList{"m", "v"}));
    EXPECT_EQ(s.defaultInput, 7u);
}

TEST(RemoteMicrophoneOutputTest, ReportsAFailedPlaybackOnceAndGivesTheInputBack)
{
    struct Case {
        const char* name;
        std::function<void(FakeSystem&, Output&)> breakIt;
        uint64_t playMs; // virtual time after breaking it
    };
    // A changed or vanished device must be noticed within 260 ms of virtual time, while missing
    // renders are given 1260 ms. The last case lets no time pass, so push itself has to notice
    // that device 9 is running.
    const std::vector<Case> cases = {
        {"the device stops asking for audio", [](FakeSystem& s, Output&) { s.buffer.reset(); }, 1260},
        {"the output moved to another device", [](FakeSystem& s, Output&) { s.running = 9; }, 260},
        {"the device vanished", [](FakeSystem& s, Output&) { s.devices.clear(); }, 260},
        {"the device changed its rate", [](FakeSystem& s, Output&) { s.devices["v"].rate = 44100; }, 260},
        {"a push finds the output stopped",
         [](FakeSystem& s, Output& o) {
             // Two pushes into a broken output must still end in a single report.
             s.running = 9;
             o.push(frame('a'));
             o.push(frame('a'));
         },
         0},
    };
    for (const Case& c : cases) {
        FakeSystem s;
        Output output(s.dependencies());
        int failures = 0;
        ASSERT_TRUE(output.start("v", true, [&] { ++failures; })) << c.name;
        // Longer than each wait in the table, so a working playback is shown to outlast the checks
        // without a failure.
        s.play(1500);
        EXPECT_EQ(failures, 0) << c.name;
        c.breakIt(s, output);
        s.play(c.playMs);
        EXPECT_EQ(failures, 1) << c.name;
        EXPECT_FALSE(output.active()) << c.name;
        EXPECT_FALSE(s.record()) << c.name;
        EXPECT_EQ(s.defaultInput, 3u) << c.name;
        // Neither more time nor another push may bring a second report once the playback has
        // ended.
        s.play(1500);
        output.push(frame('a'));
        EXPECT_EQ(failures, 1) << c.name;
    }
}

TEST(RemoteMicrophoneOutputTest, TellsWhetherVoiceReachedTheDeviceLately)
{
    FakeSystem s;
    Output output(s.dependencies());
    EXPECT_FALSE(output.hasRenderedVoice());
    EXPECT_FALSE(output.isSelectedInput());
    ASSERT_TRUE(output.start("v", false, [] {}));
    // The start did not ask for the input, so the default is still 3 and not the device's 7.
    EXPECT_FALSE(output.isSelectedInput());
    output.push(QByteArray(641, 'a'));
    output.push(frame('a'));
    output.push(frame('b'));
    // Frames that are merely held do not count; the voice must have gone out in a render.
    EXPECT_FALSE(output.hasRenderedVoice());
    // One round renders at 1010 ms. The voice counts as recent for less than 150 ms from then:
    // still at 1159, no longer at 1160.
    s.play(10);
    EXPECT_TRUE(output.hasRenderedVoice());
    s.uptime += 149 * ms;
    EXPECT_TRUE(output.hasRenderedVoice());
    s.uptime += 1 * ms;
    EXPECT_FALSE(output.hasRenderedVoice());
    s.defaultInput = 7;
    EXPECT_TRUE(output.isSelectedInput());
    // Nothing was borrowed, so the default input stays at 7, yet a stopped output no longer counts
    // as selected.
    output.stop();
    EXPECT_FALSE(output.isSelectedInput());
}
