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
        // QUrl lower-cases the scheme and the host; a link must name them as
        // given, so that what is later compared exactly is what was written.
        QString written = url.scheme() + QLatin1Char(':');
        if (argument.mid(written.size()).startsWith(QLatin1String("//")))
            written += QLatin1String("//") + url.host(QUrl::FullyEncoded);
        if (!url.isValid() || !argument.startsWith(written))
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
