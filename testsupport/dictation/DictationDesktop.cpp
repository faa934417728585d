/*
 * Plays a recorded voice to a dictation probe and gathers what the probe reports and what ends up
 * in a text field. A take opens the field, starts the probe on the same desktop, waits until it is
 * ready, holds the right Control key through XTest while paplay runs, then releases it and reads
 * the results. The probe's output is read strictly forward, so each wait consumes the lines it
 * skips and the waits must keep the order in which the probe prints.
 */
#include "testsupport/dictation/DictationDesktop.h"

#include <QProcess>

#include <optional>

#include <time.h>

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace molvik::test {
namespace {

qint64 monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying; 2 s and 5 ns give 2000000005.
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

QString displayOf(const QStringList& environment)
{
    for (const QString& pair : environment)
        if (pair.startsWith(QStringLiteral("DISPLAY=")))
            return pair.mid(8);
    return {};
}

// A guard against a probe that hangs, not a time any step should take: a
// loaded machine runs the model's load and decoding many times slower.
constexpr int kPatienceMs = 120000;

// Waits for a line of the probe that starts with prefix; the rest of it.
std::optional<QString> lineStarting(Child& probe, const QString& prefix, int limitMs = kPatienceMs)
{
    // An empty line ends the search, and the limit holds for each line anew, not for the whole
    // search.
    for (QString line = probe.readLine(limitMs); !line.isEmpty(); line = probe.readLine(limitMs))
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return std::nullopt;
}

} // namespace

DictationDesktop::Microphone::Microphone()
{
    // Without a sound server module stays empty, which also makes the destructor do nothing.
    if (qEnvironmentVariableIsEmpty("MOLVIK_SOUND_SERVER"))
        return;
    module = pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                    QStringLiteral("master=speech.monitor"), QStringLiteral("source_name=mic")})
                 .value_or(QString());
    if (!module.isEmpty())
        pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")});
}

DictationDesktop::Microphone::~Microphone()
{
    if (module.isEmpty())
        return;
    // The default source goes back to the monitor before the module behind "mic" is unloaded.
    pactl({QStringLiteral("set-default-source"), QStringLiteral("speech.monitor")});
    pactl({QStringLiteral("unload-module"), module});
}

QString speakInto(const QString& wavPath, const QString& text)
{
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wavPath, text});
    if (!espeak.waitForFinished(60000) || espeak.exitStatus() != QProcess::NormalExit || espeak.exitCode() != 0)
        return QStringLiteral("espeak-ng failed: ") + QString::fromLocal8Bit(espeak.readAllStandardError());
    // Empty means success; any other result is the message to show.
    return {};
}

DictationDesktop::Take DictationDesktop::dictate(const QString& wav, const QString& fieldText, int caret,
                                                 const Recogniser& recogniser, int settleMs)
{
    Take take;
    if (!m_desktop.openField(fieldText, caret)) {
        take.problem = QStringLiteral("the target window did not get the keyboard");
        return take;
    }
    const QStringList arguments = recogniser.helper.isEmpty() ? QStringList{}
                                                              : QStringList{recogniser.helper, recogniser.model};
    Child probe(QStringLiteral(MOLVIK_DICTATION_PROBE), arguments, m_desktop.environment());
    // 5 is ready: the key is watched, a microphone and a recogniser are there.
    QString readiness;
    // Reads on past other states until 5 comes: "ready 3" then "ready 5" ends with 5. If no
    // further line comes, readiness keeps the last state seen for the message below.
    for (std::optional<QString> line = lineStarting(probe, QStringLiteral("ready ")); line;
         line = readiness == QStringLiteral("5") ? std::nullopt : lineStarting(probe, QStringLiteral("ready ")))
        readiness = *line;
    if (readiness != QStringLiteral("5")) {
        take.problem = QStringLiteral("the probe was not ready: ") + (readiness.isEmpty() ? QStringLiteral("no answer") : readiness);
        return take;
    }

    Display* display = XOpenDisplay(displayOf(m_desktop.environment()).toUtf8().constData());
    if (!display) {
        take.problem = QStringLiteral("no X display");
        return take;
    }
    const KeyCode key = XKeysymToKeycode(display, XK_Control_R);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    // Xlib buffers requests, so without this the key press might not reach the server before the
    // wait below.
    XSync(display, False);
    // 2 is listening.
    if (!lineStarting(probe, QStringLiteral("phase 2"))) {
        // The server would otherwise go on seeing the key as held after this take has failed.
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        XCloseDisplay(display);
        take.problem = QStringLiteral("the take did not start");
        return take;
    }
    // Blocks until playback ends, so the key stays down for the whole recording.
    const int played = QProcess::execute(QStringLiteral("paplay"), {wav});
    // Read just before the release is sent, so a delay measured from it includes the delivery of
    // the key event.
    take.releaseNs = monotonicNs();
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    // A failed playback is noted, but the take still runs to its end, so feedback and field are
    // filled in as well.
    if (played != 0)
        take.problem = QStringLiteral("paplay failed");

    take.feedback = lineStarting(probe, QStringLiteral("feedback ")).value_or(QString());
    // The field's own process may show the words a while after the feedback.
    if (take.feedback.startsWith(QStringLiteral("Inserted in")))
        m_desktop.waitForField([&fieldText](const QString& text) { return text != fieldText; }, kPatienceMs);
    // No dictation is expected to produce this text, so the wait has no match to end it early and
    // settleMs sets its length.
    take.field = m_desktop.waitForField(QStringLiteral("\n never \n"), settleMs);
    probe.wait();
    return take;
}

} // namespace molvik::test
