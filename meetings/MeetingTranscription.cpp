/*
 * Turns a recording into timed transcript lines on this computer. A request opens the file off the
 * calling thread, checks its audio and picks one of two engines: a streaming recogniser fed small
 * blocks, or a helper executable given WAV windows of about five minutes. Positions are sample
 * counts from the start of the recording and become seconds when a line is stored. Long speech is
 * cut at quiet spots for either engine. The worker posts progress to a relay on the awaiting
 * thread, whose queue is emptied before the result is returned. Cancellation outranks other
 * failures.
 */
#include "meetings/MeetingTranscription.h"

#include "meetings/MeetingError.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/Memory.h"
#include "platform/OffThread.h"
#include "platform/SpeechRecognizer.h"
#include "platform/Wav.h"
#include "platform/media/SpeechAudio.h"
#include "voice/LocalWhisper.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLocale>
#include <QObject>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace molvik {

namespace {

constexpr long long kRate = SpeechAudio::kRate;
// Samples per read and per decoder call. The loops ask about cancellation between blocks, so a
// larger value makes stopping slower.
constexpr long long kBlock = 4096;

QString sameSeparators(QString id)
{
    return id.replace(QLatin1Char('-'), QLatin1Char('_'));
}

// The share of the recording read so far; reports in steps of a hundredth,
// the first block always.
class ProgressMeter {
public:
    // The duration must be positive and finite, since advance() divides by it; transcribe() checks
    // this before either engine starts.
    explicit ProgressMeter(double duration) : m_duration(duration) {}
    std::optional<double> advance(long long samples)
    {
        m_value += double(samples) / double(kRate) / m_duration;
        // Starting m_reported at -1 makes the first difference at least 1, which lets the first
        // block through. If that block reports 0.004, the next report waits until the value
        // reaches about 0.014.
        if (m_value - m_reported < 0.01)
            return std::nullopt;
        m_reported = m_value;
        // Decoding can yield more samples than the stated duration promised, so the reported share
        // is capped while m_value keeps the true sum.
        return std::min(m_value, 1.0);
    }

private:
    double m_duration;
    double m_value = 0;
    double m_reported = -1;
};

// Hands progress from the worker to the thread that awaits the work; what
// is still queued when the work ends is delivered before its result (the
// work may end before the awaiting thread ever runs its queue), and nothing
// is reported once the work is cancelled.
class ProgressRelay : public QObject {
public:
    ProgressRelay(MeetingTranscription::Progress progress, CancelToken token)
        : m_progress(std::move(progress)), m_token(std::move(token))
    {
    }
    void post(double value)
    {
        if (!m_progress)
            return;
        // The relay is the context object, so the call runs on the thread the relay was created
        // on, and Qt drops calls still waiting when the relay is destroyed.
        QMetaObject::invokeMethod(
            this,
            [this, value] {
                // The token is asked at delivery, not when the value is posted, so values queued
                // before a cancellation are dropped too.
                if (!m_token.cancelled())
                    m_progress(value);
            },
            Qt::QueuedConnection);
    }

