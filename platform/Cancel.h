#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace molvik {

class CancelSource;

// A read-only view of a cancellation; cheap to copy into a task.
class CancelToken {
public:
    CancelToken() = default;

    bool cancelled() const;
    // Runs fn when cancelled (at once if already). Returns an id for forget().
    int onCancel(std::function<void()> fn) const;
    void forget(int id) const;

private:
    friend class CancelSource;
    struct State;
    explicit CancelToken(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

// Owned by the object whose work it cancels; cancels on destruction, so no task
// outlives its owner.
class CancelSource {
public:
    CancelSource();
    ~CancelSource();
    CancelSource(const CancelSource&) = delete;
    CancelSource& operator=(const CancelSource&) = delete;

    CancelToken token() const;
    // Cancels every task holding a token from before; later tokens are fresh.
    void cancel();

private:
    std::shared_ptr<CancelToken::State> m_state;
};

} // namespace molvik
