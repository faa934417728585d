/*
 * Runs one dictation or spoken command at a time, from the hold key or the page, and puts the text
 * into another application, the clipboard or the page's draft. begin() leads through
 * prepareSession() and startTake() to listen(), which records and feeds a live recogniser;
 * release() stops the microphone, and handOff() waits for the text or sends the recording to the
 * helper. finish() formats and delivers it, and endSession() returns to idle. The phase says which
 * step may run, and the m_session token lets coroutines and queued callbacks notice that their
 * session has ended. State is changed on the main thread; the audio thread posts its levels there.
 */
#include "voice/Dictation.h"

#include "library/TrelvackError.h"
#include "platform/AudioInput.h"
#include "platform/HoldKey.h"
#include "platform/Log.h"
#include "platform/SpeechRecognizer.h"
#include "platform/UserDefaults.h"
#include "voice/ContinuousSpeech.h"
#include "voice/DictationSoundSettings.h"
#include "voice/LegacySpeechInput.h"
#include "voice/LocalWhisper.h"
#include "voice/SpeechLevelSampler.h"
#include "voice/VoiceCommand.h"
#include "voice/VoicePreferences.h"
#include "voice/VoiceText.h"
#include "voice/WhisperBuffer.h"
#include "voice/WhisperTake.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QThreadPool>

namespace molvik {

MOLVIK_LOGGING_CATEGORY(lcDictation, "Dictation")

namespace {
constexpr int kLimitMinutes = DictationClock::kLimitSeconds / 60;
const QString kNoMicrophone = QStringLiteral("Connect a microphone and try again.");

QString limitText()
{
    return QStringLiteral("%1 min limit").arg(kLimitMinutes);
}

bool blank(const QString& text)
{
    return text.trimmed().isEmpty();
}

bool copyToSystemClipboard(const QString& text)
{
    auto* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->clear();
    clipboard->setText(text);
    // Another writer in between leaves other text: the copy did not hold.
    return clipboard->text() == text;
}

// Used when the constructor is given no sounds. The route closure keeps the raw input and output
// pointers, so both devices have to outlive the sounds.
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
            .arg(holdKeyLabel(), QString::number(kLimitMinutes));
    }
    return {};
}

// The pack wins over everything else. Continuous recognition needs both punctuation and an open
// session, so a spoken command without the pack goes to legacy.
Recognition recognitionFor(bool usesPack, bool punctuation, bool continuousStarted)
{
    if (usesPack)
        return Recognition::helper;
    if (punctuation && continuousStarted)
        return Recognition::continuous;
    return Recognition::legacy;
}

// Commands and the code and literal styles are heard without automatic punctuation. The style has
// to be resolved first, which listen() does for the destination's application.
bool wantsPunctuation(bool command, const QString& resolvedStyle)
{
    return !command && resolvedStyle != QLatin1String("code") && resolvedStyle != QLatin1String("literal");
}

KeyAction keyAction(bool down, bool wasHeld, const KeyModifiers& others)
{
    // No change of state means a key repeat, or the key-up of a press that was refused. With Ctrl
    // down the press is ignored and wasHeld stays false, so the later key-up compares false with
    // false and is ignored too.
    if (down == wasHeld)
        return KeyAction::ignore;
    // Decided before the modifiers are looked at, so that a hold ends even if Ctrl or Shift went
    // down during it.
    if (!down)
        return KeyAction::release;
    // Ctrl, Shift or Super with the key is another shortcut, not dictation.
    if (others.control || others.shift || others.super)
        return KeyAction::ignore;
    return others.alt ? KeyAction::beginCommand : KeyAction::begin;
}

Dictation::Dictation(UserDefaults& defaults, std::unique_ptr<DictationSounds> sounds, Clipboard clipboard,
                     std::function<bool()> focusedFieldIsSecure, std::function<bool()> modifiersHeld,
                     VoicePreferences* preferences, DictationDevices devices, QObject* parent)
    : Observable(parent),
      m_devices(devices),
      m_defaults(defaults),
      m_sounds(sounds ? std::move(sounds) : defaultSounds(devices)),
      m_clipboard(clipboard ? std::move(clipboard) : Clipboard(copyToSystemClipboard)),
      m_focusedFieldIsSecure(std::move(focusedFieldIsSecure)),
      m_modifiersHeld(std::move(modifiersHeld)),
      m_preferences(preferences ? preferences : &VoicePreferences::shared()),
      m_waveform(std::make_unique<SpeechWaveform>()),
      m_fnEnabled(defaults.boolean(kFnEnabledKey).value_or(false)),
      m_session(QUuid::createUuid())
{
    // currentDestination is looked up at each call, so it may be assigned after construction.
    // Without a destination the field counts as not secure.
    if (!m_focusedFieldIsSecure)
        m_focusedFieldIsSecure = [this] {
            const auto target = currentDestination ? currentDestination() : nullptr;
            return target && target->secure();
        };
    // The hold key itself counts as held here, as well as the modifiers, so deliver() also waits
    // for it to come up. Without a monitor there is nothing to wait for.
    if (!m_modifiersHeld)
        m_modifiersHeld = [this] {
            const HoldKeyMonitor* keys = m_devices.holdKey;
            return keys && (keys->held() || keys->modifiers().any());
        };
    if (m_devices.input)
        connect(m_devices.input, &AudioInput::defaultInputChanged, this, &Dictation::refreshReadiness);
}

Dictation::~Dictation()
{
    // Tasks resumed by the cancellations below must find the controller gone.
    *m_alive = false;
    m_timeout.reset();
    m_work.cancel();
    stopAudio();
    closeRecognizers();
    // The monitor is taken down only if this controller's own install succeeded.
    if (m_devices.holdKey && m_globalInstalled)
        m_devices.holdKey->remove();
}

bool isMicrophone(const AudioDevice& device)
{
    // The sound server's monitor of an output records what plays, not the
    // user; the permission probe refuses it alike.
    return !device.name.endsWith(QLatin1String(".monitor"));
}

// Only the default input counts. If that is an output's monitor, the answer is false even with
// another microphone connected.
bool Dictation::hasMicrophone() const
{
    if (!m_devices.input)
        return false;
    const std::optional<AudioDevice> device = m_devices.input->defaultInput();
    return device && isMicrophone(*device);
}

void Dictation::setFnEnabled(bool value)
{
    // Stored whether or not the value differs; the monitors are redone only when set() returns
    // true.
    m_defaults.setBool(kFnEnabledKey, value);
    if (set(m_fnEnabled, value))
        installMonitors();
}

