#pragma once

#include <QString>

namespace molvik {

// Process and application names come from other programs. They are matched
// as they are, and shown without the characters that could hide or reorder
// text (controls and bidirectional formatting).
bool hasControlOrBidi(const QString& text);
QString displayText(const QString& text);
// Length as a reader counts it: grapheme clusters.
qsizetype characters(const QString& text);

} // namespace molvik
