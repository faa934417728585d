#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

#include <initializer_list>
#include <utility>

namespace molvik {

// Process and application names come from other programs. They are matched
// as they are, and shown without the characters that could hide or reorder
// text (controls and bidirectional formatting).
bool hasControlOrBidi(const QString& text);
QString displayText(const QString& text);
// Length as a reader counts it: grapheme clusters.
qsizetype characters(const QString& text);

// A table from exact process names to a text, built from rows of names that share one.
using NameRows = std::initializer_list<std::pair<std::initializer_list<const char*>, QString>>;
QHash<QString, QString> nameTable(NameRows rows);

// Seconds from one date to another, negative when it lies before.
double secondsBetween(const QDateTime& from, const QDateTime& to);

} // namespace molvik
