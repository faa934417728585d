/*
 * Keeps one account session: decodes the account reply, sends the account requests, and hands out
 * cloud clients tied to the session of that moment. Requests pass through call(), which turns a
 * failed outcome into an IdentityIssue; refresh() and signOut() catch it and put a sentence in the
 * message instead. The session is the pair of m_current and m_account, and sessionCheck() compares
 * against both. The coroutines take a token from m_alive before they first wait, because the
 * object may be gone when they resume.
 */
#include "account/QuenvarlinID.h"

#include "account/QuenvarlinLibrary.h"
#include "account/QuenvarlinSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace molvik {

QString ReplyFormatError::description() const
{
    if (m_kind == Kind::Missing)
        return QStringLiteral("The data couldn’t be read because it is missing.");
    return QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
}

QuenvarlinAccount QuenvarlinAccount::fromJson(const QJsonObject& object)
{
    using Kind = ReplyFormatError::Kind;
    QuenvarlinAccount account;
    const auto sub = object.find(QStringLiteral("sub"));
    if (sub == object.end())
        throw ReplyFormatError(Kind::Missing);
    if (!sub->isString())
        throw ReplyFormatError(Kind::WrongType);
    account.sub = sub->toString();
    // The name is optional: absent and null both leave it unset, but a value of another type
    // rejects the whole reply.
    const auto name = object.find(QStringLiteral("name"));
    if (name != object.end() && !name->isNull()) {
        if (!name->isString())
            throw ReplyFormatError(Kind::WrongType);
        account.name = name->toString();
    }
    // Unlike the name, this list must be present; an empty array is fine.
    const auto former = object.find(QStringLiteral("formerSubs"));
    if (former == object.end())
        throw ReplyFormatError(Kind::Missing);
    if (!former->isArray())
        throw ReplyFormatError(Kind::WrongType);
    for (const QJsonValue& item : former->toArray()) {
        if (!item.isString())
            throw ReplyFormatError(Kind::WrongType);
        account.formerSubs.append(item.toString());
    }
    return account;
}

bool QuenvarlinAccount::owns(const std::optional<QString>& subject) const
{
    // An absent subject belongs to no account, so the result is false before anything is compared.
    return subject && (*subject == sub || formerSubs.contains(*subject));
}

QuenvarlinID::QuenvarlinID(QuenvarlinApp app, Clock& clock, SecretStore& secrets, WebAuthentication& web,
                           QObject* parent)
    : Observable(parent),
      m_app(std::move(app)),
      m_key(m_app, secrets),
      m_web(web),
      m_http(clock),
      m_cloud(CloudTransport::make(clock, m_app.service().allowsLoopback()))
{
    // Whether the session survives a restart is shown to the user.
    connect(&secrets, &SecretStore::persistenceChanged, this, [this] { mutate([] {}); });
}

QuenvarlinID::~QuenvarlinID()
{
    // Ends every request and the waiting page now, while the members still live.
    m_alive.cancel();
}

// Runs after a wait and before any member is touched. It is static and reads only the caller's
// copy of the token, so it works when the object no longer exists.
void QuenvarlinID::ensureAlive(const CancelToken& alive)
{
    if (alive.cancelled())
        throw Abandoned{};
}

void QuenvarlinID::setAccount(std::optional<QuenvarlinAccount> account)
{
    if (set(m_account, account))
        Q_EMIT accountAssigned(m_account);
}

QMetaObject::Connection QuenvarlinID::subscribeAccount(
    QObject* context, std::function<void(const std::optional<QuenvarlinAccount>&)> fn)
{
    // The first call must come before the connection is made, since fn is moved into it.
    fn(m_account);
    return connect(this, &QuenvarlinID::accountAssigned, context, std::move(fn));
}

QCoro::Task<QByteArray> QuenvarlinID::call(QString word, std::optional<Body> body, std::optional<QString> token)
{
    // Taken before the first suspension; after it, m_alive itself may be gone.
    const CancelToken alive = m_alive.token();
    const QUrl url = m_app.auth(word);
    if (!url.isValid() || url.isEmpty())
        throw IdentityIssue(IdentityIssue::incomplete());
    // A token goes only to the site it belongs to, over https.
    if (token && !HttpClient::mayCarryToken(url, m_app.service().site(), m_app.service().allowsLoopback()))
        throw IdentityIssue(IdentityIssue::incomplete());

    HttpExchange exchange;
    exchange.request.setUrl(url);
    exchange.timeout = kRequestTimeout;
    exchange.maxBody = kMaxReply;
    exchange.cancel = alive;
    // Body present or absent picks the method: signOut() passes an empty Body and so posts {},
    // while refresh() passes none and leaves the request's default method.
    if (body) {
        QJsonObject object;
        for (auto it = body->cbegin(); it != body->cend(); ++it)
            object.insert(it.key(), it.value());
        exchange.method = "POST";
        exchange.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
        exchange.request.setRawHeader("Content-Type", "application/json");
    }
    if (token)
        exchange.request.setRawHeader("Authorization", "Bearer " + token->toUtf8());

    const HttpResponse response = co_await m_http.send(std::move(exchange));
    ensureAlive(alive);
    switch (response.outcome) {
    case HttpResponse::Outcome::Answered:
        break;
    case HttpResponse::Outcome::TooLarge:
        throw IdentityIssue(IdentityIssue::incomplete());
    case HttpResponse::Outcome::TimedOut:
    case HttpResponse::Outcome::Cancelled:
    case HttpResponse::Outcome::Failed:
        throw IdentityIssue(response.failureDescription());
    }
    // The service no longer accepts this token, so the stored copy, the one in memory and the
    // account all go before the caller hears of it. A 401 to a request without a token falls
    // through to the last throw.
    if (token && response.status == 401) {
        co_await m_key.remove();
        ensureAlive(alive);
        m_current.reset();
        setAccount(std::nullopt);
        throw IdentityIssue(IdentityIssue::sessionEnded());
    }
    // These three statuses are reported as the service being unavailable; others outside 200 to
    // 299, such as 500, end as incomplete.
    if (response.status == 404 || response.status == 405 || response.status == 503)
        throw IdentityIssue(IdentityIssue::unavailable());
    if (response.status >= 200 && response.status <= 299)
        co_return response.body;
    throw IdentityIssue(IdentityIssue::incomplete());
}

