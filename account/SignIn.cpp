/*
 * Signs a user in through a web page with PKCE and stores the resulting token. SignInAttempt makes
 * the one-time values and checks the page and the callback against them; signIn drives the
 * sequence of start request, page, exchange request and keyring. The same attempt has to serve
 * throughout, because the state and challenge sent first are compared with what comes back and the
 * verifier must match that challenge. Failures travel as exceptions up to signIn, which turns them
 * into a message.
 */
#include "account/SignIn.h"

#include "account/IdentityIssue.h"
#include "account/QuenvarlinID.h"

#include <QCryptographicHash>

#include <sys/random.h>

#include <cerrno>

namespace molvik {

namespace {
// A user dismissed the page: the sign-in ends without a message.
struct SignInCancelled {};

// A host is allowed despite the name; what is ruled out is a port, user name, password or
// fragment. An explicit ":443" is refused too, because port() gives -1 just when none is written.
bool hasNoAuthority(const QUrl& url)
{
    return url.port() == -1 && url.userName().isEmpty() && url.password().isEmpty() && !url.hasFragment();
}
} // namespace

QString SignInAttempt::base64Url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString SignInAttempt::random()
{
    QByteArray bytes(32, Qt::Uninitialized);
    qsizetype filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal. After 20 bytes
    // the next round asks for the remaining 12, so no uninitialised byte is encoded.
    while (filled < bytes.size()) {
        // The kernel's secure source; blocks only until it is seeded.
        const ssize_t n = ::getrandom(bytes.data() + filled, size_t(bytes.size() - filled), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as a failure as well; otherwise the loop could spin without progress.
        if (n <= 0)
            throw IdentityIssue(IdentityIssue::cannotPrepare());
        filled += n;
    }
    return base64Url(bytes);
}

SignInAttempt SignInAttempt::make(QuenvarlinApp app)
{
    // Two separate draws: the state is part of the page address, so it must reveal nothing about
    // the verifier.
    QString verifier = random();
    QString state = random();
    return SignInAttempt{std::move(app), std::move(verifier), std::move(state)};
}

QString SignInAttempt::challengeOf(const QString& verifier)
{
    // The hash runs over the verifier's 43 text characters, not over the 32 bytes they encode.
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

std::optional<QString> SignInAttempt::single(const QUrlQuery& query, const QString& name)
{
    const QStringList values = query.allQueryItemValues(name, QUrl::FullyDecoded);
    // "state=a&state=b" gives none, so nobody has to choose between the two. "state=" gives an
    // empty string, which callers must judge themselves.
    if (values.size() != 1)
        return std::nullopt;
    return values.front();
}

bool SignInAttempt::accepts(const QUrl& page) const
{
    if (!page.isValid() || page.isRelative())
        return false;
    if (page.scheme() != QLatin1String("https") || page.host() != app.service().idHost() || !hasNoAuthority(page))
        return false;
    const QUrlQuery query(page);
    // An absent or repeated item is nullopt, which equals no string, so each comparison also
    // demands that the item occurs exactly once.
    return single(query, QStringLiteral("response_type")) == QStringLiteral("code") &&
           single(query, QStringLiteral("redirect_uri")) == app.callback() &&
           single(query, QStringLiteral("state")) == state &&
           single(query, QStringLiteral("code_challenge_method")) == QStringLiteral("S256") &&
           single(query, QStringLiteral("code_challenge")) == challenge();
}

bool SignInAttempt::accepts(const QString& page) const
{
    // QUrl lower-cases scheme and host; the written form must already be exact.
    const QString prefix = QStringLiteral("https://") + app.service().idHost();
    if (!page.startsWith(prefix))
        return false;
    const QString rest = page.mid(prefix.size());
    if (!rest.isEmpty() && rest.front() != QLatin1Char('/') && rest.front() != QLatin1Char('?'))
        return false;
    // StrictMode reports a malformed address as invalid; the default mode would try to repair it.
    const QUrl url(page, QUrl::StrictMode);
    return url.isValid() && accepts(url);
}

void SignInAttempt::validate(const QString& page) const
{
    if (!accepts(page))
        throw IdentityIssue(IdentityIssue::badPage());
}

QString SignInAttempt::code(const QString& text) const
{
    const auto refuse = [] { return IdentityIssue(IdentityIssue::badCallback()); };
    // QUrl lower-cases scheme and host; the written form must already be exact.
    const QString prefix = app.scheme() + QStringLiteral("://signin");
    if (!text.startsWith(prefix))
        throw refuse();
    const QString rest = text.mid(prefix.size());
    // Refuses a longer host such as "signinx", which the prefix check lets through.
    if (!rest.isEmpty() && rest.front() != QLatin1Char('/') && rest.front() != QLatin1Char('?'))
        throw refuse();
    const QUrl callback(text, QUrl::StrictMode);
    if (!callback.isValid() || callback.isRelative() || callback.scheme() != app.scheme() ||
        callback.host() != QLatin1String("signin") || !hasNoAuthority(callback))
        throw refuse();
    const QString path = callback.path();
    if (!path.isEmpty() && path != QLatin1String("/"))
        throw refuse();
    const QUrlQuery query(callback);
    // A callback that belongs to another attempt is refused whatever code it carries, and so is
    // one that has an error item beside a code.
    if (single(query, QStringLiteral("state")) != state || query.hasQueryItem(QStringLiteral("error")))
        throw refuse();
    const std::optional<QString> code = single(query, QStringLiteral("code"));
    if (!code || code->isEmpty())
        throw refuse();
    return *code;
}

namespace {
// A null value counts as WrongType, not Missing. An empty string is returned as it is, so callers
// check for that.
QString requireString(const QJsonObject& object, const QString& key)
{
    const auto it = object.find(key);
    if (it == object.end())
        throw ReplyFormatError(ReplyFormatError::Kind::Missing);
    if (!it->isString())
        throw ReplyFormatError(ReplyFormatError::Kind::WrongType);
    return it->toString();
}
} // namespace

QCoro::Task<QString> QuenvarlinID::authorize(QUrl page)
{
    // Copied into the coroutine's frame, so it can still be asked after the wait, when this object
    // may be gone.
    const CancelToken alive = m_alive.token();
    set(m_authorizing, true);
    const WebAuthentication::Result result = co_await m_web.start(page, m_app.scheme(), alive);
    ensureAlive(alive);
    set(m_authorizing, false);
    using Outcome = WebAuthentication::Result::Outcome;
    switch (result.outcome) {
    case Outcome::Callback:
        if (result.callback.isEmpty())
            throw IdentityIssue(IdentityIssue::interrupted());
        co_return result.callback;
    case Outcome::Cancelled:
        throw SignInCancelled{};
    case Outcome::NotStarted:
        throw IdentityIssue(IdentityIssue::pageNotOpened());
    case Outcome::Failed:
        throw IdentityIssue(result.error.isEmpty() ? IdentityIssue::interrupted() : result.error);
    case Outcome::Interrupted:
        // Leaves the switch for the throw below, which then also covers a value outside the
        // enumeration.
        break;
    }
    throw IdentityIssue(IdentityIssue::interrupted());
}

void QuenvarlinID::cancelSignIn()
{
    // Has an effect while the page is open; during the start and exchange requests the call does
    // nothing.
    if (m_authorizing)
        m_web.cancel();
}

QCoro::Task<> QuenvarlinID::signIn()
{
    // Nothing suspends between this check and setBusy, so a second call on the same thread finds
    // m_busy set and returns without a message.
    if (m_busy || m_account)
        co_return;
    const CancelToken alive = m_alive.token();
    setBusy(true);
    setMessage(QString());
    QString failure;
    try {
        try {
            const SignInAttempt attempt = SignInAttempt::make(m_app);
            Body start;
            start.insert(QStringLiteral("challenge"), attempt.challenge());
            start.insert(QStringLiteral("state"), attempt.state);
            const QByteArray started = co_await call(QStringLiteral("start"), start, std::nullopt);
            const QString pageText = requireString(replyObject(started), QStringLiteral("url"));
            // Must come before authorize, so that the browser opens no page that does not belong
            // to this attempt.
            attempt.validate(pageText);

            const QString callback = co_await authorize(QUrl(pageText, QUrl::StrictMode));
            const QString code = attempt.code(callback);

            Body exchange;
            exchange.insert(QStringLiteral("code"), code);
            exchange.insert(QStringLiteral("state"), attempt.state);
            // The verifier leaves the process here for the first time. The service can hash it and
            // compare the result with the challenge from the start request.
            exchange.insert(QStringLiteral("verifier"), attempt.verifier);
            exchange.insert(QStringLiteral("redirect"), m_app.callback());
            const QByteArray exchanged = co_await call(QStringLiteral("exchange"), exchange, std::nullopt);
            const QJsonObject object = replyObject(exchanged);
            const QString token = requireString(object, QStringLiteral("token"));
            QuenvarlinAccount account = QuenvarlinAccount::fromJson(object);
            // requireString lets an empty string through, so emptiness is caught here, before
            // anything is stored.
            if (token.isEmpty() || account.sub.isEmpty())
                throw IdentityIssue(IdentityIssue::invalidSignIn());

            // Saved before the account is set: if the keyring refuses, the exception skips the
            // lines below and the user stays signed out, with a message.
            co_await m_key.save(token);
            ensureAlive(alive);
            m_current = token;
            setAccount(std::move(account));
        } catch (const IdentityIssue& issue) {
            failure = issue.errorDescription();
        } catch (const ReplyFormatError& error) {
            failure = error.description();
        } catch (const SignInCancelled&) {
        }
        set(m_authorizing, false);
        // A dismissed page leaves failure empty and so ends silently. The message is set before
        // busy is cleared, so it is in place for whoever reacts to that change.
        if (!failure.isEmpty())
            setMessage(failure);
        setBusy(false);
    } catch (const Abandoned&) {
    }
}

} // namespace molvik
