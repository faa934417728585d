#include "capture/CameraPreview.h"

#include "capture/CaptureProblem.h"

#include <QCoroSignal>
#include <QPointer>

namespace molvik {

CameraPreview::FeedMaker CameraPreview::defaultFeedMaker()
{
    return []() -> QCoro::Task<std::shared_ptr<CameraFeed>> {
        throw CaptureProblem(CaptureProblem::kCameraUnavailable);
        co_return std::shared_ptr<CameraFeed>{};
    };
}

CameraPreview::CameraPreview(FeedMaker makeFeed, QObject* parent)
    : Observable(parent), m_makeFeed(makeFeed ? std::move(makeFeed) : defaultFeedMaker())
{
}

CameraPreview::~CameraPreview() = default;

void CameraPreview::setActive(bool active)
{
    if (m_requested == active)
        return;
    m_requested = active;
    ++m_generation;
    if (!active) {
        set(m_feed, std::shared_ptr<CameraFeed>{});
        set(m_pending, false);
        Q_EMIT settled();
        return;
    }
    set(m_pending, true);
    open(m_generation);
}

QCoro::Task<> CameraPreview::open(quint64 generation)
{
    QPointer<CameraPreview> self(this);
    std::shared_ptr<CameraFeed> feed;
    std::exception_ptr failure;
    try {
        feed = co_await m_makeFeed();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || generation != m_generation)
        co_return;
    set(m_feed, feed);
    set(m_pending, false);
    Q_EMIT settled();
    if (failure && onFailure)
        onFailure(failure);
}

QCoro::Task<> CameraPreview::settle()
{
    if (!m_pending)
        co_return;
    co_await qCoro(this, &CameraPreview::settled);
}

} // namespace molvik
