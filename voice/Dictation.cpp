#include "voice/Dictation.h"

#include "platform/UserDefaults.h"
#include "voice/DictationTonePlayer.h"
#include "voice/SpeechWaveform.h"
#include "voice/VoicePreferences.h"

#include <QClipboard>
#include <QGuiApplication>

namespace molvik {

QString hint(FnReadiness readiness)
{
    switch (readiness) {
    case FnReadiness::off: return QStringLiteral("Turn on Fn to dictate in other apps.");
    case FnReadiness::permissions: return QStringLiteral("Allow microphone, speech and typing access.");
    case FnReadiness::shortcut: return QStringLiteral("The Fn shortcut couldn't start.");
    case FnReadiness::microphone: return QStringLiteral("Connect a microphone to dictate.");
    case FnReadiness::language: return QStringLiteral("Select a language available for on-device dictation.");
    case FnReadiness::ready:
        return QStringLiteral("Hold Fn for up to %1 min. Release to insert at the cursor or copy if there’s no cursor.")
            .arg(DictationClock::kLimitSeconds / 60);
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

QString minutesSeconds(int seconds)
{
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

Dictation::Dictation(UserDefaults& defaults, std::unique_ptr<DictationTonePlayer> sounds, Clipboard clipboard,
                     std::function<bool()> focusedFieldIsSecure, std::function<bool()> modifiersHeld,
                     VoicePreferences* preferences, QObject* parent)
    : Observable(parent),
      m_defaults(defaults),
      m_sounds(sounds ? std::move(sounds) : std::make_unique<DictationTonePlayer>()),
      m_clipboard(clipboard ? std::move(clipboard) : Clipboard(copyToSystemClipboard)),
      m_focusedFieldIsSecure(focusedFieldIsSecure ? std::move(focusedFieldIsSecure) : [] { return false; }),
      m_modifiersHeld(modifiersHeld ? std::move(modifiersHeld) : [] { return false; }),
      m_preferences(preferences ? preferences : &VoicePreferences::shared()),
      m_waveform(std::make_unique<SpeechWaveform>())
{
    m_fnEnabled = m_defaults.boolean(kFnEnabledKey).value_or(false);
    m_readiness = m_fnEnabled ? FnReadiness::shortcut : FnReadiness::off;
}

Dictation::~Dictation() = default;

QString Dictation::activityLabel() const
{
    switch (m_phase) {
    case Phase::idle: return QStringLiteral("Ready");
    case Phase::gettingReady: return QStringLiteral("Preparing…");
    case Phase::listening:
        if (m_elapsedSeconds >= DictationClock::kWarningSeconds)
            return QStringLiteral("Stopping in ") +
                   minutesSeconds(std::max(0, DictationClock::kLimitSeconds - m_elapsedSeconds));
        return QStringLiteral("Listening · ") + minutesSeconds(m_elapsedSeconds);
    case Phase::finishing:
        if (m_stop == DictationClock::Stop::limit)
            return QStringLiteral("Mic off · %1 min limit").arg(DictationClock::kLimitSeconds / 60);
        return QStringLiteral("Mic off · Finishing…");
    }
    return {};
}

void Dictation::begin(bool fn, bool)
{
    if (m_phase != Phase::idle)
        return;
    if (!canBegin || !canBegin(fn))
        return;
    // No recogniser runs on this system yet: say so instead of starting.
    set(m_feedback, kUnavailable);
}

void Dictation::release(DictationClock::Stop reason)
{
    if (m_phase != Phase::listening)
        return;
    m_stop = reason;
}

void Dictation::clear()
{
    if (m_phase != Phase::idle)
        return;
    set(m_offersCopy, false);
    set(m_text, QString());
    set(m_original, QString());
    set(m_feedback, QString());
    m_baseline.clear();
}

void Dictation::commitEdits()
{
    if (m_phase != Phase::idle)
        return;
    m_baseline = m_text;
}

void Dictation::copyDraft()
{
    if (m_text.isEmpty())
        return;
    commitEdits();
    set(m_offersCopy, false);
    set(m_feedback, m_clipboard(m_text) ? QStringLiteral("Copied. Press ⌘V to paste.")
                                        : QStringLiteral("Copy failed. Draft in Dictate."));
}

void Dictation::copyFnRecovery()
{
    if (m_phase != Phase::idle || !m_fnRecovery)
        return;
    m_clipboard(*m_fnRecovery);
}

void Dictation::restore()
{
    if (m_phase != Phase::idle)
        return;
    set(m_offersCopy, false);
    const QString previous = m_text;
    set(m_text, m_original);
    set(m_original, previous);
    m_baseline = m_text;
    set(m_feedback, QStringLiteral("Previous text restored"));
}

void Dictation::installMonitors()
{
    // No key monitor can be installed here: trust stays unknown and the
    // readiness says the shortcut could not start.
    set(m_trusted, false);
    refreshReadiness();
}

void Dictation::removeMonitors(bool)
{
    set(m_monitorsInstalled, false);
}

void Dictation::refreshReadiness()
{
    set(m_readiness, m_fnEnabled ? FnReadiness::shortcut : FnReadiness::off);
}

void Dictation::showFnPermissionHint()
{
    if (m_phase != Phase::idle)
        return;
    set(m_fnOffersCopy, false);
    set(m_fnFeedback, QStringLiteral("Check Permissions in the Molvik menu."));
    if (hud) {
        hud(true);
        hud(false);
    }
}

} // namespace molvik
