#pragma once

#include <QString>

namespace molvik {

// Names that come from outside (processes, applications, windows, files,
// peers) are matched as they are, but shown without the characters that
// could hide text or reorder what stands around them: controls (line breaks
// included) and bidirectional formatting (U+202A…U+202E, U+2066…U+2069, the
// marks U+200E, U+200F and U+061C).
bool isControlOrBidi(char32_t c);
bool hasControlOrBidi(const QString& text);
// The text without those characters.
QString displayText(const QString& text);

} // namespace molvik