void Dictation::setHoldKey(HoldKey key)
{
    m_defaults.setString(kHoldKeyDefault, holdKeyName(key));
    if (key == currentHoldKey())
        return;
    mutate([key] { setCurrentHoldKey(key); });
    // The monitor is about to watch another key, so the old key's release can't be relied on. A
    // running hold-key take ends here as if the key had been let go, and the held flag starts
    // afresh for the new key.
    if (m_heldKey && m_usingFn)
        release(DictationClock::Stop::released);
    m_heldKey = false;
    if (m_globalInstalled)
        installMonitors();
}

Duration Dictation::now() const
{
    // Without a clock the time stands at zero, which keeps cues and labels usable but measures
    // nothing.
    return m_devices.clock ? m_devices.clock->now() : Duration{};
}

double Dictation::hostSeconds() const
{
    return toSeconds(now());
}

QString Dictation::activityLabel() const
{
    switch (m_phase) {
    case Phase::listening:
        if (m_elapsedSeconds < DictationClock::kWarningSeconds)
            return QStringLiteral("Listening · ") + DictationClock::label(m_elapsedSeconds);
        return QStringLiteral("Stopping in ") + DictationClock::label(m_elapsedSeconds);
    case Phase::finishing:
        if (m_stopReason == DictationClock::Stop::limit)
            return QStringLiteral("Mic off · ") + limitText();
        return QStringLiteral("Mic off · Finishing…");
    case Phase::gettingReady: return QStringLiteral("Preparing…");
    case Phase::idle: break;
    }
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
    // Speech that formatting reduces to nothing comes back raw, so an interrupted take keeps what
    // was heard. finish() calls output() directly for a complete take and reports an empty result
    // instead.
    const QString text = output(rawSpeech);
    return text.isEmpty() ? rawSpeech : text;
}

QString Dictation::formattedPage() const
{
    return formattedPage(m_rawSpeech);
}

// ---- Monitors and readiness

void Dictation::installMonitors()
{
    set(m_trusted, accessibilityTrusted ? accessibilityTrusted() : true);
    // The held flag is kept, so reinstalling in the middle of a hold still lets the coming key-up
    // count as a release.
    removeMonitors(false);
    if (m_fnEnabled) {
        if (m_trusted && m_devices.holdKey) {
            // The callbacks capture this, so they test the shared flag before touching any member:
            // the destructor sets it to false.
            const std::shared_ptr<bool> alive = m_alive;
            const bool installed = m_devices.holdKey->install(
                currentHoldKey(),
                [this, alive](bool down, KeyModifiers others) {
                    if (*alive)
                        handleKey(down, others);
                },
                [this, alive] {
                    if (*alive)
                        handleChord();
                });
            m_globalInstalled = installed;
        }
    } else {
        // Turning the setting off in mid-hold ends the take, because with the monitor removed no
        // key-up will arrive. A take started from the page goes on.
        if (m_usingFn)
            release(DictationClock::Stop::released);
        m_heldKey = false;
    }
    refreshReadiness();
}

void Dictation::removeMonitors(bool resetKey)
{
    if (m_devices.holdKey && m_globalInstalled)
        m_devices.holdKey->remove();
    m_globalInstalled = false;
    if (resetKey)
        m_heldKey = false;
}

void Dictation::handleKey(bool down, const KeyModifiers& others)
{
    switch (keyAction(down, m_heldKey, others)) {
    case KeyAction::ignore: return;
    case KeyAction::release:
        // Cleared before release(), and also when no hold-key take runs. If the key is pressed
        // during a page take, begin() refuses, m_usingFn stays false and the key-up leaves the
        // page take listening.
        m_heldKey = false;
        if (m_usingFn)
            release(DictationClock::Stop::released);
        return;
    case KeyAction::begin:
    case KeyAction::beginCommand:
        // Set even if begin() then refuses the take, since the key is physically down and its
        // key-up has to be matched.
        m_heldKey = true;
        begin(true, others.alt);
        return;
    }
}

void Dictation::handleChord()
{
    // Another key during the hold: a shortcut such as Right Ctrl+C. The take
    // ends unheard, so nothing is typed, copied or said.
    if (!m_usingFn || m_phase == Phase::idle)
        return;
    dropTake();
    set(m_fnFeedback, QString());
    set(m_fnOffersCopy, false);
    // Has to be set before endSession(), which reads it to decide whether the HUD is shown.
    // m_heldKey stays true because the key is still down; its key-up then finds m_usingFn false
    // and releases nothing.
    m_endedAsShortcut = true;
    endSession();
}

FnReadiness Dictation::assessReadiness() const
{
    const VoicePreferences& p = *m_preferences;
    // First match wins. The microphone and speech are never refused on this
    // system: a monitor source is no microphone, and the live recogniser or
    // the helper (present whenever it transcribes) does the take; reading
    // other applications' fields is the permission.
    if (!m_fnEnabled)
        return FnReadiness::off;
    if (!m_trusted)
        return FnReadiness::permissions;
    if (!m_globalInstalled)
        return FnReadiness::shortcut;
    if (!hasMicrophone())
        return FnReadiness::microphone;
    // The pack does not use the live recogniser, so that recogniser's languages matter only below
    // this line.
    if (LocalWhisper::usesPack(p.localeID(), p.preferWhisper()))
        return FnReadiness::ready;
    if (!speech || !speech->supports(p.localeID()))
        return FnReadiness::language;
    return FnReadiness::ready;
}

void Dictation::refreshReadiness()
{
    set(m_readiness, assessReadiness());
}

bool Dictation::fnTakeAllowed()
{
    set(m_trusted, accessibilityTrusted ? accessibilityTrusted() : true);
    refreshReadiness();
    // Permissions alone refuse a take here. Other unready states go on and report their own
    // failure, as when listen() finds no microphone and throws its message.
    return m_readiness != FnReadiness::permissions;
}

QString Dictation::readinessHint() const
{
    if (m_readiness == FnReadiness::shortcut && !m_devices.holdKey)
        return QStringLiteral("The %1 shortcut couldn't start: dictation in other apps needs an X11 session.")
            .arg(holdKeyLabel());
    return hint(m_readiness);
}

// ---- Starting a session

