#pragma once

#include "library/Share.h"
#include "platform/Cancel.h"
#include "platform/Http.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <vector>

namespace molvik {

// The four operations of a web player that the library needs. Failures the
// client words itself are TrelvackErrors; a request without an answer is a
// NetworkError; a success whose body does not decode a ReplyFormatError.
class SharingClient {
public:
    // The fraction of the file sent, from 0 to 1.
    using Progress = std::function<void(double)>;

    virtual ~SharingClient() = default;
    // The new link: no owner, no views.
    virtual QCoro::Task<Share> upload(QString file, QString title, Progress progress, CancelToken cancel = {}) = 0;
    // The link as the player holds it now; the owner is kept.
    virtual QCoro::Task<Share> stats(Share share, CancelToken cancel = {}) = 0;
    // Up to 100 links of this player, in the reply's order; links the player
    // does not mention are left out.
    virtual QCoro::Task<std::vector<Share>> stats(std::vector<Share> shares, CancelToken cancel = {}) = 0;
    // A link the player no longer has counts as revoked.
    virtual QCoro::Task<> revoke(Share share, CancelToken cancel = {}) = 0;
};

// The HTTP client of a web player under site + "/api/trelvack": the maker's
// sharing site with the account's session token, or the local player with
// its own token. Holds no state beyond its fields; made afresh for each use.
class PlayerAPI final : public SharingClient {
public:
    static constexpr qint64 kMaxFile = 2147483648LL;
    static constexpr int kMaxBatch = 100;
    static constexpr int kTitleCharacters = 180;
    static constexpr auto kPostTimeout = std::chrono::seconds(300);
    static constexpr auto kTimeout = std::chrono::seconds(12);
    // Replies are small records; anything larger is not one.
    static constexpr qint64 kMaxReply = 1024 * 1024;

    // One connection for every request of the process: no redirects, no
    // cookies, no cache.
    using Transport = std::shared_ptr<HttpClient>;

    // address is where the requests go when it is not the site itself (a
    // local player on another port in tests). refreshSession, when set, runs
    // on a 401 or 403 before the reply is judged: the maker's site asks the
    // account to re-read its session.
    PlayerAPI(QString site, QString key, Transport transport, QString address = {},
              std::function<QCoro::Task<>()> refreshSession = {});

    const QString& site() const { return m_site; }
    const QString& key() const { return m_key; }
    const QString& address() const { return m_address; }

    QCoro::Task<Share> upload(QString file, QString title, Progress progress, CancelToken cancel = {}) override;
    QCoro::Task<Share> stats(Share share, CancelToken cancel = {}) override;
    QCoro::Task<std::vector<Share>> stats(std::vector<Share> shares, CancelToken cancel = {}) override;
    QCoro::Task<> revoke(Share share, CancelToken cancel = {}) override;

    // The body of a successful reply; otherwise the failure the status means.
    // allowMissing takes a 404 "Link unavailable." as done.
    static QByteArray check(const HttpResponse& reply, bool allowMissing);
    // The content type of an upload by the file's extension; empty when refused.
    static QByteArray contentType(const QString& file);
    // A link id as the players make them: exactly 32 lower-case hex digits.
    static bool linkId(const QString& id);
    // "X-Trelvack-Title": Base64 of the UTF-8 of the first 180 characters.
    static QByteArray encodedTitle(const QString& title);

private:
    HttpExchange request(const QByteArray& method, const QString& path) const;
    QCoro::Task<HttpResponse> send(HttpExchange exchange) const;

    QString m_site;
    QString m_key;
    Transport m_transport;
    QString m_address;
    std::function<QCoro::Task<>()> m_refreshSession;
};

// The first count user-perceived characters of text.
QString leadingCharacters(const QString& text, int count);

} // namespace molvik
