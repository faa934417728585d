#include "platform/media/FrameGrabber.h"

#include <QTransform>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>

namespace molvik {

namespace {

// Pictures that no other depends on are skipped when they show more than
// two picture intervals before the window, so the one showing at its start
// is kept.
double skipMargin(const MediaTrack& track)
{
    return track.frameInterval > 0 ? std::clamp(2 * track.frameInterval, 0.02, 0.5) : 0.5;
}
// Without an index, decoding on is cheaper than a seek within this reach.
constexpr double kReach = 1.0;

bool quarterTurn(const double m[4])
{
    return std::abs(m[1]) > std::abs(m[0]);
}

} // namespace

QSize FrameGrabber::fitted(QSizeF natural, QSize maximum)
{
    if (natural.isEmpty())
        return QSize(1, 1);
    const double scale = std::min({1.0, maximum.width() / natural.width(), maximum.height() / natural.height()});
    return QSize(std::max(1, int(std::lround(natural.width() * scale))),
                 std::max(1, int(std::lround(natural.height() * scale))));
}

FrameGrabber::FrameGrabber(const QString& path, QSize maximum, int threads) : m_decoder(path, 0, threads)
{
    const MediaTrack& track = m_decoder.track();
    // Fitted upright, then stored as the track holds it.
    const bool turned = quarterTurn(track.matrix);
    QSizeF natural = track.naturalSize;
    if (turned)
        natural.transpose();
    QSize size = fitted(natural, maximum);
    if (turned)
        size.transpose();
    m_size = size;
    m_decoder.setOutputSize(size, true);
}

void FrameGrabber::setTolerance(double before, double after)
{
    m_before = std::isfinite(before) ? std::max(before, 0.0) : 0;
    m_after = std::isfinite(after) ? std::max(after, 0.0) : 0;
}

void FrameGrabber::expect(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    m_expected = std::move(times);
    if (m_expected.empty()) {
        m_decoder.skipUnreferenced({});
        return;
    }
    m_decoder.skipUnreferenced([this](double at) { return unwanted(at); });
}

// Outside the window of the request being served and of every expected
// one after it (each reaching a margin further back).
bool FrameGrabber::unwanted(double at) const
{
    const double margin = skipMargin(m_decoder.track());
    const auto inside = [&](double t) { return at >= t - m_before - margin && at <= t + m_after; };
    if (inside(m_asked))
        return false;
    // The first expected window that does not end before at.
    const auto next = std::lower_bound(m_expected.begin(), m_expected.end(), std::max(at - m_after, m_asked));
    return next == m_expected.end() || !inside(*next);
}

bool FrameGrabber::canContinue(double from, double to) const
{
    const std::optional<double> at = m_decoder.held();
    if (!at || *at > to)
        return false;
    if (*at >= from)
        return true;
    const std::optional<double> key = m_decoder.keyBefore(from);
    return key ? *key <= *at : from - *at <= kReach;
}

VideoFrame FrameGrabber::frame(double seconds)
{
    if (!std::isfinite(seconds))
        throw MediaError(MediaInput::kDecode);
    const double from = seconds - m_before;
    const double to = seconds + m_after;
    m_asked = seconds;
    if (m_expected.empty())
        m_decoder.skipUnreferencedBefore(from - skipMargin(m_decoder.track()));
    std::optional<double> at;
    if (canContinue(from, to)) {
        at = m_fresh ? m_decoder.held() : m_decoder.advance();
    } else {
        m_decoder.seek(from);
        at = m_decoder.advance();
    }
    m_fresh = false;
    for (;;) {
        if (!at) {
            // Past the last picture: the last one is what shows.
            if (!m_decoder.held())
                throw MediaError(MediaInput::kDecode);
            return upright(m_decoder.picture());
        }
        if (*at >= from && *at <= to)
            return upright(m_decoder.picture());
        if (*at > to) {
            const std::optional<double> before = m_decoder.held(true);
            if (before && *before <= seconds) {
                m_fresh = true;
                return upright(m_decoder.picture(true));
            }
            return upright(m_decoder.picture());
        }
        at = m_decoder.advance();
    }
}

VideoFrame FrameGrabber::upright(VideoFrame frame) const
{
    // Only the turn and mirroring of the matrix: its scale is already in
    // the fitted size.
    const double* m = m_decoder.track().matrix;
    const auto sign = [](double v) { return v < 0 ? -1.0 : 1.0; };
    const QTransform turn = quarterTurn(m) ? QTransform(0, sign(m[1]), sign(m[2]), 0, 0, 0)
                                           : QTransform(sign(m[0]), 0, 0, sign(m[3]), 0, 0);
    // The matrix maps stored pixels (y down) to shown ones; Qt places the
    // result at the origin.
    if (!turn.isIdentity())
        frame.image = frame.image.transformed(turn);
    return frame;
}

std::optional<std::vector<VideoFrame>> FrameGrabber::frames(const QString& path, QSize maximum,
                                                             std::vector<double> times, double before, double after,
                                                             int threads, const std::function<bool()>& cancelled)
{
    std::sort(times.begin(), times.end());
    threads = std::max(threads, 1);
    // Read for its index; it decodes only when one grabber does all the work.
    auto first = std::make_unique<FrameGrabber>(path, maximum, 1);
    first->setTolerance(before, after);

    // Runs of requests that decode from one key picture. A grabber asked in
    // turn seeks to the next run's key anyway, so each run may have its own.
    std::vector<std::vector<double>> runs;
    // Requests whose windows overlap stay in one run: the picture one of
    // them held back may serve the next.
    std::optional<double> runKey;
    bool indexed = true;
    for (const double at : times) {
        const std::optional<double> key = std::isfinite(at) ? first->keyFor(at) : std::nullopt;
        indexed = indexed && key;
        if (runs.empty() || (key && runKey && *key > *runKey && at - before > runs.back().back() + after))
            runs.emplace_back();
        runs.back().push_back(at);
        runKey = key;
    }
    // Without an index the runs cannot be told apart, and one thread gains
    // nothing from them: one grabber decodes all.
    if (!indexed || threads == 1)
        runs.assign(1, times);
    if (runs.empty())
        return std::vector<VideoFrame>();

    struct Run {
        std::vector<VideoFrame> frames;
        std::exception_ptr error;
    };
    std::vector<Run> done(runs.size());
    std::atomic_bool stop = false;
    const auto serve = [&](size_t index, std::unique_ptr<FrameGrabber> grabber) {
        try {
            grabber->setTolerance(before, after);
            grabber->expect(runs[index]);
            for (const double at : runs[index]) {
                if (stop || (cancelled && cancelled())) {
                    stop = true;
                    return;
                }
                done[index].frames.push_back(grabber->frame(at));
            }
        } catch (...) {
            done[index].error = std::current_exception();
            stop = true;
        }
    };

    if (runs.size() == 1) {
        serve(0, threads == 1 ? std::move(first) : std::make_unique<FrameGrabber>(path, maximum, threads));
    } else {
        // Every run decodes from its key to its last request: the decoder
        // threads are shared out by that length, at least one each, so the
        // longest run, which the others wait for, gets the most.
        std::vector<double> lengths;
        double total = 0;
        for (const std::vector<double>& run : runs) {
            const double key = first->keyFor(run.front()).value_or(0);
            lengths.push_back(std::max(run.back() + after - key, 0.01));
            total += lengths.back();
        }
        const size_t workers = std::min(runs.size(), size_t(threads));
        const int spare = threads - int(workers);
        std::vector<int> share(runs.size(), 1);
        if (workers == runs.size())
            for (size_t i = 0; i < runs.size(); ++i)
                share[i] += int(std::floor(spare * lengths[i] / total));
        first.reset();
        std::atomic_size_t next = 0;
        std::vector<std::thread> pool;
        for (size_t w = 0; w < workers; ++w)
            pool.emplace_back([&] {
                for (size_t index = next++; index < runs.size() && !stop; index = next++) {
                    try {
                        serve(index, std::make_unique<FrameGrabber>(path, maximum, share[index]));
                    } catch (...) {
                        done[index].error = std::current_exception();
                        stop = true;
                    }
                }
            });
        for (std::thread& t : pool)
            t.join();
    }
    for (Run& run : done)
        if (run.error)
            std::rethrow_exception(run.error);
    if (stop || (cancelled && cancelled()))
        return std::nullopt;
    std::vector<VideoFrame> out;
    out.reserve(times.size());
    for (Run& run : done)
        for (VideoFrame& frame : run.frames)
            out.push_back(std::move(frame));
    return out;
}

} // namespace molvik
