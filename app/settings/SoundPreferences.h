#pragma once

#include "capture/RecordingCountdown.h"
#include "platform/Clock.h"
#include "platform/Page.h"
#include "voice/DictationSoundSettings.h"
#include "voice/DictationTonePlayer.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

namespace molvik {

class AudioOutput;
class Dictation;
class VoicePreferences;

// The settings page's drafts that the sound section edits.
struct SoundDrafts {
    bool countdown = true;
    bool countdownSound = true;
    DictationSoundSettings dictation;

    bool operator==(const SoundDrafts&) const = default;
};

// The cue volume a preview plays at: none while the cues are off, whisper
// mode silences them, or the level is not a positive finite number.
std::optional<float> previewVolume(const DictationSoundSettings& dictation, bool whisper);

// The sound section of the settings page: the countdown and the dictation
// cues, with a preview of each. It edits the page's drafts only; the page
// saves them.
class SoundPreferences : public QWidget {
    Q_OBJECT
public:
    static constexpr Duration kGap = std::chrono::milliseconds(550);
    // A Bluetooth output needs longer between cues to wake up for each.
    static constexpr Duration kBluetoothGap = std::chrono::milliseconds(1150);

    // Without a dictation controller the cues count as idle.
    SoundPreferences(Dictation* voice, VoicePreferences& preferences, AudioOutput* output, Clock& clock,
                     QWidget* parent = nullptr);
    ~SoundPreferences() override;

    // What the page passes anew each time it redraws.
    void update(bool busy, const SoundDrafts& drafts, const std::set<Page>& tools);
    // The bindings: every edit of a control, with the drafts it makes.
    std::function<void(const SoundDrafts&)> edited;

    bool canPreview() const;
    std::optional<float> volume() const;
    const SoundDrafts& drafts() const { return m_drafts; }

    void previewCountdown();
    void previewDictation();
    void stopPreview();
    bool previewing() const { return m_previewCue.has_value() || m_previewTask != nullptr; }

    QCheckBox* countdownToggle() const { return m_countdown; }
    QCheckBox* countdownSoundToggle() const { return m_countdownSound; }
    QPushButton* countdownPreviewButton() const { return m_countdownPreview; }
    QCheckBox* dictationToggle() const { return m_dictation; }
    QSlider* volumeSlider() const { return m_volume; }
    QLabel* volumeText() const { return m_percent; }
    QPushButton* dictationPreviewButton() const { return m_dictationPreview; }
    QLabel* caption() const { return m_caption; }
    QWidget* countdownRow() const { return m_countdownRow; }
    QWidget* dictationBlock() const { return m_dictationBlock; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    struct Rules {
        bool countdownSound;
        std::optional<float> volume;
        bool canPreview;
        bool operator==(const Rules&) const = default;
    };
    Rules rules() const;
    void reconsider();
    void refresh();
    void edit(const SoundDrafts& next);
    void playCue(int index, float volume);
    Duration gap() const;

    QPointer<Dictation> m_voice;
    VoicePreferences& m_preferences;
    QPointer<AudioOutput> m_output;
    Clock& m_clock;
    bool m_busy = false;
    SoundDrafts m_drafts;
    std::set<Page> m_tools;
    Rules m_rules;

    std::optional<RecordingCountdown> m_previewCue;
    DictationTonePlayer m_player;
    std::unique_ptr<ClockTimer> m_previewTask;

    QWidget* m_countdownRow;
    QCheckBox* m_countdown;
    QCheckBox* m_countdownSound;
    QPushButton* m_countdownPreview;
    QWidget* m_dictationBlock;
    QCheckBox* m_dictation;
    QSlider* m_volume;
    QLabel* m_percent;
    QPushButton* m_dictationPreview;
    QLabel* m_caption;
};

} // namespace molvik
