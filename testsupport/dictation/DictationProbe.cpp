// Dictation through the real backends, on the desktop its environment names:
// the hold key seen by the input extension, the sound server's microphone,
// the on-device recogniser, and the paste into the focused field. Prints
// "ready <readiness>" once the key is watched and whenever it changes (the
// microphone may come a moment later), then "phase <n>",
// "heard <text>" and "feedback <text>" as they change, and exits after the
// first take ends. The live recogniser is given as long as it needs.
//   dictation-probe [helper model]
// With a helper and its model the take goes to the helper instead of the
// live recogniser.
#include "platform/Platform.h"
#include "platform/UserDefaults.h"
#include "platform/linux/AtSpiTextFields.h"
#include "platform/linux/PocketSphinxRecognizer.h"
#include "platform/linux/PulseAudio.h"
#include "platform/linux/QtClipboard.h"
#include "platform/linux/SystemClock.h"
#include "platform/linux/X11Input.h"
#include "platform/linux/XInputHoldKey.h"
#include "voice/Dictation.h"
#include "voice/DictationTarget.h"
#include "voice/LocalWhisper.h"
#include "voice/VoicePreferences.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {
void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv)
{
    using namespace molvik;
    QApplication app(argc, argv);
    SystemClock clock;
    PulseAudio sound(clock, qEnvironmentVariable("MOLVIK_SOUND_SERVER"));
    auto speech = std::make_shared<PocketSphinxRecognizer>();
    QtClipboard clipboard;
    X11ActiveWindow windows;
    AtSpiTextFields fields;
    XTestKeys keys;
    XInputHoldKey holdKey;

    MemoryDefaults defaults;
    defaults.setBool(Dictation::kFnEnabledKey, true);
    VoicePreferences preferences(defaults);
    preferences.setLanguage(QStringLiteral("en-US"));
    const QStringList arguments = QApplication::arguments();
    const bool helper = arguments.size() >= 3;
    preferences.setPreferWhisper(helper);
    LocalWhisper::setPlaces({helper ? arguments.at(1) : QString(), helper ? arguments.at(2) : QString(),
                             [speech](const QString& locale) { return speech->supports(locale); }});

    Platform platform;
    platform.clock = &clock;
    platform.clipboard = &clipboard;
    platform.activeWindow = &windows;
    platform.textFields = &fields;
    platform.keys = &keys;

    Dictation voice(defaults, nullptr, {}, nullptr, nullptr, &preferences,
                    DictationDevices{&clock, &sound.input(), &sound.output(), &holdKey});
    voice.speech = speech;
    // The take waits for the recogniser however slowly a loaded machine
    // runs it: the caller bounds the whole take.
    voice.continuousFallback = std::nullopt;
    useFocusedFields(voice, platform);

    Dictation::Phase phase = voice.phase();
    QString heard;
    QString feedback;
    bool took = false;
    FnReadiness readiness = voice.readiness();
    QObject::connect(&voice, &Dictation::changed, &app, [&] {
        if (voice.readiness() != readiness) {
            readiness = voice.readiness();
            say(QStringLiteral("ready %1").arg(int(readiness)));
        }
        if (voice.phase() != phase) {
            phase = voice.phase();
            say(QStringLiteral("phase %1").arg(int(phase)));
            if (phase != Dictation::Phase::idle)
                took = true;
            else if (took)
                // The clipboard is served by this process: stay for late readers.
                QTimer::singleShot(300, &app, [] { QApplication::exit(0); });
        }
        if (!voice.rawSpeech().isEmpty() && voice.rawSpeech() != heard) {
            heard = voice.rawSpeech();
            say(QStringLiteral("heard ") + heard);
        }
        if (voice.fnFeedback() != feedback) {
            feedback = voice.fnFeedback();
            say(QStringLiteral("feedback ") + feedback);
        }
    });
    voice.installMonitors();
    readiness = voice.readiness();
    say(QStringLiteral("ready %1").arg(int(readiness)));
    return QApplication::exec();
}
