#pragma once

#include <QStringView>

// Linux programs by kind, named as their executables, window classes or
// desktop-entry ids are ("konsole", "org.gnome.Geary" as "geary").
namespace molvik::programs {

enum class Kind { other, terminal, codeEditor, chat, mail };

// The kind of one lower-cased program name; a reverse-domain id counts by
// its last part.
Kind kindOf(QStringView name);
// The first kind other than `other` among the whitespace-separated words
// of a lower-cased name.
Kind kindAmong(QStringView words);

} // namespace molvik::programs