    // Sends only this object's queued calls. It must run on the relay's own thread, after the
    // worker has finished posting.
    void deliverQueued() { QCoreApplication::sendPostedEvents(this, QEvent::MetaCall); }

private:
    MeetingTranscription::Progress m_progress;
    CancelToken m_token;
};

// The quietest 100 ms of [from, to) in samples, by its middle.
long long quietest(const std::vector<qint16>& samples, long long base, long long from, long long to)
{
    // Energy is measured in steps of 10 ms, and ten neighbouring steps make the 100 ms window.
    constexpr long long frame = kRate / 100;
    constexpr int window = 10;
    std::vector<double> energy;
    for (long long at = from; at + frame <= to; at += frame) {
        double sum = 0;
        for (long long i = at; i < at + frame; ++i) {
            // base is the absolute position of samples[0], so the whole range from..to must lie
            // inside the buffer that starts there.
            const double v = samples[size_t(i - base)];
            sum += v * v;
        }
        energy.push_back(sum);
    }
    // A range shorter than 100 ms has no full window, so its end serves as the cut. Callers thus
    // get a position past from whenever the range is not empty.
    if (energy.size() < size_t(window))
        return to;
    double run = 0;
    for (int i = 0; i < window; ++i)
        run += energy[size_t(i)];
    double best = run;
    size_t bestAt = 0;
    for (size_t i = window; i < energy.size(); ++i) {
        // Slides the window by one step: the new energy comes in and the oldest goes out. At i =
        // 10 the sum covers steps 1 to 10, so a best found there starts at step 1. The squares are
        // whole numbers, which keeps the running sum exact and lets silent windows really tie.
        run += energy[i] - energy[i - window];
        // Later windows win a tie, so a silent stretch is cut at its end.
        if (run <= best) {
            best = run;
            bestAt = i + 1 - window;
        }
    }
    // The start of the best window plus half its length. With bestAt = 40 the cut lies 400 + 50 =
    // 450 ms after from.
    return from + static_cast<long long>(bestAt) * frame + window * frame / 2;
}

void addLine(QList<MeetingNote::Line>& lines, double start, const QString& raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return;
    // A start that is negative, infinite or not a number becomes 0, so the text is kept even when
    // its time is unusable.
    lines.append({std::isfinite(start) && start > 0 ? start : 0.0, text});
}

// A recording's whole mix in an unnamed file of the caches (32 KB a second,
// gone with its descriptor): the recording is decoded into it first, so
// that the media libraries can be closed before the model loads and the
// two are never resident at once. Not in the temporary folders, which may
// be memory.
class SpilledMix {
public:
    SpilledMix() = default;
    // The object owns its descriptor and closes it in the destructor; a copy would close the same
    // number a second time.
    SpilledMix(const SpilledMix&) = delete;
    SpilledMix& operator=(const SpilledMix&) = delete;
    ~SpilledMix() { close(); }

    // The whole mix of the audio; false when the file cannot be made or
    // filled (then it is closed), with the audio read part of the way.
    bool take(SpeechAudio& audio, const std::function<bool()>& stop)
    {
        const QString folder = AppFolders::fromEnvironment().caches + QStringLiteral("/molvik");
        if (!QDir().mkpath(folder))
            return false;
        // O_TMPFILE takes a folder and creates a file without a name in it. A file system that
        // does not support this makes the call fail, and the caller then works without a spill.
        m_fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return false;
        // A mix that would take half the free space is not worth filling the disk for.
        struct statvfs disk {};
        // Half of the free space is the limit. At 32 KB a second an hour needs about 115 MB, so it
        // is refused with less than about 230 MB free. If the free space cannot be read, the check
        // is skipped and a failed write decides instead.
        if (::fstatvfs(m_fd, &disk) == 0 &&
            audio.duration() * kRate * sizeof(qint16) > double(disk.f_bavail) * double(disk.f_frsize) / 2) {
            close();
            return false;
        }
        std::vector<qint16> block;
        for (;;) {
            // No close is needed before throwing: the destructor does it as the caller's stack
            // unwinds.
            if (stop())
                throw MeetingCancelled();
            block.clear();
            if (!audio.read(kBlock, block))
                break;
            if (!writeAll(block)) {
                close();
                return false;
            }
        }
        // Writing and reading share one file offset, so it must return to the start or read()
        // would find the end at once.
        if (::lseek(m_fd, 0, SEEK_SET) != 0) {
            close();
            return false;
        }
        return true;
    }

