#pragma once

#include "capture/CameraFeed.h"
#include "platform/Observable.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace molvik {

class CameraLayer;
class CameraSource;

// The live camera preview before a recording, shown by the Capture page's
// viewfinder and the recording controls. Each start or stop runs as a task
// that first waits for the one before it, so a quick on-off-on ends in the
// state last asked for and at most one camera session of the preview is
// being opened or closed at a time. Main thread only.
class CameraPreview : public Observable {
    Q_OBJECT
public:
    static inline const QString kDidNotStart =
        QStringLiteral("The camera couldn’t start. Check other apps using it and try again.");
    static inline const QString kStopped =
        QStringLiteral("Camera preview stopped. Check the camera and turn it on again.");

    using FeedMaker = std::function<QCoro::Task<std::shared_ptr<CameraPreviewFeed>>()>;

    enum class State { off, starting, live, stopping };

    // An empty maker takes the default one without a camera, which reports
    // that none is connected.
    explicit CameraPreview(FeedMaker makeFeed = {}, QObject* parent = nullptr);
    ~CameraPreview() override;

    // Opens a CameraFeed on the source; none: no camera.
    static FeedMaker feedMaker(CameraSource* source, std::function<bool()> authorized = {});

    std::function<void(std::exception_ptr)> onFailure;

    // Returns at once; the work runs in the transition.
    void setActive(bool active);
    bool requested() const { return m_requested; }
    // Present exactly while a started session is being previewed.
    CameraLayer* layer() const { return m_layer.get(); }
    bool running() const { return m_feed != nullptr; }
    State state() const;
    // A start or stop is under way.
    bool pending() const;
    // Returns once no start or stop is under way.
    QCoro::Task<> settle();

    class Transition;

Q_SIGNALS:
    void settled();

private:
    static QCoro::Task<> stop(std::shared_ptr<Transition> self, std::shared_ptr<Transition> previous,
                              std::shared_ptr<CameraPreviewFeed> feed, std::unique_ptr<CameraLayer> layer);
    static QCoro::Task<> start(QPointer<CameraPreview> model, std::shared_ptr<Transition> self,
                               std::shared_ptr<Transition> previous);
    void finished(const std::shared_ptr<Transition>& transition);
    void observe(const std::shared_ptr<CameraPreviewFeed>& feed);
    void report(std::exception_ptr error);

    FeedMaker m_makeFeed;
    std::unique_ptr<CameraLayer> m_layer;
    std::shared_ptr<CameraPreviewFeed> m_feed;
    std::vector<QMetaObject::Connection> m_observers;
    bool m_requested = false;
    std::shared_ptr<Transition> m_transition;
};

} // namespace molvik
