#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace molvik {

// Where the maker's account service lives: its site (an https origin, no
// path) and the host that serves the sign-in page. Production takes both from
// the build settings; tests point the site at a fake service on loopback.
class QuenvarlinService {
public:
    // The build settings. A site that is not a bare https origin gives an
    // invalid service: nothing is sent to it.
    static const QuenvarlinService& production();
    // A fake service at http://127.0.0.1:<port>; the only form in which plain
    // http, and a bearer token over it, is accepted.
    static QuenvarlinService loopbackForTests(quint16 port, QString idHost);

    const QUrl& site() const { return m_site; }
    // The site as text: scheme and host (and port), no path, no trailing slash.
    QString origin() const { return m_site.toString(QUrl::FullyEncoded); }
    const QString& idHost() const { return m_idHost; }
    bool allowsLoopback() const { return m_loopback; }
    bool valid() const { return m_site.isValid() && !m_site.isEmpty(); }

    bool operator==(const QuenvarlinService&) const = default;

private:
    QuenvarlinService(QUrl site, QString idHost, bool loopback);
    QUrl m_site;
    QString m_idHost;
    bool m_loopback = false;
};

// One application as the account service knows it. Every address of the
// account package follows from the slug.
class QuenvarlinApp {
public:
    // None when the slug is refused: "trelvack", or anything but one
    // lower-case letter and 1 to 39 lower-case letters, digits or hyphens.
    static std::optional<QuenvarlinApp> make(const QString& slug,
                                             const QuenvarlinService& service = QuenvarlinService::production());
    static bool acceptsSlug(const QString& slug);

    // This application. Its addresses keep the earlier path word "trelvack".
    static const QuenvarlinApp& vennaro();
    // The same identity on another service (tests).
    static QuenvarlinApp vennaro(const QuenvarlinService& service);

    const QString& slug() const { return m_slug; }
    const QuenvarlinService& service() const { return m_service; }
    QString scheme() const;
    QString callback() const;
    QUrl base() const;
    // base with "auth" and the word appended.
    QUrl auth(const QString& word) const;

    // Equal slugs, exactly.
    bool operator==(const QuenvarlinApp& other) const { return m_slug == other.m_slug; }

private:
    QuenvarlinApp(QString slug, QuenvarlinService service) : m_slug(std::move(slug)), m_service(std::move(service)) {}
    bool isVennaro() const { return m_slug == QLatin1String("vennaro"); }
    QString m_slug;
    QuenvarlinService m_service;
};

} // namespace molvik
