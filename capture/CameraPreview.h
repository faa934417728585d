#pragma once

#include "platform/Observable.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace molvik {

// A live camera feed; torn down when destroyed.
class CameraFeed {
public:
    virtual ~CameraFeed() = default;
};

// The live camera preview of the Capture page. A start or stop runs as a
// pending task that the recording flow waits for with settle().
class CameraPreview : public Observable {
    Q_OBJECT
public:
    // Opens the camera feed; throws when it cannot.
    using FeedMaker = std::function<QCoro::Task<std::shared_ptr<CameraFeed>>()>;

    // An empty maker takes the default one, which reports that no camera is
    // available.
    explicit CameraPreview(FeedMaker makeFeed = {}, QObject* parent = nullptr);
    ~CameraPreview() override;

    static FeedMaker defaultFeedMaker();

    std::function<void(std::exception_ptr)> onFailure;

    void setActive(bool active);
    std::optional<bool> requested() const { return m_requested; }
    bool running() const { return m_feed != nullptr; }
    bool pending() const { return m_pending; }
    // Returns once no start or stop is pending.
    QCoro::Task<> settle();

Q_SIGNALS:
    void settled();

private:
    QCoro::Task<> open(quint64 generation);

    FeedMaker m_makeFeed;
    std::optional<bool> m_requested;
    std::shared_ptr<CameraFeed> m_feed;
    bool m_pending = false;
    quint64 m_generation = 0;
};

} // namespace molvik
