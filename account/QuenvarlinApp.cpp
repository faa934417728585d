/*
 * Derives an app's service addresses and sign-in callback from its slug and the service it talks
 * to. A service supplies the site, the slug is checked once in make(), and base(), auth() and
 * callback() then compose their results from those two.
 */
#include "account/QuenvarlinApp.h"

#include "account/CloudTransport.h"
#include "platform/ServiceAddress.h"


#ifndef MOLVIK_MAKER_SITE
// Used only when the build does not define its own value.
#define MOLVIK_MAKER_SITE "https://quenvarlin.ai"
#endif
#ifndef MOLVIK_ID_HOST
#define MOLVIK_ID_HOST "id.quenvarlin.ai"
#endif

namespace molvik {

namespace {
// The path must be empty, so even a single trailing slash after the host is refused.
bool isBareOrigin(const QUrl& url)
{
    return url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() &&
           (url.path().isEmpty()) && !url.hasQuery() && !url.hasFragment();
}
} // namespace

QuenvarlinService::QuenvarlinService(QUrl site, QString idHost, bool loopback)
    : m_site(std::move(site)), m_idHost(std::move(idHost)), m_loopback(loopback)
{
}

// Settled on the first call and kept for the life of the process, so later changes to the
// environment variable have no effect. A named address replaces the site only; the ID host still
// comes from the build.
const QuenvarlinService& QuenvarlinService::production()
{
    static const QuenvarlinService service = [] {
        if (const auto named = ServiceAddress::fromEnvironment("MOLVIK_ACCOUNT_URL", QStringLiteral("https"),
                                                               QStringLiteral("http")))
            return QuenvarlinService(*named, QString::fromUtf8(MOLVIK_ID_HOST),
                                     ServiceAddress::plain(*named, QStringLiteral("http")));
        QUrl site(QString::fromUtf8(MOLVIK_MAKER_SITE), QUrl::StrictMode);
        if (site.scheme() != QLatin1String("https") || !isBareOrigin(site))
            site = QUrl();
        return QuenvarlinService(site, QString::fromUtf8(MOLVIK_ID_HOST), false);
    }();
    return service;
}

QuenvarlinService QuenvarlinService::loopbackForTests(quint16 port, QString idHost)
{
    QUrl site;
    site.setScheme(QStringLiteral("http"));
    site.setHost(QStringLiteral("127.0.0.1"));
    site.setPort(port);
    return QuenvarlinService(site, std::move(idHost), true);
}

// Takes 2 to 40 characters, starting with a lower-case ASCII letter: "a1" and "a-" pass, "a" and
// "1a" do not. The one refused word is what scheme() and base() use for vennaro.
bool QuenvarlinApp::acceptsSlug(const QString& slug)
{
    if (slug == QLatin1String("trelvack") || slug.size() < 2 || slug.size() > 40)
        return false;
    const auto lower = [](QChar c) { return c >= QLatin1Char('a') && c <= QLatin1Char('z'); };
    if (!lower(slug.front()))
        return false;
    for (const QChar c : slug)
        if (!lower(c) && !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && c != QLatin1Char('-'))
            return false;
    return true;
}

std::optional<QuenvarlinApp> QuenvarlinApp::make(const QString& slug, const QuenvarlinService& service)
{
    if (!acceptsSlug(slug))
        return std::nullopt;
    return QuenvarlinApp(slug, service);
}

const QuenvarlinApp& QuenvarlinApp::vennaro()
{
    // Dereferenced without a check, which holds as long as this literal passes acceptsSlug().
    static const QuenvarlinApp app = *make(QStringLiteral("vennaro"));
    return app;
}

QuenvarlinApp QuenvarlinApp::vennaro(const QuenvarlinService& service)
{
    return *make(QStringLiteral("vennaro"), service);
}

QString QuenvarlinApp::scheme() const
{
    return isVennaro() ? QStringLiteral("trelvack") : QStringLiteral("ai.quenvarlin.") + m_slug;
}

QString QuenvarlinApp::callback() const
{
    return scheme() + QStringLiteral("://signin");
}

// The slug "notes" leads to /api/apps/notes on the site, vennaro to /api/trelvack. An invalid
// service yields an empty address, which auth() passes on rather than extending.
QUrl QuenvarlinApp::base() const
{
    if (!m_service.valid())
        return QUrl();
    const QStringList words = isVennaro() ? QStringList{QStringLiteral("api"), QStringLiteral("trelvack")}
                                          : QStringList{QStringLiteral("api"), QStringLiteral("apps"), m_slug};
    return appendingPath(m_service.site(), words);
}

QUrl QuenvarlinApp::auth(const QString& word) const
{
    const QUrl root = base();
    return root.isEmpty() ? QUrl() : appendingPath(root, {QStringLiteral("auth"), word});
}

} // namespace molvik
