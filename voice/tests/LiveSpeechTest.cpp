/*
 * Checks live speech recognition from the audio buffers going in to the joined text coming out.
 * The first tests use a scripted recogniser whose decoder answers each buffer with a prepared
 * piece, so text, previews, errors and thread hand-offs can be checked exactly. A gate inside it
 * holds the model load or the decoding until a test releases it, and atomic flags tell the test
 * when a thread has got there. The later tests run PocketSphinx on speech synthesised by
 * command-line tools. Sessions report through the event loop, so a test starts one, feeds it, ends
 * or cancels it, then pumps until the outcome is in.
 */
#include "platform/linux/PocketSphinxRecognizer.h"
#include "testsupport/EventLoop.h"
#include "testsupport/NeedsService.h"
#include "testsupport/TempFolder.h"
#include "voice/ContinuousSpeech.h"
#include "voice/LegacySpeechInput.h"
#include "voice/WhisperTake.h"
#include "voice/tests/TaskOutcome.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <stop_token>
#include <thread>

using namespace molvik;
using molvik::test::collect;
using molvik::test::pumpUntil;
using molvik::test::TaskOutcome;
using molvik::test::TempFolder;

namespace {

// A recogniser that turns every buffer into the next scripted piece.
class ScriptedRecognizer final : public SpeechRecognizer {
public:
    std::vector<Piece> script;
    // Handed over by finish(), so these pieces come after the script's, whatever number of buffers
    // was fed.
    std::vector<Piece> last;
    bool loads = true;
    bool fails = false;
    // Written once the model wait is over and before the load can fail, so it is settled by the
    // time a session has started.
    QStringList hintsGiven;
    // While held, a decoder waits inside process().
    std::mutex gateLock;
    // The _any variant is needed for the wait that takes a stop token, which the plain condition
    // variable does not offer.
    std::condition_variable_any gateOpened;
    bool held = false;
    // Atomic because a test polls it without taking gateLock; the same goes for loading.
    std::atomic<bool> waiting{false};
    // While the model is held, open() waits as a slow load would: for ever,
    // or until its caller stops waiting.
    bool modelHeld = false;
    std::atomic<bool> loading{false};

    bool supports(const QString& localeID) const override { return !localeID.startsWith(QLatin1String("xx")); }
    std::unique_ptr<Decoder> open(const QString& localeID, const QStringList& hints) override
    {
        // An empty stop token can never be triggered, so while the model is held this call ends
        // through release() alone.
        return openStoppable(localeID, hints, {});
    }
    std::unique_ptr<Decoder> openStoppable(const QString&, const QStringList& hints, std::stop_token stop) override
    {
        {
            std::unique_lock guard(gateLock);
            loading = true;
            // The wait returns the predicate's value: true once the model is no longer held, false
            // when a stop was requested while it still was. The lock is given up during the wait,
            // so release() can get in.
            const bool loaded = gateOpened.wait(guard, stop, [&] { return !modelHeld; });
            // Cleared on both ways out, so a test can tell that no thread is still waiting in
            // here.
            loading = false;
            if (!loaded)
                return nullptr;
        }
        hintsGiven = hints;
        if (!loads)
            return nullptr;
        return std::make_unique<Scripted>(*this);
    }
    void release()
    {
        {
            // The flags change under the lock the waiters check them with; otherwise a change
            // between a waiter's check and its sleep would be missed. One condition serves both
            // the load and the decoder, hence notify_all.
            std::lock_guard guard(gateLock);
            held = false;
            modelHeld = false;
        }
        gateOpened.notify_all();
    }

private:
    class Scripted final : public Decoder {
    public:
        explicit Scripted(ScriptedRecognizer& r) : m_r(r) {}
        std::optional<std::vector<Piece>> process(std::span<const qint16>) override
        {
            std::unique_lock guard(m_r.gateLock);
            // Set to true just when this call is about to block. It is not cleared on release but
            // by the next call, so it means "has reached the gate" rather than "is blocked now".
            m_r.waiting = m_r.held;
            m_r.gateOpened.wait(guard, [&] { return !m_r.held; });
            if (m_r.fails)
                return std::nullopt;
            // A script that has run out gives an empty list, which means nothing new was heard;
            // nullopt above means the recogniser failed. The position belongs to the decoder, so a
            // second decoder plays the script from its start.
            if (m_next >= m_r.script.size())
                return std::vector<Piece>{};
            return std::vector<Piece>{m_r.script[m_next++]};
        }
        std::optional<std::vector<Piece>> finish() override { return m_r.last; }

