#include "platform/linux/PocketSphinxRecognizer.h"

#include "platform/Folders.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <malloc.h>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>

namespace molvik {

namespace {

constexpr double kRate = 16000;

struct DecoderDeleter {
    void operator()(ps_decoder_t* ps) const { ps_free(ps); }
};
using Engine = std::unique_ptr<ps_decoder_t, DecoderDeleter>;

} // namespace

namespace {

// The words the language model knows.
std::unordered_set<std::string> modelWords(const QString& language)
{
    std::unordered_set<std::string> words;
    // As the decoder's own settings have it: no log.
    err_set_logfp(nullptr);
    logmath_t* math = logmath_init(1.0001, 0, 0);
    if (!math)
        return words;
    if (ngram_model_t* model = ngram_model_read(nullptr, language.toLocal8Bit().constData(), NGRAM_AUTO, math)) {
        const uint32 unigrams = ngram_model_get_counts(model)[0];
        words.reserve(unigrams);
        for (uint32 i = 0; i < unigrams; ++i)
            if (const char* word = ngram_word(model, int32(i)))
                words.emplace(word);
        ngram_model_free(model);
    }
    logmath_free(math);
    return words;
}

// The dictionary with only the entries of words the language model knows
// (each word with its other pronunciations, "word(2)"), in their order. The
// search hears no other word, so it hears the same; the rest only cost
// memory (14 MB of the US English model's) and time on every frame. Made
// once into the cache, named after both files; empty when it cannot be.
QString cutDictionary(const PocketSphinxRecognizer::Model& m)
{
    if (m.cache.isEmpty() || !m.grammar.isEmpty())
        return {};
    QCryptographicHash key(QCryptographicHash::Sha1);
    for (const QString& path : {m.dictionary, m.language}) {
        const QFileInfo info(path);
        if (!info.isFile())
            return {};
        key.addData(info.absoluteFilePath().toUtf8() + '\n' + QByteArray::number(info.size()) + '\n' +
                    QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + '\n');
    }
    const QString stem = QFileInfo(m.dictionary).completeBaseName() + QLatin1Char('-');
    const QString name = stem + QString::fromLatin1(key.result().toHex().left(16)) + QStringLiteral(".dict");
    const QDir folder(m.cache);
    if (folder.exists(name))
        return folder.filePath(name);
    const std::unordered_set<std::string> words = modelWords(m.language);
    QFile whole(m.dictionary);
    if (words.empty() || !whole.open(QIODevice::ReadOnly))
        return {};
    QByteArray kept;
    while (!whole.atEnd()) {
        QByteArray line = whole.readLine();
        std::string_view word(line.constData(), size_t(line.size()));
        word = word.substr(0, word.find_first_of(" \t\r\n"));
        if (word.size() > 3 && word.back() == ')') {
            const size_t open = word.rfind('(');
            if (open != std::string_view::npos && open > 0 &&
                word.find_first_not_of("0123456789", open + 1) == word.size() - 1)
                word = word.substr(0, open);
        }
        if (word.empty() || !words.contains(std::string(word)))
            continue;
        if (!line.endsWith('\n'))
            line += '\n';
        kept += line;
    }
    if (kept.isEmpty() || !QDir().mkpath(m.cache))
        return {};
    QSaveFile out(folder.filePath(name));
    if (!out.open(QIODevice::WriteOnly) || out.write(kept) != kept.size() || !out.commit())
        return {};
    // Cuts of this dictionary's earlier files are not used again.
    for (const QString& old : folder.entryList({stem + QStringLiteral("*.dict")}, QDir::Files))
        if (old != name)
            QFile::remove(folder.filePath(old));
    return folder.filePath(name);
}

// Null when it fails, or when closing is set before the model itself loads.
Engine load(const PocketSphinxRecognizer::Model& m, const std::atomic<bool>& closing)
{
    const QByteArray acoustic = m.acoustic.toLocal8Bit();
    const QString cut = cutDictionary(m);
    if (closing)
        return nullptr;
    const QByteArray dictionary = (cut.isEmpty() ? m.dictionary : cut).toLocal8Bit();
    const bool grammar = !m.grammar.isEmpty();
    const QByteArray model = (grammar ? m.grammar : m.language).toLocal8Bit();
    // One pass only: the live text already comes from the first pass, and
    // the second and third passes cost about a second at key release for
    // a 10 s take; the helper is there for the careful transcript.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.constData(), grammar ? "-jsgf" : "-lm",
                                   model.constData(), "-dict", dictionary.constData(), "-fwdflat", "no", "-bestpath",
                                   "no", "-logfn", "/dev/null", nullptr);
    if (!config)
        return nullptr;
    Engine engine(ps_init(config));
    cmd_ln_free_r(config);
    return engine;
}

} // namespace

