/*
 * Turns the opening of each scene's sound into a short text, one string per scene in scene order.
 * A call is checked first, then one file is picked to listen to and one speech engine for all
 * scenes; each scene is then read, recognised and shortened in turn. The blocking steps run off
 * the main thread and stop through the cancel token. The installed engines are shared by the whole
 * process behind a lock, and each run works with its own copy of them.
 */
#include "edit/NarrationExcerpts.h"

#include "platform/OffThread.h"
#include "platform/SpeechRecognizer.h"
#include "platform/Wav.h"
#include "platform/media/SpeechAudio.h"
#include "voice/LocalWhisper.h"
#include "voice/UnicodeText.h"

#include <QDir>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace molvik {

namespace {

std::mutex& enginesLock()
{
    static std::mutex lock;
    return lock;
}

NarrationContext::Engines& installed()
{
    static NarrationContext::Engines engines;
    return engines;
}

// Returns a copy, so the lock is not held while speech is recognised, and a later setEngines()
// does not replace the set a running call uses.
NarrationContext::Engines currentEngines()
{
    std::lock_guard guard(enginesLock());
    return installed();
}

// Looks at the text only, so a file that does not exist passes here and fails when it is opened.
bool isLocalFile(const QString& path)
{
    return !path.isEmpty() && QDir::isAbsolutePath(path) && !path.contains(QLatin1String("://"));
}

// Empty and reversed scenes are refused by the strict comparison, and a NaN bound fails as well
// because its comparisons are false.
bool sceneFits(const EditSegment& s)
{
    return s.start >= 0 && s.end <= NarrationContext::kMaxEnd && s.start < s.end;
}

// The file whose sound is heard: the presenter movie's when it has any.
struct Chosen {
    QString path;
    int tracks = 0;
    double offset = 0;
};

// A presenter movie without sound falls back to the source. The source may have no sound either;
// then tracks is 0 and the caller must check it.
Chosen choose(const QString& source, const std::optional<QString>& presenter)
{
    if (presenter) {
        const std::unique_ptr<SpeechAudio> audio = SpeechAudio::openAny(*presenter);
        if (audio->tracks() > 0)
            return {*presenter, audio->tracks(), audio->videoStart()};
    }
    const std::unique_ptr<SpeechAudio> audio = SpeechAudio::openAny(source);
    return {source, audio->tracks(), audio->videoStart()};
}

// Reads in pieces of at most 8192 samples so that stop() is asked between them. When read()
// returns false the samples gathered so far are returned, so the result may be short or empty
// without being an error.
std::vector<qint16> readRange(const QString& path, double from, double seconds, const std::function<bool()>& stop)
{
    const std::unique_ptr<SpeechAudio> audio = SpeechAudio::openAny(path, from);
    long long left = std::llround(seconds * SpeechAudio::kRate);
    std::vector<qint16> samples;
    while (left > 0) {
        if (stop())
            throw EditCancelled();
        const size_t before = samples.size();
        if (!audio->read(std::min<long long>(left, 8192), samples))
            break;
        // Counts what was really appended, which need not be the amount asked for.
        left -= qsizetype(samples.size() - before);
    }
    return samples;
}

QString recognise(SpeechRecognizer& recognizer, const QString& locale, const std::vector<qint16>& samples,
                  const std::function<bool()>& stop)
{
    std::unique_ptr<SpeechRecognizer::Decoder> decoder = recognizer.openFinal(locale, {});
    if (!decoder)
        throw EditIssue(NarrationContext::kNoFormat);
    QStringList texts;
    // Keeps only final pieces that are not blank, so interim guesses do not repeat words in the
    // text. A missing list means the decoder failed and ends the whole run, while an empty list is
    // fine.
    const auto keep = [&](const std::optional<std::vector<SpeechRecognizer::Piece>>& pieces) {
        if (!pieces)
            throw EditIssue(NarrationContext::kFailed);
        for (const auto& piece : *pieces)
            if (piece.final && !piece.text.trimmed().isEmpty())
                texts << piece.text.trimmed();
    };
    // Feeds 4096 samples at a time, the last piece being shorter: 10000 samples go in as 4096,
    // 4096 and 1808.
    for (size_t at = 0; at < samples.size(); at += 4096) {
        if (stop())
            throw EditCancelled();
        keep(decoder->process(std::span(samples).subspan(at, std::min<size_t>(4096, samples.size() - at))));
    }
    // finish() can still hand over pieces, so they go through the same filter before joining.
    keep(decoder->finish());
    // Our pieces carry no spaces of their own.
    return texts.join(QLatin1Char(' '));
}

// The engine picked for the run: helper is true for LocalWhisper, false for the installed
// recognizer.
struct Choice {
    bool helper = false;
    QString locale;
};

// The arguments are taken by value because the coroutine still needs them after it has been
// suspended.
QCoro::Task<std::vector<QString>> transcribeScenes(QString source, std::optional<QString> presenter,
                                                   std::vector<EditSegment> scenes, CancelToken token)
{
    std::function<Chosen()> choosing = [source, presenter] { return choose(source, presenter); };
    const Chosen chosen = co_await offMainThread(std::move(choosing));
    if (chosen.tracks == 0)
        throw EditIssue(NarrationContext::kNoAudio);

    const NarrationContext::Engines engines = currentEngines();
    const QString locale = engines.systemLocale ? engines.systemLocale() : QLocale::system().name();
    Choice choice;
    // The installed recognizer is preferred when it supports the locale. LocalWhisper needs a
    // clock as well, since the pointer is dereferenced for each scene below.
    if (engines.recognizer && engines.recognizer->supports(locale)) {
        choice = {false, locale};
    } else if (engines.clock && LocalWhisper::included() && LocalWhisper::code(locale)) {
        choice = {true, locale};
    } else {
        throw EditIssue(NarrationContext::kNoModel);
    }

    std::vector<QString> excerpts;
    for (const EditSegment& scene : scenes) {
        if (token.cancelled())
            throw EditCancelled();
        // Scene times count from the start of the picture, which may not be at zero in the file:
        // with a video start of 0.5 s, a scene at 10 s is read from 10.5 s. Only the first
        // kExcerpt seconds of a longer scene are heard.
        const double from = chosen.offset + scene.start;
        const double seconds = std::min(scene.end - scene.start, NarrationContext::kExcerpt);
        std::function<std::vector<qint16>(const std::function<bool()>&)> reading =
            [path = chosen.path, from, seconds](const std::function<bool()>& stop) {
                return readRange(path, from, seconds, stop);
            };
        const std::optional<std::vector<qint16>> samples =
            co_await offMainThreadUntilCancelled(token, std::move(reading));
        if (!samples)
            throw EditCancelled();
        QString text;
        // The text stays empty but is still added below, so that excerpts keep matching scenes by
        // position.
        if (samples->empty()) {
            // No sound in this range: nothing to analyse.
        } else if (!choice.helper) {
            // The samples are copied into the closure, so the worker does not depend on this
            // scene's local variables.
            std::function<QString(const std::function<bool()>&)> hearing =
                [recognizer = engines.recognizer, locale = choice.locale,
                 heard = *samples](const std::function<bool()>& stop) {
                    return recognise(*recognizer, locale, heard, stop);
                };
            const std::optional<QString> said = co_await offMainThreadUntilCancelled(token, std::move(hearing));
            if (!said)
                throw EditCancelled();
            text = *said;
        } else {
            const QByteArray wav = wavImage(*samples, SpeechAudio::kRate);
            const std::optional<QString> helper = LocalWhisper::helper();
            const std::optional<QString> model = LocalWhisper::model();
            if (!helper || !model)
                throw EditIssue(NarrationContext::kNoModel);
            const std::vector<LocalWhisper::Segment> heard = co_await LocalWhisper::recognizeTimed(
                wav, choice.locale, *helper, *model, QString(), *engines.clock, token);
            QStringList texts;
            for (const LocalWhisper::Segment& s : heard)
                texts << s.text;
            text = texts.join(QLatin1Char(' '));
        }
        if (token.cancelled())
            throw EditCancelled();
        excerpts.push_back(NarrationContext::shorten(text));
    }
    // A silent scene is allowed and leaves an empty string; only when no scene has words does the
    // run fail.
    if (std::all_of(excerpts.begin(), excerpts.end(), [](const QString& e) { return e.isEmpty(); }))
        throw EditIssue(NarrationContext::kNoSpeech);
    co_return excerpts;
}

} // namespace