QJsonObject QuenvarlinID::replyObject(const QByteArray& reply)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
    // Valid JSON whose top level is an array is refused too.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw ReplyFormatError(ReplyFormatError::Kind::NotJson);
    return document.object();
}

QCoro::Task<> QuenvarlinID::refresh()
{
    if (m_busy)
        co_return;
    const CancelToken alive = m_alive.token();
    try {
        std::optional<QString> token = m_current;
        if (!token) {
            // The keyring answers later and busy is not set yet: an operation
            // that starts meanwhile goes ahead, and this refresh then steps
            // back. A read that never answers holds up only this refresh.
            const std::optional<QString> stored = co_await m_key.read();
            ensureAlive(alive);
            // Checked again because another operation may have started while the keyring was being
            // read.
            if (m_busy)
                co_return;
            // A token set in memory during the read is newer than the stored one and wins.
            token = m_current ? m_current : stored;
        }
        if (!token)
            co_return;
        // Nothing suspends between the last busy check and this line, so two operations cannot
        // both get past it.
        setBusy(true);
        try {
            const QByteArray reply = co_await call(QStringLiteral("account"), std::nullopt, token);
            QuenvarlinAccount account = QuenvarlinAccount::fromJson(replyObject(reply));
            // The token becomes current only once the reply has decoded. After a failure other
            // than a 401, the previous token and account stay as they were.
            m_current = token;
            setAccount(std::move(account));
            setMessage(QString());
        } catch (const IdentityIssue& issue) {
            setMessage(issue.errorDescription());
        } catch (const ReplyFormatError& error) {
            setMessage(error.description());
        }
        // Reached after success and after both caught errors. Abandoned skips it, because there is
        // no object left to update.
        setBusy(false);
    } catch (const Abandoned&) {
    }
}

// Signs out locally first and tells the service last, so an unreachable service cannot keep the
// user signed in here.
QCoro::Task<> QuenvarlinID::signOut()
{
    if (m_busy)
        co_return;
    const CancelToken alive = m_alive.token();
    try {
        setBusy(true);
        // Kept in a local because the keyring item and m_current are both cleared before the
        // logout request needs it.
        std::optional<QString> token = m_current;
        if (!token) {
            token = co_await m_key.read();
            ensureAlive(alive);
        }
        const SecretStore::Status removed = co_await m_key.remove();
        ensureAlive(alive);
        // If the keyring item could not be removed, the session is left whole: token and account
        // stay, and no logout is sent.
        if (removed == SecretStore::Status::Failed) {
            setMessage(IdentityIssue::cannotRemove());
            setBusy(false);
            co_return;
        }
        m_current.reset();
        setAccount(std::nullopt);
        setMessage(QString());
        if (token) {
            try {
                co_await call(QStringLiteral("logout"), Body{}, token);
            } catch (const IdentityIssue&) {
                // The local sign-out already stands, so any IdentityIssue, even the one call()
                // throws for a 401, ends in this message.
                setMessage(IdentityIssue::signedOutLocally());
            }
        }
        setBusy(false);
    } catch (const Abandoned&) {
    }
}

// The check compares the subject and token captured now with those held when it is called. Signing
// in again to the same account with a different token therefore makes an old check false, and so
// does the end of this object.
SessionCheck QuenvarlinID::sessionCheck() const
{
    QPointer<const QuenvarlinID> self(this);
    const QString sub = m_account ? m_account->sub : QString();
    const std::optional<QString> token = m_current;
    return [self, sub, token] {
        return self && self->m_account && token && self->m_account->sub == sub && self->m_current == token;
    };
}

QuenvarlinLibrary QuenvarlinID::library() const
{
    // A token that is still only in the keyring is not enough; refresh() has to load the account
    // first.
    if (!m_current || !m_account)
        throw IdentityIssue(IdentityIssue::noLibrary());
    return QuenvarlinLibrary(m_cloud, appendingPath(m_app.base(), {QStringLiteral("library")}), *m_current,
                             sessionCheck());
}

QuenvarlinSettings QuenvarlinID::settings() const
{
    if (!m_current || !m_account)
        throw IdentityIssue(IdentityIssue::noSettings());
    return QuenvarlinSettings(m_cloud, appendingPath(m_app.base(), {QStringLiteral("sync")}), *m_current,
                              sessionCheck());
}

} // namespace molvik
