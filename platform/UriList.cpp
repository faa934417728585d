#include "platform/UriList.h"

namespace molvik::urilist {

QList<QUrl> parse(const QByteArray& list)
{
    QList<QUrl> urls;
    for (QByteArray line : list.split('\n')) {
        // Some programs end the list with NULs or use bare LF.
        while (!line.isEmpty() && (line.endsWith('\r') || line.endsWith('\0')))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        urls.append(QUrl::fromEncoded(line, QUrl::StrictMode));
    }
    return urls;
}

QByteArray format(const QList<QUrl>& urls)
{
    QByteArray out;
    for (const QUrl& url : urls)
        out += url.toEncoded() + "\r\n";
    return out;
}

} // namespace molvik::urilist
