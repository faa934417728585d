#pragma once

#include <QLocale>
#include <QString>
#include <QStringView>

#include <memory>

namespace molvik::text {

// The locale's standard "contains", as a person searches: ICU's string search
// at primary strength over folded texts, so case, accents and width never
// count and a match never splits a character. Compiled once per query; one
// object serves one thread at a time.
class Containment {
public:
    Containment(QStringView query, const QLocale& locale);
    ~Containment();
    Containment(Containment&&) noexcept;
    Containment& operator=(Containment&&) noexcept;

    // An empty query is in every text.
    bool empty() const { return m_query.isEmpty(); }
    bool in(QStringView text) const;
    // The same for a text already folded by termKey with this locale.
    bool inFolded(QStringView folded) const;
    const QLocale& locale() const { return m_locale; }

private:
    struct Searcher;
    QLocale m_locale;
    QString m_query;
    std::unique_ptr<Searcher> m_searcher;
};

} // namespace molvik::text
