/*
 * Edits a draft of the sound settings and plays previews of them. A control changes a copy of the
 * draft and passes it to edit(), which stores it, reports it through the edited callback and calls
 * reconsider(); update() brings in drafts from the owner and joins the same path. reconsider()
 * compares the conditions a preview depends on with those last seen, stops a running preview if
 * they differ, and then refreshes the controls. Signals from the dictation model and the
 * preferences lead there too, so a preview does not outlast the state it was started in.
 */
#include "app/settings/SoundPreferences.h"

#include "platform/AudioOutput.h"
#include "platform/HoldKey.h"
#include "platform/Look.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "voice/Dictation.h"
#include "voice/VoicePreferences.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace molvik {

namespace {

// The slider works in whole numbers, so a volume from 0 to 1 is scaled: 0.25 sits at step 250.
constexpr int kSliderSteps = 1000;
// The preview plays these in this order, and playCue() uses its index to walk through them.
const DictationTone kCues[] = {DictationTone::ready, DictationTone::stopped, DictationTone::error};

QPushButton* previewButton(const QString& accessible, const QString& help, QWidget* parent)
{
    auto* button = new QPushButton(Symbols::icon(QStringLiteral("speaker.wave.2"), Qt::white),
                                   QStringLiteral("Preview"), parent);
    button->setAccessibleName(accessible);
    button->setToolTip(help);
    return button;
}

// Values outside 0 to 1 are limited first, so 1.2 reads as 100 and 0.256 rounds to 26, written
// with the locale's own digits and percent sign.
QString percent(double volume)
{
    return QLocale().toString(std::lround(std::clamp(volume, 0.0, 1.0) * 100)) + QLocale().percent();
}

} // namespace

// No value means that nothing may be heard: sounds off, whisper mode on, or a volume that is zero,
// negative or not a finite number. Otherwise 0.4 stays 0.4 and 1.5 is limited to 1.
std::optional<float> previewVolume(const DictationSoundSettings& dictation, bool whisper)
{
    if (!dictation.enabled || whisper || !std::isfinite(dictation.volume) || !(dictation.volume > 0))
        return std::nullopt;
    return static_cast<float>(std::min(dictation.volume, 1.0));
}

