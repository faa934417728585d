/*
 * Checks the settings section for countdown and dictation sounds: which preview may play, how
 * loud, and what stops it. A free function first turns the dictation settings and whisper mode
 * into a volume or nothing. The fixture then drives one section with a manual clock and a fake
 * audio output. Tests act through the widgets or the preview methods, advance the clock, and read
 * the tones the fake output started, where a null playback means the sound was cut off. Edits come
 * back through a callback that only records them, so drafts reach the section from outside only
 * when a test calls update().
 */
#include "app/settings/SoundPreferences.h"
#include "platform/HoldKey.h"
#include "platform/UserDefaults.h"
#include "testsupport/FakeAudio.h"
#include "testsupport/ManualClock.h"
#include "voice/VoicePreferences.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <limits>

using namespace molvik;
using namespace std::chrono_literals;

namespace {

TEST(SoundPreferences, PreviewVolumeIsAPositiveFiniteLevelCappedAtOne)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        bool enabled;
        double volume;
        bool whisper;
        std::optional<float> expected;
    };
    // Infinity is not capped like 2.5, which gives 1.0: it gives no volume at all, so the finite
    // check has to look at the raw value before the cap is applied. Zero, negative and NaN levels
    // give nothing too.
    const Case cases[] = {
        {true, 0.4, false, 0.4f},  {true, 1.0, false, 1.0f},  {true, 2.5, false, 1.0f},
        {true, 0.0, false, {}},    {true, -0.2, false, {}},   {true, inf, false, {}},
        {true, std::nan(""), false, {}}, {false, 0.4, false, {}}, {true, 0.4, true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(previewVolume(DictationSoundSettings{c.enabled, c.volume}, c.whisper), c.expected)
            << c.enabled << " " << c.volume << " " << c.whisper;
}

class SoundPreferencesTest : public ::testing::Test {
protected:
    SoundPreferencesTest() : preferences(defaults), section(nullptr, preferences, &output, clock)
    {
        // The callback is attached after the first update, so nothing that update does can land in
        // edits, and edits.size() counts only what a test caused.
        section.update(false, drafts, {Page::capture, Page::dictate});
        section.edited = [this](const SoundDrafts& next) { edits.push_back(next); };
    }
    size_t tones() const { return output.started.size(); }
    // Plays on until the cues are over.
    void runOut()
    {
        // Each 2 s step is longer than the longest gap of 1150 ms, so even at one cue per step
        // five steps get past the three gaps of a preview.
        for (int i = 0; i < 5; ++i)
            clock.advance(2s);
    }

    // Declaration order is construction order: preferences takes defaults, and section takes
    // preferences, output and clock, so these must stay above section.
    test::ManualClock clock;
    MemoryDefaults defaults;
    VoicePreferences preferences;
    test::FakeAudioOutput output;
    SoundDrafts drafts;
    SoundPreferences section;
    std::vector<SoundDrafts> edits;
};

TEST_F(SoundPreferencesTest, DictationCuesPlayInOrderWithTheGapOfTheOutput)
{
    struct Case {
        bool bluetooth;
        Duration gap;
    };
    // Both cases use the same section, so the second run starts properly only if the first preview
    // has ended. The tone list is cleared for the same reason.
    for (const Case c : {Case{false, 550ms}, Case{true, 1150ms}}) {
        output.started.clear();
        output.device->bluetooth = c.bluetooth;
        section.previewDictation();
        EXPECT_EQ(tones(), 1u) << c.bluetooth;
        // Tests the exact edge: with a 550 ms gap there is still one tone at 549 ms and the second
        // starts at 550 ms. The third follows at 1100 ms and the preview ends at 1650 ms.
        clock.advance(c.gap - 1ms);
        EXPECT_EQ(tones(), 1u) << c.bluetooth;
        clock.advance(1ms);
        EXPECT_EQ(tones(), 2u) << c.bluetooth;
        clock.advance(c.gap);
        EXPECT_EQ(tones(), 3u) << c.bluetooth;
        EXPECT_TRUE(section.previewing());
        // The wait follows the last cue too, then the preview ends.
        clock.advance(c.gap);
        EXPECT_FALSE(section.previewing()) << c.bluetooth;
        EXPECT_EQ(tones(), 3u);
        EXPECT_FLOAT_EQ(output.started.back().volume, 0.4f);
    }
}

TEST_F(SoundPreferencesTest, MovingTheLevelStopsThePreviewAndTheNextPlaysAtTheNewLevel)
{
    section.previewDictation();
    // The slider counts in thousandths: 800 becomes 0.8 in the draft and 80 percent in the text.
    section.volumeSlider()->setValue(800);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_DOUBLE_EQ(edits.back().dictation.volume, 0.8);
    EXPECT_FALSE(section.previewing());
    EXPECT_TRUE(output.started.back().playback.isNull()) << "the sounding cue was cut off";
    runOut();
    // Cutting the sounding cue is not enough; the cues still waiting must be dropped as well, or
    // this count would grow.
    EXPECT_EQ(tones(), 1u);

    // The edited draft is never passed back through update(), so the new level must come from what
    // the section itself kept. Three new cues on top of the first make four tones.
    section.dictationPreviewButton()->click();
    runOut();
    ASSERT_EQ(tones(), 4u);
    EXPECT_FLOAT_EQ(output.started.back().volume, 0.8f);
    EXPECT_EQ(section.volumeText()->text(), QLocale().toString(80) + QLocale().percent());
}

TEST_F(SoundPreferencesTest, BusyStopsAPreviewAndDisablesBothButtons)
{
    section.previewDictation();
    EXPECT_TRUE(section.countdownPreviewButton()->isEnabled());
    EXPECT_TRUE(section.dictationPreviewButton()->isEnabled());
    section.update(true, drafts, {Page::capture, Page::dictate});
    EXPECT_FALSE(section.previewing());
    EXPECT_FALSE(section.countdownPreviewButton()->isEnabled());
    EXPECT_FALSE(section.dictationPreviewButton()->isEnabled());
    // Calls the method directly, past the disabled button: it must refuse by itself while busy.
    // The one tone counted is from the first preview.
    section.previewDictation();
    runOut();
    EXPECT_EQ(tones(), 1u);
}

TEST_F(SoundPreferencesTest, WhatDisablesTheDictationPreview)
{
    struct Case {
        const char* name;
        DictationSoundSettings dictation;
        bool whisper;
    };
    const Case cases[] = {
        {"volume zero", {true, 0.0}, false},
        {"sounds off", {false, 0.4}, false},
        {"whisper mode", {true, 0.4}, true},
    };
    for (const Case& c : cases) {
        SoundDrafts next = drafts;
        next.dictation = c.dictation;
        // Whisper mode lives in the voice preferences, not in the drafts, so it is set apart from
        // the draft of the case.
        preferences.setWhisper(c.whisper);
        section.update(false, next, {Page::dictate});
        EXPECT_FALSE(section.dictationPreviewButton()->isEnabled()) << c.name;
        section.previewDictation();
        EXPECT_EQ(tones(), 0u) << c.name;
    }
    // The last case of the loop left whisper mode on, which this caption depends on; keep that
    // case last.
    EXPECT_EQ(section.caption()->text(), "Whisper mode silences dictation sounds and their preview.");
    // No update() follows, so the caption has to react to the preference change itself.
    preferences.setWhisper(false);
    EXPECT_EQ(section.caption()->text(),
              QStringLiteral("%1 and Alt+%1 play a sound when listening starts, stops or fails.").arg(holdKeyLabel()));
}

TEST_F(SoundPreferencesTest, CountdownPreviewPlaysTheCountdownSoundAndStopsWithItsToggles)
{
    section.previewCountdown();
    ASSERT_EQ(tones(), 1u);
    EXPECT_FALSE(output.started[0].playback.isNull());
    section.countdownSoundToggle()->setChecked(false);
    EXPECT_TRUE(output.started[0].playback.isNull());
    EXPECT_FALSE(edits.back().countdownSound);
    EXPECT_FALSE(section.countdownPreviewButton()->isEnabled());

    // Started again because the second half checks the other switch: turning off the countdown as
    // a whole also stops its sound and locks the sound switch.
    section.countdownSoundToggle()->setChecked(true);
    section.previewCountdown();
    section.countdownToggle()->setChecked(false);
    EXPECT_TRUE(output.started.back().playback.isNull());
    EXPECT_FALSE(section.countdownSoundToggle()->isEnabled());
}

TEST_F(SoundPreferencesTest, EachPreviewStopsTheOtherAndClosingSilencesIt)
{
    section.previewCountdown();
    section.previewDictation();
    ASSERT_EQ(tones(), 2u);
    EXPECT_TRUE(output.started[0].playback.isNull());

    section.previewCountdown();
    EXPECT_TRUE(output.started[1].playback.isNull());
    // The tones are countdown, first dictation cue, countdown. The rest of the interrupted
    // dictation preview must not turn up later as a fourth.
    runOut();
    EXPECT_EQ(tones(), 3u);

    // Qt sends no hide event to a widget that is not shown, so show() has to come before hide().
    section.show();
    section.previewDictation();
    section.hide();
    EXPECT_TRUE(output.started.back().playback.isNull());
    runOut();
    EXPECT_EQ(tones(), 4u);
}

TEST_F(SoundPreferencesTest, ShowsOnlyTheRowsOfEnabledTools)
{
    section.update(false, drafts, {Page::capture});
    // isHidden() gives the row's own state. isVisible() would be false for both rows here, as the
    // section itself is not shown.
    EXPECT_FALSE(section.countdownRow()->isHidden());
    EXPECT_TRUE(section.dictationBlock()->isHidden());
    section.update(false, drafts, {Page::library});
    EXPECT_TRUE(section.countdownRow()->isHidden());
    EXPECT_TRUE(section.dictationBlock()->isHidden());
}

} // namespace
