/*
 * Transcribes recorded audio by running a separate helper program and cleaning up what it prints.
 * recognize() and recognizeTimed() check the language and size, build the arguments and pass them
 * to runHelper(), which drives one HelperRun from launch to exit and returns its output or throws.
 * transcript() then makes one string of that output, segments() a list of timed pieces. The helper
 * and model paths live in one process-wide setting without a lock, read afresh at each lookup.
 */
#include "voice/LocalWhisper.h"

#include "library/TrelvackError.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QProcess>

#include <QCoroSignal>

#include <sys/prctl.h>

#include <csignal>

namespace molvik {

namespace {

// Empty until setPlaces() is called, which is how places() knows to fall back on the defaults.
std::optional<LocalWhisper::Places>& installed()
{
    static std::optional<LocalWhisper::Places> places;
    return places;
}

LocalWhisper::Places places()
{
    return installed() ? *installed() : LocalWhisper::defaultPlaces();
}

const QString kShortTake = QStringLiteral("Hold a little longer and speak.");
const QString kSendFailed = QStringLiteral("Couldn’t finish sending audio for local transcription.");
const QString kUnfinished = QStringLiteral("Local transcription didn’t finish. Check the selected language.");
const QString kNoSpeech = QStringLiteral("No speech detected.");

// One run of the helper: the image goes to its standard input while its
// output is read, so a helper that writes before it reads cannot stall us.
class HelperRun : public QObject {
    Q_OBJECT
public:
    // The handlers are connected before start(), so a launch that fails at once is still recorded.
    // FailedToStart is not followed by finished and must end the run itself.
    HelperRun(QByteArray image, Clock& clock) : m_image(std::move(image)), m_clock(clock)
    {
        m_process.setStandardErrorFile(QProcess::nullDevice());
        // A failing helper would otherwise attach a debugger to itself to
        // print a backtrace nobody reads.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GGML_NO_BACKTRACE"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        // Runs in the child between fork and exec, so only async-signal-safe calls belong here. An
        // ignored SIGPIPE would stay ignored across exec, hence the reset.
        m_process.setChildProcessModifier([] {
            // The helper dies with us, and writes to a closed pipe end it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::signal(SIGPIPE, SIG_DFL);
        });
        connect(&m_process, &QProcess::started, this, &HelperRun::send);
        connect(&m_process, &QProcess::bytesWritten, this, [this](qint64 n) { m_written += n; });
        connect(&m_process, &QProcess::readyReadStandardOutput, this, &HelperRun::read);
        connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                m_launchError = m_process.errorString();
                end();
            } else if (error == QProcess::WriteError) {
                m_sendFailed = true;
                stop();
            }
        });
        connect(&m_process, &QProcess::finished, this, [this] {
            // Takes what is still buffered before ended() lets runHelper() look at the output.
            read();
            end();
        });
    }

    void start(const QString& program, const QStringList& arguments)
    {
        m_process.start(program, arguments);
    }

    void kill()
    {
        if (m_process.state() != QProcess::NotRunning)
            m_process.kill();
    }

    // Stops the helper in two stages: with a limit of 35 s it is asked to terminate at 35 s and
    // killed at 38 s. Either way finished ends the run and wakes the waiting coroutine.
    void armWatchdog(Duration after)
    {
        m_watchdog = m_clock.schedule(after, [this] {
            if (m_process.state() == QProcess::NotRunning)
                return;
            m_process.terminate();
            // A helper that ignores the polite stop is killed.
            m_watchdog = m_clock.schedule(LocalWhisper::kKillGrace, [this] { kill(); });
        });
    }

    bool done() const { return m_done; }
    const std::optional<QString>& launchError() const { return m_launchError; }
    // Every byte sent and the input closed.
    bool sent() const { return !m_sendFailed && m_written >= m_image.size(); }
    bool overflowed() const { return m_overflow; }
    bool failedOnItsOwn() const
    {
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() != 0;
    }
    bool exitedCleanly() const
    {
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    const QByteArray& output() const { return m_output; }

signals:
    void ended();

private:
    void send()
    {
        m_process.write(m_image);
        // Closed once everything queued has gone.
        m_process.closeWriteChannel();
    }

    void read()
    {
        m_output += m_process.readAllStandardOutput();
        // Tested after appending, so m_output can end up above the limit. The flag makes the kill
        // happen once and later tells runHelper() the cause.
        if (m_output.size() > LocalWhisper::kMaxOutput && !m_overflow) {
            m_overflow = true;
            kill();
        }
    }

    // After a failed write: stop the helper, then wait for it to go.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_watchdog = m_clock.schedule(LocalWhisper::kKillGrace, [this] { kill(); });
    }

    void end()
    {
        // Keeps ended() to one emission. m_done is set first, so anyone who missed the signal can
        // still ask done().
        if (m_done)
            return;
        m_done = true;
        m_watchdog.reset();
        emit ended();
    }

    QByteArray m_image;
    Clock& m_clock;
    QProcess m_process;
    std::unique_ptr<ClockTimer> m_watchdog;
    QByteArray m_output;
    qint64 m_written = 0;
    bool m_sendFailed = false;
    bool m_overflow = false;
    bool m_done = false;
    std::optional<QString> m_launchError;
};

} // namespace

