/*
 * Passes each video picture on to the attached views while remembering the latest one and when it
 * goes stale. State shared between threads sits behind one mutex; render() copies what it needs
 * under that lock and calls out after releasing it, so a callback may call back into the probe
 * without deadlock. Once close() has run, new pictures are dropped and no new view is kept.
 */
#include "remote/protocol/FrameProbe.h"

#include <vector>

namespace molvik::remote {

FrameProbe::FrameProbe(const Clock& clock, std::function<void(QSize)> changed)
    : m_clock(clock), m_changed(std::move(changed))
{
}

void FrameProbe::render(const Frame& frame)
{
    if (frame.width <= 0 || frame.height <= 0)
        return;
    bool report = false;
    std::vector<std::shared_ptr<const Renderer>> views;
    {
        std::lock_guard lock(m_lock);
        if (m_closed)
            return;
        report = m_announceNext || !m_latest || m_latest->width != frame.width || m_latest->height != frame.height;
        m_announceNext = false;
        m_latest = frame;
        m_expires = m_clock.continuousNow() + kFreshFor;
        // Shared ownership keeps a renderer alive through the calls below even if detach() erases
        // it meanwhile.
        views.reserve(m_renderers.size());
        for (const auto& [id, renderer] : m_renderers)
            views.push_back(renderer);
    }
    // The size goes out before the picture that has it reaches a view.
    if (report && m_changed)
        m_changed(QSize(frame.width, frame.height));
    for (const auto& view : views)
        (*view)(frame);
}

void FrameProbe::close()
{
    std::lock_guard lock(m_lock);
    m_closed = true;
    m_latest.reset();
    m_expires.reset();
    m_renderers.clear();
}

void FrameProbe::announceNext()
{
    std::lock_guard lock(m_lock);
    m_announceNext = true;
}

bool FrameProbe::closed() const
{
    std::lock_guard lock(m_lock);
    return m_closed;
}

std::optional<FrameProbe::Frame> FrameProbe::latest() const
{
    std::lock_guard lock(m_lock);
    return m_latest;
}

std::optional<Duration> FrameProbe::expires() const
{
    std::lock_guard lock(m_lock);
    return m_expires;
}

int FrameProbe::attach(Renderer renderer)
{
    auto held = std::make_shared<const Renderer>(std::move(renderer));
    std::optional<Frame> primed;
    int id = 0;
    {
        std::lock_guard lock(m_lock);
        id = ++m_nextId;
        // After close() the caller still gets an id of its own, which detach() accepts without
        // effect.
        if (m_closed)
            return id;
        m_renderers.emplace(id, held);
        primed = m_latest;
    }
    if (primed)
        (*held)(*primed);
    return id;
}

void FrameProbe::detach(int id)
{
    std::lock_guard lock(m_lock);
    m_renderers.erase(id);
}

} // namespace molvik::remote
