#pragma once

#include "platform/Cancel.h"
#include "platform/HoldKey.h"
#include "platform/Observable.h"
#include "setup/MacPermission.h"
#include "voice/DictationClock.h"
#include "voice/DictationTarget.h"
#include "voice/DictationDevices.h"
#include "voice/DictationSounds.h"
#include "voice/SpeechWaveform.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace molvik {

class AudioCapture;
struct AudioDevice;
class ContinuousSpeech;
class LegacySpeechInput;
class SpeechRecognizer;
class SpeechRequest;
class UserDefaults;
class VoicePreferences;
class WhisperTake;
namespace VoiceCommand {
class Model;
}

// What the hold-key dictation is waiting for.
enum class FnReadiness { off, permissions, shortcut, microphone, language, ready };
QString hint(FnReadiness readiness);

// Where a take's transcript comes from.
enum class Recognition {
    // The speech helper after release; no live text.
    helper,
    // The live recogniser with punctuation; the helper when it fails or
    // says nothing within 10 s.
    continuous,
    // The older live recogniser; the helper for takes of 45 s or more, and
    // when it fails, is blank or says nothing within 3 s.
    legacy
};
// usesPack: the helper transcribes the language; punctuation: the take
// wants automatic punctuation (not a command, not a code or literal style);
// continuousStarted: the punctuating recogniser started (only asked when it
// would be used).
Recognition recognitionFor(bool usesPack, bool punctuation, bool continuousStarted);
// Whether a style resolved for the receiving app wants punctuation.
bool wantsPunctuation(bool command, const QString& resolvedStyle);

// Whether a sound server's default input records a person: its monitor of
// an output does not.
bool isMicrophone(const AudioDevice& device);

// The hold key's handling of one event, as the monitors see it.
enum class KeyAction { ignore, release, begin, beginCommand };
KeyAction keyAction(bool down, bool wasHeld, const KeyModifiers& others);

// The dictation controller: hold-key takes in other applications and takes
// started on the Dictate page. One per application; main thread.
class Dictation : public Observable {
    Q_OBJECT
public:
    enum class Phase { idle, gettingReady, listening, finishing };

    static inline const QString kFnEnabledKey = QStringLiteral("fnEnabled");
    // Fallback delays before the helper runs instead of a silent recogniser.
    static constexpr Duration kContinuousFallback = std::chrono::seconds(10);
    static constexpr Duration kLegacyFallback = std::chrono::seconds(3);
    static constexpr Duration kTick = std::chrono::milliseconds(100);
    // How long the recogniser's model stays loaded after a take, for the
    // next one; a take after that loads it again while it listens.
    static constexpr Duration kModelKeptFor = std::chrono::minutes(5);
    // How long a hold-key press waits before the panel and the ready cue
    // show: a shortcut's second key comes sooner.
    static constexpr Duration kChordGrace = std::chrono::milliseconds(200);
    // The older recogniser hands takes this long or longer to the helper.
    static constexpr int kLegacyLongTake = 45;
    // Learning from a correction of the last inserted result.
    static constexpr qsizetype kMaxLearnedLength = 3999;
    static constexpr Duration kLearnWindow = std::chrono::seconds(45);
    static constexpr qint64 kLearnSlack = 15;
    // Waiting for modifiers to go up before pasting.
    static constexpr int kModifierPolls = 50;
    static constexpr Duration kModifierPoll = std::chrono::milliseconds(20);

    // Puts plain text on the clipboard; false when the clipboard refuses or
    // another writer replaced it at once.
    using Clipboard = std::function<bool(const QString&)>;

    // Empty arguments take the defaults: the shared voice preferences, cues
    // on the devices' output and the system clipboard. focusedFieldIsSecure
    // defaults to the current destination's field being secure;
    // modifiersHeld to the hold-key monitor's keyboard state.
    explicit Dictation(UserDefaults& defaults, std::unique_ptr<DictationSounds> sounds = {},
                       Clipboard clipboard = {}, std::function<bool()> focusedFieldIsSecure = {},
                       std::function<bool()> modifiersHeld = {}, VoicePreferences* preferences = nullptr,
                       DictationDevices devices = {}, QObject* parent = nullptr);
    ~Dictation() override;