void Dictation::begin(bool fn, bool command)
{
    if (m_phase != Phase::idle)
        return;
    // Left over from a previous hold that handleChord() ended; without this the next take's HUD
    // could stay hidden at its end.
    m_endedAsShortcut = false;
    if (canBegin && !canBegin(fn))
        return;
    // Drops the unload that endSession() scheduled, so that the model is not given up just as it
    // is needed again.
    m_unloadModel.reset();
    // Fixed at the press, before any hint or HUD appears. A take from the page has no target.
    std::shared_ptr<DictationTarget> target = fn && currentDestination ? currentDestination() : nullptr;
    m_sounds->begin(fn, m_preferences->whisper(), DictationSoundSettings::load(m_defaults));
    // A hold-key take goes by what its readiness says, so the page never
    // reads ready while the take is refused.
    if (fn && !fnTakeAllowed()) {
        showFnPermissionHint();
        m_sounds->cue(DictationTone::error, now());
        return;
    }
    if (checkPermissions && !checkPermissions(fn)) {
        m_sounds->cue(DictationTone::error, now());
        return;
    }
    const std::optional<QUuid> token = prepareSession(fn, command, std::move(target));
    if (!token)
        return;
    // The task is not awaited and runs on by itself. The token is its only tie to this session, so
    // each resumption has to compare it with m_session.
    startTake(*token);
}

std::optional<QUuid> Dictation::prepareSession(bool fn, bool command, std::shared_ptr<DictationTarget> target)
{
    if (m_phase != Phase::idle)
        return std::nullopt;
    // Edits made by hand to the last page text are learned now, because listen() is about to empty
    // the draft. The two kinds of take keep separate feedback, so starting one leaves the other's
    // message alone.
    if (!fn) {
        commitEdits();
        set(m_feedback, QString());
        set(m_offersCopy, false);
    } else {
        set(m_fnFeedback, QString());
        set(m_fnOffersCopy, false);
    }
    // A fresh token makes whatever is still pending from the previous session fail its comparison.
    m_session = QUuid::createUuid();
    m_usingFn = fn;
    m_destination = fn ? std::move(target) : nullptr;
    // Kept apart from m_destination, which may be dropped below and is cleared by endSession(), so
    // that a later copy can still name the terminal's paste keys.
    m_pastesInTerminal = m_destination && m_destination->terminal();
    // Checked before the insertion point, the selection or the nearby text is read, so a secure
    // field's contents are not asked for.
    if (m_destination && m_destination->hasField() && m_destination->secure()) {
        set(m_fnFeedback, QStringLiteral("Dictation is off in secure fields."));
        m_sounds->cue(DictationTone::error, now());
        m_destination = nullptr;
        m_usingFn = false;
        if (hud)
            hud(false);
        return std::nullopt;
    }
    set(m_commanding, command);

    // Without an insertion point the take goes on, but its label and its result turn to the
    // clipboard.
    const std::optional<InsertionPoint> point = m_destination ? m_destination->point() : std::nullopt;
    m_initialRange = point ? point->range : std::nullopt;
    if (fn)
        m_destinationLabel = point ? QStringLiteral("→ ") + m_destination->appName() : QStringLiteral("→ Clipboard");

    if (command) {
        // A command works on the selection in the other application, or on the page's whole draft.
        // Without an insertion point the selection counts as empty, and the command is refused
        // below.
        if (fn)
            m_selected = point && m_destination ? m_destination->selection().value_or(QString()) : QString();
        else
            m_selected = m_text;
        if (blank(m_selected)) {
            const QString message = QStringLiteral("Select text first, then hold Alt + %1.").arg(holdKeyLabel());
            set(fn ? m_fnFeedback : m_feedback, message);
            m_sounds->cue(DictationTone::error, now());
            if (fn && hud)
                hud(false);
            // The phase is still idle, so endSession() will not run for this press. The fields set
            // above are undone by hand.
            m_destination = nullptr;
            m_destinationLabel.reset();
            m_initialRange.reset();
            m_usingFn = false;
            set(m_commanding, false);
            m_selected.clear();
            return std::nullopt;
        }
    } else {
        m_selected.clear();
    }

    // Has to run between reading this press's caret into m_initialRange and clearing m_lastEdit
    // below, since it compares the two.
    if (m_preferences->readContext() && m_preferences->learnCorrections())
        learnFromLastEdit();
    // finish() takes a null destination as the sign to copy the text instead of inserting it.
    if (!point)
        m_destination = nullptr;
    m_lastEdit.reset();
    m_nearby = m_preferences->readContext() && !command && m_destination ? m_destination->nearby() : QString();
    m_files = m_destination && !command && workspaceFiles ? workspaceFiles(m_destination->name()) : QStringList();

    set(m_rawSpeech, QString());
    // The draft to put back if a page take fails or its command is canceled. Hold-key takes leave
    // the draft alone.
    m_previous = fn ? QString() : m_text;
    m_waveform->reset();
    set(m_elapsedSeconds, 0);
    set(m_stopReason, DictationClock::Stop::released);
    set(m_phase, Phase::gettingReady);
    if (fn) {
        // Shown once the press has outlived a shortcut's second key, so that
        // Right Ctrl+C shows and sounds nothing; listening starts meanwhile.
        m_hudShown = false;
        m_readyCuePending = false;
        m_hudDelay = m_devices.clock->schedule(kChordGrace, [this] { revealHud(); });
    }
    return m_session;
}

void Dictation::revealHud()
{
    // Both the delay and endSession() call this, and m_hudShown keeps it to one showing a session.
    if (m_hudShown || !m_usingFn)
        return;
    m_hudShown = true;
    if (hud)
        hud(true);
    // listen() left the cue to this point because listening began before the HUD was up.
    if (m_readyCuePending) {
        m_readyCuePending = false;
        m_sounds->cue(DictationTone::ready, now());
    }
}

QCoro::Task<> Dictation::startTake(QUuid token)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Capture and recognition need no grant here: nothing to ask before
    // listening.
    if (m_session != token || m_phase != Phase::gettingReady)
        co_return;
    std::optional<QString> failure;
    try {
        co_await listen(token);
    } catch (const TrelvackError& e) {
        failure = e.errorDescription();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The flag is read before m_session, since a member can't be touched once the controller is
    // gone. If the token differs, the session was already ended elsewhere and its late error must
    // not disturb a newer one.
    if (!*alive || !failure || m_session != token)
        co_return;
    finish(failure, false);
}

// ---- Listening

