// Spellings learnt from the user's edits, and phrases for the recogniser.
#include "voice/UnicodeText.h"
#include "voice/VoiceTextStages.h"

#include <algorithm>
#include <vector>

namespace molvik::VoiceText {

namespace {

// Learns a spelling from one small edit and lists phrases for the recogniser. An edit is cut down
// to the words that changed, and their letters must stay close by edit distance before the pair is
// returned as heard to written. The hints merge the profile's terms, learnt corrections and
// snippet keys with context words, file names and the glossary, earlier sources taking precedence.
// Nothing is stored here; a rejected edit gives an empty map.
const QString kEdgePunctuation = u",.!?;:()\"“”"_qs;

QString lettersOf(const QString& s)
{
    const QString key = text::termKey(s);
    QString letters;
    for (qsizetype i = 0; i < key.size();) {
        // Steps by code point, so a letter beyond U+FFFF keeps both its surrogates.
        const char32_t c = text::firstCodePoint(QStringView(key).sliced(i));
        const qsizetype width = c > 0xFFFF ? 2 : 1;
        if (text::isLetter(c))
            letters += QStringView(key).sliced(i, width);
        i += width;
    }
    return letters;
}

} // namespace

// Levenshtein distance over graphemes in a single row: before cell j is overwritten it still holds
// the previous row's value, which diagonal then carries to cell j + 1.
int editDistance(const QString& a, const QString& b)
{
    const QList<QStringView> x = text::graphemes(a);
    const QList<QStringView> y = text::graphemes(b);
    std::vector<int> row(size_t(y.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        int diagonal = row[0];
        row[0] = int(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int above = row[size_t(j)];
            row[size_t(j)] = std::min({above + 1, row[size_t(j - 1)] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

PhraseMap learn(const QString& inserted, const QString& edited)
{
    static const TextPattern shape(uR"re(^[\p{L}\p{M}][\p{L}\p{M}_ ’'\-]*$)re");
    if (inserted == edited || text::graphemeCount(inserted) > 4096 || text::graphemeCount(edited) > 4096)
        return {};

    QStringList before = text::whitespaceWords(inserted);
    QStringList after = text::whitespaceWords(edited);
    while (!before.isEmpty() && !after.isEmpty() && before.front() == after.front()) {
        before.removeFirst();
        after.removeFirst();
    }
    while (!before.isEmpty() && !after.isEmpty() && before.back() == after.back()) {
        before.removeLast();
        after.removeLast();
    }
    // A pure insertion or deletion leaves one side empty. One word may become up to three or the
    // reverse, but two words for two is refused.
    if (before.isEmpty() || after.isEmpty() || before.size() > 3 || after.size() > 3 ||
        (before.size() != 1 && after.size() != 1))
        return {};

    const QString heard = text::trimmedOf(before.join(u' '), kEdgePunctuation);
    const QString written = text::trimmedOf(after.join(u' '), kEdgePunctuation);
    if (heard == written)
        return {};
    for (const QString& form : {heard, written}) {
        const qsizetype length = text::graphemeCount(form);
        if (length < 2 || length > 48 || !shape.search(form))
            return {};
    }

    const QString a = lettersOf(heard);
    const QString b = lettersOf(written);
    // Forms whose letters agree, differing only in what the key or the letter filter drops, teach
    // nothing.
    if (a.isEmpty() || b.isEmpty() || a == b)
        return {};
    const qsizetype shorter = std::min(text::graphemeCount(a), text::graphemeCount(b));
    // Integer division sets the allowance: 4 to 7 letters permit one edit, 8 permit two.
    if (shorter < 4 || text::firstGrapheme(a) != text::firstGrapheme(b) || editDistance(a, b) > shorter / 4)
        return {};
    // Without a capital the new spelling may be an ordinary word, so it needs six letters rather
    // than four.
    if (!text::hasUppercase(written) && shorter < 6)
        return {};
    return {{heard, written}};
}

QStringList hints(const VoiceProfile& vocabulary, const QString& context, const QStringList& files)
{
    QStringList candidates = vocabulary.terms;
    QStringList written = vocabulary.corrections.values();
    std::sort(written.begin(), written.end());
    candidates += written;
    candidates += vocabulary.snippets.keys(); // a map's keys are in ascending order
    candidates += contextWords(context);
    // With no slash lastIndexOf gives -1, so the whole path is kept.
    for (const QString& path : files.mid(0, 12))
        candidates.append(path.sliced(path.lastIndexOf(u'/') + 1));
    candidates += glossary();

    QStringList taken;
    QSet<QString> seen;
    for (const QString& candidate : candidates) {
        const QString phrase = text::trimmed(candidate);
        if (phrase.isEmpty() || text::graphemeCount(phrase) > 96)
            continue;
        const QString lower = text::lowercased(phrase);
        // The first spelling met wins over later ones that differ only in case.
        if (seen.contains(lower))
            continue;
        seen.insert(lower);
        taken.append(phrase);
        if (taken.size() == 100)
            break;
    }
    return taken;
}

} // namespace molvik::VoiceText