// A loaded model is kept for the next session: loading takes longer than a
// short take. One load at a time, on a thread of the pool's own: a session
// opened while the model loads waits for that load, and one that stops
// waiting leaves the model to the next. The pool waits for a load still
// running when it goes, so none outlives the recogniser.
struct PocketSphinxRecognizer::Pool {
    std::mutex lock;
    std::condition_variable_any loaded;
    bool loading = false;
    // Loads ended, and whether the last one gave nothing.
    quint64 loads = 0;
    bool lastFailed = false;
    Engine idle;
    std::thread loader;
    std::atomic<bool> closing{false};

    ~Pool()
    {
        closing = true;
        if (loader.joinable())
            loader.join();
    }

    // With the lock held: a load, unless one runs.
    void startLoad(const Model& model)
    {
        if (loading)
            return;
        // The last loader has ended but for its return.
        if (loader.joinable())
            loader.join();
        loading = true;
        loader = std::thread([this, model] {
            Engine engine = load(model, closing);
            std::lock_guard guard(lock);
            lastFailed = !engine;
            if (!idle)
                idle = std::move(engine);
            loading = false;
            ++loads;
            loaded.notify_all();
        });
    }

    // Null when the model cannot load, or once stop is requested.
    Engine take(const Model& model, std::stop_token stop)
    {
        std::unique_lock guard(lock);
        for (;;) {
            if (idle)
                return std::move(idle);
            startLoad(model);
            const quint64 seen = loads;
            if (!loaded.wait(guard, stop, [&] { return loads != seen; }))
                return nullptr;
            // Another session may have taken what loaded: then load again.
            if (!idle && lastFailed)
                return nullptr;
        }
    }

    void fill(const Model& model)
    {
        std::unique_lock guard(lock);
        if (idle)
            return;
        startLoad(model);
        const quint64 seen = loads;
        loaded.wait(guard, [&] { return loads != seen; });
    }
};

class PocketSphinxRecognizer::Session final : public SpeechRecognizer::Decoder {
public:
    Session(Engine engine, std::shared_ptr<Pool> pool, bool partials)
        : m_ps(std::move(engine)), m_pool(std::move(pool)), m_partials(partials)
    {
    }
    ~Session() override
    {
        if (m_started)
            ps_end_utt(m_ps.get());
        std::lock_guard guard(m_pool->lock);
        if (!m_pool->idle)
            m_pool->idle = std::move(m_ps);
    }

    bool begin()
    {
        m_started = ps_start_utt(m_ps.get()) == 0;
        return m_started;
    }

    std::optional<std::vector<Piece>> process(std::span<const qint16> samples) override
    {
        std::vector<Piece> pieces;
        if (!m_started)
            return std::nullopt;
        if (samples.empty())
            return pieces;
        if (ps_process_raw(m_ps.get(), samples.data(), samples.size(), FALSE, FALSE) < 0)
            return std::nullopt;
        m_fed += qint64(samples.size());
        const bool inSpeech = ps_get_in_speech(m_ps.get()) != 0;
        if (inSpeech && !m_speaking)
            m_speaking = true;
        if (m_speaking) {
            // Without partials, the text is worked out only when the utterance ends.
            const QString text = m_partials ? hypothesis() : QString();
            if (!inSpeech) {
                // The utterance ended: its final text, then a new one.
                if (!endUtterance(pieces))
                    return std::nullopt;
            } else if (!text.isEmpty() && text != m_last) {
                m_last = text;
                pieces.push_back({seconds(m_uttStart), seconds(m_fed), text, false});
            }
        }
        return pieces;
    }

    std::optional<std::vector<Piece>> finish() override
    {
        std::vector<Piece> pieces;
        if (!m_started)
            return std::nullopt;
        if (!endUtterance(pieces, false))
            return std::nullopt;
        return pieces;
    }

private:
    static double seconds(qint64 samples) { return double(samples) / kRate; }

    QString hypothesis()
    {
        qint32 score = 0;
        const char* hyp = ps_get_hyp(m_ps.get(), &score);
        return hyp ? QString::fromUtf8(hyp).trimmed() : QString();
    }

