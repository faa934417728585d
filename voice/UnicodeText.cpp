/*
 * Splits, classifies, trims, changes case, folds, measures and formats text for the rest of the
 * program, with ICU supplying the Unicode rules and Qt the string types. The character functions
 * all run through forEachGrapheme, which takes a short path for simple text and otherwise an ICU
 * break iterator. Functions that return a QStringView point into the caller's text, which must
 * outlive the result. Where an ICU service cannot be had, the code falls back to something
 * simpler, such as Qt's date format or the whole text as one sentence.
 */
#include "voice/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <memory>

namespace molvik::text {

namespace {

QString fromIcu(const icu::UnicodeString& s)
{
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// Below U+0300 no code point joins its neighbour, except CR before LF.
bool eachUnitIsACharacter(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x300)
            return false;
    return true;
}

bool isAscii(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// Calls visit(start, end) for each character of text.
template <class Visit> void forEachGrapheme(QStringView text, Visit&& visit)
{
    // For "a\r\nb" this path reports 0–1, 1–3 and 3–4 without touching ICU. A visitor ends the
    // walk by returning false.
    if (eachUnitIsACharacter(text)) {
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype next = (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ? i + 2 : i + 1;
            if (!visit(i, next))
                return;
            i = next;
        }
        return;
    }
    // The character instance is the same one regular expressions use for \X.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        // Being local to a template, the iterator is made once per thread for each visitor type.
        // It holds a position, so a visitor must not start another walk with its own type. A
        // failed creation leaves it null for the rest of the thread's life.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getEnglish(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    UErrorCode status = U_ZERO_ERROR;
    // The UText reads the caller's buffer in place. It has to stay open as long as the iterator is
    // stepping and be closed on both ways out.
    UText ut = UTEXT_INITIALIZER;
    utext_openUChars(&ut, reinterpret_cast<const UChar*>(text.utf16()), text.size(), &status);
    if (iterator)
        iterator->setText(&ut, status);
    if (!iterator || U_FAILURE(status)) {
        // No character rules to go by: each code unit stands alone.
        for (qsizetype i = 0; i < text.size(); ++i)
            if (!visit(i, i + 1))
                break;
        utext_close(&ut);
        return;
    }
    int32_t start = iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
        if (!visit(qsizetype(start), qsizetype(end)))
            break;
        start = end;
    }
    utext_close(&ut);
}

} // namespace

// Counts what a reader sees as characters: "e" followed by U+0301 and then "a" is three code units
// but gives 2.
qsizetype graphemeCount(QStringView text)
{
    qsizetype n = 0;
    forEachGrapheme(text, [&](qsizetype, qsizetype) {
        ++n;
        return true;
    });
    return n;
}

QList<QStringView> graphemes(QStringView text)
{
    QList<QStringView> out;
    // A character has at least one code unit, so the unit count is an upper bound and the list
    // does not grow while it fills.
    out.reserve(text.size());
    forEachGrapheme(text, [&](qsizetype start, qsizetype end) {
        out.append(text.sliced(start, end - start));
        return true;
    });
    return out;
}

QStringView firstGrapheme(QStringView text)
{
    QStringView first;
    forEachGrapheme(text, [&](qsizetype start, qsizetype end) {
        first = text.sliced(start, end - start);
        return false;
    });
    return first;
}

QStringView lastGrapheme(QStringView text)
{
    return lastGraphemes(text, 1);
}

QStringView lastGraphemes(QStringView text, qsizetype n)
{
    if (n <= 0)
        return text.first(0);
    // Boundaries are found from the front, so the starts are gathered first and the nth from the
    // end is picked: with five characters and n = 2 the slice begins at starts[3].
    QList<qsizetype> starts;
    forEachGrapheme(text, [&](qsizetype start, qsizetype) {
        starts.append(start);
        return true;
    });
    if (starts.size() <= n)
        return text;
    return text.sliced(starts[starts.size() - n]);
}

// Joins a surrogate pair, so D83D DE00 gives U+1F600, and returns a lone surrogate as it stands.
// An empty text gives 0, a control character that the class tests below all reject.
char32_t firstCodePoint(QStringView text)
{
    if (text.isEmpty())
        return 0;
    if (text[0].isHighSurrogate() && text.size() > 1 && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[0], text[1]);
    return text[0].unicode();
}

bool isLetter(char32_t c)
{
    // The mask covers all the letter categories, so scripts without case, such as Chinese, count
    // too.
    return (U_GET_GC_MASK(UChar32(c)) & U_GC_L_MASK) != 0;
}

bool isLetterOrNumber(char32_t c)
{
    // The number categories include letter-like and other numbers, so "Ⅳ" and "½" pass as well as
    // digits.
    return (U_GET_GC_MASK(UChar32(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isMark(char32_t c)
{
    // This takes spacing and enclosing marks too, which is wider than the non-spacing marks that
    // folded removes.
    return (U_GET_GC_MASK(UChar32(c)) & U_GC_M_MASK) != 0;
}

bool isLowercaseLetter(char32_t c)
{
    return u_charType(UChar32(c)) == U_LOWERCASE_LETTER;
}

bool isUppercaseLetter(char32_t c)
{
    return u_charType(UChar32(c)) == U_UPPERCASE_LETTER;
}

bool hasUppercase(QStringView text)
{
    // Going through UCS-4 lets capitals outside the basic plane be seen. The Uppercase property is
    // also wider than the category isUppercaseLetter tests: the circled "Ⓐ" has it but is a symbol
    // by category.
    for (char32_t c : text.toUcs4())
        if (u_hasBinaryProperty(UChar32(c), UCHAR_UPPERCASE))
            return true;
    return false;
}

bool isWhitespace(char32_t c)
{
    // The Unicode White_Space property includes the no-break space but not the zero-width space.
    return u_isUWhiteSpace(UChar32(c));
}

bool hasWhitespace(QStringView text)
{
    // Every white space character is in the basic plane.
    for (QChar c : text)
        if (isWhitespace(c.unicode()))
            return true;
    return false;
}

QString trimmed(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    // On a text of white space alone this loop reaches end, so the second one does not run and the
    // result is empty.
    while (start < end && isWhitespace(text[start].unicode()))
        ++start;
    while (end > start && isWhitespace(text[end - 1].unicode()))
        --end;
    return text.sliced(start, end - start).toString();
}

QString trimmedOf(QStringView text, QStringView characters)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && characters.contains(text[start]))
        ++start;
    while (end > start && characters.contains(text[end - 1]))
        --end;
    return text.sliced(start, end - start).toString();
}

QStringList whitespaceWords(QStringView text)
{
    QStringList words;
    qsizetype start = -1;
    // The loop runs one step past the last unit and treats the end as white space, which closes a
    // word that reaches it. For " a bc" the words are cut at 1–2 and 3–5.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || isWhitespace(text[i].unicode());
        if (space && start >= 0) {
            words.append(text.sliced(start, i - start).toString());
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return words;
}

QStringView firstWhitespaceWord(QStringView text)
{
    qsizetype start = 0;
    while (start < text.size() && isWhitespace(text[start].unicode()))
        ++start;
    // With no word in the text both positions are at its end, and the slice is empty.
    qsizetype end = start;
    while (end < text.size() && !isWhitespace(text[end].unicode()))
        ++end;
    return text.sliced(start, end - start);
}

QStringView lastWhitespaceWord(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && isWhitespace(text[end - 1].unicode()))
        --end;
    qsizetype start = end;
    while (start > 0 && !isWhitespace(text[start - 1].unicode()))
        --start;
    return text.sliced(start, end - start);
}

qsizetype whitespaceWordCount(QStringView text)
{
    qsizetype count = 0;
    bool inWord = false;
    for (QChar c : text) {
        const bool space = isWhitespace(c.unicode());
        // Only the step from white space into a word counts, so the result equals the size of
        // whitespaceWords without building the list.
        if (!space && !inWord)
            ++count;
        inWord = !space;
    }
    return count;
}

// The root locale keeps the result the same whatever the user's language: "I" becomes "i" even
// under Turkish settings. Both branches agree on ASCII, so the first is only a shortcut.
QString lowercased(QStringView text)
{
    if (isAscii(text))
        return text.toString().toLower();
    icu::UnicodeString s(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    return fromIcu(s.toLower(icu::Locale::getRoot()));
}

// The result can be longer than the input, as "ß" becomes "SS", so positions in one do not carry
// over to the other.
QString uppercased(QStringView text)
{
    if (isAscii(text))
        return text.toString().toUpper();
    icu::UnicodeString s(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    return fromIcu(s.toUpper(icu::Locale::getRoot()));
}

QString withUppercaseFirst(QStringView text)
{
    const QStringView first = firstGrapheme(text);
    // The rest is cut by the length of the original character, not of its uppercase form: "ßa"
    // gives "SSa". Taking a whole grapheme keeps combining marks with their letter.
    return uppercased(first) + text.sliced(first.size()).toString();
}

QString withLowercaseFirst(QStringView text)
{
    const QStringView first = firstGrapheme(text);
    return lowercased(first) + text.sliced(first.size()).toString();
}

QString titlecased(QStringView text)
{
    icu::UnicodeString s(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    // With no iterator passed, ICU finds the words by its own rules rather than by white space, so
    // "well-known" becomes "Well-Known".
    return fromIcu(s.toTitle(nullptr, icu::Locale::getRoot()));
}

namespace {
// Case folded with the given ICU options, marks removed, the curly apostrophe straight.
QString folded(QStringView text, uint32_t options)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString folded(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    // Folding comes first, then decomposition splits accented letters so that the loop can drop
    // the marks: "Café’s" goes through "café’s" to "cafe's". A letter without a decomposition,
    // such as "ł", keeps its form.
    folded.foldCase(options);
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return fromIcu(folded);
    const icu::UnicodeString decomposed = nfd->normalize(folded, status);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        i += U16_LENGTH(c);
        if (u_charType(c) == U_NON_SPACING_MARK)
            continue;
        bare.append(c == 0x2019 ? UChar32(u'\'') : c);
    }
    // Decomposition also splits Hangul syllables into parts that are not marks; composing puts
    // them together again.
    const icu::UnicodeString key = nfc->normalize(bare, status);
    return U_SUCCESS(status) ? fromIcu(key) : fromIcu(bare);
}

bool turkic(const QLocale& locale)
{
    return locale.language() == QLocale::Turkish || locale.language() == QLocale::Azerbaijani;
}
} // namespace

QString termKey(QStringView text)
{
    // For ASCII, folding only changes A to Z, so adding 32 (65 to 97 for "A") gives the same key
    // as the full route.
    if (isAscii(text)) {
        QString key(text.size(), Qt::Uninitialized);
        QChar* out = key.data();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = text[i].unicode();
            out[i] = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
        }
        return key;
    }
    return folded(text, U_FOLD_CASE_DEFAULT);
}

// Under Turkish or Azerbaijani "I" folds to "ı", elsewhere to "i", so keys are comparable only
// when made under the same rules. That is also why the ASCII shortcut is passed over for those
// locales.
QString termKey(QStringView text, const QLocale& locale)
{
    // Turkic folding keeps dotted and dotless i apart, ASCII I included.
    return turkic(locale) ? folded(text, U_FOLD_CASE_EXCLUDE_SPECIAL_I) : termKey(text);
}

QString composed(QStringView text)
{
    // Text wholly below U+0300 has no combining marks and is already in NFC.
    if (eachUnitIsACharacter(text))
        return text.toString();
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return text.toString();
    const icu::UnicodeString s(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    const icu::UnicodeString out = nfc->normalize(s, status);
    return U_SUCCESS(status) ? fromIcu(out) : text.toString();
}

// Adds up the UTF-8 size without converting: "é" counts 2, "€" 3 and an emoji stored as a
// surrogate pair 4, with the second half skipped. A lone surrogate counts 3, the same as U+FFFD.
qsizetype utf8Length(QStringView text)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80)
            n += 1;
        else if (c < 0x800)
            n += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            n += 4;
            ++i;
        } else
            n += 3;
    }
    return n;
}

QString mediumDateShortTime(const QDateTime& when, const QLocale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    std::unique_ptr<icu::DateFormat> format;
    if (U_SUCCESS(status))
        format.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, where));
    // ICU formats in its default time zone, so the fallback turns the moment into local time as
    // well.
    if (!format)
        return locale.toString(when.toLocalTime(), QLocale::ShortFormat);
    icu::UnicodeString text;
    format->format(static_cast<UDate>(when.toMSecsSinceEpoch()), text);
    return fromIcu(text);
}