    // Appends up to `frames` samples; false at the end. Throws MeetingError
    // when the file cannot be read back.
    bool read(long long frames, std::vector<qint16>& out)
    {
        const size_t had = out.size();
        out.resize(had + size_t(frames));
        char* at = reinterpret_cast<char*>(out.data() + had);
        size_t left = size_t(frames) * sizeof(qint16);
        size_t got = 0;
        // One call may return fewer bytes than asked, so it repeats until the block is full or the
        // file ends. A mix of 10,000 samples comes back in blocks of 4096, 4096 and 1808, and the
        // next call returns false.
        while (got < left) {
            const ssize_t n = ::read(m_fd, at + got, left - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw MeetingError(MeetingTranscription::kPrepare);
            if (n == 0)
                break;
            got += size_t(n);
        }
        // Shrinks the buffer to what arrived, leaving the samples that were there before
        // untouched.
        out.resize(had + got / sizeof(qint16));
        return out.size() > had;
    }

private:
    bool writeAll(const std::vector<qint16>& samples)
    {
        const char* at = reinterpret_cast<const char*>(samples.data());
        size_t left = samples.size() * sizeof(qint16);
        while (left > 0) {
            const ssize_t n = ::write(m_fd, at, left);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero bytes written counts as failure as well, otherwise the loop could turn forever
            // without progress.
            if (n <= 0)
                return false;
            at += n;
            left -= size_t(n);
        }
        return true;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Marks the file as closed. take() may close it before the destructor does, and by then
        // the number could belong to another open file.
        m_fd = -1;
    }

    int m_fd = -1;
};

// Blocking work off the calling thread; once the token is cancelled it ends
// with the cancellation, whatever else it threw.
template <typename T>
QCoro::Task<T> untilCancelled(CancelToken token, std::function<T(const std::function<bool()>&)> work)
{
    std::optional<T> result;
    try {
        result = co_await offMainThreadUntilCancelled(token, std::move(work));
    } catch (...) {
        if (token.cancelled())
            throw MeetingCancelled();
        throw;
    }
    // The worker hands back an empty result when it was stopped, which is turned into the same
    // exception as any other cancellation.
    if (!result)
        throw MeetingCancelled();
    co_return std::move(*result);
}

} // namespace

// The live recogniser over a whole recording. Its utterances are bounded:
// one that runs on for 20 s is ended at the quietest point of the next 10,
// so a meeting with short pauses never becomes one long utterance.
class BoundedRecognition {
public:
    // Up to kSoft an utterance is fed as it comes. Between kSoft and kHard audio is held back
    // while the cut is chosen.
    static constexpr long long kSoft = 20 * kRate;
    static constexpr long long kHard = 30 * kRate;

    // Opens the first decoder at once, so a missing model throws here before any audio is fed. The
    // recogniser is held by reference and must outlive this object.
    BoundedRecognition(SpeechRecognizer& recognizer, QString locale, QStringList hints)
        : m_recognizer(recognizer), m_locale(std::move(locale)), m_hints(std::move(hints))
    {
        open();
    }

    void feed(const std::vector<qint16>& samples)
    {
        m_buffer.insert(m_buffer.end(), samples.begin(), samples.end());
        pump(false);
    }

    // Ends the recognition for good: the held-back audio is cut or fed, the last pieces are
    // collected and the decoder is released. feed() must not be called afterwards.
    QList<MeetingNote::Line> finish()
    {
        pump(true);
        feedDecoder(bufferEnd());
        take(m_decoder->finish());
        m_decoder.reset();
        return m_lines;
    }

private:
    long long bufferEnd() const { return m_bufferStart + qsizetype(m_buffer.size()); }

    void open()
    {
        m_decoder = m_recognizer.openFinal(m_locale, m_hints);
        if (!m_decoder)
            throw MeetingError(MeetingTranscription::kNoModel);
    }