    // Published state.
    Phase phase() const { return m_phase; }
    bool showSettings() const { return m_showSettings; }
    void setShowSettings(bool value) { set(m_showSettings, value); }
    const QString& text() const { return m_text; }
    void setText(const QString& value) { set(m_text, value); }
    const QString& feedback() const { return m_feedback; }
    bool offersCopy() const { return m_offersCopy; }
    const std::optional<QString>& fnRecovery() const { return m_fnRecovery; }
    bool fnOffersCopy() const { return m_fnOffersCopy; }
    const QString& fnFeedback() const { return m_fnFeedback; }
    bool fnEnabled() const { return m_fnEnabled; }
    // Writes the field and the user default; during a hold-key take,
    // switching off ends listening as a release would.
    void setFnEnabled(bool value);
    // Writes the chosen hold key to the user defaults, names it in every
    // text and watches it from now on.
    void setHoldKey(HoldKey key);
    bool trusted() const { return m_trusted; }
    FnReadiness readiness() const { return m_readiness; }
    // The readiness line's sentence: the hint, saying why the shortcut cannot
    // start where no X11 session gives it.
    QString readinessHint() const;
    bool commanding() const { return m_commanding; }
    // "→ Clipboard" or "→ " and the application's name during a hold-key take.
    const std::optional<QString>& destinationLabel() const { return m_destinationLabel; }
    const QString& original() const { return m_original; }
    int elapsedSeconds() const { return m_elapsedSeconds; }
    DictationClock::Stop stopReason() const { return m_stopReason; }
    const QString& rawSpeech() const { return m_rawSpeech; }
    bool usingFn() const { return m_usingFn; }
    // The last hold-key take ended as a shortcut typed with the key: it has
    // no outcome to show.
    bool endedAsShortcut() const { return m_endedAsShortcut; }

    VoicePreferences& preferences() const { return *m_preferences; }
    SpeechWaveform& waveform() const { return *m_waveform; }
    DictationSounds& sounds() const { return *m_sounds; }
    const DictationDevices& devices() const { return m_devices; }
    // A default audio input is there to dictate into.
    bool hasMicrophone() const;
    bool monitorsInstalled() const { return m_globalInstalled; }

    // The status text for the page and the panel.
    QString activityLabel() const;

    // The text a finished take inserts: the transcript cleaned up with the
    // voice preferences for the receiving app, the text near its caret and
    // the workspace files it may mention; empty when nothing is left.
    QString output(const QString& rawSpeech, const QString& app = {}, const QString& nearby = {},
                   const QStringList& files = {}) const;
    // A page take's text: the output of the current speech, or the speech
    // itself when nothing is left of it.
    QString formattedPage() const;
    QString formattedPage(const QString& rawSpeech) const;

    // Callbacks; the controller asks or tells its host. canBegin and
    // checkPermissions answer true until set; the others do nothing.
    std::function<bool(bool fn)> canBegin;
    std::function<bool(bool fn)> checkPermissions;
    std::function<void(bool show)> hud;
    std::function<void(bool fn, MacPermission missing)> permissionDenied;
    std::function<void()> setupFn;
    // The on-device live recogniser; none until the host sets it.
    std::shared_ptr<SpeechRecognizer> speech;
    // How long after release the live recogniser has before the helper
    // takes over; none waits for the recogniser however long it takes.
    std::optional<Duration> continuousFallback = kContinuousFallback;
    // The focused field of the active other application; none until set.
    std::function<std::shared_ptr<DictationTarget>()> currentDestination;
    // Whether fields of other applications can be read; true until set.
    std::function<bool()> accessibilityTrusted;
    // The workspace files that may be mentioned in an app; none until set.
    std::function<QStringList(const QString& app)> workspaceFiles;
    // The on-device model spoken commands may ask; none on Linux.
    VoiceCommand::Model* commandModel = nullptr;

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
    // A hold-key take's own check, by the rules readiness goes by: trust is
    // read again and readiness refreshed; false when a permission is missing.
    bool fnTakeAllowed();
    void showFnPermissionHint();

    // The hold key went down or up (the monitors call it).
    void handleKey(bool down, const KeyModifiers& others);
    // Another key went down while the hold key is held.
    void handleChord();
    // One tick of the session timer; public so a test can drive the clock's
    // checks directly. fnDown is empty for a page take.
    void checkCapture(double elapsed, std::optional<bool> fnDown, double noBuffersFor);

private:
    struct LastEdit {
        std::shared_ptr<DictationTarget> field;
        qint64 start = 0;
        QString output;
        Duration time{};
    };

