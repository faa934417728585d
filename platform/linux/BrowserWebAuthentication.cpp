/*
 * Runs one sign-in at a time as a coroutine: start() parks on a one-shot result until deliver(),
 * cancel() or the cancel token settles it. m_pending marks the waiting sign-in, and settle()
 * empties it before handing out the result.
 */
#include "platform/linux/BrowserWebAuthentication.h"

#include <QDesktopServices>


namespace molvik {

struct BrowserWebAuthentication::Pending {
    QString scheme;
    OneShot<Result> result;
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
    // Set before the opener runs, so a callback that arrives while the page is being opened
    // already finds its sign-in.
    m_pending = pending;
    if (!m_open(page)) {
        m_pending.reset();
        co_return Result{Result::Outcome::NotStarted, {}, {}};
    }
    const int cancelId = cancelToken.onCancel([this, pending] {
        // The comparison keeps the token of an earlier sign-in from cancelling a later one.
        if (m_pending == pending)
            cancel();
    });
    const Result result = co_await pending->result.wait();
    cancelToken.forget(cancelId);
    co_return result;
}

void BrowserWebAuthentication::cancel()
{
    settle(Result{Result::Outcome::Cancelled, {}, {}});
}

bool BrowserWebAuthentication::deliver(const QString& url)
{
    // The colon is part of the prefix: scheme "app" takes "app:/done" but not "apple:/done". Case
    // counts.
    if (!m_pending || !url.startsWith(m_pending->scheme + QLatin1Char(':')))
        return false;
    settle(Result{Result::Outcome::Callback, url, {}});
    return true;
}

void BrowserWebAuthentication::settle(Result result)
{
    // Taken out first, so code that runs on the result finds nothing waiting.
    const std::shared_ptr<Pending> pending = std::move(m_pending);
    m_pending.reset();
    if (pending)
        pending->result.settle(std::move(result));
}

} // namespace molvik