    // Where the utterance's first word begins: segment times count 10 ms
    // frames from the start of the stream, which a final-only session starts.
    double speechStart()
    {
        for (ps_seg_t* seg = ps_seg_iter(m_ps.get()); seg; seg = ps_seg_next(seg)) {
            const char* word = ps_seg_word(seg);
            if (!word || word[0] == '<' || word[0] == '[' || word[0] == '+')
                continue;
            int start = 0;
            int end = 0;
            ps_seg_frames(seg, &start, &end);
            ps_seg_free(seg);
            return std::clamp(double(start) / 100.0, seconds(m_uttStart), seconds(m_fed));
        }
        return seconds(m_uttStart);
    }

    bool endUtterance(std::vector<Piece>& pieces, bool again = true)
    {
        m_started = false;
        if (ps_end_utt(m_ps.get()) < 0)
            return false;
        const QString text = hypothesis();
        if (!text.isEmpty())
            pieces.push_back({m_partials ? seconds(m_uttStart) : speechStart(), seconds(m_fed), text, true});
        m_speaking = false;
        m_last.clear();
        m_uttStart = m_fed;
        if (again)
            return begin();
        return true;
    }

    Engine m_ps;
    std::shared_ptr<Pool> m_pool;
    bool m_partials;
    bool m_started = false;
    bool m_speaking = false;
    qint64 m_fed = 0;
    qint64 m_uttStart = 0;
    QString m_last;
};

PocketSphinxRecognizer::Model PocketSphinxRecognizer::usEnglish()
{
    const QString root = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
    return {root + QStringLiteral("/en-us"), root + QStringLiteral("/en-us.lm.bin"),
            root + QStringLiteral("/cmudict-en-us.dict"), {},
            AppFolders::fromEnvironment().caches + QStringLiteral("/molvik/speech")};
}

PocketSphinxRecognizer::PocketSphinxRecognizer(Model model)
    : m_model(std::move(model)), m_pool(std::make_shared<Pool>())
{
}

PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

bool PocketSphinxRecognizer::supports(const QString& localeID) const
{
    // The model is US English; English without a region is taken as that.
    const QStringList parts = localeID.split(QRegularExpression(QStringLiteral("[_-]")), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.front().compare(QLatin1String("en"), Qt::CaseInsensitive) != 0)
        return false;
    if (parts.size() > 1 && parts[1].size() == 2 && parts[1].compare(QLatin1String("US"), Qt::CaseInsensitive) != 0)
        return false;
    return QFileInfo(m_model.acoustic).isDir() && QFileInfo(m_model.dictionary).isFile() &&
           QFileInfo(m_model.grammar.isEmpty() ? m_model.language : m_model.grammar).isFile();
}

void PocketSphinxRecognizer::preload(const QString& localeID)
{
    if (supports(localeID))
        m_pool->fill(m_model);
}

void PocketSphinxRecognizer::unload()
{
    Engine idle;
    {
        std::lock_guard guard(m_pool->lock);
        idle = std::move(m_pool->idle);
    }
    idle.reset();
    // The model's many small blocks go back to the system, not only to the heap.
    ::malloc_trim(0);
}

QStringList PocketSphinxRecognizer::locales() const
{
    const QString locale = QStringLiteral("en_US");
    return supports(locale) ? QStringList{locale} : QStringList{};
}

// The general model cannot be steered towards given words, so hints are
// not used.
std::unique_ptr<SpeechRecognizer::Decoder> PocketSphinxRecognizer::open(const QString& localeID, const QStringList&)
{
    return openSession(localeID, true, {});
}

std::unique_ptr<SpeechRecognizer::Decoder> PocketSphinxRecognizer::openStoppable(const QString& localeID,
                                                                                 const QStringList&,
                                                                                 std::stop_token stop)
{
    return openSession(localeID, true, std::move(stop));
}

std::unique_ptr<SpeechRecognizer::Decoder> PocketSphinxRecognizer::openFinal(const QString& localeID,
                                                                             const QStringList&)
{
    return openSession(localeID, false, {});
}

std::unique_ptr<SpeechRecognizer::Decoder> PocketSphinxRecognizer::openSession(const QString& localeID,
                                                                               bool partials,
                                                                               std::stop_token stop)
{
    if (!supports(localeID))
        return nullptr;
    Engine engine = m_pool->take(m_model, std::move(stop));
    if (!engine)
        return nullptr;
    if (!partials && ps_start_stream(engine.get()) < 0)
        return nullptr;
    auto session = std::make_unique<Session>(std::move(engine), m_pool, partials);
    if (!session->begin())
        return nullptr;
    return session;
}

} // namespace molvik