void LocalWhisper::setPlaces(Places p)
{
    installed() = std::move(p);
}

LocalWhisper::Places LocalWhisper::placesFor(const AppFolders& folders,
                                             std::shared_ptr<const SpeechRecognizer> recognizer)
{
    Places p;
    if (QCoreApplication::instance())
        p.helper = QCoreApplication::applicationDirPath() + QStringLiteral("/molvik-speech");
    // The user's own copy of whisper.cpp's base model: none can ship here.
    p.model = folders.applicationSupport + QStringLiteral("/Molvik/ggml-base.bin");
    if (recognizer) {
        // Each lambda holds a shared reference, so the recogniser lives as long as the Places
        // carrying them.
        p.onDevice = [recognizer](const QString& locale) { return recognizer->supports(locale); };
        p.onDeviceLocales = [recognizer] { return recognizer->locales(); };
    }
    return p;
}

LocalWhisper::Places LocalWhisper::defaultPlaces()
{
    return placesFor(AppFolders::fromEnvironment(), nullptr);
}

std::optional<QString> LocalWhisper::helper()
{
    const QString path = places().helper;
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile() || !file.isExecutable())
        return std::nullopt;
    return path;
}

std::optional<QString> LocalWhisper::model()
{
    const QString path = places().model;
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

bool LocalWhisper::included()
{
    return helper() && model();
}

QStringList LocalWhisper::onDeviceLocales()
{
    const Places p = places();
    return p.onDeviceLocales ? p.onDeviceLocales() : QStringList{};
}

const QStringList& LocalWhisper::codes()
{
    static const QStringList list = QStringLiteral(
        "en zh de es ru ko fr ja pt tr pl ca nl ar sv it id hi fi vi he uk el ms cs ro da hu ta no th ur hr bg lt "
        "la mi ml cy sk te fa lv bn sr az sl kn et mk br eu is hy ne mn bs kk sq sw gl mr pa si km sn yo so af oc "
        "ka be tg sd gu am yi lo uz fo ht ps tk nn mt sa lb my bo tl mg as tt haw ln ha ba jw su")
                                        .split(QLatin1Char(' '));
    return list;
}

QString localeLanguage(const QString& localeID)
{
    static const QRegularExpression separators(QStringLiteral("[_-]"));
    const QStringList parts = localeID.toLower().split(separators, Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.front();
}

// Takes the first part of the locale, swaps in the helper's own spelling and checks the list.
// nb-NO becomes nb, then no, and is accepted; an empty identifier gives nothing.
std::optional<QString> LocalWhisper::code(const QString& localeID)
{
    QString first = localeLanguage(localeID);
    static const QHash<QString, QString> aliases{{QStringLiteral("nb"), QStringLiteral("no")},
                                                 {QStringLiteral("jv"), QStringLiteral("jw")},
                                                 {QStringLiteral("fil"), QStringLiteral("tl")},
                                                 {QStringLiteral("iw"), QStringLiteral("he")}};
    first = aliases.value(first, first);
    if (codes().contains(first))
        return first;
    return std::nullopt;
}

// Both files and a known code are needed even when prefer is set. Otherwise the helper serves just
// the locales that the live recogniser does not support.
bool LocalWhisper::usesPack(const QString& localeID, bool prefer)
{
    if (!included() || !code(localeID))
        return false;
    if (prefer)
        return true;
    const Places p = places();
    return !(p.onDevice && p.onDevice(localeID));
}

QStringList LocalWhisper::arguments(const QString& weights, const QString& code, qsizetype imageBytes)
{
    // The limit below follows from 44 header bytes plus 30 s at 32000 bytes a second, 960044 in
    // all: exactly 30 s still gets -nt, one byte more does not.
    QStringList args{QStringLiteral("-m"), weights, QStringLiteral("-l"), code};
    // At most 30 s of audio: no timestamps.
    if (imageBytes < 960'045)
        args << QStringLiteral("-nt");
    args << QStringLiteral("-np") << QStringLiteral("-sns") << QStringLiteral("-bs") << QStringLiteral("1")
         << QStringLiteral("-t") << QStringLiteral("4") << QStringLiteral("-otxt") << QStringLiteral("-of")
         << QStringLiteral("-") << QStringLiteral("-");
    return args;
}

Duration LocalWhisper::watchdog(qsizetype imageBytes)
{
    // An image shorter than its 44-byte header counts as zero seconds, not as a negative length.
    const double seconds = double(std::max<qsizetype>(imageBytes - 44, 0)) / 32000;
    // The floor of 35 s applies up to 40 s of audio. A take of 20 s works out at 25 and gets 35;
    // one of 60 s gets 45.
    return fromSeconds(std::max(15 + 0.5 * seconds, 35.0));
}

namespace {

// One run of the helper to its end: its standard output, or the failure.
QCoro::Task<QByteArray> runHelper(QByteArray wav, QString executable, QStringList args, Clock& clock,
                                  CancelToken token)
{
    const qsizetype size = wav.size();
    auto run = std::make_unique<HelperRun>(std::move(wav), clock);
    HelperRun* raw = run.get();
    if (token.cancelled())
        throw TrelvackError(kUnfinished);
    const int cancelID = token.onCancel([raw] { raw->kill(); });
    run->start(executable, args);
    if (!run->launchError())
        run->armWatchdog(LocalWhisper::watchdog(size));
    // A failed launch may have ended the run inside start(). The signal would then be gone
    // already, and waiting for it would never return.
    if (!run->done())
        co_await qCoro(raw, &HelperRun::ended);
    // The cancel callback holds a bare pointer to the run, so it must be withdrawn before the run
    // is destroyed at any exit below.
    token.forget(cancelID);
    if (run->launchError())
        throw TrelvackError(*run->launchError());
    // Output beyond any transcript (we stopped it), or a helper that quit
    // with a failure on its own: either way our writes failing is only a
    // consequence.
    if (run->overflowed() || run->failedOnItsOwn())
        throw TrelvackError(kUnfinished);
    // Tested before the exit status, because stop() ends the helper after a failed write and the
    // cause would otherwise be reported as an unfinished run.
    if (!run->sent())
        throw TrelvackError(kSendFailed);
    // With the image fully sent, this catches a helper ended by a signal, such as a crash or the
    // watchdog's kill.
    if (!run->exitedCleanly())
        throw TrelvackError(kUnfinished);
    co_return QByteArray(run->output());
}

// Markers that stand for silence. The match is exact, so callers trim the text first.
bool blank(QStringView text)
{
    return text == u"[BLANK_AUDIO]" || text == u"[silence]";
}

} // namespace

QCoro::Task<QString> LocalWhisper::recognize(QByteArray wav, QString language, QString executable, QString weights,
                                             Clock& clock, CancelToken token)
{
    const std::optional<QString> helperCode = code(language);
    // 4000 bytes hold about 0.12 s of sound after the header; such a take is refused before any
    // process is started.
    if (!helperCode || wav.size() <= 4000)
        throw TrelvackError(kShortTake);
    const QStringList args = arguments(weights, *helperCode, wav.size());
    const QByteArray output = co_await runHelper(std::move(wav), executable, args, clock, token);
    co_return transcript(output);
}

// Leaves out -nt whatever the length, because segments() needs the start times. The prompt is an
// argument of its own, so spaces in it need no quoting.
QStringList LocalWhisper::timedArguments(const QString& weights, const QString& code, const QString& prompt)
{
    QStringList args{QStringLiteral("-m"), weights, QStringLiteral("-l"), code};
    if (!prompt.isEmpty())
        args << QStringLiteral("--prompt") << prompt;
    args << QStringLiteral("-np") << QStringLiteral("-sns") << QStringLiteral("-bs") << QStringLiteral("1")
         << QStringLiteral("-t") << QStringLiteral("4") << QStringLiteral("-ocsv") << QStringLiteral("-of")
         << QStringLiteral("-") << QStringLiteral("-");
    return args;
}

QCoro::Task<std::vector<LocalWhisper::Segment>> LocalWhisper::recognizeTimed(QByteArray wav, QString language,
                                                                             QString executable, QString weights,
                                                                             QString prompt, Clock& clock,
                                                                             CancelToken token)
{
    const std::optional<QString> helperCode = code(language);
    if (!helperCode || wav.size() <= 4000)
        co_return std::vector<Segment>{};
    const QStringList args = timedArguments(weights, *helperCode, prompt);
    const QByteArray output = co_await runHelper(std::move(wav), executable, args, clock, token);
    co_return segments(output);
}

std::vector<LocalWhisper::Segment> LocalWhisper::segments(const QByteArray& csv)
{
    // Rows of two numbers and a quoted text whose quotes are doubled; the
    // text may hold commas and line breaks.
    const QString all = QString::fromUtf8(csv);
    std::vector<Segment> found;
    // i marks the start of a row and lineEnd scans for its end. Line breaks inside quotes do not
    // end the row, so one row can span several lines.
    qsizetype i = 0;
    const qsizetype n = all.size();
    bool header = true;
    while (i < n) {
        qsizetype lineEnd = i;
        QStringList fields;
        QString field;
        bool quoted = false;
        for (; lineEnd < n; ++lineEnd) {
            const QChar c = all[lineEnd];
            if (quoted) {
                // Two quotes in a row inside a quoted field stand for one; the extra step passes
                // over the second so that it does not close the field.
                if (c == u'"' && lineEnd + 1 < n && all[lineEnd + 1] == u'"') {
                    field += u'"';
                    ++lineEnd;
                } else if (c == u'"') {
                    quoted = false;
                } else {
                    field += c;
                }
            } else if (c == u'"') {
                quoted = true;
            } else if (c == u',') {
                fields << field;
                field.clear();
            } else if (c == u'\n') {
                break;
            } else if (c != u'\r') {
                field += c;
            }
        }
        fields << field;
        i = lineEnd + 1;
        // header is cleared after the first row whatever it holds, so output without a heading row
        // keeps its first segment.
        if (std::exchange(header, false) && fields.value(0) == u"start")
            continue;
        bool ok = false;
        const qlonglong start = fields.value(0).toLongLong(&ok);
        if (!ok || fields.size() < 3)
            continue;
        // Unquoted text was split at its commas, so the fields from the third on are joined again:
        // 1500,2750,Yes, please gives 1.5 s and the text Yes, please.
        const QString text = fields.mid(2).join(u',').trimmed();
        if (text.isEmpty() || blank(text))
            continue;
        found.push_back({double(start) / 1000.0, text});
    }
    return found;
}

QString LocalWhisper::transcript(const QByteArray& output)
{
    const QString text = QString::fromUtf8(output);
    static const QRegularExpression breaks(QStringLiteral("[\\n\\x{000B}\\f\\r\\x{0085}\\x{2028}\\x{2029}]"));
    QString joined;
    for (const QString& line : text.split(breaks, Qt::SkipEmptyParts)) {
        // The trimmed view serves the marker test alone; the line is added with its own spaces.
        // These separate the words, as nothing is put between lines: Hello followed by a line with
        // a leading space and world gives Hello world.
        QStringView core(line);
        while (!core.isEmpty() && (core.front() == u' ' || core.front() == u'\t'))
            core = core.mid(1);
        while (!core.isEmpty() && (core.back() == u' ' || core.back() == u'\t'))
            core.chop(1);
        if (blank(core))
            continue;
        joined += line;
    }
    joined = joined.trimmed();
    // Also reached when every line was a silence marker, so callers get an error and never an
    // empty transcript.
    if (joined.isEmpty())
        throw TrelvackError(kNoSpeech);
    return joined;
}

} // namespace molvik

#include "LocalWhisper.moc"
