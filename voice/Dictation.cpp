#include "voice/Dictation.h"

#include "platform/HoldKey.h"
#include "platform/UserDefaults.h"
#include "platform/AudioInput.h"
#include "voice/DictationSounds.h"
#include "voice/SpeechWaveform.h"
#include "voice/VoicePreferences.h"
#include "voice/VoiceText.h"

#include <QClipboard>
#include <QGuiApplication>

namespace molvik {

QString hint(FnReadiness readiness)
{
    switch (readiness) {
    case FnReadiness::off: return QStringLiteral("Turn on %1 to dictate in other apps.").arg(holdKeyLabel());
    case FnReadiness::permissions: return QStringLiteral("Allow microphone, speech and typing access.");
    case FnReadiness::shortcut: return QStringLiteral("The %1 shortcut couldn't start.").arg(holdKeyLabel());
    case FnReadiness::microphone: return QStringLiteral("Connect a microphone to dictate.");
    case FnReadiness::language: return QStringLiteral("Select a language available for on-device dictation.");
    case FnReadiness::ready:
        return QStringLiteral("Hold %1 for up to %2 min. Release to insert at the cursor or copy if there’s no cursor.")
            .arg(holdKeyLabel(), QString::number(DictationClock::kLimitSeconds / 60));
    }
    return {};
}

namespace {
bool copyToSystemClipboard(const QString& text)
{
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text);
    return clipboard->text() == text;
}
} // namespace

namespace {
std::unique_ptr<DictationSounds> defaultSounds(const DictationDevices& devices)
{
    // A wiring fault of the program, like a port that was never installed.
    if (!devices.clock)
        qFatal("Dictation was made without a clock for its cues");
    Clock& clock = *devices.clock;
    AudioInput* input = devices.input;
    AudioOutput* output = devices.output;
    return std::make_unique<DictationSounds>(clock, std::make_unique<DictationTonePlayer>(output, clock),
                                             [input, output] { return DictationRoute::headset(input, output); });
}
} // namespace

Dictation::Dictation(UserDefaults& defaults, std::unique_ptr<DictationSounds> sounds, Clipboard clipboard,
                     std::function<bool()>, std::function<bool()>, VoicePreferences* preferences,
                     DictationDevices devices, QObject* parent)
    : Observable(parent),
      m_devices(devices),
      m_sounds(sounds ? std::move(sounds) : defaultSounds(devices)),
      m_clipboard(clipboard ? std::move(clipboard) : Clipboard(copyToSystemClipboard)),
      m_preferences(preferences ? preferences : &VoicePreferences::shared()),
      m_waveform(std::make_unique<SpeechWaveform>()),
      m_fnEnabled(defaults.boolean(kFnEnabledKey).value_or(false)),
      m_readiness(m_fnEnabled ? FnReadiness::shortcut : FnReadiness::off)
{
    if (m_devices.input)
        connect(m_devices.input, &AudioInput::defaultInputChanged, this, &Dictation::refreshReadiness);
}

bool Dictation::hasMicrophone() const
{
    return m_devices.input && m_devices.input->defaultInput().has_value();
}

Dictation::~Dictation() = default;

QString Dictation::activityLabel() const
{
    return QStringLiteral("Ready");
}

QString Dictation::output(const QString& rawSpeech, const QString& app, const QString& nearby,
                          const QStringList& files) const
{
    const VoicePreferences& p = *m_preferences;
    return VoiceText::finish(rawSpeech, {.locale = p.localeID(),
                                         .style = p.style(),
                                         .app = app,
                                         .context = nearby,
                                         .vocabulary = p.profile(),
                                         .files = files,
                                         .cleanup = p.cleanup()});
}

QString Dictation::formattedPage(const QString& rawSpeech) const
{
    const QString text = output(rawSpeech);
    return text.isEmpty() ? rawSpeech : text;
}

void Dictation::begin(bool fn, bool)
{
    // No recogniser runs on this system yet: say so instead of starting.
    if (canBegin && canBegin(fn))
        set(m_feedback, kUnavailable);
}

// No take is listening.
void Dictation::release(DictationClock::Stop) {}

void Dictation::clear()
{
    set(m_text, QString());
    set(m_original, QString());
    set(m_feedback, QString());
}

// Nothing compares edits with a take's text while no take runs.
void Dictation::commitEdits() {}

void Dictation::copyDraft()
{
    if (m_text.isEmpty())
        return;
    set(m_feedback, m_clipboard(m_text) ? QStringLiteral("Copied. Press Ctrl+V to paste.")
                                        : QStringLiteral("Copy failed. Draft in Dictate."));
}

// No Fn take leaves text to recover.
void Dictation::copyFnRecovery() {}

void Dictation::restore()
{
    const QString previous = m_text;
    set(m_text, m_original);
    set(m_original, previous);
    set(m_feedback, QStringLiteral("Previous text restored"));
}

void Dictation::installMonitors()
{
    // No key monitor can be installed here: trust stays unknown and the
    // readiness says the shortcut could not start.
    refreshReadiness();
}

void Dictation::removeMonitors(bool) {}

void Dictation::refreshReadiness()
{
    // No key monitor can be installed yet, so the shortcut is what is missing
    // first; a missing microphone comes after it.
    if (!m_fnEnabled)
        set(m_readiness, FnReadiness::off);
    else if (!monitorsInstalled())
        set(m_readiness, FnReadiness::shortcut);
    else if (!hasMicrophone())
        set(m_readiness, FnReadiness::microphone);
    // Trust, the permissions and the recogniser's language come with the
    // key monitors.
}

void Dictation::showFnPermissionHint()
{
    set(m_fnFeedback, QStringLiteral("Check Permissions in the Molvik menu."));
    if (hud) {
        hud(true);
        hud(false);
    }
}

} // namespace molvik