QCoro::Task<> Dictation::listen(QUuid token)
{
    const std::shared_ptr<bool> alive = m_alive;
    const VoicePreferences& p = *m_preferences;
    const bool usesPack = LocalWhisper::usesPack(p.localeID(), p.preferWhisper());
    m_language = p.localeID();
    const QString language = m_language;
    const QString style = VoiceText::resolve(p.style(), m_destination ? m_destination->name() : QString());
    const bool punctuation = wantsPunctuation(m_commanding, style);
    const QStringList hints = p.hints(m_nearby, m_files);

    std::optional<ContinuousSpeech> live;
    if (!usesPack && punctuation && speech) {
        // m_liveSpeech is tested as well as the token, so text that arrives once the recogniser
        // has been closed changes nothing, even in the same session.
        ContinuousSpeech::Preview onText = [this, alive, token](const QString& text) {
            if (*alive && m_session == token && m_liveSpeech)
                preview(text);
        };
        // The model loads while the microphone already listens: what is said
        // meanwhile waits for it, so no model need be kept loaded for the
        // first take.
        live = ContinuousSpeech::open(speech, language, hints, onText);
    }
    // An open session counts as started although its model may still be loading. If loading fails,
    // awaitContinuous() gets the error and turns to the recording.
    const Recognition choice = recognitionFor(usesPack, punctuation, live.has_value());

    // A monitor source records what plays, not the speaker: no microphone,
    // as readiness says.
    std::unique_ptr<AudioCapture> engine =
        m_devices.input && hasMicrophone() ? m_devices.input->open() : nullptr;
    // The session is cancelled by hand here because m_liveSpeech is not set yet, so
    // closeRecognizers() would not find it.
    if (!engine || !engine->format().usable()) {
        if (live)
            live->cancel();
        throw TrelvackError(kNoMicrophone);
    }
    engine->setName(QStringLiteral("Dictation"));
    const AudioFormat format = engine->format();

    std::shared_ptr<SpeechStream::Feed> liveFeed;
    if (live) {
        // From here on closeRecognizers() can reach the session and cancel it.
        m_liveSpeech = std::make_shared<ContinuousSpeech>(*live);
        liveFeed = m_liveSpeech->feed();
    }
    if (choice == Recognition::legacy) {
        // A result counts only while m_legacyInput is set. legacyResult() clears it at the end of
        // recognition, so a second ending is ignored.
        SpeechRequest::Handler onResult = [this, alive, token](const std::optional<SpeechRequest::Result>& result,
                                                               const std::optional<QString>& error) {
            if (!*alive || m_session != token || !m_legacyInput)
                return;
            legacyResult(result ? std::optional<QString>(result->text) : std::nullopt, result && result->final,
                         error);
        };
        // A null task means that nothing can hear this language. The throw goes to startTake(),
        // which ends the session with the message.
        m_task = speech ? SpeechRequest::start(speech, language, hints, onResult) : nullptr;
        if (!m_task)
            throw TrelvackError(
                QStringLiteral("This language can’t be dictated on this computer."));
        m_legacyInput = std::make_shared<LegacySpeechInput>(m_task);
    }

    // The take hands its 16 kHz samples to whichever live recogniser runs.
    m_clock = DictationClock{};
    const std::shared_ptr<LegacySpeechInput> legacy = m_legacyInput;
    WhisperTake::OnPCM onPCM;
    // The closure holds its own shares, so the audio thread can go on appending while the main
    // thread resets its members. With the helper chosen both are null, and the take simply
    // records.
    if (liveFeed || legacy)
        onPCM = [liveFeed, legacy](std::span<const qint16> samples) {
            if (liveFeed)
                liveFeed->append(samples);
            if (legacy)
                legacy->append(samples);
        };
    // The recording is made whichever recogniser runs, so that transcribeTake() can fall back on
    // it when live recognition fails.
    m_capture = std::make_shared<WhisperTake>(format.sampleRate, std::move(onPCM));

    if (!m_usingFn)
        set(m_text, QString());

    // The audio thread: boost, record, measure; only levels reach the main
    // thread. The capture is stopped before the controller goes.
    const bool boost = p.whisper();
    const std::shared_ptr<WhisperTake> take = m_capture;
    AudioCapture::Handler tap = [this, token, boost, take](const PcmBuffer& buffer) {
        PcmBuffer boosted;
        if (boost)
            boosted = WhisperBuffer::copyEnhancing(buffer);
        const PcmBuffer& used = boost ? boosted : buffer;
        take->append(used.mono(), used.format().sampleRate);
        std::vector<float> levels = SpeechLevelSampler::levels(used);
        // runTimer() subtracts this from hostSeconds(), so the buffers' times and the controller's
        // clock have to share one time base.
        const double t = buffer.time;
        QMetaObject::invokeMethod(
            this,
            [this, token, t, levels = std::move(levels)] {
                // Tested again on the main thread, because the session may have ended while the
                // call was queued.
                if (m_session != token || m_phase != Phase::listening)
                    return;
                m_lastBufferTime = t;
                m_waveform->receive(levels, t);
            },
            Qt::QueuedConnection);
    };
    // A microphone that fails or times out opening is as good as none; the
    // sound server's own words go to the log. The wait for the server holds
    // up nothing else.
    const QString startFailure = co_await engine->startLater(1024, std::move(tap));
    if (!*alive)
        co_return;
    // Released while the microphone opened: it closes again unheard.
    if (m_session != token || m_phase != Phase::gettingReady) {
        // The engine is still a local here, so the stopAudio() of the release could not reach it.
        engine->stop();
        if (live)
            live->cancel();
        co_return;
    }
    if (!startFailure.isEmpty()) {
        qCWarning(lcDictation, "The microphone did not start: %s", qUtf8Printable(startFailure));
        throw TrelvackError(kNoMicrophone);
    }
    m_engine = std::move(engine);

    set(m_phase, Phase::listening);
    // During the grace the cue is put off to revealHud(), so a press that turns out to be a
    // shortcut stays silent.
    if (m_usingFn && !m_hudShown)
        m_readyCuePending = true;
    else
        m_sounds->cue(DictationTone::ready, now());
    // Counted from the moment listening begins, so the time spent opening the microphone does not
    // use up the limit.
    m_start = hostSeconds();
    // Starts the wait for buffers at zero. With a start of 100.0 s and no buffer yet, a check at
    // 100.5 s sees 0.5 s without sound.
    m_lastBufferTime = m_start;
    // m_timeout holds the cancel for whichever stage is pending: this timer, then a fallback, the
    // helper, and the delivery or command. cancelTimeout() therefore stops the current one without
    // knowing which it is.
    m_timeout = std::make_unique<CancelSource>();
    runTimer(token, m_timeout->token());
}