    void pump(bool end)
    {
        for (;;) {
            // Worked out anew on each turn, because feeding the decoder can end an utterance and
            // move m_utterance forward.
            const long long limit = m_utterance + kSoft;
            const long long reach = std::min(bufferEnd(), limit);
            if (m_fed < reach) {
                feedDecoder(std::min(reach, m_fed + kBlock));
                continue;
            }
            if (m_fed < limit)
                break;
            const long long latest = m_utterance + kHard;
            // Waits until the full search range is buffered. At the end of the recording no more
            // will come, so what is there has to do.
            if (bufferEnd() < latest && !end)
                break;
            const long long to = std::min(bufferEnd(), latest);
            if (to <= m_fed)
                break;
            // For an utterance begun at 0 s, feeding stops at 20 s. Once 30 s are buffered, the
            // quietest point in between is sought, say 23.4 s; the decoder is fed up to it and
            // replaced, and the next limit is 43.4 s. The cut lies past m_fed, so the loop moves
            // on.
            const long long cut = quietest(m_buffer, m_bufferStart, m_fed, to);
            const long long before = m_utterance;
            while (m_fed < cut && m_utterance == before)
                feedDecoder(std::min(cut, m_fed + kBlock));
            // The recogniser ended it by itself on the way: no cut.
            if (m_utterance == before)
                restart(cut);
        }
        // What has gone to the recogniser is not needed again.
        if (m_fed - m_bufferStart > 5 * kRate) {
            // Erasing from the front of a vector moves all the rest, so it waits until more than 5
            // s can go. m_bufferStart must move by the same amount to keep absolute positions
            // matching their samples.
            m_buffer.erase(m_buffer.begin(), m_buffer.begin() + (m_fed - m_bufferStart));
            m_bufferStart = m_fed;
        }
    }

    void feedDecoder(long long upto)
    {
        if (upto <= m_fed)
            return;
        // The span points into m_buffer and holds only until the buffer next grows or is trimmed.
        const std::span<const qint16> part(m_buffer.data() + (m_fed - m_bufferStart), size_t(upto - m_fed));
        m_fed = upto;
        take(m_decoder->process(part));
    }

    void restart(long long at)
    {
        // Collects the words up to the cut while m_segment still names the old decoder's start;
        // changing it first would shift their times.
        take(m_decoder->finish());
        // The old decoder goes first, so its model is free for the new one.
        m_decoder.reset();
        open();
        m_segment = at;
        m_utterance = at;
    }

    void take(const std::optional<std::vector<SpeechRecognizer::Piece>>& pieces)
    {
        // No value means that the decoder failed, while an empty list just means that there is
        // nothing new.
        if (!pieces)
            throw MeetingError(MeetingTranscription::kStopped);
        for (const auto& piece : *pieces) {
            if (!piece.final)
                continue;
            // Piece times count from the start of the decoder. With a decoder started at 23.4 s, a
            // piece at 1.5 s becomes a line at 24.9 s.
            addLine(m_lines, double(m_segment) / kRate + piece.start, piece.text);
            // The next utterance is taken to begin where the last final piece ended. The maximum
            // keeps it from moving backwards, which would pull the limit in pump() back too.
            m_utterance = std::max(m_utterance, m_segment + std::llround(piece.end * kRate));
        }
    }

    SpeechRecognizer& m_recognizer;
    QString m_locale;
    QStringList m_hints;
    std::unique_ptr<SpeechRecognizer::Decoder> m_decoder;
    std::vector<qint16> m_buffer;
    // Absolute position of m_buffer[0]. It is never past m_fed, and m_fed is never past
    // bufferEnd().
    long long m_bufferStart = 0;
    long long m_fed = 0;
    // Where the decoder started, and where its current utterance did.
    long long m_segment = 0;
    long long m_utterance = 0;
    QList<MeetingNote::Line> m_lines;
};

namespace {

// What a transcription runs on: the live recogniser with one of its
// locales, or the helper with one of its codes.
struct Engine {
    bool helper = false;
    QString language;
};

// The recogniser may be null, in which case only the helper is offered. The clock is held by
// reference and must outlive this object.
class OnDevice final : public MeetingTranscription {
public:
    OnDevice(std::shared_ptr<SpeechRecognizer> recognizer, Clock& clock)
        : m_recognizer(std::move(recognizer)), m_clock(clock)
    {
    }

    QCoro::Task<QStringList> availableLanguages() override
    {
        // Captures the recogniser itself rather than this object, so the worker keeps it alive
        // while it lists the languages.
        std::function<QStringList()> work = [recognizer = m_recognizer] { return languages(recognizer.get()); };
        QStringList ids;
        try {
            ids = co_await offMainThread(std::move(work));
        } catch (...) {
            // Never fails: a computer that cannot tell offers none.
        }
        co_return ids;
    }