    private:
        // A reference, so the script and the flags are read afresh on each call, and the
        // recogniser must outlive its decoders.
        ScriptedRecognizer& m_r;
        size_t m_next = 0;
    };
};

// What one session leaves behind for the test to check. The callbacks keep this object's address,
// so it must stay in place until the session has ended.
struct Live {
    std::optional<ContinuousSpeech> speech;
    std::vector<QString> previews;
    bool started = false;
    TaskOutcome result;
};

// The recogniser, language and hints are taken by value because the coroutine may still be
// suspended after the caller's arguments are gone; live is a bare pointer and has to outlast it.
QCoro::Task<> startLive(std::shared_ptr<SpeechRecognizer> recognizer, QString language, QStringList hints, Live* live)
{
    live->speech = co_await ContinuousSpeech::start(std::move(recognizer), std::move(language), std::move(hints),
                                                    [live](const QString& text) { live->previews.push_back(text); });
    // Set whether or not a session came back, so started with an empty speech means that the start
    // was refused.
    live->started = true;
}

void finishLive(Live* live)
{
    collect(live->speech->result(), &live->result);
}

// The scripted decoder ignores the samples; what matters to it is how many buffers arrive.
const std::vector<qint16> kBuffer(1024, 100);

struct LiveFixture : ::testing::Test {
    std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>();
    Live live;

    // Returns whether a session was opened. A test that starts twice must reset live in between,
    // or the started flag left from the first time ends the wait at once.
    bool start(const QString& language = QStringLiteral("en-US"), const QStringList& hints = {})
    {
        // The returned task is dropped on purpose: the coroutine runs on by itself and reports
        // through live.
        startLive(recognizer, language, hints, &live);
        EXPECT_TRUE(pumpUntil([&] { return live.started; }));
        return live.speech.has_value();
    }
    void finish()
    {
        // Needs a session, as the optional is dereferenced without a check. The test must already
        // have ended, cancelled or failed it, or no result comes.
        finishLive(&live);
        EXPECT_TRUE(pumpUntil([&] { return live.result.done; }));
    }
    void feed(int buffers)
    {
        for (int i = 0; i < buffers; ++i)
            live.speech->append(kBuffer);
    }
};

} // namespace

TEST_F(LiveFixture, ResultsReplaceWhatTheyCoverAndThePreviewSeesEachWholeText)
{
    // Each piece is a start, an end, a text and whether it is final. "Hello there" from 0 to 1
    // replaces "Hello" from 0 to 0.5, while ", friend" starts at 1.2 and is added, with no space
    // before its comma.
    recognizer->script = {{0, 0.5, "Hello", false}, {0, 1, "Hello there", true}, {1.2, 2, ", friend", true}};
    // Two seconds of silence, from 2 to 4, make the paragraph break in front of "Bye.".
    recognizer->last = {{4, 5, "Bye.", true}};
    ASSERT_TRUE(start());
    feed(3);
    live.speech->endAudio();
    // Buffers after the end of the audio must change neither the text nor the previews: three from
    // the fed pieces and one from finish().
    feed(2);
    finish();
    EXPECT_EQ(live.result.error, "");
    EXPECT_EQ(live.result.text, "Hello there, friend\n\nBye.");
    EXPECT_EQ(live.previews, (std::vector<QString>{"Hello", "Hello there", "Hello there, friend",
                                                   "Hello there, friend\n\nBye."}));
}

TEST_F(LiveFixture, LanguagesWithoutSpacesJoinDirectly)
{
    // The language is the whole first part of the locale, with either separator: "th_TH" counts as
    // Thai, but "jav" keeps its spaces although it begins with "ja".
    for (const char* language : {"ja-JP", "th_TH", "zh-Hans-CN", "my"})
        EXPECT_FALSE(ContinuousSpeech::spaces(QString::fromUtf8(language))) << language;
    for (const char* language : {"en-US", "de", "", "jav"})
        EXPECT_TRUE(ContinuousSpeech::spaces(QString::fromUtf8(language))) << language;
    recognizer->script = {{0, 1, "こんにちは", true}, {1.1, 2, "世界", true}};
    ASSERT_TRUE(start(QStringLiteral("ja-JP")));
    feed(2);
    live.speech->endAudio();
    finish();
    EXPECT_EQ(live.result.text, "こんにちは世界");
}

