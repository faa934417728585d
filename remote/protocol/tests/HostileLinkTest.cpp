/*
 * Sends voice and app messages through loss, repetition, reordering and forgery, and checks that
 * only genuine ones of the current run or ticket have an effect. The voice tests take messages out
 * of a VoicePair's queues and choose what each side receives, then compare the frames played and
 * the answers sent. The app test talks to one host directly and records its launches and answers.
 * The random generators have fixed seeds, so a failing sequence can be repeated.
 */
#include "remote/protocol/RemoteApps.h"
#include "remote/protocol/tests/VoiceRig.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace molvik;
using namespace std::chrono_literals;
using molvik::test::ScriptedMicrophone;
using molvik::test::VoicePair;
using remote::RemoteApp;
using remote::RemoteApps;
using remote::RemoteVoice;
using Signal = RemoteVoice::Signal;

namespace {

// Random bytes of a random length up to `longest`, first byte from `firsts`.
QByteArray forged(std::mt19937& random, int longest, const std::vector<char>& firsts = {})
{
    // Both ends are included, so empty messages come up as well.
    std::uniform_int_distribution<int> length(0, longest);
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray bytes(length(random), Qt::Uninitialized);
    for (char& b : bytes)
        b = char(byte(random));
    // A chosen first byte gets more of the forgeries past the check of the message code, to the
    // checks behind it. An empty message has no first byte to set.
    if (!bytes.isEmpty() && !firsts.empty())
        bytes[0] = firsts[size_t(random() % firsts.size())];
    return bytes;
}

bool increasing(const std::vector<quint32>& played)
{
    // Looks for a neighbour that is not larger than the one before, so a repeat counts as a fault
    // too: 3, 4 passes and 3, 3 does not. An empty list passes.
    return std::adjacent_find(played.begin(), played.end(), std::greater_equal<>()) == played.end();
}

} // namespace

TEST(HostileLink, AtATenthLostEveryFrameWhoseSuccessorArrivedPlays)
{
    VoicePair pair;
    pair.connect();
    std::mt19937 random(37);
    std::bernoulli_distribution lost(0.1);
    std::bernoulli_distribution repeated(0.05);
    std::set<quint32> arrived;
    constexpr quint32 kFrames = 400;
    for (quint32 n = 1; n <= kFrames; ++n) {
        pair.microphone->speak(n);
        while (!pair.toHost.empty()) {
            const VoicePair::Message m = pair.toHost.front();
            pair.toHost.pop_front();
            // Control messages are never dropped, so the run itself stays up and only the sound
            // suffers.
            if (m.audio && lost(random))
                continue;
            // The frame number is a big-endian 32-bit value behind the packet's first 16 bytes.
            if (m.audio)
                arrived.insert(qFromBigEndian<quint32>(m.bytes.constData() + 16));
            pair.host->receive(m.bytes, m.audio);
            // The second copy follows straight after the first and must not be played again.
            if (m.audio && repeated(random))
                pair.host->receive(m.bytes, m.audio);
        }
        pair.flush();
        // One frame's time, so the 400 frames cover 8 s.
        pair.clock.advance(20ms);
    }
    ASSERT_EQ(pair.viewer->state(), RemoteVoice::State::sending);
    EXPECT_TRUE(increasing(pair.played)) << "nothing twice, nothing out of order";
    const std::set<quint32> played(pair.played.begin(), pair.played.end());
    int recovered = 0;
    // Stops before the last frame, which has no successor to recover it from. A frame must play if
    // the next one arrived, whether or not its own packet did.
    for (quint32 n = 1; n < kFrames; ++n) {
        if (arrived.contains(n + 1)) {
            EXPECT_TRUE(played.contains(n)) << n;
            recovered += arrived.contains(n) ? 0 : 1;
        }
    }
    // About 399 × 0.1 × 0.9, or 36, frames are lost with their successor arriving. The bound of 20
    // leaves room for chance but fails if nothing is dropped or recovered.
    EXPECT_GT(recovered, 20) << "the loss really happened";
}

TEST(HostileLink, ReorderedAndForgedVoicePlaysOnlyTheRunsOwnFramesInOrder)
{
    VoicePair pair;
    pair.connect();
    // The answers given while connecting are counted first, so the check at the end looks only at
    // later ones.
    const size_t answers = pair.sentByHost.size();
    std::mt19937 random(1037);
    std::vector<VoicePair::Message> held;
    for (quint32 n = 1; n <= 300; ++n) {
        pair.microphone->speak(n);
        for (VoicePair::Message& m : pair.toHost)
            held.push_back(std::move(m));
        pair.toHost.clear();
        // Now and then the link lets out what it held, shuffled, with forgeries.
        if (n % 7 == 0) {
            // Seven frames, 140 ms of voice, are let out together in random order, so late frames
            // do turn up behind newer ones.
            std::shuffle(held.begin(), held.end(), random);
            for (const VoicePair::Message& m : held)
                pair.host->receive(m.bytes, m.audio);
            held.clear();
            for (int i = 0; i < 20; ++i) {
                pair.host->receive(forged(random, 700), true);
                pair.host->receive(forged(random, 20, {8, 9, 10, 11, 12, 13, 14, 16, 17}), false);
                // Well formed, but with a run of 16 equal bytes in place of the viewer's. Its
                // number and content both lie above 300, so it would show up among the played
                // frames if it were accepted.
                const QByteArray fake = RemoteVoice::audioPacket(QByteArray(16, char(i)), n + 1000, ScriptedMicrophone::frame(9999));
                pair.host->receive(fake, true);
                pair.viewer->receive(forged(random, 20, {12, 13, 14, 16, 17}), false);
            }
            // The receipts go back untouched.
            for (const VoicePair::Message& m : pair.toViewer)
                pair.viewer->receive(m.bytes, m.audio);
            pair.toViewer.clear();
        }
        pair.clock.advance(20ms);
    }
    EXPECT_TRUE(increasing(pair.played));
    for (const quint32 frame : pair.played)
        EXPECT_LE(frame, 300u) << "only the viewer's own frames play";
    // The link lets frames out 42 times in 300, so this asks for roughly one played frame each
    // time. Without it a host that played nothing would pass.
    EXPECT_GT(pair.played.size(), 40u);
    EXPECT_EQ(pair.viewer->state(), RemoteVoice::State::sending);
    EXPECT_EQ(pair.viewer->issue(), std::nullopt);
    for (size_t i = answers; i < pair.sentByHost.size(); ++i)
        EXPECT_EQ(VoicePair::code(pair.sentByHost[i]), int(Signal::heard) + 8) << "forgeries get no answer";
}

