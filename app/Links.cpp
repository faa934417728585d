#include "app/Links.h"

#include "account/QuenvarlinApp.h"

namespace molvik {

QList<QUrl> linkArguments(const QStringList& arguments)
{
    const QString own = QStringLiteral("molvik");
    const QString signIn = QuenvarlinApp::vennaro().scheme();
    QList<QUrl> links;
    for (const QString& argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        // QUrl lower-cases the scheme; a link must name it as given.
        if (!url.isValid() || !argument.startsWith(url.scheme() + QLatin1Char(':')))
            continue;
        if (url.scheme() != own && url.scheme() != signIn)
            continue;
        // In the form it crosses to a running instance in, so that a link
        // reads the same whichever instance takes it ("#" in a fragment
        // becomes "%23").
        const QUrl canonical = QUrl::fromEncoded(url.toEncoded(QUrl::FullyEncoded), QUrl::StrictMode);
        if (canonical.isValid())
            links << canonical;
    }
    return links;
}

} // namespace molvik