TEST_F(LiveFixture, OnlyTheFirstSixtyHintsReachTheRecogniser)
{
    QStringList hints;
    // term0 to term60 make 61 hints, one over the limit, so term60 is the one that must be
    // missing.
    for (int i = 0; i < 61; ++i)
        hints << QStringLiteral("term%1").arg(i);
    ASSERT_TRUE(start(QStringLiteral("en-US"), hints));
    EXPECT_EQ(recognizer->hintsGiven, hints.mid(0, 60));
    live.speech->cancel();
}

TEST_F(LiveFixture, NoSessionWithoutTheLanguageOrItsModel)
{
    EXPECT_FALSE(start(QStringLiteral("xx-YY")));
    // Clears the started flag of the refused start; the second refusal then comes from a supported
    // language whose model fails to load.
    live = {};
    recognizer->loads = false;
    EXPECT_FALSE(start());
}

TEST_F(LiveFixture, EmptyFailingFallingBehindAndCancelledSessions)
{
    struct Case {
        const char* name;
        // Runs between start() and finish(), and has to bring the session to an end itself.
        std::function<void(LiveFixture&)> run;
        const char* error;
    };
    const std::vector<Case> cases{
        {"no results", [](LiveFixture& f) { f.feed(3); f.live.speech->endAudio(); }, "No speech detected."},
        {"only blank results",
         [](LiveFixture& f) {
             // Setting the script after the start works because the decoder reads it through its
             // reference; it must come before the first buffer, as decoding may begin with that
             // one.
             f.recognizer->script = {{0, 1, "  ", true}, {1, 2, "\n", true}};
             f.feed(2);
             f.live.speech->endAudio();
         },
         "No speech detected."},
        {"the recogniser fails",
         [](LiveFixture& f) {
             // No endAudio() here or in the cancelled case: the failure or the cancel must end the
             // session without it.
             f.recognizer->fails = true;
             f.feed(1);
         },
         "Speech recognition failed."},
        {"cancelled", [](LiveFixture& f) { f.live.speech->cancel(); }, "Speech recognition was cancelled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recogniser for each case, so that a script or failure flag from the one before
        // does not carry over.
        recognizer = std::make_shared<ScriptedRecognizer>();
        live = {};
        ASSERT_TRUE(start());
        c.run(*this);
        finish();
        EXPECT_EQ(live.result.error, c.error);
    }
}

TEST_F(LiveFixture, The513thWaitingBufferEndsTheSession)
{
    recognizer->script = {{0, 1, "Early", true}};
    // Held before the start, so that the first buffer is sure to stop in the decoder.
    recognizer->held = true;
    ASSERT_TRUE(start());
    // One buffer in the decoder, 512 waiting: still going.
    feed(1);
    // The first buffer must have left the queue before more are fed. Otherwise it would count as
    // waiting too, and the limit would be reached one buffer early.
    ASSERT_TRUE(pumpUntil([&] { return recognizer->waiting.load(); }));
    feed(512);
    // With 512 already waiting, this one is too many.
    feed(1);
    // Lets the blocked decoder return so the session can wind up. The outcome is the error, even
    // though the script has "Early" to offer.
    recognizer->release();
    finish();
    EXPECT_EQ(live.result.error, "Live transcription fell behind.");
}

// Quitting while the model loads: the worker stops waiting for it and is
// gone with its stream, so nothing of it runs on past the program's end.
TEST_F(LiveFixture, AStreamGoneWhileTheModelLoadsLeavesNoWorkerBehind)
{
    for (const bool cancelledFirst : {false, true}) {
        SCOPED_TRACE(cancelledFirst ? "cancelled, then gone" : "gone");
        recognizer = std::make_shared<ScriptedRecognizer>();
        recognizer->modelHeld = true;
        SpeechStream::Setup setup;
        setup.language = QStringLiteral("en-US");
        auto stream = std::make_unique<SpeechStream>(recognizer, setup);
        // Makes sure the worker is already waiting inside openStoppable(), the situation this test
        // is about.
        ASSERT_TRUE(pumpUntil([&] { return recognizer->loading.load(); }));
        stream->append(kBuffer);
        if (cancelledFirst) {
            stream->cancel();
            EXPECT_TRUE(stream->cancelled());
        }
        stream.reset();
        // Read straight after reset() with no events pumped in between, so the destructor itself
        // must have stopped the worker and waited for it.
        EXPECT_FALSE(recognizer->loading);
        // The worker let go of the recogniser as it ended.
        EXPECT_EQ(recognizer.use_count(), 1);
        recognizer->release();
    }
}

TEST(LegacySpeech, PartialThenFinalResultsAndTheRequestEndsOnce)
{
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    recognizer->script = {{0, 0.5, "Send it", false}, {0, 1, "Send it now", true}};
    std::vector<std::pair<QString, bool>> results;
    std::vector<QString> errors;
    auto request = SpeechRequest::start(recognizer, QStringLiteral("en-US"), {QStringLiteral("Molvik")},
                                        [&](const auto& result, const auto& error) {
                                            if (result)
                                                results.emplace_back(result->text, result->final);
                                            if (error)
                                                errors.push_back(*error);
                                        });
    ASSERT_TRUE(request);
    // An unsupported language gives no request at all, rather than one that reports an error.
    EXPECT_FALSE(SpeechRequest::start(recognizer, QStringLiteral("xx"), {}, [](const auto&, const auto&) {}));
    LegacySpeechInput input(request);
    input.append(kBuffer);
    input.append(kBuffer);
    input.endAudio();
    // The second end and the buffer after it must have no effect; the exact list of results below
    // would show an extra one.
    input.endAudio();
    input.append(kBuffer);
    ASSERT_TRUE(pumpUntil([&] { return !results.empty() && results.back().second; }));
    // A final piece does not make the result final. "Send it now" first arrives as partial, then
    // once more as final when the request ends.
    EXPECT_EQ(results, (std::vector<std::pair<QString, bool>>{
                           {"Send it", false}, {"Send it now", false}, {"Send it now", true}}));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(recognizer->hintsGiven, QStringList{"Molvik"});

    // Nothing heard is an error, as the recogniser reports it.
    auto silent = std::make_shared<ScriptedRecognizer>();
    std::optional<QString> heard;
    auto quiet = SpeechRequest::start(silent, QStringLiteral("en"), {}, [&](const auto&, const auto& error) {
        if (error)
            heard = *error;
    });
    quiet->append(kBuffer);
    quiet->endAudio();
    ASSERT_TRUE(pumpUntil([&] { return heard.has_value(); }));
    EXPECT_EQ(*heard, "No speech detected.");
}

namespace {

// Speech from espeak-ng, as a 48 kHz microphone would give it.
std::vector<float> spoken(const TempFolder& folder, const QString& text)
{
    const QString wav = folder.file(QStringLiteral("spoken.wav"));
    const QString raw = folder.file(QStringLiteral("spoken.f32"));
    // execute() blocks until the tool exits and returns a negative value if it cannot be started,
    // so a missing tool fails here too.
    EXPECT_EQ(QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, text}), 0);
    // Raw output has no header, just 32-bit floats, with half a second of silence before the
    // speech and one second after it.
    EXPECT_EQ(QProcess::execute(QStringLiteral("sox"), {wav, QStringLiteral("-r"), QStringLiteral("48000"),
                                                         QStringLiteral("-e"), QStringLiteral("floating-point"),
                                                         QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("-t"),
                                                         QStringLiteral("raw"), raw, QStringLiteral("pad"),
                                                         QStringLiteral("0.5"), QStringLiteral("1.0")}),
              0);
    const QByteArray bytes = TempFolder::read(raw);
    std::vector<float> samples(size_t(bytes.size()) / sizeof(float));
    // Copied rather than cast, since a byte array promises no alignment for floats. The division
    // above drops any incomplete sample at the end.
    memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// Through the take, as the microphone tap feeds it.
QString hear(std::shared_ptr<SpeechRecognizer> recognizer, const std::vector<float>& samples)
{
    Live live;
    startLive(std::move(recognizer), QStringLiteral("en-US"), {}, &live);
    // A real model loads and decodes: slow under the sanitizers on a busy machine.
    constexpr qint64 kPatience = 90000;
    EXPECT_TRUE(pumpUntil([&] { return live.started; }, kPatience));
    if (!live.speech)
        return QStringLiteral("(no session)");
    WhisperTake take(48000, [feed = live.speech->feed()](std::span<const qint16> pcm) { feed->append(pcm); });
    // The last chunk is usually shorter than 1024 samples; the minimum keeps the subspan inside
    // the vector.
    for (size_t at = 0; at < samples.size(); at += 1024)
        take.append(std::span(samples).subspan(at, std::min<size_t>(1024, samples.size() - at)), 48000);
    // Sealed before endAudio(), so that whatever the take still passes on gets to the session
    // ahead of the end.
    take.seal();
    live.speech->endAudio();
    finishLive(&live);
    EXPECT_TRUE(pumpUntil([&] { return live.result.done; }, kPatience));
    // An error comes back in place of the text, so a failed comparison prints the reason.
    return live.result.error.isEmpty() ? live.result.text : live.result.error;
}

} // namespace

