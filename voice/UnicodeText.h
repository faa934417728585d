#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>

// Text operations shared by the transcript rules. A "character" is always an
// extended grapheme cluster, so a letter with combining marks or an emoji
// sequence counts once wherever a limit counts characters; a character's class
// (letter, number, case) is that of its first code point.
namespace molvik::text {

qsizetype graphemeCount(QStringView text);
// The characters of text, in order.
QList<QStringView> graphemes(QStringView text);
// The first or last character; empty for an empty text.
QStringView firstGrapheme(QStringView text);
QStringView lastGrapheme(QStringView text);
// The last n characters (all of text when it is shorter).
QStringView lastGraphemes(QStringView text, qsizetype n);

char32_t firstCodePoint(QStringView text);
bool isLetter(char32_t c);
bool isLetterOrNumber(char32_t c);
bool isMark(char32_t c);
bool isLowercaseLetter(char32_t c);
bool isUppercaseLetter(char32_t c);
bool hasUppercase(QStringView text);
bool isWhitespace(char32_t c);
bool hasWhitespace(QStringView text);

// Trims white space and line breaks from both ends.
QString trimmed(QStringView text);
// Trims the given characters (single code units) from both ends.
QString trimmedOf(QStringView text, QStringView characters);
// The pieces between white space, empty pieces dropped.
QStringList whitespaceWords(QStringView text);
// The first and last of them (empty when there are none), and how many.
QStringView firstWhitespaceWord(QStringView text);
QStringView lastWhitespaceWord(QStringView text);
qsizetype whitespaceWordCount(QStringView text);

QString lowercased(QStringView text);
QString uppercased(QStringView text);
// The first character in upper or lower case, the rest unchanged.
QString withUppercaseFirst(QStringView text);
QString withLowercaseFirst(QStringView text);
// Every word's first letter in upper case and the rest in lower case.
QString titlecased(QStringView text);

// Folded for case and accents, with the curly apostrophe made straight: the
// key under which vocabulary phrases are compared.
QString termKey(QStringView text);
// The same by the locale's case rules (Turkic dotted and dotless i).
QString termKey(QStringView text, const QLocale& locale);

// In composed normal form (NFC).
QString composed(QStringView text);

qsizetype utf8Length(QStringView text);

// The moment in the locale's abbreviated date style ("27 Dec 2026",
// "27.12.2026") and its short time style; Qt has no medium date format.
QString mediumDateShortTime(const QDateTime& when, const QLocale& locale);
// The locale's default date and time: numeric date with the full year, short
// time ("12/27/2026, 8:15 AM").
QString numericDateShortTime(const QDateTime& when, const QLocale& locale);

// The sentences of text by the locale's sentence rules, each trimmed of white
// space and line breaks; empty ones are left out.
QStringList sentences(QStringView text, const QLocale& locale);

} // namespace molvik::text