QCoro::Task<> Dictation::runTimer(QUuid token, CancelToken cancel)
{
    const std::shared_ptr<bool> alive = m_alive;
    Clock& clock = *m_devices.clock;
    for (;;) {
        const bool ticked = co_await clock.sleep(kTick, cancel);
        if (!ticked || !*alive || m_session != token || m_phase != Phase::listening)
            co_return;
        const double t = hostSeconds();
        // Stays empty for a page take, which has no key to let go of. For a hold-key take the key
        // itself is asked, so the hold can end even if its key-up event never reached handleKey().
        std::optional<bool> fnDown;
        if (m_usingFn)
            fnDown = m_devices.holdKey ? m_devices.holdKey->held() : m_heldKey;
        checkCapture(t - m_start, fnDown, t - m_lastBufferTime);
    }
}

void Dictation::checkCapture(double elapsed, std::optional<bool> fnDown, double noBuffersFor)
{
    if (m_phase != Phase::listening)
        return;
    set(m_elapsedSeconds, int(elapsed));
    const std::optional<DictationClock::Stop> stop = m_clock.check(elapsed, fnDown, noBuffersFor);
    if (!stop)
        return;
    // The timer saw the release before the event did. With the flag cleared, a late key-up matches
    // the known state and is ignored.
    if (*stop == DictationClock::Stop::released)
        m_heldKey = false;
    release(*stop);
}

void Dictation::preview(const QString& text)
{
    if (m_phase != Phase::listening && m_phase != Phase::finishing)
        return;
    // A blank partial result must not wipe the words already heard, which keepPartial() may need
    // later.
    if (blank(text))
        return;
    set(m_rawSpeech, text);
    // A page take shows its words in the draft as they come; a hold-key take leaves the draft as
    // it was.
    if (!m_usingFn)
        set(m_text, m_rawSpeech);
}

void Dictation::legacyResult(const std::optional<QString>& text, bool final, const std::optional<QString>& error)
{
    if (text)
        preview(*text);
    // A partial result only updates the preview. A final one, an error, or a call with neither
    // goes on and closes the input.
    if (text && !final && !error)
        return;
    // Recognition ended, on its own or after the audio did.
    if (m_legacyInput)
        m_legacyInput->endAudio();
    m_legacyInput.reset();
    // If recognition ends while the user still speaks, the recording goes on. handOff() later
    // finds no m_legacyInput and has the recording transcribed.
    if (m_phase != Phase::finishing)
        return;
    // Live text is not enough if there was an error, if nothing was heard, or if a hold-key take
    // ends on a blank result. In those cases the recording is tried.
    if (error || m_rawSpeech.isEmpty() || (m_usingFn && (!text || blank(*text)))) {
        transcribeTake(error);
        return;
    }
    finish(std::nullopt, false);
}

void Dictation::stopAudio()
{
    if (m_engine) {
        m_engine->stop();
        m_engine.reset();
    }
    m_waveform->reset();
}

void Dictation::closeRecognizers()
{
    // Each part may be absent, so this can run twice on one take: transcribeTake() calls it, and
    // finish() comes through it again by way of dropTake().
    if (m_liveSpeech) {
        m_liveSpeech->cancel();
        m_liveSpeech.reset();
    }
    if (m_legacyInput) {
        m_legacyInput->endAudio();
        m_legacyInput.reset();
    }
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
}

void Dictation::cancelTimeout()
{
    // Reset before cancelling, so a task resumed by the cancel sees no
    // pending work of its own.
    std::unique_ptr<CancelSource> pending = std::move(m_timeout);
    if (pending)
        pending->cancel();
}

// ---- Ending listening and the hand-off

void Dictation::release(DictationClock::Stop reason)
{
    switch (m_phase) {
    // Let go before the microphone was open. This counts as cancelled, so finish() shows the
    // message without an error cue, and listen() closes the microphone when it resumes.
    case Phase::gettingReady:
        finish(m_usingFn ? QStringLiteral("Hold %1 until Listening appears.").arg(holdKeyLabel())
                         : QStringLiteral("Hold until Listening appears."),
               true);
        return;
    case Phase::listening:
        set(m_stopReason, reason);
        set(m_phase, Phase::finishing);
        // The phase has already moved to finishing, so a timer or level callback that runs now
        // sees that listening is over.
        cancelTimeout();
        stopAudio();
        m_sounds->cue(DictationTone::stopped, now());
        handOff();
        return;
    case Phase::idle:
    // The key-up and the timer can both report the same end; the second call stops here.
    case Phase::finishing: return;
    }
}

void Dictation::handOff()
{
    const QUuid token = m_session;
    if (m_capture) {
        try {
            // The microphone has stopped, so the recording is complete. If sealing it fails, the
            // words already heard live are all that can be kept.
            m_capture->seal();
        } catch (const TrelvackError& e) {
            keepPartial(e.errorDescription());
            return;
        }
    }
    if (m_liveSpeech) {
        m_liveSpeech->endAudio();
        // The timer's source was cancelled in release(); this one covers the optional wait below,
        // which sends the recording on if the final text takes too long.
        m_timeout = std::make_unique<CancelSource>();
        awaitContinuous(token);
        if (continuousFallback)
            fallback(token, *continuousFallback, m_timeout->token());
    } else if (m_legacyInput && m_elapsedSeconds < kLegacyLongTake) {
        // Its final result then comes to the live result handler.
        m_legacyInput->endAudio();
        // Whichever comes first wins: the final result closes the session and cancels this wait,
        // or the wait runs out and the recording is transcribed.
        m_timeout = std::make_unique<CancelSource>();
        fallback(token, kLegacyFallback, m_timeout->token());
    } else {
        // Comes here with the helper chosen, with a legacy recogniser that ended early, or with a
        // legacy take of kLegacyLongTake seconds or more. All of them rely on the recording.
        transcribeTake();
    }
}