TEST(PocketSphinx, HearsSpokenWords)
{
    TempFolder folder;
    const std::vector<float> samples = spoken(folder, QStringLiteral("one two three four five"));
    ASSERT_FALSE(samples.empty());

    // The general model hears this voice poorly, but hears words.
    auto general = std::make_shared<PocketSphinxRecognizer>();
    ASSERT_TRUE(general->supports(QStringLiteral("en-US")));
    const QString heard = hear(general, samples);
    EXPECT_GE(heard.split(QLatin1Char(' '), Qt::SkipEmptyParts).size(), 2) << heard.toStdString();
    // This message has three words and would pass the word count above, so it is ruled out
    // separately.
    EXPECT_NE(heard, "No speech detected.");

    // Told which words to expect, it hears the right ones.
    PocketSphinxRecognizer::Model digits = PocketSphinxRecognizer::usEnglish();
    // The grammar accepts one or more digit words and nothing else, so the answer can only be made
    // up of those.
    digits.grammar = folder.write(QStringLiteral("digits.gram"),
                                  "#JSGF V1.0;\ngrammar digits;\n"
                                  "public <digits> = ( zero | one | two | three | four | five | six | seven | eight | "
                                  "nine )+ ;\n");
    EXPECT_EQ(hear(std::make_shared<PocketSphinxRecognizer>(digits), samples), "one two three four five");
}