void NarrationContext::setEngines(Engines engines)
{
    std::lock_guard guard(enginesLock());
    installed() = std::move(engines);
}

QCoro::Task<std::vector<QString>> NarrationContext::excerpts(QString source, std::optional<QString> presenter,
                                                             std::vector<EditSegment> scenes, CancelToken token)
{
    if (token.cancelled())
        throw EditCancelled();
    // Paths and scenes are checked before a file is opened; a single bad scene refuses the whole
    // call.
    if (!isLocalFile(source) || (presenter && !isLocalFile(*presenter)))
        throw EditIssue(kNotLocal);
    if (scenes.empty() || scenes.size() > size_t(kMaxScenes) || !std::all_of(scenes.begin(), scenes.end(), sceneFits))
        throw EditIssue(kScenes);
    std::vector<QString> found;
    try {
        found = co_await transcribeScenes(std::move(source), std::move(presenter), std::move(scenes), token);
    } catch (const EditCancelled&) {
        throw;
    } catch (const EditIssue&) {
        // A failure that surfaces after the user cancelled is reported as the cancel, not as an
        // error message.
        if (token.cancelled())
            throw EditCancelled();
        throw;
    } catch (...) {
        // Whatever the media or speech layers say, the user reads one
        // sentence that tells them how to go on.
        if (token.cancelled())
            throw EditCancelled();
        throw EditIssue(kFailed);
    }
    co_return found;
}

// Collapses whitespace and cuts at a word end, counting characters as a reader does so that none
// is split. If the limit were 10, "one two three" would be cut to the 9 characters "one two t",
// then back to the last space, giving "one two…".
QString NarrationContext::shorten(const QString& text)
{
    const QString joined = text::whitespaceWords(text).join(QLatin1Char(' '));
    // These are views into joined, which must stay alive and unchanged while they are used.
    const QList<QStringView> characters = text::graphemes(joined);
    if (characters.size() <= kMaxCharacters)
        return joined;
    QString head;
    // One character fewer than the limit leaves room for the ellipsis.
    for (qsizetype i = 0; i < kMaxCharacters - 1; ++i)
        head += characters[i];
    // Without a space the text is one long word, which is cut where the limit falls.
    const qsizetype space = head.lastIndexOf(QLatin1Char(' '));
    if (space >= 0)
        head.truncate(space);
    return head + QChar(0x2026);
}

} // namespace molvik
