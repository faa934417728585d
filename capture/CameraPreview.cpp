/*
 * Turns the camera preview on and off through a chain of transitions. setActive() records the
 * wish, cancels the transition before it and begins a new start or stop, which first waits for
 * that earlier one. A start keeps its feed and layer to itself until the session runs, then hands
 * both to the model; a stop takes them away from the model at once and closes them later. Both are
 * static coroutines that own what they need, so they can finish after the model is gone.
 */
#include "capture/CameraPreview.h"

#include "capture/CameraLayer.h"
#include "capture/CaptureProblem.h"

#include <QCoroSignal>
#include <QPointer>

namespace molvik {

// One start or stop; the next one waits for it.
class CameraPreview::Transition : public QObject {
    Q_OBJECT
public:
    bool done = false;
    bool cancelled = false;

    // Each path through start() and stop() that returns has to end here, or the next transition
    // would wait forever. done is set before the signal, so slots already see pending() as false.
    void finish()
    {
        done = true;
        Q_EMIT finished();
    }

    static QCoro::Task<> wait(std::shared_ptr<Transition> transition)
    {
        // The signal comes once, so waiting for it after the fact would never end. The pointer is
        // taken by value to keep the transition alive during the wait.
        if (!transition || transition->done)
            co_return;
        co_await qCoro(transition.get(), &Transition::finished);
    }

Q_SIGNALS:
    void finished();
};

namespace {

QCoro::Task<std::shared_ptr<CameraPreviewFeed>> openFeed(CameraSource* source, std::function<bool()> authorized)
{
    if (!source)
        throw CaptureProblem(CameraUnavailable::kMissing);
    std::shared_ptr<CameraFeed> feed = co_await CameraFeed::make(*source, false, std::move(authorized));
    co_return feed;
}

} // namespace

CameraPreview::FeedMaker CameraPreview::feedMaker(CameraSource* source, std::function<bool()> authorized)
{
    // Calls a coroutine instead of being one: the arguments are copied into its frame, so the task
    // does not depend on this closure. The source itself is not copied and must outlive the task.
    return [source, authorized] { return openFeed(source, authorized); };
}

CameraPreview::CameraPreview(FeedMaker makeFeed, QObject* parent)
    : Observable(parent), m_makeFeed(makeFeed ? std::move(makeFeed) : feedMaker(nullptr))
{
}

CameraPreview::~CameraPreview()
{
    for (const auto& connection : m_observers)
        disconnect(connection);
    // The camera is let go even when the model goes first.
    if (m_feed || m_transition) {
        auto previous = m_transition;
        if (previous)
            previous->cancelled = true;
        // Nobody listens to this new transition; it only gives stop() something to finish. A start
        // still under way sees its cancellation and releases its own feed.
        stop(std::make_shared<Transition>(), previous, std::move(m_feed), std::move(m_layer));
    }
}

CameraPreview::State CameraPreview::state() const
{
    if (m_requested)
        return m_feed ? State::live : State::starting;
    return pending() ? State::stopping : State::off;
}

bool CameraPreview::pending() const { return m_transition && !m_transition->done; }

void CameraPreview::setActive(bool on)
{
    if (on == m_requested)
        return;
    set(m_requested, on);
    std::shared_ptr<Transition> previous = m_transition;
    if (previous)
        previous->cancelled = true;
    auto transition = std::make_shared<Transition>();
    // Set and connected before the work begins, since start() or stop() may finish before it
    // returns, and finished() must recognise the transition by then.
    m_transition = transition;
    QPointer<CameraPreview> self(this);
    // A shared pointer in the slot would make the transition own itself through its own
    // connection.
    std::weak_ptr<Transition> weak = transition;
    connect(transition.get(), &Transition::finished, this, [self, weak] {
        std::shared_ptr<Transition> done = weak.lock();
        if (self && done)
            self->finished(done);
    });
    if (!on) {
        for (const auto& connection : m_observers)
            disconnect(connection);
        m_observers.clear();
        std::unique_ptr<CameraLayer> layer = std::move(m_layer);
        if (layer)
            Q_EMIT changed();
        std::shared_ptr<CameraPreviewFeed> feed = std::move(m_feed);
        m_feed.reset();
        stop(transition, previous, std::move(feed), std::move(layer));
        return;
    }
    start(self, transition, previous);
}

void CameraPreview::finished(const std::shared_ptr<Transition>& transition)
{
    // A transition that has been replaced ends silently; only the newest one announces that things
    // have settled.
    if (transition == m_transition) {
        Q_EMIT changed();
        Q_EMIT settled();
    }
}

QCoro::Task<> CameraPreview::settle()
{
    // setActive() may put a new transition in place during the wait, so the newest is looked up
    // again each time.
    while (pending()) {
        std::shared_ptr<Transition> current = m_transition;
        co_await Transition::wait(current);
    }
}

// Ignores its own cancellation: a start that follows needs the camera closed first. For on, off,
// on in quick succession, the first start gives up, this stop finds no feed, and then the second
// start opens the camera.
QCoro::Task<> CameraPreview::stop(std::shared_ptr<Transition> self, std::shared_ptr<Transition> previous,
                                  std::shared_ptr<CameraPreviewFeed> feed, std::unique_ptr<CameraLayer> layer)
{
    co_await Transition::wait(previous);
    // The picture lets go of the session before the session stops.
    layer.reset();
    if (feed) {
        const bool running = co_await feed->setRunning(false);
        Q_UNUSED(running);
    }
    self->finish();
}

QCoro::Task<> CameraPreview::start(QPointer<CameraPreview> model, std::shared_ptr<Transition> self,
                                   std::shared_ptr<Transition> previous)
{
    // A stop under way lets the camera go before it is opened again; a start
    // under way sees its cancellation and gives up.
    co_await Transition::wait(previous);
    if (!model || self->cancelled) {
        self->finish();
        co_return;
    }
    // Copied because the model may be destroyed while the feed is opening. For the same reason
    // model and cancelled are checked again after each wait.
    FeedMaker make = model->m_makeFeed;
    std::shared_ptr<CameraPreviewFeed> feed;
    std::exception_ptr failure;
    try {
        feed = co_await make();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure || !feed) {
        // A cancelled start fails silently, as its outcome is no longer wanted. Otherwise the
        // request is withdrawn before the report, so onFailure already finds requested() false.
        if (model && !self->cancelled) {
            model->set(model->m_requested, false);
            model->report(failure ? failure : std::make_exception_ptr(CaptureProblem(kDidNotStart)));
        }
        self->finish();
        co_return;
    }
    if (!model || self->cancelled) {
        // Never started; dropped.
        self->finish();
        co_return;
    }
    // Attached before the session starts, so the first frame already has somewhere to go.
    std::unique_ptr<CameraLayer> layer = CameraLayer::preview(feed->session());
    layer->setMirrored(true);
    const bool running = co_await feed->setRunning(true);
    if (!running || !model || self->cancelled) {
        layer.reset();
        const bool still = co_await feed->setRunning(false);
        Q_UNUSED(still);
        if (model && !self->cancelled) {
            model->set(model->m_requested, false);
            model->report(std::make_exception_ptr(CaptureProblem(kDidNotStart)));
        }
        self->finish();
        co_return;
    }
    // Feed and layer are handed over with no wait in between, so the model is not seen from
    // outside with only one of them.
    model->m_feed = feed;
    model->m_layer = std::move(layer);
    model->observe(feed);
    Q_EMIT model->changed();
    self->finish();
}

void CameraPreview::observe(const std::shared_ptr<CameraPreviewFeed>& feed)
{
    std::weak_ptr<CameraPreviewFeed> weak = feed;
    QPointer<CameraPreview> self(this);
    // Queued because the session emits interrupted from within the tap's lost callback; the
    // teardown waits until that has returned. By then the preview may have been switched off or
    // have another feed, hence the comparison with m_feed. The weak pointer keeps this connection
    // from holding the camera.
    m_observers.push_back(connect(
        &feed->session(), &CameraSession::interrupted, this,
        [self, weak] {
            std::shared_ptr<CameraPreviewFeed> feed = weak.lock();
            if (!self || !feed || feed != self->m_feed)
                return;
            self->setActive(false);
            self->report(std::make_exception_ptr(CaptureProblem(kStopped)));
        },
        Qt::QueuedConnection));
}

void CameraPreview::report(std::exception_ptr error)
{
    if (onFailure)
        onFailure(error);
}

} // namespace molvik

#include "CameraPreview.moc"
