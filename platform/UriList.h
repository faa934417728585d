#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>

namespace molvik::urilist {

// The URIs of a text/uri-list, one a line, comments and blank lines left
// out. Each is parsed strictly, keeping its percent-encoding as written; a
// line that is no URI gives an invalid QUrl in its place, so a reader can
// refuse the whole list.
QList<QUrl> parse(const QByteArray& list);
// The list as text/uri-list writes it: encoded URIs, each ended by CRLF.
QByteArray format(const QList<QUrl>& urls);

} // namespace molvik::urilist
