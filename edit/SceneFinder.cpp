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
        if (picture.format() != QImage::Format_ARGB32_Premultiplied)
            picture.convertTo(QImage::Format_ARGB32_Premultiplied);
        into.fill(0);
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
    const double threshold = std::max(2.6 * typical, 5.0);

    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.amount > b.amount; });
    for (const Change& change : changes) {
        if (!(change.amount > threshold))
            continue;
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
    std::unique_ptr<FrameGrabber> grabber;
    Shrinker shrinker;
    auto previous = std::make_unique<Bitmap>();
    auto current = std::make_unique<Bitmap>();
    std::vector<Change> changes;
    for (int i = 0; i < s.count; ++i) {
        if (cancelled && cancelled())
            throw EditCancelled();
        if (!grabber) {
            grabber = std::make_unique<FrameGrabber>(url.toLocalFile(), QSize(128, 128),
                                                     std::clamp(QThread::idealThreadCount(), 1, 8));
            grabber->setTolerance(s.tolerance, s.tolerance);
            std::vector<double> times;
            for (int k = 0; k < s.count; ++k)
                times.push_back((k + 0.5) * s.step);
            grabber->expect(std::move(times));
        }
        shrinker.draw(grabber->frame((i + 0.5) * s.step).image, *current);
        if (i > 0) {
            long long sum = 0;
            for (int b = 0; b < kBytes; ++b)
                sum += std::abs(int((*current)[size_t(b)]) - int((*previous)[size_t(b)]));
            changes.push_back(Change{i * s.step, double(sum) / kColourBytes});
        }
        std::swap(previous, current);
    }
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
