#include "platform/media/FrameGrabber.h"

#include <QTransform>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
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
    m_earliest.assign(m_expected.size(), std::nan(""));
    if (m_expected.empty()) {
        m_decoder.skipUnreferenced({});
        return;
    }
    m_decoder.skipUnreferenced([this](double at) { return unwanted(at); });
}

// Outside the window of the request being served and of every expected
// one after it (each reaching a margin further back). A window clear of
// the one before is served by the earliest picture within it, which comes
// out first: once one is on its way, neither later ones there nor those in
// its margin are needed.
bool FrameGrabber::unwanted(double at)
{
    const double margin = skipMargin(m_decoder.track());
    const auto reaches = [&](double t) { return at >= t - m_before - margin && at <= t + m_after; };
    bool wanted = reaches(m_asked) && !std::binary_search(m_expected.begin(), m_expected.end(), m_asked);
    // The expected windows at reaches, from the first that does not end before it.
    const auto first = std::lower_bound(m_expected.begin(), m_expected.end(), std::max(at - m_after, m_asked));
    auto end = first;
    for (; end != m_expected.end() && reaches(*end); ++end) {
        const size_t k = size_t(end - m_expected.begin());
        const bool apart = k == 0 || *end - m_before - margin > m_expected[k - 1] + m_after;
        const double earliest = m_earliest[k];
        wanted = wanted || !apart || std::isnan(earliest) || (at >= *end - m_before && at < earliest);
    }
    if (!wanted)
        return true;
    for (auto t = first; t != end; ++t) {
        double& earliest = m_earliest[size_t(t - m_expected.begin())];
        if (at >= *t - m_before && !(at >= earliest))
            earliest = at;
    }
    return false;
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
        std::fill(m_earliest.begin(), m_earliest.end(), std::nan(""));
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
    std::vector<VideoFrame> out(times.size());
    const auto keep = [&out](size_t index, VideoFrame picture) { out[index] = std::move(picture); };
    if (!frames(path, maximum, std::move(times), before, after, threads, cancelled, keep))
        return std::nullopt;
    return out;
}

bool FrameGrabber::frames(const QString& path, QSize maximum, std::vector<double> times, double before, double after,
                          int threads, const std::function<bool()>& cancelled,
                          const std::function<void(size_t, VideoFrame)>& take)
{
    std::sort(times.begin(), times.end());
    threads = std::max(threads, 1);
    // Read for its index; it decodes when a run wants one thread.
    auto first = std::make_unique<FrameGrabber>(path, maximum, 1);
    first->setTolerance(before, after);

    // Runs of requests that decode from one key picture, each the requests
    // from its first index on. A grabber asked in turn seeks to the next
    // run's key anyway, so each run may have its own.
    struct Run {
        size_t from = 0;
        std::vector<double> times;
        int threads = 1;
        std::exception_ptr error;
    };
    std::vector<Run> runs;
    // Requests whose windows overlap stay in one run: the picture one of
    // them held back may serve the next.
    std::optional<double> runKey;
    bool indexed = true;
    for (size_t i = 0; i < times.size(); ++i) {
        const double at = times[i];
        const std::optional<double> key = std::isfinite(at) ? first->keyFor(at) : std::nullopt;
        indexed = indexed && key;
        if (runs.empty() || (key && runKey && *key > *runKey && at - before > runs.back().times.back() + after))
            runs.push_back(Run{i, {}, 1, {}});
        runs.back().times.push_back(at);
        runKey = key;
    }
    // Without an index the runs cannot be told apart, and one thread gains
    // nothing from them: one grabber decodes all.
    if (!indexed || threads == 1)
        runs.assign(1, Run{0, times, threads, {}});
    if (runs.empty())
        return true;

    std::atomic_bool stop = false;
    const auto serve = [&](Run& run, FrameGrabber& grabber) {
        try {
            grabber.setTolerance(before, after);
            grabber.expect(run.times);
            for (size_t i = 0; i < run.times.size(); ++i) {
                if (stop || (cancelled && cancelled())) {
                    stop = true;
                    return;
                }
                take(run.from + i, grabber.frame(run.times[i]));
            }
        } catch (...) {
            run.error = std::current_exception();
            stop = true;
        }
    };

    if (runs.size() == 1) {
        if (threads == 1)
            serve(runs.front(), *first);
        else
            serve(runs.front(), *std::make_unique<FrameGrabber>(path, maximum, threads));
    } else {
        // Every run decodes from its key to its last request. When each run
        // has a worker, the spare decoder threads go one by one to the run
        // that then takes longest, so the longest, which the others wait
        // for, gets the most. A frame thread more gains about half a
        // thread's speed, as each picture waits on rows of the one before
        // it, and costs CPU: so short runs that the longest would wait for
        // anyway keep one.
        const size_t workers = std::min(runs.size(), size_t(threads));
        if (workers == runs.size()) {
            std::vector<double> lengths;
            for (const Run& run : runs) {
                const double key = first->keyFor(run.times.front()).value_or(0);
                lengths.push_back(std::max(run.times.back() + after - key, 0.01));
            }
            const auto takes = [&](size_t i) { return lengths[i] / (1 + 0.5 * (runs[i].threads - 1)); };
            for (int spare = threads - int(workers); spare > 0; --spare) {
                size_t longest = 0;
                for (size_t i = 1; i < runs.size(); ++i)
                    if (takes(i) > takes(longest))
                        longest = i;
                ++runs[longest].threads;
            }
        }
        // A worker keeps its grabber from run to run while the threads
        // match, seeking as one grabber asked in turn would; the index
        // reader serves the first that wants one thread.
        std::mutex handing;
        std::atomic_size_t next = 0;
        std::vector<std::thread> pool;
        for (size_t w = 0; w < workers; ++w)
            pool.emplace_back([&] {
                std::unique_ptr<FrameGrabber> grabber;
                int grabberThreads = 0;
                for (size_t index = next++; index < runs.size() && !stop; index = next++) {
                    Run& run = runs[index];
                    try {
                        if (!grabber || grabberThreads != run.threads) {
                            grabber.reset();
                            if (run.threads == 1) {
                                const std::lock_guard hold(handing);
                                grabber = std::move(first);
                            }
                            if (!grabber)
                                grabber = std::make_unique<FrameGrabber>(path, maximum, run.threads);
                            grabberThreads = run.threads;
                        }
                        serve(run, *grabber);
                    } catch (...) {
                        run.error = std::current_exception();
                        stop = true;
                    }
                }
            });
        for (std::thread& t : pool)
            t.join();
    }
    for (Run& run : runs)
        if (run.error)
            std::rethrow_exception(run.error);
    return !(stop || (cancelled && cancelled()));
}

} // namespace molvik
