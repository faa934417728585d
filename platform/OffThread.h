#pragma once

#include "platform/Cancel.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace molvik {

// Runs blocking work on the shared thread pool and resumes with its result,
// or its exception, on the awaiting thread. (Users link Qt6::Concurrent.)
template <typename T> QCoro::Task<T> offMainThread(std::function<T()> work)
{
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    QFuture<Outcome> future = QtConcurrent::run([work] {
        Outcome outcome;
        try {
            outcome.value.emplace(work());
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
}

// The same for work that can stop: it is handed a question that turns true
// once the token is cancelled. None when the token was cancelled by the time
// the work ended, whatever it returned; its exception otherwise passes on.
template <typename T>
QCoro::Task<std::optional<T>> offMainThreadUntilCancelled(CancelToken token,
                                                          std::function<T(const std::function<bool()>&)> work)
{
    auto stop = std::make_shared<std::atomic_bool>(false);
    const int watch = token.onCancel([stop] { *stop = true; });
    std::function<T()> run = [work = std::move(work), stop] { return work([stop] { return stop->load(); }); };
    std::optional<T> result;
    std::exception_ptr error;
    try {
        result = co_await offMainThread(std::move(run));
    } catch (...) {
        error = std::current_exception();
    }
    token.forget(watch);
    if (error)
        std::rethrow_exception(error);
    if (token.cancelled())
        co_return std::nullopt;
    co_return result;
}

} // namespace molvik