QString numericDateShortTime(const QDateTime& when, const QLocale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    std::unique_ptr<icu::DateTimePatternGenerator> generator;
    if (U_SUCCESS(status))
        generator.reset(icu::DateTimePatternGenerator::createInstance(where, status));
    icu::UnicodeString pattern;
    // In the skeleton, j stands for the hour in the locale's preferred cycle, so the generator
    // picks a 12-hour or 24-hour pattern and puts the fields in local order. Each later step runs
    // only if status is still good; otherwise Qt's short format is used.
    if (generator && U_SUCCESS(status))
        pattern = generator->getBestPattern(icu::UnicodeString(u"yMdjmm"), status);
    std::unique_ptr<icu::SimpleDateFormat> format;
    if (U_SUCCESS(status))
        format = std::make_unique<icu::SimpleDateFormat>(pattern, where, status);
    if (!format || U_FAILURE(status))
        return locale.toString(when.toLocalTime(), QLocale::ShortFormat);
    icu::UnicodeString text;
    format->format(static_cast<UDate>(when.toMSecsSinceEpoch()), text);
    return fromIcu(text);
}

QStringList sentences(QStringView text, const QLocale& locale)
{
    QStringList out;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale where = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    std::unique_ptr<icu::BreakIterator> iterator;
    if (U_SUCCESS(status))
        iterator.reset(icu::BreakIterator::createSentenceInstance(where, status));
    if (!iterator || U_FAILURE(status)) {
        const QString whole = trimmed(text);
        if (!whole.isEmpty())
            out.append(whole);
        return out;
    }
    UText ut = UTEXT_INITIALIZER;
    utext_openUChars(&ut, reinterpret_cast<const UChar*>(text.utf16()), text.size(), &status);
    iterator->setText(&ut, status);
    int32_t start = iterator->first();
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next()) {
        // A sentence range includes the white space after it: "Hi. Go on." is split at 0–4 and
        // 4–10, and trimming gives "Hi." and "Go on.".
        QString sentence = trimmed(text.sliced(start, end - start));
        if (!sentence.isEmpty())
            out.append(std::move(sentence));
        start = end;
    }
    utext_close(&ut);
    return out;
}

} // namespace molvik::text
