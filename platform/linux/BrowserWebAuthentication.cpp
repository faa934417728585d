#include "platform/linux/BrowserWebAuthentication.h"

#include <QDesktopServices>

#include <coroutine>
#include <optional>

namespace molvik {

struct BrowserWebAuthentication::Pending {
    QString scheme;
    std::optional<Result> result;
    std::coroutine_handle<> waiter;
};

struct BrowserWebAuthentication::Awaiter {
    std::shared_ptr<Pending> pending;
    bool await_ready() const noexcept { return pending->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { pending->waiter = handle; }
    Result await_resume() const { return *pending->result; }
};

BrowserWebAuthentication::BrowserWebAuthentication(Opener open, QObject* parent)
    : WebAuthentication(parent), m_open(std::move(open))
{
    if (!m_open)
        m_open = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

BrowserWebAuthentication::~BrowserWebAuthentication()
{
    cancel();
}

QCoro::Task<WebAuthentication::Result> BrowserWebAuthentication::start(QUrl page, QString callbackScheme,
                                                                       CancelToken cancelToken)
{
    if (m_pending || callbackScheme.isEmpty())
        co_return Result{Result::Outcome::NotStarted, {}, {}};
    if (cancelToken.cancelled())
        co_return Result{Result::Outcome::Cancelled, {}, {}};
    auto pending = std::make_shared<Pending>();
    pending->scheme = callbackScheme;
    m_pending = pending;
    if (!m_open(page)) {
        m_pending.reset();
        co_return Result{Result::Outcome::NotStarted, {}, {}};
    }
    const int cancelId = cancelToken.onCancel([this, pending] {
        if (m_pending == pending)
            cancel();
    });
    // A named awaiter: GCC 12 mishandles temporaries inside co_await.
    Awaiter awaiter{pending};
    const Result result = co_await awaiter;
    cancelToken.forget(cancelId);
    co_return result;
}

void BrowserWebAuthentication::cancel()
{
    settle(Result{Result::Outcome::Cancelled, {}, {}});
}

bool BrowserWebAuthentication::deliver(const QUrl& url)
{
    if (!m_pending || url.scheme() != m_pending->scheme)
        return false;
    settle(Result{Result::Outcome::Callback, url, {}});
    return true;
}

void BrowserWebAuthentication::settle(Result result)
{
    const std::shared_ptr<Pending> pending = std::move(m_pending);
    m_pending.reset();
    if (!pending || pending->result)
        return;
    pending->result = std::move(result);
    if (pending->waiter)
        std::exchange(pending->waiter, {}).resume();
}

} // namespace molvik
