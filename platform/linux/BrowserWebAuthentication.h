#pragma once

#include "platform/OneShot.h"
#include "platform/WebAuthentication.h"

#include <functional>
#include <memory>

namespace molvik {

// Opens the sign-in page in the user's browser and waits for the callback
// URL, which comes back to the running program through its URL scheme
// handler and is handed in with deliver(). Only a sign-in that is waiting
// takes a callback, and only one of its own scheme.
class BrowserWebAuthentication final : public WebAuthentication {
    Q_OBJECT
public:
    using Opener = std::function<bool(const QUrl&)>;
    // The opener shows a page; the default is the desktop's URL handler.
    explicit BrowserWebAuthentication(Opener open = {}, QObject* parent = nullptr);
    ~BrowserWebAuthentication() override;

    QCoro::Task<Result> start(QUrl page, QString callbackScheme, CancelToken cancel = {}) override;
    void cancel() override;
    bool waiting() const override { return bool(m_pending); }

    // A URL that reached the program, as written. True when a waiting
    // sign-in took it.
    bool deliver(const QString& url);

private:
    struct Pending;
    void settle(Result result);
    Opener m_open;
    std::shared_ptr<Pending> m_pending;
};

} // namespace molvik