QCoro::Task<> Dictation::awaitContinuous(QUuid token)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Own share, so the session outlives a reset of m_liveSpeech while its result is awaited.
    // Comparing the two afterwards shows whether it is still the current one.
    const std::shared_ptr<ContinuousSpeech> live = m_liveSpeech;
    std::optional<QString> text;
    std::optional<QString> failure;
    try {
        QString result = co_await live->result();
        text = std::move(result);
    } catch (const TrelvackError& e) {
        failure = e.errorDescription();
    } catch (...) {
        // Errors of other kinds carry no message, so transcribeTake() uses its general one if the
        // helper can't run either.
        text.reset();
    }
    // The fallback may have closed this recogniser and started the helper under the same token, so
    // the token alone does not prove that the result is still wanted.
    if (!*alive || m_session != token || !m_liveSpeech || m_liveSpeech != live)
        co_return;
    if (text)
        completeRecognition(*text);
    else
        transcribeTake(failure);
}

QCoro::Task<> Dictation::fallback(QUuid token, Duration delay, CancelToken cancel)
{
    const std::shared_ptr<bool> alive = m_alive;
    const bool waited = co_await m_devices.clock->sleep(delay, cancel);
    // A cancelled sleep reports false, which is how a result that came in time keeps the recording
    // from being transcribed as well.
    if (!waited || !*alive || m_session != token)
        co_return;
    transcribeTake();
}

void Dictation::transcribeTake(const std::optional<QString>& liveFailure)
{
    // Ends the live attempt first, so that its late result or its fallback can't compete with the
    // helper.
    cancelTimeout();
    closeRecognizers();
    const std::optional<QString> helper = LocalWhisper::helper();
    const std::optional<QString> model = LocalWhisper::model();
    // The helper needs the recording, its program, a model and a code for the language. Lacking
    // one of these, the take ends with whatever was heard live.
    if (m_capture && helper && model && LocalWhisper::code(m_language)) {
        // A silent or spent take fails here, as the helper would.
        QByteArray wav;
        try {
            wav = m_capture->wav();
        } catch (const TrelvackError& e) {
            keepPartial(e.errorDescription());
            return;
        }
        m_timeout = std::make_unique<CancelSource>();
        // The token is unchanged, since this is still the same session.
        runHelper(m_session, std::move(wav), m_language, *helper, *model, m_timeout->token());
        return;
    }
    // Without the helper, a silent take is what it is, and the live
    // recogniser's own failure says more than the helper's absence.
    if (m_capture && m_capture->peak() < WhisperTake::kQuietPeak)
        keepPartial(QStringLiteral("No speech detected."));
    else
        keepPartial(liveFailure.value_or(QStringLiteral("Local transcription unavailable.")));
}

