#pragma once

#include "platform/Observable.h"
#include "setup/MacPermission.h"
#include "voice/DictationClock.h"
#include "voice/DictationDevices.h"
#include "voice/DictationSounds.h"
#include "voice/SpeechWaveform.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace molvik {

class SpeechRecognizer;
class UserDefaults;
class VoicePreferences;

// What the Fn-key dictation is waiting for.
enum class FnReadiness { off, permissions, shortcut, microphone, language, ready };
QString hint(FnReadiness readiness);

// The dictation controller: Fn-key takes in other apps and takes started on
// the Dictate page. No recogniser is available to it yet, so a take never
// starts: begin() says so in feedback and the phase stays idle.
class Dictation : public Observable {
    Q_OBJECT
public:
    enum class Phase { idle, gettingReady, listening, finishing };

    static inline const QString kFnEnabledKey = QStringLiteral("fnEnabled");
    static inline const QString kUnavailable = QStringLiteral("Dictation is not available yet.");

    // Puts plain text on the clipboard; false when the clipboard refuses.
    using Clipboard = std::function<bool(const QString&)>;

    // Empty arguments take the defaults: the shared voice preferences, cues
    // on the devices' output and the system clipboard. The focus and
    // modifier tests are for a running take, so none is asked yet.
    explicit Dictation(UserDefaults& defaults, std::unique_ptr<DictationSounds> sounds = {},
                       Clipboard clipboard = {}, std::function<bool()> focusedFieldIsSecure = {},
                       std::function<bool()> modifiersHeld = {}, VoicePreferences* preferences = nullptr,
                       DictationDevices devices = {}, QObject* parent = nullptr);
    ~Dictation() override;

    // Published state. No take starts and no key monitor is installed, so
    // the phase, elapsed time, trust, copy offers and monitors keep their
    // first values.
    Phase phase() const { return Phase::idle; }
    int elapsedSeconds() const { return 0; }
    const QString& feedback() const { return m_feedback; }
    bool fnEnabled() const { return m_fnEnabled; }
    void setFnEnabled(bool value) { set(m_fnEnabled, value); }
    const std::optional<QString>& fnRecovery() const { return m_fnRecovery; }
    const QString& original() const { return m_original; }
    FnReadiness readiness() const { return m_readiness; }
    bool showSettings() const { return m_showSettings; }
    void setShowSettings(bool value) { set(m_showSettings, value); }
    const QString& text() const { return m_text; }
    void setText(const QString& value) { set(m_text, value); }
    bool trusted() const { return false; }
    bool offersCopy() const { return false; }
    bool fnOffersCopy() const { return false; }
    const QString& fnFeedback() const { return m_fnFeedback; }

    VoicePreferences& preferences() const { return *m_preferences; }
    SpeechWaveform& waveform() const { return *m_waveform; }
    DictationSounds& sounds() const { return *m_sounds; }
    const DictationDevices& devices() const { return m_devices; }
    // A default audio input is there to dictate into.
    bool hasMicrophone() const;
    bool monitorsInstalled() const { return false; }

    // The idle label, "Ready".
    QString activityLabel() const;

    // The text a finished take inserts: the transcript cleaned up with the
    // voice preferences for the receiving app, the text near its caret and
    // the workspace files it may mention; empty when nothing is left.
    QString output(const QString& rawSpeech, const QString& app = {}, const QString& nearby = {},
                   const QStringList& files = {}) const;
    // A page take's text: the output, or the transcript itself when nothing
    // is left of it.
    QString formattedPage(const QString& rawSpeech) const;

    // Callbacks; the controller asks or tells its host. Each does nothing
    // (or answers false) until set.
    std::function<bool(bool fn)> canBegin;
    std::function<bool(bool fn)> checkPermissions;
    std::function<void(bool show)> hud;
    std::function<void(bool fn, MacPermission missing)> permissionDenied;
    std::function<void()> setupFn;
    // The on-device live recogniser takes use; none until the host sets it.
    std::shared_ptr<SpeechRecognizer> speech;

    void begin(bool fn, bool command = false);
    void release(DictationClock::Stop reason);
    void clear();
    void commitEdits();
    void copyDraft();
    void copyFnRecovery();
    void restore();
    void installMonitors();
    void removeMonitors(bool resetKey);
    void refreshReadiness();
    void showFnPermissionHint();

private:
    DictationDevices m_devices;
    std::unique_ptr<DictationSounds> m_sounds;
    Clipboard m_clipboard;
    VoicePreferences* m_preferences;
    std::unique_ptr<SpeechWaveform> m_waveform;

    QString m_feedback;
    bool m_fnEnabled = false;
    std::optional<QString> m_fnRecovery;
    QString m_original;
    FnReadiness m_readiness = FnReadiness::off;
    bool m_showSettings = false;
    QString m_text;
    QString m_fnFeedback;
};

} // namespace molvik