    QCoro::Task<QList<MeetingNote::Line>> transcribe(QUrl file, QString language, QStringList terms, bool,
                                                     Progress progress, CancelToken token) override;

private:
    static QStringList languages(SpeechRecognizer* recognizer);
    std::optional<Engine> engineFor(const QString& language) const;
    QCoro::Task<QList<MeetingNote::Line>> live(std::shared_ptr<SpeechAudio> opened, QString path, QString locale,
                                               QStringList hints, ProgressRelay* relay, CancelToken token);
    QCoro::Task<QList<MeetingNote::Line>> helper(std::shared_ptr<SpeechAudio> audio, QString code, QString prompt,
                                                 ProgressRelay* relay, CancelToken token);

    std::shared_ptr<SpeechRecognizer> m_recognizer;
    Clock& m_clock;
};

QStringList OnDevice::languages(SpeechRecognizer* recognizer)
{
    QStringList ids = recognizer ? recognizer->locales() : QStringList{};
    if (LocalWhisper::included()) {
        for (const QString& code : LocalWhisper::codes())
            ids << code;
    }
    QStringList unique;
    for (const QString& id : ids) {
        // Two spellings such as "en-US" and "en_US" are one language. The first one stays, so the
        // recogniser's spelling wins over the helper's.
        const bool seen = std::any_of(unique.begin(), unique.end(),
                                      [&](const QString& u) { return sameSeparators(u) == sameSeparators(id); });
        if (!seen)
            unique << id;
    }
    const icu::Locale user(QLocale::system().name().toUtf8().constData());
    struct Named {
        QString id;
        icu::UnicodeString name;
    };
    std::vector<Named> named;
    for (const QString& id : unique) {
        icu::UnicodeString name;
        icu::Locale(sameSeparators(id).toUtf8().constData()).getDisplayName(user, name);
        // A language without a display name is sorted and kept under its identifier instead.
        if (name.isEmpty())
            name = icu::UnicodeString::fromUTF8(id.toStdString());
        named.push_back({id, name});
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(user, status));
    if (U_SUCCESS(status) && collator) {
        collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        // The sort is stable, so entries with equal names stay in the order they were gathered.
        // Without a collator the list is returned in that order, unsorted.
        std::stable_sort(named.begin(), named.end(), [&](const Named& a, const Named& b) {
            UErrorCode s = U_ZERO_ERROR;
            return collator->compare(a.name, b.name, s) == UCOL_LESS;
        });
    }
    QStringList sorted;
    for (const Named& n : named)
        sorted << n.id;
    return sorted;
}

// Goes from the closest match to the loosest: a locale the recogniser lists, an exact helper code,
// a locale the recogniser supports without listing it, and last the helper code derived from the
// locale. Changing the order changes which engine hears a language.
std::optional<Engine> OnDevice::engineFor(const QString& language) const
{
    const QString wanted = sameSeparators(language);
    const QStringList locales = m_recognizer ? m_recognizer->locales() : QStringList{};
    for (const QString& locale : locales) {
        if (sameSeparators(locale) == wanted)
            return Engine{false, locale};
    }
    const bool helper = LocalWhisper::included();
    if (helper && LocalWhisper::codes().contains(wanted))
        return Engine{true, wanted};
    if (m_recognizer && m_recognizer->supports(wanted)) {
        // Prefers a listed locale of the same language: if "en_GB" is wanted and supported but
        // only "en_US" is listed, "en_US" is used. Without one, the wanted locale goes to the
        // recogniser as it is.
        for (const QString& locale : locales) {
            if (m_recognizer->supports(locale) && locale.section(QLatin1Char('_'), 0, 0) == localeLanguage(wanted))
                return Engine{false, locale};
        }
        return Engine{false, wanted};
    }
    if (helper) {
        if (const std::optional<QString> code = LocalWhisper::code(wanted))
            return Engine{true, *code};
    }
    return std::nullopt;
}

QCoro::Task<QList<MeetingNote::Line>> OnDevice::transcribe(QUrl file, QString language, QStringList terms, bool,
                                                           Progress progress, CancelToken token)
{
    if (token.cancelled())
        throw MeetingCancelled();
    if (!file.isLocalFile() || file.toLocalFile().isEmpty())
        throw MeetingError(kNotLocal);
    const QString path = file.toLocalFile();
    std::function<std::shared_ptr<SpeechAudio>()> opening = [path] {
        return std::shared_ptr<SpeechAudio>(SpeechAudio::openAny(path));
    };
    std::shared_ptr<SpeechAudio> audio = co_await offMainThread(std::move(opening));
    if (audio->tracks() == 0)
        throw MeetingError(kNoAudio);
    // Written as a negated comparison so that a duration that is not a number is refused as well.
    if (!(audio->duration() > 0) || !std::isfinite(audio->duration()))
        throw MeetingError(kNotPlayable);
    // Tells a computer with no engine at all from one that merely lacks this language, as each
    // case has its own message.
    const bool anyLive = m_recognizer && !m_recognizer->locales().isEmpty();
    if (!anyLive && !LocalWhisper::included())
        throw MeetingError(kUnavailable);
    const std::optional<Engine> engine = engineFor(language);
    if (!engine)
        throw MeetingError(kLanguage);
    if (token.cancelled())
        throw MeetingCancelled();

    const QStringList hints = terms.mid(0, kMaxTerms);
    // Created here so that it belongs to the awaiting thread. This coroutine owns it until the
    // work is over, which is why the engines can hold a plain pointer.
    auto relay = std::make_unique<ProgressRelay>(std::move(progress), token);
    QList<MeetingNote::Line> lines;
    if (engine->helper) {
        lines = co_await helper(audio, engine->language, hints.join(QStringLiteral(", ")), relay.get(), token);
    } else {
        // The recording is moved, not copied: a reference kept here would hold it open after
        // live() lets go of it.
        lines = co_await live(std::move(audio), path, engine->language, hints, relay.get(), token);
    }
    relay->deliverQueued();
    // Asked again because a progress call just delivered may have cancelled, and that must win
    // over reporting no speech.
    if (token.cancelled())
        throw MeetingCancelled();
    if (lines.isEmpty())
        throw MeetingError(kNoSpeech);
    co_return lines;
}

QCoro::Task<QList<MeetingNote::Line>> OnDevice::live(std::shared_ptr<SpeechAudio> opened, QString path,
                                                     QString locale, QStringList hints, ProgressRelay* relay,
                                                     CancelToken token)
{
    ProgressRelay* target = relay;
    // The work holds the only reference to the recording, to close it early.
    auto audio = std::make_shared<std::shared_ptr<SpeechAudio>>(std::move(opened));
    // std::function needs a copyable callable, so the recording sits behind a second shared
    // pointer. Resetting the inner one closes it for every copy of the work.
    std::function<QList<MeetingNote::Line>(const std::function<bool()>&)> work =
        [audio, path, recognizer = m_recognizer, locale, hints, target](const std::function<bool()>& stop) {
            // Read before the spill, since the recording may be closed by the time the meter needs
            // it.
            const double duration = (*audio)->duration();
            SpilledMix spill;
            if (spill.take(**audio, stop)) {
                // The recording must be released before its libraries are unloaded, and both
                // happen before the recognition below opens a decoder.
                audio->reset();
                memory::unloadUnusedMedia();
            } else if ((*audio)->position() > 0) {
                // No room for the mix: the recording is read again as it is heard.
                *audio = SpeechAudio::openAny(path);
            }
            BoundedRecognition recognition(*recognizer, locale, hints);
            ProgressMeter meter(duration);
            std::vector<qint16> block;
            for (;;) {
                if (stop())
                    throw MeetingCancelled();
                block.clear();
                // An empty recording pointer means that the mix was spilled; otherwise the samples
                // come straight from the recording.
                if (!(*audio ? (*audio)->read(kBlock, block) : spill.read(kBlock, block)))
                    break;
                if (const std::optional<double> share = meter.advance(qsizetype(block.size())); share)
                    target->post(*share);
                recognition.feed(block);
            }
            return recognition.finish();
        };
    QList<MeetingNote::Line> lines = co_await untilCancelled(token, std::move(work));
    co_return lines;
}

// Windows of at most five minutes for the helper, each ended at the
// quietest point of its last 30 s so that no word is cut in two.
struct HelperWindow {
    double start = 0;
    QByteArray wav;
    bool last = false;
};

QCoro::Task<QList<MeetingNote::Line>> OnDevice::helper(std::shared_ptr<SpeechAudio> audio, QString code,
                                                       QString prompt, ProgressRelay* relay, CancelToken token)
{
    constexpr long long kWindow = 300 * kRate;
    constexpr long long kSearch = 30 * kRate;
    const std::optional<QString> executable = LocalWhisper::helper();
    const std::optional<QString> weights = LocalWhisper::model();
    if (!executable || !weights)
        throw MeetingError(kNoModel);
    // The samples left over, the meter and the position outlive each turn's work. One turn is
    // awaited before the next begins, so they need no lock.
    auto carry = std::make_shared<std::vector<qint16>>();
    auto meter = std::make_shared<ProgressMeter>(audio->duration());
    auto at = std::make_shared<long long>(0);
    ProgressRelay* target = relay;
    QList<MeetingNote::Line> lines;
    for (;;) {
        if (token.cancelled())
            throw MeetingCancelled();
        std::function<HelperWindow(const std::function<bool()>&)> reading =
            [audio, carry, meter, at, target](const std::function<bool()>& stop) {
                std::vector<qint16> block;
                bool ended = false;
                while (qsizetype(carry->size()) < kWindow) {
                    if (stop())
                        throw MeetingCancelled();
                    block.clear();
                    if (!audio->read(kBlock, block)) {
                        ended = true;
                        break;
                    }
                    if (const std::optional<double> share = meter->advance(qsizetype(block.size())); share)
                        target->post(*share);
                    carry->insert(carry->end(), block.begin(), block.end());
                }
                const long long size = qsizetype(carry->size());
                // The last window takes everything that is left. Otherwise a cut at 288 s in a 300
                // s window leaves 12 s in carry, and the next window starts at 288 s with those
                // samples.
                const long long cut = ended ? size : quietest(*carry, 0, std::max<long long>(0, size - kSearch), size);
                // Built before carry and the position change, so start is where this window
                // begins. A recording that ends just as the window fills is noticed on the next
                // turn.
                HelperWindow window{double(*at) / kRate, wavImage(std::span<const qint16>(carry->data(), size_t(cut)), kRate),
                                    ended && cut == size};
                carry->erase(carry->begin(), carry->begin() + cut);
                *at += cut;
                return window;
            };
        const HelperWindow window = co_await untilCancelled(token, std::move(reading));
        std::vector<LocalWhisper::Segment> heard;
        try {
            heard = co_await LocalWhisper::recognizeTimed(window.wav, code, *executable, *weights, prompt, m_clock,
                                                          token);
        } catch (...) {
            if (token.cancelled())
                throw MeetingCancelled();
            throw;
        }
        // Segment times count from the start of their window: 2.5 s in a window that starts at 288
        // s becomes 290.5 s.
        for (const LocalWhisper::Segment& s : heard)
            addLine(lines, window.start + s.start, s.text);
        if (window.last)
            break;
    }
    co_return lines;
}

} // namespace

std::shared_ptr<MeetingTranscription> MeetingTranscription::onDevice(std::shared_ptr<SpeechRecognizer> recognizer,
                                                                     Clock& clock)
{
    return std::make_shared<OnDevice>(std::move(recognizer), clock);
}

} // namespace molvik