// The dictation model and the audio output may both be null: without a model the page counts as
// idle, and without an output the normal gap between cues is used.
SoundPreferences::SoundPreferences(Dictation* voice, VoicePreferences& preferences, AudioOutput* output, Clock& clock,
                                   QWidget* parent)
    : QWidget(parent), m_voice(voice), m_preferences(preferences), m_output(output), m_clock(clock),
      m_player(output, clock)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    m_countdownRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_countdownRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    m_countdown = new QCheckBox(QStringLiteral("3-second countdown"), m_countdownRow);
    m_countdownSound = new QCheckBox(QStringLiteral("Sound"), m_countdownRow);
    m_countdownSound->setAccessibleName(QStringLiteral("Countdown sound"));
    m_countdownPreview = previewButton(QStringLiteral("Preview countdown"),
                                       QStringLiteral("Play the countdown without recording"), m_countdownRow);
    row->addWidget(m_countdown);
    row->addStretch(1);
    row->addWidget(m_countdownSound);
    row->addWidget(m_countdownPreview);
    layout->addWidget(m_countdownRow);

    m_dictationBlock = new QWidget(this);
    auto* block = new QVBoxLayout(m_dictationBlock);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(5);
    auto* cues = new QHBoxLayout;
    cues->setSpacing(10);
    m_dictation = new QCheckBox(QStringLiteral("Dictation sounds"), m_dictationBlock);
    m_volume = new QSlider(Qt::Horizontal, m_dictationBlock);
    m_volume->setRange(0, kSliderSteps);
    m_volume->setAccessibleName(QStringLiteral("Dictation volume"));
    QPalette tint = m_volume->palette();
    tint.setColor(QPalette::Highlight, Color::coral());
    m_volume->setPalette(tint);
    m_percent = new QLabel(m_dictationBlock);
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(m_percent->font().pointSizeF() * 0.85);
    m_percent->setFont(digits);
    // A fixed width keeps the slider from changing length as the number goes from one digit to
    // three.
    m_percent->setFixedWidth(36);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_percent->setStyleSheet(QStringLiteral("color: %1").arg(Color::quiet().name(QColor::HexArgb)));
    m_dictationPreview = previewButton(QStringLiteral("Preview dictation sounds"),
                                       QStringLiteral("Play the ready, stop and error sounds without using the microphone"),
                                       m_dictationBlock);
    cues->addWidget(m_dictation);
    cues->addWidget(m_volume, 1);
    cues->addWidget(m_percent);
    cues->addWidget(m_dictationPreview);
    block->addLayout(cues);
    m_caption = look::label({}, m_dictationBlock, 12, QFont::Normal, Color::quiet(), true);
    block->addWidget(m_caption);
    layout->addWidget(m_dictationBlock);

    // Each handler changes one field of a copy and leaves m_drafts alone, because edit() compares
    // the two to find out whether anything changed.
    connect(m_countdown, &QCheckBox::toggled, this, [this](bool on) {
        SoundDrafts next = m_drafts;
        next.countdown = on;
        edit(next);
    });
    connect(m_countdownSound, &QCheckBox::toggled, this, [this](bool on) {
        SoundDrafts next = m_drafts;
        next.countdownSound = on;
        edit(next);
    });
    connect(m_dictation, &QCheckBox::toggled, this, [this](bool on) {
        SoundDrafts next = m_drafts;
        next.dictation.enabled = on;
        edit(next);
    });
    // A stored 0.3337 is shown at step 334, so a report of 334 leaves it unrounded, while 335
    // stores 0.335.
    connect(m_volume, &QSlider::valueChanged, this, [this](int value) {
        SoundDrafts next = m_drafts;
        next.dictation.volume = double(value) / kSliderSteps;
        // The slider's steps stand for the stored level until it moves.
        if (std::lround(m_drafts.dictation.volume * kSliderSteps) != value)
            edit(next);
    });
    connect(m_countdownPreview, &QPushButton::clicked, this, &SoundPreferences::previewCountdown);
    connect(m_dictationPreview, &QPushButton::clicked, this, &SoundPreferences::previewDictation);
    connect(&m_preferences, &Observable::changed, this, &SoundPreferences::reconsider);
    if (m_voice)
        connect(m_voice, &Observable::changed, this, &SoundPreferences::reconsider);

    // Records the starting conditions, so the first reconsider() compares with real values.
    m_rules = rules();
    refresh();
}

SoundPreferences::~SoundPreferences()
{
    // A scheduled cue holds a pointer to this widget, so it must be dropped before the widget
    // goes.
    stopPreview();
}

// Does not call edited, since these drafts come from the owner and reporting them back could go
// round in a circle.
void SoundPreferences::update(bool busy, const SoundDrafts& drafts, const std::set<Page>& tools)
{
    m_busy = busy;
    m_drafts = drafts;
    m_tools = tools;
    reconsider();
}

bool SoundPreferences::canPreview() const
{
    return !m_busy && (!m_voice || m_voice->phase() == Dictation::Phase::idle);
}

std::optional<float> SoundPreferences::volume() const
{
    return previewVolume(m_drafts.dictation, m_preferences.whisper());
}

// Gathers what a preview depends on: whether the countdown sound is wanted, the cue level, and
// whether previews are allowed now. The level is the limited one, so going from 1.2 to 1.5 is no
// change, while 0.4 to 0.5 stops a preview that is playing.
SoundPreferences::Rules SoundPreferences::rules() const
{
    return Rules{m_drafts.countdown && m_drafts.countdownSound, volume(), canPreview()};
}

void SoundPreferences::reconsider()
{
    const Rules now = rules();
    if (now != m_rules) {
        m_rules = now;
        stopPreview();
    }
    refresh();
}

