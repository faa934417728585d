/*
 * Finds likely scene borders in a recording by shrinking evenly spaced frames to tiny bitmaps and
 * measuring how far each differs from the one before. cuts() moves the work off the main thread,
 * where cutsNow() picks the sample times, takes the frames in whatever order they come and turns
 * the differences into changes. cutPoints() keeps the strongest of these, and scenes() turns the
 * gaps between them into segments. The frame callbacks share the bitmaps and amounts under one
 * mutex.
 */
#include "edit/SceneFinder.h"
#include "platform/lazy/LazyLibrary.h"

#include "platform/media/FrameGrabber.h"

#include "platform/OffThread.h"

#include <QThread>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace molvik::SceneFinder {

namespace {

constexpr int kBytes = kWidth * kHeight * 4;
constexpr double kColourBytes = kWidth * kHeight * 3;

using Bitmap = std::array<uint8_t, kBytes>;

// Draws a picture into the small bitmap, stretched over all of it.
class Shrinker {
public:
    Shrinker() = default;
    ~Shrinker() { sws_freeContext(m_scaler); }
    Shrinker(const Shrinker&) = delete;
    Shrinker& operator=(const Shrinker&) = delete;

    void draw(QImage picture, Bitmap& into)
    {
        // The scaler is told RGB32, native-endian 32-bit ARGB, which is how this Qt format lies in
        // memory; another layout would be misread.
        if (picture.format() != QImage::Format_ARGB32_Premultiplied)
            picture.convertTo(QImage::Format_ARGB32_Premultiplied);
        into.fill(0);
        // This may free the old context and return another, so the result must replace m_scaler.
        // On failure it is null, which the destructor can free too.
        m_scaler = sws_getCachedContext(m_scaler, picture.width(), picture.height(), AV_PIX_FMT_RGB32, kWidth, kHeight,
                                        AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m_scaler)
            throw EditIssue(kNoBitmap);
        const uint8_t* source[4] = {picture.constBits(), nullptr, nullptr, nullptr};
        const int sourceStride[4] = {int(picture.bytesPerLine()), 0, 0, 0};
        uint8_t* target[4] = {into.data(), nullptr, nullptr, nullptr};
        const int targetStride[4] = {kWidth * 4, 0, 0, 0};
        sws_scale(m_scaler, source, sourceStride, 0, picture.height(), target, targetStride);
    }

private:
    SwsContext* m_scaler = nullptr;
};

} // namespace

// Three samples a second until the cap: 10 s gives 30 samples 0.333 s apart, 60 s gives 160 at
// 0.375 s. The duration must be above zero, or the step divides by zero.
Sampling sampling(double duration)
{
    Sampling s;
    s.count = int(std::min<double>(std::ceil(duration * 3), kMaxSamples));
    s.step = duration / s.count;
    s.tolerance = std::min(s.step / 4, 0.22);
    return s;
}

std::vector<double> cutPoints(std::vector<Change> changes, double duration)
{
    std::vector<double> cuts{0, duration};
    if (changes.empty())
        return cuts;
    std::vector<double> amounts;
    for (const Change& change : changes)
        amounts.push_back(change.amount);
    std::sort(amounts.begin(), amounts.end());
    const double typical = amounts[amounts.size() / 2];
    // Amounts 1, 2, 3 and 40 have the typical value 3 (the upper middle one), so a change must
    // exceed 7.8. The floor of 5 keeps faint flicker in a still recording from counting.
    const double threshold = std::max(2.6 * typical, 5.0);

    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.amount > b.amount; });
    for (const Change& change : changes) {
        if (!(change.amount > threshold))
            continue;
        // The cuts already hold 0 and the duration, so changes too near either end drop out as
        // well. Going strongest first lets the larger of two close changes win.
        const bool apart = std::all_of(cuts.begin(), cuts.end(),
                                       [&](double cut) { return std::abs(change.time - cut) >= kSpacing; });
        if (apart)
            cuts.push_back(change.time);
        if (cuts.size() >= kMaxCuts)
            break;
    }
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

