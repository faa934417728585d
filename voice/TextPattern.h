#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

namespace molvik {

// A stretch of a text in UTF-16 code units, as QString indexes it.
struct TextRange {
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype length() const { return end - start; }
    bool operator==(const TextRange&) const = default;
};

// A regular expression in the ICU syntax, with inline flags such as "(?i)"
// and "$1" in replacement templates. Compiled once when made; a pattern that
// does not compile matches nothing. Safe to share between threads.
class TextPattern {
public:
    explicit TextPattern(QStringView pattern);
    ~TextPattern();
    TextPattern(TextPattern&&) noexcept;
    TextPattern& operator=(TextPattern&&) noexcept;

    bool compiled() const { return bool(m_compiled); }
    bool search(QStringView text) const { return first(text).has_value(); }
    std::optional<TextRange> first(QStringView text) const;
    // Every match, left to right, not overlapping.
    QList<TextRange> ranges(QStringView text) const;
    // The same, each as the whole match followed by its capture groups (a
    // group that took no part is an empty range at -1).
    QList<QList<TextRange>> matches(QStringView text) const;
    // The first match that lies within [from, to), the whole match followed
    // by its groups; lookaround and word boundaries still see the whole text.
    std::optional<QList<TextRange>> firstWithin(QStringView text, qsizetype from, qsizetype to) const;
    // Every match replaced by the template.
    QString replace(QStringView text, QStringView replacement) const;

private:
    struct Compiled;
    std::unique_ptr<Compiled> m_compiled;
};

} // namespace molvik