TEST(HostileLink, OutOfPhaseNothingIsPlayedOrAnswered)
{
    struct Case {
        const char* what;
        std::function<void(VoicePair&)> phase;
    };
    const Case cases[] = {
        {"unauthorised", [](VoicePair& p) { p.hostAuthorised = false; }},
        {"after disconnect()", [](VoicePair& p) { p.host->disconnect(); }},
        {"an old run", [](VoicePair& p) {
             p.viewer->stop();
             p.flush();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VoicePair pair;
        pair.connect();
        // The viewer's first message is a control packet: one code byte, then the run. With the
        // real run the packets below are correct in everything but their timing.
        const QByteArray run = pair.sentByViewer.front().bytes.sliced(1);
        pair.microphone->speak(1);
        pair.flush();
        c.phase(pair);
        // Counted after the change of phase, so anything the change itself sends or plays is left
        // out.
        const size_t played = pair.played.size();
        const size_t answers = pair.sentByHost.size();
        // Numbers go on from the genuine frame 1, so the host cannot turn these down merely as
        // repeats.
        for (quint32 n = 2; n < 20; ++n) {
            pair.host->receive(RemoteVoice::audioPacket(run, n, ScriptedMicrophone::frame(n)), true);
            pair.host->receive(RemoteVoice::controlPacket(Signal::stop, run), false);
        }
        EXPECT_EQ(pair.played.size(), played);
        EXPECT_EQ(pair.sentByHost.size(), answers);
    }
}

TEST(HostileLink, AppsOutOfPhaseOrForgedOpenAndAnswerNothing)
{
    test::ManualClock clock;
    RemoteApps host(clock);
    bool authorised = true;
    std::vector<QByteArray> sent;
    std::vector<RemoteApp> launched;
    host.authorized = [&] { return authorised; };
    host.send = [&](const QByteArray& p) {
        sent.push_back(p);
        return true;
    };
    host.catalog = [] { return std::vector<RemoteApp>{RemoteApp::finder, RemoteApp::code}; };
    host.icon = [](RemoteApp) { return std::optional<QByteArray>(QByteArray(RemoteApps::kIconBytes, 'i')); };
    host.launch = [&](RemoteApp app, std::function<void(bool)> done) {
        launched.push_back(app);
        // The launch reports back before it returns, so no launch is left pending between the
        // steps.
        done(false);
    };
    host.connect(true);
    // A catalogue request carries a 16-byte id. Its answer is the one message counted below, and
    // the host then has a ticket to launch with.
    host.receive(QByteArray(1, char(RemoteApps::Op::catalogRequest)) + QByteArray(16, 'r'));
    const QByteArray ticket = host.ticket();
    ASSERT_EQ(ticket.size(), 16);
    const auto launchCode = [&](const QByteArray& t) {
        return QByteArray(1, char(RemoteApps::Op::launchRequest)) + t + char(quint8(RemoteApp::code));
    };

    std::mt19937 random(9);
    for (int i = 0; i < 3000; ++i)
        host.receive(forged(random, 40, {3, 4, 5, 6, 7}));
    // The ticket is right and the app byte may be too, but one byte follows it. The length must
    // match exactly for a launch to be accepted.
    for (int i = 0; i < 200; ++i)
        host.receive(QByteArray(1, char(RemoteApps::Op::launchRequest)) + ticket + char(random() % 256) + "x");
    EXPECT_TRUE(launched.empty()) << "forgeries open nothing";
    EXPECT_EQ(sent.size(), 1u) << "and get no answer";

    // Four refusals follow: the current ticket while unauthorised, the old ticket after a new
    // connect(), the old ticket again after a new catalogue, and whatever ticket() gives after
    // disconnect().
    authorised = false;
    host.receive(launchCode(ticket));
    authorised = true;
    const QByteArray old = ticket;
    host.connect(true);
    host.receive(launchCode(old));
    host.receive(QByteArray(1, char(RemoteApps::Op::catalogRequest)) + QByteArray(16, 's'));
    host.receive(launchCode(old));
    host.disconnect();
    host.receive(launchCode(host.ticket()));
    EXPECT_TRUE(launched.empty()) << "unauthorised, an old ticket, after disconnect()";
    host.connect(true);
    host.receive(QByteArray(1, char(RemoteApps::Op::catalogRequest)) + QByteArray(16, 't'));
    // The same kind of message now succeeds, which shows that the refusals came from the ticket or
    // the state and not from how the test builds the message.
    host.receive(launchCode(host.ticket()));
    EXPECT_EQ(launched, std::vector<RemoteApp>{RemoteApp::code}) << "the current ticket opens";
}