std::vector<EditSegment> scenes(const std::vector<double>& cuts)
{
    std::vector<EditSegment> out;
    for (size_t i = 1; i < cuts.size(); ++i)
        out.push_back(EditSegment{cuts[i - 1], cuts[i], QString()});
    return out;
}

std::vector<EditSegment> cutsNow(const QUrl& url, double duration, const std::function<bool()>& cancelled)
{
    const lazy::Use use;
    if (!url.isLocalFile() || !std::isfinite(duration) || duration < 1 || duration > 7200)
        throw EditIssue(kBadInput);
    const Sampling s = sampling(duration);
    std::vector<double> times;
    // Samples sit in the middle of their steps, so none falls on the very start or end.
    for (int i = 0; i < s.count; ++i)
        times.push_back((i + 0.5) * s.step);

    // Pictures come side by side from runs of samples: each small bitmap
    // is kept only until it is compared with both its neighbours.
    const size_t n = times.size();
    std::vector<std::unique_ptr<Bitmap>> bitmaps(n);
    std::vector<double> amounts(n, std::nan(""));
    std::mutex lock;
    const auto compare = [&](size_t i) {
        long long sum = 0;
        // Alpha is summed too, but equal alpha adds nothing, so dividing by the colour bytes alone
        // still gives a mean per colour byte.
        for (size_t b = 0; b < size_t(kBytes); ++b)
            sum += std::abs(int((*bitmaps[i])[b]) - int((*bitmaps[i - 1])[b]));
        amounts[i] = double(sum) / kColourBytes;
    };
    const auto compared = [&](size_t i) { return i == 0 || i >= n || !std::isnan(amounts[i]); };
    // May run on several threads at once: shrinking uses its own scaler outside the lock, and only
    // the shared vectors are touched under it. Whichever of two neighbours arrives second does the
    // comparison.
    const auto take = [&](size_t i, VideoFrame picture) {
        auto bitmap = std::make_unique<Bitmap>();
        Shrinker().draw(std::move(picture.image), *bitmap);
        const std::lock_guard hold(lock);
        bitmaps[i] = std::move(bitmap);
        if (i > 0 && bitmaps[i - 1])
            compare(i);
        if (i + 1 < n && bitmaps[i + 1])
            compare(i + 1);
        // Only these three can have become finished. If samples arrive as 0, 2, 1, the last frees
        // 0 and 1, while 2 waits for 3.
        for (size_t k = i == 0 ? 0 : i - 1; k <= i + 1 && k < n; ++k)
            if (bitmaps[k] && compared(k) && compared(k + 1))
                bitmaps[k].reset();
    };
    if (!FrameGrabber::frames(url.toLocalFile(), QSize(128, 128), std::move(times), s.tolerance, s.tolerance,
                              std::clamp(QThread::idealThreadCount(), 1, 8), cancelled, take))
        throw EditCancelled();
    std::vector<Change> changes;
    // The border between samples i - 1 and i, at (i - 0.5) and (i + 0.5) steps, lies at i steps.
    for (size_t i = 1; i < n; ++i)
        changes.push_back(Change{double(i) * s.step, amounts[i]});
    return scenes(cutPoints(std::move(changes), duration));
}

QCoro::Task<std::vector<EditSegment>> cuts(QUrl url, double duration, CancelToken token)
{
    std::function<std::vector<EditSegment>(const std::function<bool()>&)> work =
        [url, duration](const std::function<bool()>& cancelled) { return cutsNow(url, duration, cancelled); };
    std::optional<std::vector<EditSegment>> found = co_await offMainThreadUntilCancelled(token, std::move(work));
    if (!found)
        throw EditCancelled();
    co_return std::move(*found);
}

} // namespace molvik::SceneFinder
