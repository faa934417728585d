#pragma once

#include <QCoreApplication>
#include <QCoroTask>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace molvik::test {

namespace detail {

template <typename T> QCoro::Task<> keep(QCoro::Task<T> task, std::optional<T>& out, std::exception_ptr& error, bool& done)
{
    try {
        out.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline QCoro::Task<> keepVoid(QCoro::Task<> task, std::exception_ptr& error, bool& done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

inline void drain(const bool& done)
{
    // Work that finishes through queued calls gets a few turns; nothing
    // waits for real time.
    for (int turn = 0; !done && turn < 100; ++turn)
        QCoreApplication::processEvents();
    if (!done)
        throw std::logic_error("the task did not finish");
}

} // namespace detail

// Keeps what the task gives in out once it finishes, however many turns
// that takes; the returned task must be held meanwhile.
template <typename T> QCoro::Task<> keepResult(QCoro::Task<T> task, std::optional<T>& out)
{
    out.emplace(co_await std::move(task));
}

// The result of a task that finishes without time passing, rethrowing what it
// threw; throws logic_error when it is still waiting.
template <typename T> T finish(QCoro::Task<T> task)
{
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::keep(std::move(task), out, error, done);
    detail::drain(done);
    if (error)
        std::rethrow_exception(error);
    return std::move(*out);
}

inline void finish(QCoro::Task<> task)
{
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::keepVoid(std::move(task), error, done);
    detail::drain(done);
    if (error)
        std::rethrow_exception(error);
}

} // namespace molvik::test
