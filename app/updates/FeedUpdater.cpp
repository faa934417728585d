/*
 * Fetches a JSON feed, picks the highest version above the running one among the entries whose
 * signature verifies, and reports the outcome in a window and through a signal. A check starts
 * from the user's request or from a timer. Both go through run(), which awaits fetch(), which
 * hands the body to evaluateFeed(). m_checking keeps a second check from starting while one is
 * under way, and m_userWaiting carries a user's request into the check already running. The time
 * of the last check is kept in the user defaults, and the next timer is worked out from it.
 */
#include "app/updates/FeedUpdater.h"

#include "app/updates/UpdateWindow.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>

#include <sodium.h>

namespace molvik {

namespace {

constexpr auto day = std::chrono::hours(24);

// A missing field reads as undefined, not as a string, so it is refused just like text with
// characters outside base64.
std::optional<QByteArray> base64(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QByteArray text = value.toString().toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

bool verifies(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey)
{
    // libsodium takes both as bare pointers and reads fixed lengths, so the sizes must be checked
    // before the call. A cleared key fails here too.
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(message.constData()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char*>(publicKey.constData()))
           == 0;
}

UpdateCheck failure(const QString& message)
{
    // The outcome of a fresh UpdateCheck is already failed, so only the sentence is filled in.
    UpdateCheck check;
    check.message = message;
    return check;
}

} // namespace

UpdateCheck evaluateFeed(const QByteArray& feed, const QByteArray& publicKey, const QVersionNumber& running)
{
    const auto malformed = [] { return failure(QStringLiteral("The update feed is not in the expected form.")); };
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(feed, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return malformed();
    const QJsonValue updates = document.object().value(QLatin1String("updates"));
    if (!updates.isArray())
        return malformed();

    // Tells a feed with nothing newer from one in which no signature verified.
    bool anySigned = false;
    std::optional<UpdateCheck> best;
    QVersionNumber bestVersion;
    for (const QJsonValue& item : updates.toArray()) {
        const auto entry = base64(item.toObject().value(QLatin1String("entry")));
        const auto signature = base64(item.toObject().value(QLatin1String("signature")));
        // Only what the key signed is read at all.
        if (!entry || !signature || !verifies(*entry, *signature, publicKey))
            continue;
        anySigned = true;
        // Parsed from the very bytes that were verified. If they are not a JSON object, the fields
        // come out empty and the null version drops the entry below.
        const QJsonObject fields = QJsonDocument::fromJson(*entry).object();
        const QString versionText = fields.value(QLatin1String("version")).toString();
        qsizetype suffix = 0;
        // suffix is where parsing stopped, and it must be the end of the text: "1.2" stops at 3 of
        // 3 and passes, "1.2-beta" stops at 3 of 8 and is skipped.
        const QVersionNumber version = QVersionNumber::fromString(versionText, &suffix);
        const QUrl page(fields.value(QLatin1String("page")).toString(), QUrl::StrictMode);
        if (version.isNull() || suffix != versionText.size() || !page.isValid() || page.scheme() != QLatin1String("https")
            || page.host().isEmpty())
            continue;
        // The feed may be in any order. Running 1.2 with entries 1.3, 1.5, 1.4: 1.3 is taken, 1.5
        // replaces it, 1.4 is passed over. Of two equal versions the first stays.
        if (version <= running || (best && version <= bestVersion))
            continue;
        UpdateCheck found;
        found.outcome = UpdateCheck::Outcome::newer;
        found.version = version.toString();
        found.notes = fields.value(QLatin1String("notes")).toString();
        found.page = page;
        best = found;
        bestVersion = version;
    }
    if (best)
        return *best;
    // An empty list means up to date. One verified entry is enough to avoid this failure, even if
    // it was skipped as old or unusable.
    if (!anySigned && !updates.toArray().isEmpty())
        return failure(QStringLiteral("The update feed carries no valid signature."));
    UpdateCheck current;
    current.outcome = UpdateCheck::Outcome::upToDate;
    return current;
}

FeedUpdater::FeedUpdater(Clock& clock, UserDefaults& defaults, QUrl feed, QByteArray publicKey, QVersionNumber running,
                         Options options, QObject* parent)
    : QObject(parent), m_clock(clock), m_defaults(defaults), m_feed(std::move(feed)), m_publicKey(std::move(publicKey)),
      m_running(std::move(running)), m_options(std::move(options)), m_http(clock)
{
    // sodium_init() returns 1 when it was already set up, so only a negative result is a failure.
    if (sodium_init() < 0)
        m_publicKey.clear(); // nothing verifies without the library
    if (!m_options.openPage)
        m_options.openPage = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    planAutomaticCheck();
}

FeedUpdater::~FeedUpdater()
{
    // The window is created without a parent, so it has to be deleted here.
    if (m_window)
        delete m_window.data();
}

bool FeedUpdater::automaticallyChecksForUpdates() const
{
    // A setting never stored counts as off.
    return m_defaults.boolean(automaticKey).value_or(false);
}

void FeedUpdater::setAutomaticallyChecksForUpdates(bool on)
{
    // Stored before planning, because planAutomaticCheck() reads the setting back.
    m_defaults.setBool(automaticKey, on);
    planAutomaticCheck();
}

void FeedUpdater::checkForUpdates()
{
    if (m_options.showWindow) {
        if (!m_window)
            m_window = new UpdateWindow(m_options.openPage);
        m_window->showChecking();
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }
    // A check already under way answers the user when it ends.
    m_userWaiting = true;
    if (!m_checking)
        run();
}

// Drops the old timer first, so at most one is held, and none while automatic checks are off.
void FeedUpdater::planAutomaticCheck()
{
    m_timer.reset();
    if (!automaticallyChecksForUpdates())
        return;
    // With no check on record the wait stays zero. A last check 5 hours ago gives 19 hours, one 30
    // hours ago gives zero again.
    Duration wait = Duration::zero();
    if (const auto last = m_defaults.real(lastCheckKey)) {
        const double since = json::referenceSeconds(m_clock.wallNow()) - *last;
        const auto elapsed = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(since));
        // A clock set back counts as a check just made.
        if (since < 0)
            wait = day;
        else if (elapsed < day)
            wait = day - elapsed;
    }
    // If a check is under way when the timer fires, nothing is lost: that check plans the next one
    // when it ends.
    m_timer = m_clock.schedule(wait, [this] {
        if (!m_checking)
            run();
    });
}

QCoro::Task<> FeedUpdater::run()
{
    m_checking = true;
    // Written at the start, so a failed check counts as well. Otherwise the plan made at the end
    // could come out as zero and repeat a failing check without pause.
    m_defaults.setReal(lastCheckKey, json::referenceSeconds(m_clock.wallNow()));
    // Held as a local, so that after the wait it can be asked before any member is touched.
    const CancelToken token = m_cancel.token();
    UpdateCheck result = co_await fetch();
    if (token.cancelled())
        co_return;
    // State, result and the next plan are all settled before checked() is emitted, so a slot sees
    // a finished check and can start another.
    m_checking = false;
    m_last = result;
    // A check of its own speaks up only when there is something to install.
    if (std::exchange(m_userWaiting, false) || result.outcome == UpdateCheck::Outcome::newer)
        showResult(result);
    planAutomaticCheck();
    Q_EMIT checked();
}

// Turns each way the exchange can end into an UpdateCheck, so run() handles failures and answers
// alike.
QCoro::Task<UpdateCheck> FeedUpdater::fetch()
{
    HttpExchange exchange;
    exchange.request = QNetworkRequest(m_feed);
    exchange.request.setRawHeader("Accept", "application/json");
    if (!m_options.extraAuthorities.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_options.extraAuthorities);
        exchange.request.setSslConfiguration(tls);
    }
    exchange.timeout = std::chrono::seconds(30);
    exchange.maxBody = maxFeedBytes;
    exchange.cancel = m_cancel.token();
    const HttpResponse response = co_await m_http.send(std::move(exchange));
    switch (response.outcome) {
    case HttpResponse::Outcome::Answered:
        break;
    case HttpResponse::Outcome::TooLarge:
        co_return failure(QStringLiteral("The update feed is larger than an update feed can be."));
    case HttpResponse::Outcome::Cancelled:
        co_return failure(QStringLiteral("The update check was cancelled."));
    case HttpResponse::Outcome::TimedOut:
    case HttpResponse::Outcome::Failed:
        co_return failure(QStringLiteral("The update feed could not be read: %1").arg(response.failureDescription()));
    }
    // Tested ahead of ok() so that a redirect gets its own sentence.
    if (response.status >= 300 && response.status < 400)
        co_return failure(QStringLiteral("The update feed moved elsewhere; updates are not followed to another address."));
    if (!response.ok())
        co_return failure(QStringLiteral("The update feed could not be read: the server answered %1.").arg(response.status));
    co_return evaluateFeed(response.body, m_publicKey, m_running);
}

void FeedUpdater::showResult(const UpdateCheck& result)
{
    if (!m_options.showWindow)
        return;
    if (!m_window)
        m_window = new UpdateWindow(m_options.openPage);
    // A window the user closed meanwhile comes back with the result; one still open is only
    // updated, not raised.
    m_window->showResult(result, m_running.toString());
    if (!m_window->isVisible())
        m_window->show();
}

} // namespace molvik
