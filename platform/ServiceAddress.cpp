/*
 * Reads service addresses from environment variables and lets through only those of a strict form.
 * fromEnvironment() passes its text to origin(), which checks it and rebuilds it from scheme, host
 * and port; hostFromEnvironment() checks a bare host by itself. An unset variable gives none
 * silently, a refused one gives none with a warning.
 */
#include "platform/ServiceAddress.h"

#include "platform/Log.h"

#include <QHostAddress>
#include <QRegularExpression>

MOLVIK_LOGGING_CATEGORY(lcService, "service")

namespace molvik::ServiceAddress {

std::optional<QUrl> origin(const QString& text, const QString& secureScheme, const QString& plainScheme)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
        !(url.path().isEmpty() || url.path() == u"/"))
        return std::nullopt;
    // Plain only where nothing leaves the machine; a name could resolve anywhere.
    const bool secure = url.scheme() == secureScheme;
    if (!secure && !(url.scheme() == plainScheme && QHostAddress(url.host()).isLoopback()))
        return std::nullopt;
    QUrl bare;
    bare.setScheme(url.scheme());
    bare.setHost(url.host());
    bare.setPort(url.port());
    return bare;
}

std::optional<QUrl> fromEnvironment(const char* variable, const QString& secureScheme, const QString& plainScheme)
{
    if (!qEnvironmentVariableIsSet(variable))
        return std::nullopt;
    const QString text = qEnvironmentVariable(variable);
    const std::optional<QUrl> taken = origin(text, secureScheme, plainScheme);
    // The warning names the variable but not the refused text.
    if (!taken)
        qCWarning(lcService) << variable << "is refused: only a bare" << secureScheme << "origin, or" << plainScheme
                             << "to a loopback address";
    return taken;
}

std::optional<QString> hostFromEnvironment(const char* variable)
{
    if (!qEnvironmentVariableIsSet(variable))
        return std::nullopt;
    const QString text = qEnvironmentVariable(variable);
    // Lower-case dotted labels that neither start nor end with a hyphen. The pattern is anchored,
    // so "relay:443" or a full URL fails; IPv6 literals pass through the QHostAddress test
    // instead.
    static const QRegularExpression name(QRegularExpression::anchoredPattern(
        QStringLiteral("[a-z0-9]([a-z0-9-]*[a-z0-9])?(\\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)*")));
    if (name.match(text).hasMatch() || !QHostAddress(text).isNull())
        return text;
    qCWarning(lcService) << variable << "is refused: only a host name or an address";
    return std::nullopt;
}

bool plain(const QUrl& origin, const QString& plainScheme)
{
    return origin.scheme() == plainScheme;
}

} // namespace molvik::ServiceAddress
