/*
 * Lets one source tell its token holders to stop. Source and tokens share a state that fires once,
 * on cancel() or when the source is destroyed, and runs the registered callbacks in order of
 * registration.
 */
#include "platform/Cancel.h"

#include <utility>

namespace molvik {

struct CancelToken::State {
    bool cancelled = false;
    int nextId = 1;
    std::vector<std::pair<int, std::function<void()>>> callbacks;

    void fire()
    {
        if (cancelled)
            return;
        cancelled = true;
        // Callbacks may forget others while running; take them out first.
        auto pending = std::move(callbacks);
        callbacks.clear();
        for (auto& [id, fn] : pending)
            fn();
    }
};

bool CancelToken::cancelled() const
{
    return m_state && m_state->cancelled;
}

int CancelToken::onCancel(std::function<void()> fn) const
{
    if (!m_state)
        return 0;
    // Registering too late still runs the callback, within this call; 0 means there is nothing to
    // forget.
    if (m_state->cancelled) {
        fn();
        return 0;
    }
    const int id = m_state->nextId++;
    m_state->callbacks.emplace_back(id, std::move(fn));
    return id;
}

void CancelToken::forget(int id) const
{
    if (!m_state || id == 0)
        return;
    auto& cbs = m_state->callbacks;
    std::erase_if(cbs, [id](const auto& entry) { return entry.first == id; });
}

CancelSource::CancelSource() : m_state(std::make_shared<CancelToken::State>()) {}

CancelSource::~CancelSource()
{
    m_state->fire();
}

CancelToken CancelSource::token() const
{
    return CancelToken(m_state);
}

void CancelSource::cancel()
{
    // The new state goes in before the old one fires, so a token taken from a callback starts
    // uncancelled.
    auto old = std::exchange(m_state, std::make_shared<CancelToken::State>());
    old->fire();
}

} // namespace molvik
