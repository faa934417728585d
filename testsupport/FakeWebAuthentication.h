#pragma once

#include "platform/OneShot.h"
#include "platform/WebAuthentication.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace molvik::test {

// Plays the browser. With a script it answers each page at once with what
// the script returns (the script may look at the page, or ask a fake service
// for a code); without one the sign-in waits until finish() or cancel().
class FakeWebAuthentication final : public WebAuthentication {
    Q_OBJECT
public:
    using Script = std::function<Result(const QUrl& page, const QString& scheme)>;
    using WebAuthentication::WebAuthentication;
    ~FakeWebAuthentication() override;

    QCoro::Task<Result> start(QUrl page, QString callbackScheme, CancelToken cancel = {}) override;
    void cancel() override { finish(Result{Result::Outcome::Cancelled, {}, {}}); }
    bool waiting() const override { return bool(m_pending); }

    void setScript(Script script) { m_script = std::move(script); }
    // Ends a waiting sign-in with this result.
    void finish(Result result);

    static Result callback(const QString& url) { return Result{Result::Outcome::Callback, url, {}}; }
    static Result callback(const QUrl& url) { return callback(QString::fromUtf8(url.toEncoded())); }

    QList<QUrl> pages;     // every page shown
    QList<QString> schemes; // the callback scheme of each

private:
    struct Pending {
        OneShot<Result> result;
    };
    Script m_script;
    std::shared_ptr<Pending> m_pending;
};

} // namespace molvik::test
