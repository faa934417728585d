/*
 * Passes the frames of one opened camera to numbered outputs and decides when the device is held.
 * A feed is made with a tap already claimed, hands it to its session on the first start and opens
 * another on a start after a stop. Frames come in through the tap's handler and reach the outputs
 * under the same mutex that guards adding, replacing and removing them.
 */
#include "capture/CameraFeed.h"

#include "capture/CaptureProblem.h"
#include "setup/MacPermission.h"

namespace molvik {

CameraSession::CameraSession(QObject* parent) : QObject(parent) {}

CameraSession::~CameraSession()
{
    // Outputs are gone before the tap: no call runs once this returns.
    std::shared_ptr<CameraTap> tap = detach();
    std::lock_guard lock(m_mutex);
    m_outputs.clear();
}

bool CameraSession::canAddOutput() const
{
    std::lock_guard lock(m_mutex);
    return int(m_outputs.size()) < outputLimit;
}

// Numbers start at 1, which leaves 0 free to mean refused, and a removed number is not given out
// again. With the limit at 8, the ninth call gets 0; once an output is removed, the next one gets
// 9.
int CameraSession::addOutput(Output output)
{
    std::lock_guard lock(m_mutex);
    if (int(m_outputs.size()) >= outputLimit)
        return 0;
    const int id = m_next++;
    m_outputs.emplace(id, std::move(output));
    return id;
}

void CameraSession::setOutput(int id, Output output)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_outputs.find(id); it != m_outputs.end())
        it->second = std::move(output);
}

void CameraSession::removeOutput(int id)
{
    std::lock_guard lock(m_mutex);
    m_outputs.erase(id);
}

int CameraSession::outputCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_outputs.size());
}

QSize CameraSession::size() const { return m_tap ? m_tap->size() : QSize(); }

void CameraSession::deliver(const CameraFrame& frame)
{
    // Held during the calls, so setOutput() and removeOutput() wait for one that is running. An
    // output must not call back into the methods that take this mutex: it is not recursive.
    std::lock_guard lock(m_mutex);
    for (auto& [id, output] : m_outputs)
        if (output)
            output(frame);
}

void CameraSession::attach(std::shared_ptr<CameraTap> tap)
{
    if (m_tap == tap)
        return;
    detach();
    m_tap = std::move(tap);
    if (!m_tap)
        return;
    QPointer<CameraSession> self(this);
    m_tap->onLost = [self] {
        if (!self)
            return;
        self->detach();
        Q_EMIT self->interrupted();
    };
    m_tap->setHandler([this](const CameraFrame& frame) { deliver(frame); });
    Q_EMIT runningChanged();
}

std::shared_ptr<CameraTap> CameraSession::detach()
{
    // Moved out first, so running() is already false in the slots of runningChanged. A second call
    // finds no tap and emits nothing.
    std::shared_ptr<CameraTap> tap = std::move(m_tap);
    m_tap.reset();
    if (tap) {
        tap->setHandler({});
        tap->onLost = {};
        Q_EMIT runningChanged();
    }
    return tap;
}

CameraFeed::CameraFeed(CameraSource& source, bool separate, std::shared_ptr<CameraTap> tap)
    : m_source(source), m_separate(separate), m_session(std::make_unique<CameraSession>()), m_claim(std::move(tap))
{
}

CameraFeed::~CameraFeed() = default;

QCoro::Task<std::shared_ptr<CameraFeed>> CameraFeed::make(CameraSource& source, bool separate,
                                                          std::function<bool()> authorized)
{
    if (authorized && !authorized())
        throw MacPermission::camera;
    std::shared_ptr<CameraTap> tap;
    try {
        tap = co_await source.open(preferredSize(separate));
    } catch (const CameraUnavailable& e) {
        throw CaptureProblem(e.message());
    }
    co_return std::shared_ptr<CameraFeed>(new CameraFeed(source, separate, std::move(tap)));
}

QCoro::Task<bool> CameraFeed::setRunning(bool running)
{
    // Keeps the feed alive while the camera opens, so the feed must be owned by a shared_ptr.
    std::shared_ptr<CameraFeed> self = shared_from_this();
    if (!running) {
        // A claim that was never started is let go as well.
        m_claim.reset();
        std::shared_ptr<CameraTap> released = m_session->detach();
        co_return false;
    }
    if (m_session->running())
        co_return true;
    std::shared_ptr<CameraTap> tap = std::move(m_claim);
    // Opens at the same preferred size as make(), but an unavailable camera gives false here
    // instead of an exception.
    if (!tap || tap->lost()) {
        try {
            tap = co_await m_source.open(preferredSize(m_separate));
        } catch (const CameraUnavailable&) {
            co_return false;
        }
    }
    if (tap->lost())
        co_return false;
    m_session->attach(std::move(tap));
    co_return m_session->running();
}

} // namespace molvik
