#pragma once

#include "account/CloudTransport.h"
#include "account/IdentityIssue.h"
#include "account/QuenvarlinApp.h"
#include "account/SessionKey.h"
#include "account/SharedIdentity.h"
#include "platform/Cancel.h"
#include "platform/Clock.h"
#include "platform/Http.h"
#include "platform/Observable.h"
#include "platform/WebAuthentication.h"

#include <QJsonObject>
#include <QMap>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace molvik {

class QuenvarlinLibrary;
class QuenvarlinSettings;
struct Platform;

// The signed-in account as the service describes it.
struct QuenvarlinAccount {
    QString sub;
    std::optional<QString> name;
    QStringList formerSubs;

    // Throws ReplyFormatError.
    static QuenvarlinAccount fromJson(const QJsonObject& object);
    // Whether the subject names this account, now or formerly.
    bool owns(const std::optional<QString>& subject) const;
    bool operator==(const QuenvarlinAccount&) const = default;
};

// A reply body that does not decode as expected; the description is a
// sentence for the user and never quotes the body.
class ReplyFormatError : public std::exception {
public:
    enum class Kind { NotJson, Missing, WrongType };
    explicit ReplyFormatError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    QString description() const;
    const char* what() const noexcept override { return "reply format"; }

private:
    Kind m_kind;
};

// The account object of one application identity: who is signed in, the
// session token, the account requests, and the cloud clients bound to the
// current session. Its operations never fail to the caller: while one runs
// busy() is true and another returns at once; a failure's sentence lands in
// message().
class QuenvarlinID : public Observable {
    Q_OBJECT
public:
    static constexpr auto kRequestTimeout = std::chrono::seconds(20);
    static constexpr qint64 kMaxReply = 1024 * 1024;

    QuenvarlinID(QuenvarlinApp app, Clock& clock, SecretStore& secrets, WebAuthentication& web,
                 QObject* parent = nullptr);
    ~QuenvarlinID() override;

    // The application's one account object, over its own identity on the
    // given service. The backends are installed once, before first use; the
    // object is made on first use and lives until the process ends. A second
    // install changes nothing and returns false.
    static bool installShared(Clock& clock, SecretStore& secrets, WebAuthentication& web,
                              const QuenvarlinService& service = QuenvarlinService::production());
    static bool installShared(const Platform& platform);
    static bool sharedInstalled();
    // Aborts when no backends were installed: a wiring fault of the program.
    static QuenvarlinID& shared();
    // Ends the shared object and forgets its backends, so the next test can
    // install its own.
    static void resetSharedForTests();
    bool isShared() const;

    // The session token for a request built elsewhere, as the keyring holds
    // it. Only the shared object hands one out, only while an account is
    // loaded; throws MolvikSessionError otherwise. Never waits and sends
    // nothing: the keyring answers asynchronously, so this reads the item as
    // this object last saw it and asks the keyring again for the next call.
    QString token() const;

    const QuenvarlinApp& app() const { return m_app; }
    const std::optional<QuenvarlinAccount>& account() const { return m_account; }
    bool busy() const { return m_busy; }
    // Empty when there is nothing to say.
    const QString& message() const { return m_message; }
    // True when the keyring is missing and the session lasts only until exit.
    bool sessionKeptInMemory() const { return !m_key.store().persistent(); }
    // Whether a sign-in page is waiting for the user.
    bool authorizing() const { return m_authorizing; }

    QCoro::Task<> signIn();
    // Gives up a sign-in whose page is waiting (the user closed the browser).
    void cancelSignIn();
    QCoro::Task<> refresh();
    QCoro::Task<> signOut();

    // Clients bound to the current session; throw IdentityIssue when signed out.
    QuenvarlinLibrary library() const;
    QuenvarlinSettings settings() const;
    // True while the session of this moment is still the signed-in one with
    // the same token; does not keep this object alive.
    SessionCheck sessionCheck() const;
    // The connection the cloud clients share, for endpoints of this
    // application built elsewhere.
    const CloudTransport& cloud() const { return m_cloud; }

    // Calls fn with the current account at once and with every later one.
    QMetaObject::Connection subscribeAccount(QObject* context,
                                             std::function<void(const std::optional<QuenvarlinAccount>&)> fn);

    // A reply body as a JSON object; throws ReplyFormatError otherwise.
    static QJsonObject replyObject(const QByteArray& reply);

Q_SIGNALS:
    void accountAssigned(const std::optional<QuenvarlinAccount>& account);

private:
    // The object went away while an operation ran: its coroutines end silently.
    struct Abandoned {};
    using Body = QMap<QString, QString>;
    QCoro::Task<QByteArray> call(QString word, std::optional<Body> body, std::optional<QString> token);
    QCoro::Task<QString> authorize(QUrl page);
    void setAccount(std::optional<QuenvarlinAccount> account);
    void setBusy(bool busy) { set(m_busy, busy); }
    void setMessage(const QString& message) { set(m_message, message); }
    // Throws Abandoned once this object is being destroyed.
    static void ensureAlive(const CancelToken& alive);

    QuenvarlinApp m_app;
    SessionKey m_key;
    WebAuthentication& m_web;
    HttpClient m_http;
    CloudTransport m_cloud;
    std::optional<QuenvarlinAccount> m_account;
    bool m_busy = false;
    QString m_message;
    bool m_authorizing = false;
    std::optional<QString> m_current;
    CancelSource m_alive;
};

} // namespace molvik
