/*
 * Exercises Dictation's draft and feedback texts, its transcript cleaning and its link to the
 * cues, on memory-held defaults and a ManualClock. The fixture passes no audio devices and
 * replaces the clipboard with a function that records the text. The last test builds its own
 * Dictation with a fake input and output and follows the cues to them.
 */
#include "platform/UserDefaults.h"
#include "testsupport/FakeAudio.h"
#include "testsupport/ManualClock.h"
#include "voice/Dictation.h"
#include "voice/VoicePreferences.h"

#include <gtest/gtest.h>

using namespace molvik;
using namespace std::chrono_literals;

namespace {
// voice is declared last and so destroyed first: it holds a pointer to preferences, and its copy
// function uses copied and clipboardWorks.
struct DictationFixture : ::testing::Test {
    test::ManualClock clock;
    MemoryDefaults defaults;
    VoicePreferences preferences{defaults};
    std::vector<QString> copied;
    bool clipboardWorks = true;
    std::unique_ptr<Dictation> voice;

    void make()
    {
        voice = std::make_unique<Dictation>(
            defaults, nullptr,
            [this](const QString& text) {
                // Recorded even when the answer is a failure, so copied lists the attempts, not
                // the successes.
                copied.push_back(text);
                return clipboardWorks;
            },
            nullptr, nullptr, &preferences, DictationDevices{&clock});
    }
    void SetUp() override { make(); }
};
} // namespace

TEST_F(DictationFixture, CopyDraftReportsTheClipboardsAnswer)
{
    // An empty draft does not reach the clipboard.
    voice->copyDraft();
    EXPECT_TRUE(copied.empty());
    voice->setText("hello");
    voice->copyDraft();
    EXPECT_EQ(copied, std::vector<QString>{"hello"});
    EXPECT_EQ(voice->feedback(), "Copied. Press Ctrl+V to paste.");
    clipboardWorks = false;
    voice->copyDraft();
    EXPECT_EQ(voice->feedback(), "Copy failed. Draft in Dictate.");
}

TEST_F(DictationFixture, RestoreSwapsDraftAndOriginalAndClearEmptiesBoth)
{
    voice->setText("new");
    // The original is still empty, so the swap leaves the draft empty and moves "new" into the
    // original.
    voice->restore();
    EXPECT_EQ(voice->text(), "");
    EXPECT_EQ(voice->original(), "new");
    EXPECT_EQ(voice->feedback(), "Previous text restored");
    voice->clear();
    EXPECT_EQ(voice->original(), "");
    EXPECT_EQ(voice->feedback(), "");
}

TEST_F(DictationFixture, FnPermissionHintAsksForThePanelThenItsHiding)
{
    std::vector<bool> hud;
    voice->hud = [&](bool show) { hud.push_back(show); };
    voice->showFnPermissionHint();
    // Both requests arrive before showFnPermissionHint() returns; the clock has not moved.
    EXPECT_EQ(hud, (std::vector<bool>{true, false}));
    EXPECT_EQ(voice->fnFeedback(), "Check Permissions in the Molvik menu.");
}

TEST(FnReadiness, HintsReadAsWritten)
{
    EXPECT_EQ(hint(FnReadiness::off), "Turn on Right Ctrl to dictate in other apps.");
    EXPECT_EQ(hint(FnReadiness::ready),
              "Hold Right Ctrl for up to 30 min. Release to insert at the cursor or copy if there’s no cursor.");
}

TEST_F(DictationFixture, OutputCleansTheTranscriptWithThePreferences)
{
    preferences.setLanguage(QStringLiteral("en-US"));
    preferences.replace({{QStringLiteral("Siobhan")}, {}, {}});
    EXPECT_EQ(voice->output(QStringLiteral("um I am meeting siobhan"), QStringLiteral("Slack")),
              QStringLiteral("I'm meeting Siobhan"));
    preferences.setStyle(QStringLiteral("formal"));
    EXPECT_EQ(voice->output(QStringLiteral("um I'm meeting siobhan"), QStringLiteral("Slack")),
              QStringLiteral("I am meeting Siobhan."));
    // The spoken name "main dot ts" is matched against the given files and replaced by the full
    // path with an @.
    EXPECT_EQ(voice->output(QStringLiteral("open main dot ts"), {}, {}, {QStringLiteral("src/main.ts")}),
              QStringLiteral("Open @src/main.ts"));

    preferences.setCleanup(false);
    EXPECT_EQ(voice->output(QStringLiteral("um hello")), QStringLiteral("um hello"));
    preferences.setCleanup(true);
    // A transcript of nothing but a filler word comes out empty, while formattedPage() keeps it
    // under the same preferences.
    EXPECT_EQ(voice->output(QStringLiteral("um")), QString());
    EXPECT_EQ(voice->formattedPage(QStringLiteral("um")), QStringLiteral("um"));
}

TEST(DictationDevicesTest, CuesPlayOnTheOutputAndFollowAHeadsetMicrophone)
{
    MemoryDefaults defaults;
    VoicePreferences preferences{defaults};
    test::ManualClock clock;
    test::FakeAudioInput input;
    test::FakeAudioOutput output;
    Dictation voice(defaults, nullptr, [](const QString&) { return true; }, nullptr, nullptr, &preferences,
                    {&clock, &input, &output});
    EXPECT_TRUE(voice.hasMicrophone());

    voice.sounds().begin(true, false, {true, 0.5});
    voice.sounds().cue(DictationTone::ready, clock.now());
    ASSERT_EQ(output.started.size(), 1u);
    EXPECT_FLOAT_EQ(output.started.back().volume, 0.5f);

    // A Bluetooth headset as microphone and output: the stop cue waits for it.
    const AudioDevice headset{3, "bluez_input", "Headset", true, 0.1};
    input.setDefaultInput(headset);
    output.device = headset;
    // A new session, as ready sounds once per session.
    voice.sounds().begin(true, false, {true, 0.5});
    voice.sounds().cue(DictationTone::ready, clock.now());
    voice.sounds().cue(DictationTone::stopped, clock.now());
    EXPECT_TRUE(voice.sounds().pending());
    // An unchanged headset is waited for 0.2 s, so 300 ms is enough.
    clock.advance(300ms);
    EXPECT_FALSE(voice.sounds().pending());
    // The ready cue of the first session plus ready and stopped of the second.
    EXPECT_EQ(output.started.size(), 3u);

    input.setDefaultInput(std::nullopt);
    EXPECT_FALSE(voice.hasMicrophone());
}