TEST(PocketSphinx, ServesUsEnglishOnly)
{
    PocketSphinxRecognizer recognizer;
    for (const char* locale : {"en-US", "en_US", "en", "EN-us"})
        EXPECT_TRUE(recognizer.supports(QString::fromUtf8(locale))) << locale;
    // A bare "en" is served but "en-GB" is not, and "english" shows that the first part must match
    // as a whole.
    for (const char* locale : {"en-GB", "de-DE", "fr", "", "english"})
        EXPECT_FALSE(recognizer.supports(QString::fromUtf8(locale))) << locale;
    EXPECT_EQ(recognizer.open(QStringLiteral("de-DE"), {}), nullptr);
}

TEST(PocketSphinx, APreloadUnderWayServesTheSessionsOpenedMeanwhile)
{
    PocketSphinxRecognizer recognizer;
    if (!recognizer.supports(QStringLiteral("en-US")))
        MOLVIK_NEEDS_SERVICE("needs the US English model");
    // Two preloads and two sessions at once: none waits for ever, and each
    // session gets an engine of its own.
    std::thread first([&] { recognizer.preload(QStringLiteral("en-US")); });
    std::thread second([&] { recognizer.preload(QStringLiteral("en-US")); });
    std::unique_ptr<SpeechRecognizer::Decoder> one = recognizer.open(QStringLiteral("en-US"), {});
    std::unique_ptr<SpeechRecognizer::Decoder> two = recognizer.open(QStringLiteral("en-US"), {});
    // Both threads are joined before the first ASSERT. A failed ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    first.join();
    second.join();
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    const std::vector<qint16> quiet(1600, 0);
    // What counts is that a value comes back, meaning the engine works; silence need not produce
    // any piece.
    EXPECT_TRUE(one->process(quiet));
    EXPECT_TRUE(two->process(quiet));
    // A language it does not serve loads nothing.
    recognizer.preload(QStringLiteral("de-DE"));
}

// A session that stops waiting leaves the model loading for the next; the
// recogniser that goes while a load runs waits for it, so the load never
// writes into a pool already freed.
TEST(PocketSphinx, ASessionThatStopsWaitingLeavesTheLoadToTheNext)
{
    auto recognizer = std::make_unique<PocketSphinxRecognizer>();
    if (!recognizer->supports(QStringLiteral("en-US")))
        MOLVIK_NEEDS_SERVICE("needs the US English model");
    // Stopped before the call, so this session gives up without waiting for the model.
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(recognizer->openStoppable(QStringLiteral("en-US"), {}, stopped.get_token()), nullptr);
    std::unique_ptr<SpeechRecognizer::Decoder> session = recognizer->open(QStringLiteral("en-US"), {});
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->process(std::vector<qint16>(1600, 0)));
    session.reset();

    // With the model unloaded, the next open needs a load again. Its caller has already stopped
    // waiting, so reset() below can meet that load still under way.
    recognizer->unload();
    EXPECT_EQ(recognizer->openStoppable(QStringLiteral("en-US"), {}, stopped.get_token()), nullptr);
    recognizer.reset();
}
