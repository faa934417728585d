/*
 * Stands in for a browser sign-in, with at most one waiting at a time. start() records the page,
 * then refuses, answers from the script or parks on a shared Pending; finish() settles it, and
 * both cancel() and destruction go through finish().
 */
#include "testsupport/FakeWebAuthentication.h"

namespace molvik::test {

FakeWebAuthentication::~FakeWebAuthentication()
{
    cancel();
}

QCoro::Task<WebAuthentication::Result> FakeWebAuthentication::start(QUrl page, QString callbackScheme,
                                                                    CancelToken cancelToken)
{
    pages.append(page);
    schemes.append(callbackScheme);
    if (m_pending)
        co_return Result{Result::Outcome::NotStarted, {}, {}};
    if (m_script)
        co_return m_script(page, callbackScheme);
    auto pending = std::make_shared<Pending>();
    m_pending = pending;
    const int id = cancelToken.onCancel([this, pending] {
        // A token that fires late must not end a newer sign-in.
        if (m_pending == pending)
            cancel();
    });
    const Result result = co_await pending->result.wait();
    cancelToken.forget(id);
    co_return result;
}

void FakeWebAuthentication::finish(Result result)
{
    const std::shared_ptr<Pending> pending = std::move(m_pending);
    m_pending.reset();
    if (pending)
        pending->result.settle(std::move(result));
}

} // namespace molvik::test
