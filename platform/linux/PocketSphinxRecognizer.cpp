#include "platform/linux/PocketSphinxRecognizer.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <pocketsphinx.h>

#include <algorithm>
#include <condition_variable>
#include <malloc.h>
#include <mutex>

namespace molvik {

namespace {

constexpr double kRate = 16000;

struct DecoderDeleter {
    void operator()(ps_decoder_t* ps) const { ps_free(ps); }
};
using Engine = std::unique_ptr<ps_decoder_t, DecoderDeleter>;

} // namespace

namespace {

Engine load(const PocketSphinxRecognizer::Model& m)
{
    const QByteArray acoustic = m.acoustic.toLocal8Bit();
    const QByteArray dictionary = m.dictionary.toLocal8Bit();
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
// short take. One load at a time: a session opened while the model preloads
// waits for that load instead of starting another.
struct PocketSphinxRecognizer::Pool {
    std::mutex lock;
    std::condition_variable loaded;
    bool loading = false;
    Engine idle;

    Engine take(const Model& model)
    {
        std::unique_lock guard(lock);
        loaded.wait(guard, [&] { return !loading; });
        if (idle)
            return std::move(idle);
        loading = true;
        guard.unlock();
        Engine engine = load(model);
        guard.lock();
        loading = false;
        loaded.notify_all();
        return engine;
    }

    void fill(const Model& model)
    {
        std::unique_lock guard(lock);
        if (idle || loading)
            return;
        loading = true;
        guard.unlock();
        Engine engine = load(model);
        guard.lock();
        if (!idle)
            idle = std::move(engine);
        loading = false;
        loaded.notify_all();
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
            root + QStringLiteral("/cmudict-en-us.dict"), {}};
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
    return openSession(localeID, true);
}

std::unique_ptr<SpeechRecognizer::Decoder> PocketSphinxRecognizer::openFinal(const QString& localeID,
                                                                             const QStringList&)
{
    return openSession(localeID, false);
}

std::unique_ptr<SpeechRecognizer::Decoder> PocketSphinxRecognizer::openSession(const QString& localeID,
                                                                               bool partials)
{
    if (!supports(localeID))
        return nullptr;
    Engine engine = m_pool->take(m_model);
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