// The arguments are taken by value because the caller returns at the first suspension and its own
// strings are gone by then.
QCoro::Task<> Dictation::runHelper(QUuid token, QByteArray wav, QString language, QString helper, QString model,
                                   CancelToken cancel)
{
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<QString> text;
    QString failure;
    try {
        QString heard = co_await LocalWhisper::recognize(std::move(wav), language, helper, model, *m_devices.clock,
                                                         cancel);
        text = std::move(heard);
    } catch (const TrelvackError& e) {
        failure = e.errorDescription();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The cancel token and the flag are the coroutine's own copies, so they can be read before it
    // is known that the controller still exists.
    if (cancel.cancelled() || !*alive || m_session != token)
        co_return;
    if (text)
        completeRecognition(*text);
    else
        keepPartial(failure);
}

void Dictation::completeRecognition(const QString& text)
{
    // A blank final text after words were seen live is treated as a loss, not as silence, so the
    // live words are kept. A page take accepts the blank text, and finish() puts the old draft
    // back.
    if (m_usingFn && blank(text) && !m_rawSpeech.isEmpty()) {
        keepPartial(QStringLiteral("Incomplete transcript."));
        return;
    }
    set(m_rawSpeech, text);
    finish(std::nullopt, false);
}

void Dictation::keepPartial(const QString& message)
{
    // With words in hand the message is dropped and the take ends as interrupted: the words are
    // kept for review or copying and not inserted. A limit stop keeps its own reason. Half a
    // command must not be carried out, so commands end with the message.
    if (!m_rawSpeech.isEmpty() && !m_commanding) {
        if (m_stopReason != DictationClock::Stop::limit)
            set(m_stopReason, DictationClock::Stop::interrupted);
        finish(std::nullopt, false);
        return;
    }
    finish(message, false);
}

// ---- Finishing

void Dictation::dropTake()
{
    // Every pending step of the old session now finds another token.
    m_session = QUuid::createUuid();
    cancelTimeout();
    stopAudio();
    closeRecognizers();
    // The raw text, the destination and the stop reason stay, because finish() still works with
    // them; endSession() clears the first two.
    m_capture.reset();
}

// Ends the take in one of four ways: with a message, as a partial text, as a command, or as a
// complete text. The command and the insertion go on in a coroutine that calls endSession()
// itself, so those branches return early; the others reach the call at the bottom.
void Dictation::finish(const std::optional<QString>& message, bool cancelled)
{
    dropTake();

    if (message) {
        // Letting go too early is no error, so it makes no sound and keeps no text.
        if (!cancelled)
            m_sounds->cue(DictationTone::error, now());
        QString shown = *message;
        // The limit explains why the microphone went off, so it comes first, followed by the
        // failure itself, such as "No speech detected."
        if (m_stopReason == DictationClock::Stop::limit)
            shown = limitText() + QStringLiteral(". ") + shown;
        if (m_usingFn) {
            set(m_fnFeedback, shown);
            if (!cancelled)
                retainFnResult(m_rawSpeech);
        } else {
            set(m_feedback, shown);
            set(m_text, m_previous);
        }
    } else if (m_stopReason != DictationClock::Stop::released) {
        const QString reason =
            m_stopReason == DictationClock::Stop::limit ? limitText() : QStringLiteral("Interrupted");
        // Cut-off text is not typed into the other application. It is kept for the user to copy,
        // formatted unless it was a command.
        if (m_usingFn) {
            retainFnResult(m_commanding ? m_rawSpeech : formattedPage());
            set(m_fnFeedback, reason + (m_commanding ? QStringLiteral(". Command canceled.") : QStringLiteral(".")));
        } else {
            if (m_commanding) {
                set(m_text, m_previous);
            } else {
                set(m_original, m_rawSpeech);
                set(m_text, formattedPage());
                set(m_offersCopy, !m_text.isEmpty());
            }
            set(m_feedback, reason + (m_commanding ? QStringLiteral(". Command canceled.")
                                                   : QStringLiteral(". Review in Dictate.")));
        }
    } else if (m_commanding) {
        m_sounds->cue(DictationTone::stopped, now());
        set(m_phase, Phase::finishing);
        // dropTake() has just emptied m_timeout and renewed the token, so the command runs under
        // the new token with a cancel of its own.
        m_timeout = std::make_unique<CancelSource>();
        commandTask(m_session, m_rawSpeech, m_selected, m_timeout->token());
        return;
    } else {
        const QString text = output(m_rawSpeech, m_destination ? m_destination->name() : QString(), m_nearby, m_files);
        // Clean-up can remove every word. The raw words are then kept for a hold-key take, and a
        // page take gets its previous draft back.
        if (text.isEmpty()) {
            m_sounds->cue(DictationTone::error, now());
            if (m_usingFn) {
                retainFnResult(m_rawSpeech);
                set(m_fnFeedback, QStringLiteral("No words to insert"));
            } else {
                set(m_text, m_previous);
                set(m_feedback, QStringLiteral("No words to insert"));
            }
        } else if (m_usingFn && m_destination) {
            m_sounds->cue(DictationTone::stopped, now());
            set(m_phase, Phase::finishing);
            m_timeout = std::make_unique<CancelSource>();
            // deliverTask() ends the session when the insertion is over; until then the phase
            // refuses a new take.
            deliverTask(m_session, text, m_timeout->token());
            return;
        } else if (m_usingFn) {
            m_sounds->cue(DictationTone::stopped, now());
            // Nothing is put on the clipboard while a secure field has the focus; the text is kept
            // and offered instead.
            if (!m_focusedFieldIsSecure()) {
                copyFnResult(text, false);
            } else {
                retainFnResult(text);
                set(m_fnFeedback, QStringLiteral("Dictation wasn’t inserted."));
            }
        } else {
            m_sounds->cue(DictationTone::stopped, now());
            set(m_original, m_rawSpeech);
            set(m_text, text);
            set(m_feedback, QStringLiteral("Transcribed on this computer"));
        }
    }
    endSession();
}

QCoro::Task<> Dictation::deliverTask(QUuid token, QString output, CancelToken cancel)
{
    const std::shared_ptr<bool> alive = m_alive;
    const std::shared_ptr<DictationTarget> destination = m_destination;
    const std::optional<FieldRange> range = m_initialRange;
    // No text to replace marks this as a plain take, which lets deliver() copy it if the caret has
    // moved.
    const InsertionOutcome outcome = co_await deliver(output, destination, std::nullopt, cancel);
    if (!*alive || cancel.cancelled() || m_session != token)
        co_return;
    // Remembered for learnFromLastEdit(), which at the next hold-key press compares this text with
    // what then stands in the field. That takes a known starting place, so a text inserted without
    // a range is left out.
    if (outcome == InsertionOutcome::inserted && m_preferences->readContext() && m_preferences->learnCorrections() &&
        destination->hasField() && range && output.size() <= kMaxLearnedLength)
        m_lastEdit = LastEdit{destination, range->location, output, now()};
    endSession();
}

QCoro::Task<> Dictation::commandTask(QUuid token, QString spoken, QString selected, CancelToken cancel)
{
    const std::shared_ptr<bool> alive = m_alive;
    QString result;
    std::optional<QString> failure;
    try {
        // The result goes into a local first and is moved out only when no exception was thrown.
        QString rewritten = co_await VoiceCommand::apply(spoken, selected, m_preferences->useModel(), cancel,
                                                         commandModel);
        result = std::move(rewritten);
        // A blank rewrite counts as a failure, so it can't replace the selection with nothing.
        if (blank(result))
            failure = QStringLiteral("No rewrite returned.");
    } catch (const VoiceCommand::Cancelled&) {
        // The session is not ended here: what cancelled it, such as handleChord(), goes on to
        // endSession() itself.
        co_return;
    } catch (const VoiceCommand::Issue& e) {
        failure = e.description();
    } catch (const TrelvackError& e) {
        failure = e.errorDescription();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!*alive || cancel.cancelled() || m_session != token)
        co_return;
    if (failure) {
        m_sounds->cue(DictationTone::error, now());
        if (m_usingFn) {
            // What can be copied after a failure is the spoken command; the selection is still in
            // its field.
            retainFnResult(spoken);
            set(m_fnFeedback, *failure);
        } else {
            set(m_text, m_previous);
            set(m_feedback, *failure);
        }
    } else if (m_usingFn && m_destination) {
        // Passing the selection as the text to replace also keeps deliver() from copying the
        // rewrite when the caret has moved.
        const InsertionOutcome outcome = co_await deliver(result, m_destination, selected, cancel);
        if (!*alive || cancel.cancelled() || m_session != token)
            co_return;
        if (outcome == InsertionOutcome::inserted)
            set(m_fnFeedback, QStringLiteral("Updated selection"));
    } else if (m_usingFn) {
        retainFnResult(result);
        set(m_fnFeedback, QStringLiteral("Selection unavailable."));
    } else {
        set(m_original, selected);
        set(m_text, result);
        set(m_feedback, QStringLiteral("Command applied · Restore to undo"));
    }
    endSession();
}

QCoro::Task<InsertionOutcome> Dictation::deliver(QString text, std::shared_ptr<DictationTarget> destination,
                                                 std::optional<QString> replacing, CancelToken cancel)
{
    const std::shared_ptr<bool> alive = m_alive;
    Clock& clock = *m_devices.clock;
    // Pasting while a modifier is down would send another shortcut.
    for (int polls = 0; polls < kModifierPolls && !cancel.cancelled() && m_modifiersHeld(); ++polls) {
        const bool waited = co_await clock.sleep(kModifierPoll, cancel);
        if (!*alive)
            co_return InsertionOutcome::keysHeld;
        if (!waited)
            break;
    }
    // Asked once more after the polls. Keys still down mean that nothing is typed, and the text is
    // kept for copying.
    if (cancel.cancelled() || m_modifiersHeld()) {
        set(m_fnFeedback, message(InsertionOutcome::keysHeld, destination->appName()));
        retainFnResult(text);
        co_return InsertionOutcome::keysHeld;
    }
    // Copied before the wait, since endSession() resets the member if the session ends while the
    // insertion is pending.
    const std::optional<FieldRange> initialRange = m_initialRange;
    const InsertionOutcome outcome = co_await destination->insert(text, initialRange, replacing, cancel);
    if (!*alive)
        co_return outcome;
    // For these two outcomes the text is copied if the take began at a bare caret, a range of
    // length 0 or none at all. A take that began over a selection of 12 characters, say, or one in
    // a secure field, is only kept, with the outcome as its message.
    const bool moved = outcome == InsertionOutcome::lostField || outcome == InsertionOutcome::focusChanged;
    // A plain take whose caret was moved is copied rather than lost.
    if (!replacing && moved && (!initialRange || initialRange->length == 0) && !cancel.cancelled() &&
        !destination->secure() && !m_focusedFieldIsSecure()) {
        copyFnResult(text, false);
    } else {
        set(m_fnFeedback, message(outcome, destination->appName()));
        if (outcome != InsertionOutcome::inserted)
            retainFnResult(text);
    }
    co_return outcome;
}

void Dictation::endSession()
{
    // The finished page text becomes the mark against which commitEdits() detects changes made by
    // hand.
    if (!m_usingFn)
        m_baseline = m_text;
    m_selected.clear();
    set(m_rawSpeech, QString());
    m_nearby.clear();
    m_files.clear();
    m_previous.clear();
    m_initialRange.reset();
    m_destination = nullptr;
    m_destinationLabel.reset();
    set(m_commanding, false);
    set(m_phase, Phase::idle);
    // The model is kept for a while in case another take follows; begin() calls the unloading off.
    // The closure holds its own share of the recogniser, and the unloading runs on a pool thread
    // so that it does not hold up the main one.
    if (speech && m_devices.clock)
        m_unloadModel = m_devices.clock->schedule(kModelKeptFor, [recognizer = speech] {
            QThreadPool::globalInstance()->start([recognizer] { recognizer->unload(); });
        });
    if (m_usingFn) {
        m_hudDelay.reset();
        // Cleared before the reveal below, which would otherwise sound the ready cue for a take
        // that is already over.
        m_readyCuePending = false;
        // A take that ended within the grace still shows its outcome; a
        // shortcut shows nothing.
        if (!m_endedAsShortcut)
            revealHud();
        if (m_hudShown && hud)
            hud(false);
    }
    // Comes last, because revealHud() does nothing once this is false.
    m_usingFn = false;
}

// ---- Draft, kept results and learning

void Dictation::learnFromLastEdit()
{
    if (!m_lastEdit)
        return;
    // A correction is learned only if several signs agree: the insertion is recent, the field is
    // the same, and a bare caret stands at or after the place where the text began.
    const LastEdit& last = *m_lastEdit;
    if (now() - last.time >= kLearnWindow)
        return;
    if (!m_destination || !m_destination->hasField() || !last.field || !m_destination->sameField(*last.field))
        return;
    if (!m_initialRange || m_initialRange->length != 0 || m_initialRange->location < last.start)
        return;
    // The caret is taken as the end of the edited text. If 20 characters went in at 100 and the
    // caret is now at 122, the span is 22 and the difference 2. Up to kLearnSlack that counts as
    // an edit of the same text; beyond it the user has probably written or moved elsewhere.
    const qint64 span = m_initialRange->location - last.start;
    if (std::abs(span - qint64(last.output.size())) > kLearnSlack)
        return;
    const std::optional<QString> edited = m_destination->slice(last.start, span);
    if (edited)
        m_preferences->learn(last.output, *edited);
}

void Dictation::commitEdits()
{
    if (m_phase != Phase::idle || m_baseline.isEmpty() || m_text == m_baseline)
        return;
    m_preferences->learn(m_baseline, m_text);
    // Moved up to the edited text, so that the same change is not learned twice.
    m_baseline = m_text;
}

void Dictation::restore()
{
    if (m_phase != Phase::idle)
        return;
    set(m_offersCopy, false);
    // The two texts change places, so a second call brings the first one back. The baseline
    // follows, which keeps the swap from being learned as a correction.
    const QString previous = m_text;
    set(m_text, m_original);
    set(m_original, previous);
    m_baseline = m_text;
    set(m_feedback, QStringLiteral("Previous text restored"));
}

void Dictation::copyDraft()
{
    if (m_text.isEmpty())
        return;
    // Copying takes the draft as the user wants it, so the edits are learned at this point. During
    // a take commitEdits() does nothing.
    commitEdits();
    set(m_offersCopy, false);
    set(m_feedback, m_clipboard(m_text) ? QStringLiteral("Copied. Press Ctrl+V to paste.")
                                        : QStringLiteral("Copy failed. Draft in Dictate."));
}

void Dictation::clear()
{
    if (m_phase != Phase::idle)
        return;
    set(m_offersCopy, false);
    set(m_text, QString());
    set(m_original, QString());
    set(m_feedback, QString());
    // An empty baseline stops commitEdits(), so neither the clearing nor text typed afterwards is
    // taken for a correction.
    m_baseline.clear();
    m_lastEdit.reset();
}

void Dictation::retainFnResult(const QString& text)
{
    // Blank text must not push out an earlier result that the user may still want to copy.
    if (blank(text))
        return;
    set(m_fnRecovery, std::optional<QString>(text));
    set(m_fnOffersCopy, true);
}

void Dictation::copyFnResult(const QString& text, bool recovering)
{
    if (m_clipboard(text)) {
        // Only copying the kept text itself uses it up. A new take that reaches the clipboard
        // leaves an older kept text in place but withdraws the offer.
        if (recovering)
            set(m_fnRecovery, std::optional<QString>());
        set(m_fnOffersCopy, false);
        // The kept text of a take into a terminal is pasted back there.
        set(m_fnFeedback, m_pastesInTerminal ? QStringLiteral("Copied to clipboard · Ctrl+Shift+V to paste")
                                             : QStringLiteral("Copied to clipboard · Ctrl+V to paste"));
        return;
    }
    retainFnResult(text);
    set(m_fnFeedback, QStringLiteral("Copy failed. Try again."));
}

void Dictation::copyFnRecovery()
{
    if (m_phase != Phase::idle || !m_fnRecovery)
        return;
    // A copy, because copyFnResult() clears m_fnRecovery while it still holds a reference to the
    // text it was given.
    const QString kept = *m_fnRecovery;
    copyFnResult(kept, true);
}

void Dictation::showFnPermissionHint()
{
    if (m_phase != Phase::idle)
        return;
    set(m_fnOffersCopy, false);
    set(m_fnFeedback, QStringLiteral("Check Permissions in the Molvik menu."));
    // No session starts for this press, so endSession() will not close the HUD; it is opened and
    // closed here for the hint alone.
    if (hud) {
        hud(true);
        hud(false);
    }
}

} // namespace molvik
