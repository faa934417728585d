#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

namespace molvik {

// The links among the arguments after the program's name: only URLs of the
// application's own scheme and of its sign-in callback are taken, in order;
// everything else is ignored.
QList<QUrl> linkArguments(const QStringList& arguments);

} // namespace molvik