void SoundPreferences::edit(const SoundDrafts& next)
{
    // An equal draft ends here, so the owner does not hear of an edit that changed nothing.
    if (next == m_drafts)
        return;
    // Stored before the callback, so an owner that reads the drafts or calls update() from within
    // it meets the new values.
    m_drafts = next;
    if (edited)
        edited(m_drafts);
    reconsider();
}

void SoundPreferences::refresh()
{
    // Blocks the four controls while their values are set; otherwise each setter could come back
    // through edit() as if the user had made the change.
    const QSignalBlocker a(m_countdown), b(m_countdownSound), c(m_dictation), d(m_volume);
    m_countdownRow->setVisible(m_tools.contains(Page::capture));
    m_countdown->setChecked(m_drafts.countdown);
    m_countdownSound->setChecked(m_drafts.countdownSound);
    m_countdownSound->setEnabled(m_drafts.countdown);
    m_countdownPreview->setEnabled(canPreview() && m_drafts.countdown && m_drafts.countdownSound);

    m_dictationBlock->setVisible(m_tools.contains(Page::dictate));
    m_dictation->setChecked(m_drafts.dictation.enabled);
    // NaN cannot be limited or rounded to a meaningful step, so a volume that is not finite is
    // shown as 0.
    const double level = std::isfinite(m_drafts.dictation.volume) ? m_drafts.dictation.volume : 0.0;
    m_volume->setValue(int(std::lround(std::clamp(level, 0.0, 1.0) * kSliderSteps)));
    m_volume->setEnabled(m_drafts.dictation.enabled);
    m_volume->setAccessibleDescription(percent(level));
    m_percent->setText(percent(level));
    m_dictationPreview->setEnabled(canPreview() && volume().has_value());
    const QString key = holdKeyLabel();
    // The single argument fills both places marked %1, so the key is named alone and again with
    // Alt.
    m_caption->setText(m_preferences.whisper()
                           ? QStringLiteral("Whisper mode silences dictation sounds and their preview.")
                           : QStringLiteral("%1 and Alt+%1 play a sound when listening starts, stops or fails.").arg(key));
}

void SoundPreferences::previewCountdown()
{
    stopPreview();
    // A new cue is built for each preview and kept in m_previewCue, because it has to live while
    // it plays. Its player may be missing, and then nothing is heard.
    m_previewCue.emplace(true, m_output.data());
    if (m_previewCue->player)
        m_previewCue->player->play();
}

void SoundPreferences::previewDictation()
{
    const std::optional<float> level = volume();
    // The conditions are tested again here, as the level is needed anyway and may be absent.
    if (!level || !canPreview())
        return;
    stopPreview();
    playCue(0, *level);
}

// Plays one cue and schedules the next, so the cues start at 0, 1 and 2 gaps. The call with index
// 3 finds no cue and ends the chain. The level is passed along, so the whole preview keeps the
// volume it began with.
void SoundPreferences::playCue(int index, float level)
{
    if (index >= int(std::size(kCues))) {
        m_previewTask.reset();
        return;
    }
    m_player.play(kCues[index], level);
    m_previewTask = m_clock.scheduleContinuous(gap(), [this, index, level] { playCue(index + 1, level); });
}

Duration SoundPreferences::gap() const
{
    // Asked before each step, so a change of output during a preview affects the cues that follow.
    // Bluetooth devices get their own gap; no output or no default device gets the normal one.
    const auto device = m_output ? m_output->defaultOutput() : std::nullopt;
    return device && device->bluetooth ? kBluetoothGap : kGap;
}

// Ends either kind of preview and does no harm when none is running, which is why each preview can
// call it first. The countdown player is stopped before its cue is dropped, and the scheduled step
// is released so that no further cue follows.
void SoundPreferences::stopPreview()
{
    if (m_previewCue && m_previewCue->player)
        m_previewCue->player->stop();
    m_previewCue.reset();
    m_previewTask.reset();
    m_player.stop();
}

void SoundPreferences::hideEvent(QHideEvent* event)
{
    // A preview should not go on playing once the controls that started it are out of sight.
    stopPreview();
    QWidget::hideEvent(event);
}

} // namespace molvik
