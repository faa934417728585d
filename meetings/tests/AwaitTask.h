#pragma once

#include "testsupport/Await.h"
#include "testsupport/EventLoop.h"

#include <gtest/gtest.h>

namespace molvik::test {

// The result of a task that finishes on other threads, with the event loop
// running meanwhile; rethrows what it threw.
template <typename T> T awaitTask(QCoro::Task<T> task, qint64 limitMs = 30000)
{
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::keep(std::move(task), out, error, done);
    EXPECT_TRUE(pumpUntil([&] { return done; }, limitMs));
    if (error)
        std::rethrow_exception(error);
    if (!out)
        throw std::logic_error("the task did not finish");
    return std::move(*out);
}

inline void awaitTask(QCoro::Task<> task, qint64 limitMs = 30000)
{
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::keepVoid(std::move(task), error, done);
    EXPECT_TRUE(pumpUntil([&] { return done; }, limitMs));
    if (error)
        std::rethrow_exception(error);
    if (!done)
        throw std::logic_error("the task did not finish");
}

} // namespace molvik::test
