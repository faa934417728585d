#pragma once

#include "platform/CameraSource.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace molvik {

// The outputs of one opened camera: what shows or records it (a preview
// picture, the mirror, the presenter movie) taps the session, which holds
// the device only while it runs. Main thread, except the outputs.
class CameraSession : public QObject {
    Q_OBJECT
public:
    // Called on the camera's thread with each frame while the session runs;
    // must not block.
    using Output = CameraTap::Handler;

    explicit CameraSession(QObject* parent = nullptr);
    ~CameraSession() override;

    // False when the session takes no more outputs.
    bool canAddOutput() const;
    // The output's number, or 0 when refused.
    int addOutput(Output output);
    // Replaces an output's call; an empty one takes no frames. Once it
    // returns, the previous call is not running and will not run.
    void setOutput(int id, Output output);
    // Once it returns, the output is not running and will not run.
    void removeOutput(int id);
    int outputCount() const;
    // How many outputs it takes; a fixed count here, none on a device that
    // allows no more.
    int outputLimit = 8;

    bool running() const { return m_tap != nullptr; }
    QSize size() const;

Q_SIGNALS:
    void runningChanged();
    // The device went away or stopped with an error while the session ran;
    // the session stops.
    void interrupted();

private:
    friend class CameraFeed;
    void attach(std::shared_ptr<CameraTap> tap);
    std::shared_ptr<CameraTap> detach();
    void deliver(const CameraFrame& frame);

    mutable std::mutex m_mutex;
    std::map<int, Output> m_outputs;
    int m_next = 1;
    std::shared_ptr<CameraTap> m_tap;
};

// A feed the camera preview starts and stops.
class CameraPreviewFeed {
public:
    virtual ~CameraPreviewFeed() = default;
    virtual CameraSession& session() = 0;
    // Starts (true) or stops (false) the session; its running state after.
    virtual QCoro::Task<bool> setRunning(bool running) = 0;
};

// The camera session on the default camera, which it claims when made.
class CameraFeed final : public CameraPreviewFeed, public std::enable_shared_from_this<CameraFeed> {
public:
    // Claims the camera, at 1280×720 when a separate presenter movie will be
    // recorded. Throws MacPermission::camera when authorized says no, and
    // CaptureProblem with the camera's sentence when it is missing or busy.
    static QCoro::Task<std::shared_ptr<CameraFeed>> make(CameraSource& source, bool separate,
                                                         std::function<bool()> authorized = {});
    ~CameraFeed() override;

    CameraSession& session() override { return *m_session; }
    // Stopping lets the camera go; starting claims it again when it was let
    // go or lost.
    QCoro::Task<bool> setRunning(bool running) override;

    static QSize preferredSize(bool separate) { return separate ? QSize(1280, 720) : QSize(640, 480); }

private:
    CameraFeed(CameraSource& source, bool separate, std::shared_ptr<CameraTap> tap);

    CameraSource& m_source;
    bool m_separate;
    std::unique_ptr<CameraSession> m_session;
    // The claim between making and the first start.
    std::shared_ptr<CameraTap> m_claim;
};

} // namespace molvik
