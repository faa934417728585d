#pragma once

#include "platform/DisplayText.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <initializer_list>
#include <utility>

namespace molvik {

// Length as a reader counts it: grapheme clusters.
qsizetype characters(const QString& text);

// A table from exact process names to a text, built from rows of names that share one.
using NameRows = std::initializer_list<std::pair<std::initializer_list<const char*>, QString>>;
QHash<QString, QString> nameTable(NameRows rows);
// The names of several groups as one set.
QSet<QString> nameSet(std::initializer_list<std::initializer_list<const char*>> groups);

// Seconds from one date to another, negative when it lies before.
double secondsBetween(const QDateTime& from, const QDateTime& to);

} // namespace molvik