    std::optional<QUuid> prepareSession(bool fn, bool command, std::shared_ptr<DictationTarget> target);
    QCoro::Task<> startTake(QUuid token);
    QCoro::Task<> listen(QUuid token);
    QCoro::Task<> runTimer(QUuid token, CancelToken cancel);
    QCoro::Task<> awaitContinuous(QUuid token);
    QCoro::Task<> fallback(QUuid token, Duration delay, CancelToken cancel);
    QCoro::Task<> runHelper(QUuid token, QByteArray wav, QString language, QString helper, QString model,
                            CancelToken cancel);
    QCoro::Task<> deliverTask(QUuid token, QString output, CancelToken cancel);
    QCoro::Task<> commandTask(QUuid token, QString spoken, QString selected, CancelToken cancel);
    QCoro::Task<InsertionOutcome> deliver(QString text, std::shared_ptr<DictationTarget> destination,
                                          std::optional<QString> replacing, CancelToken cancel);

    void handOff();
    void preview(const QString& text);
    void legacyResult(const std::optional<QString>& text, bool final, const std::optional<QString>& error);
    void stopAudio();
    void closeRecognizers();
    // liveFailure: why the live recogniser gave no transcript, when it said.
    void transcribeTake(const std::optional<QString>& liveFailure = std::nullopt);
    void keepPartial(const QString& message);
    void completeRecognition(const QString& text);
    FnReadiness assessReadiness() const;
    void revealHud();
    void dropTake();
    void finish(const std::optional<QString>& message, bool cancelled);
    void endSession();
    void retainFnResult(const QString& text);
    void copyFnResult(const QString& text, bool recovering);
    void learnFromLastEdit();
    void cancelTimeout();
    Duration now() const;
    double hostSeconds() const;

    DictationDevices m_devices;
    UserDefaults& m_defaults;
    std::unique_ptr<DictationSounds> m_sounds;
    Clipboard m_clipboard;
    std::function<bool()> m_focusedFieldIsSecure;
    std::function<bool()> m_modifiersHeld;
    VoicePreferences* m_preferences;
    std::unique_ptr<SpeechWaveform> m_waveform;

    // Published.
    Phase m_phase = Phase::idle;
    bool m_showSettings = false;
    QString m_text;
    QString m_feedback;
    bool m_offersCopy = false;
    std::optional<QString> m_fnRecovery;
    bool m_fnOffersCopy = false;
    QString m_fnFeedback;
    bool m_fnEnabled = false;
    bool m_trusted = true;
    FnReadiness m_readiness = FnReadiness::off;
    bool m_commanding = false;
    QString m_original;
    int m_elapsedSeconds = 0;
    DictationClock::Stop m_stopReason = DictationClock::Stop::released;
    QString m_rawSpeech;

    // One session's state.
    std::optional<QString> m_destinationLabel;
    DictationClock m_clock;
    double m_start = 0;
    double m_lastBufferTime = 0;
    QString m_language;
    std::shared_ptr<WhisperTake> m_capture;
    std::shared_ptr<ContinuousSpeech> m_liveSpeech;
    std::shared_ptr<LegacySpeechInput> m_legacyInput;
    std::shared_ptr<SpeechRequest> m_task;
    std::unique_ptr<AudioCapture> m_engine;
    QString m_nearby;
    QStringList m_files;
    QString m_selected;
    std::optional<FieldRange> m_initialRange;
    std::optional<LastEdit> m_lastEdit;
    QString m_baseline;
    QString m_previous;
    bool m_heldKey = false;
    bool m_globalInstalled = false;
    bool m_usingFn = false;
    bool m_endedAsShortcut = false;
    // The panel of the current hold-key take: shown yet, its delayed showing,
    // and a ready cue that waits for it.
    bool m_hudShown = false;
    bool m_readyCuePending = false;
    std::unique_ptr<ClockTimer> m_hudDelay;
    // The recogniser and locale whose model was last asked to load.
    // Lets the recogniser's model go once no take has run for a while.
    std::unique_ptr<ClockTimer> m_unloadModel;
    std::shared_ptr<DictationTarget> m_destination;
    // The last Fn take's destination was a terminal.
    bool m_pastesInTerminal = false;
    QUuid m_session;
    // The pending timer, fallback, helper, delivery or command of a session;
    // cancelled when the session ends.
    std::unique_ptr<CancelSource> m_timeout;
    // Cancels everything when the controller goes.
    CancelSource m_work;
    // False once the controller is going; tasks resumed then touch nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace molvik
