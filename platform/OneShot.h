#pragma once

#include <QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace molvik {

// A result that arrives later from outside (a callback, a reply handed in),
// awaited by one coroutine. The first settle() counts; later ones do nothing.
// Copies share the one result.
template <typename T> class OneShot {
public:
    OneShot() : m_state(std::make_shared<State>()) {}

    bool settled() const { return m_state->value.has_value(); }

    // Resumes the waiter, if any, before returning. False when already settled.
    bool settle(T value)
    {
        const std::shared_ptr<State> state = m_state; // the waiter may drop its copy
        if (state->value)
            return false;
        state->value = std::move(value);
        if (state->waiter)
            std::exchange(state->waiter, {}).resume();
        return true;
    }

    // co_await oneShot.wait(): a task, so it is safe as a temporary.
    QCoro::Task<T> wait() const
    {
        Awaiter awaiter{m_state};
        T value = co_await std::move(awaiter);
        co_return value;
    }

private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
        T await_resume() const { return *state->value; }
    };
    std::shared_ptr<State> m_state;
};

} // namespace molvik
