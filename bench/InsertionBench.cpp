// Inserts 200 characters (accents, CJK and emoji among them) into a Qt
// field of another process on a private X server, by Molvik's paste and by
// `xdotool type` at its default delay, in the same run; prints the time
// from the start to the text in the field and whether every character came
// out exact, for each.
#include "voice/tests/InsertionDesktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace molvik::test;

namespace {

// Odd counts, so the median is a run that really happened.
constexpr int kPasteRuns = 7;
constexpr int kTypeRuns = 3;

// Typing's start comes from here and is subtracted from the field's atNs, so both must be read
// from the same clock.
qint64 monotonicNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Counts what a reader sees as one character: an emoji of two UTF-16 units is one, and so is a
// letter with a combining accent. Empty text gives 0.
int graphemes(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

// The pattern has 50 characters, so four copies make the 200. Should its length change, the cut
// still falls on a character boundary and never splits an emoji's two units.
QString sampleText()
{
    const QString pattern = QStringLiteral("Café über naïve façade, 東京で日本語を話す 🎉👍 résumé señor ");
    QString text;
    while (graphemes(text) < 200)
        text += pattern;
    // Cut back to exactly 200 characters.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int i = 0; i < 200; ++i)
        finder.toNextBoundary();
    return text.left(finder.position());
}

// Sorts its own copy. An even count gives the upper of the two middle values, so 1, 2, 3, 4 gives
// 3.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// ms gets an entry only when a time was obtained, while total counts every finished run, so ms can
// be the shorter.
struct Runs {
    std::vector<double> ms;
    int exact = 0;
    int total = 0;
};

} // namespace

// Exits with 0 when the goal is met, 2 when it is missed and 1 when the desktop or a field could
// not be made ready. Typing is there for comparison and does not affect the result.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString text = sampleText();
    InsertionDesktop desktop;
    if (!desktop.problem().isEmpty()) {
        std::fprintf(stderr, "the desktop did not start: %s\n", qPrintable(desktop.problem()));
        return 1;
    }

    Runs paste;
    for (int run = 0; run < kPasteRuns; ++run) {
        if (!desktop.openField(QString(), 0))
            return std::fprintf(stderr, "the target window did not get the keyboard\n"), 1;
        const InsertionDesktop::Result result = desktop.insertWithProbe(text);
        const InsertionDesktop::FieldText field = desktop.waitForField(text, 3000);
        ++paste.total;
        // The right text alone is not enough: the insertion must also report that it inserted.
        if (field.text == text && result.outcome == QStringLiteral("inserted"))
            ++paste.exact;
        // A zero on either side means there is no time to record. The text need not be exact for
        // its time to count.
        if (field.atNs && result.startNs)
            paste.ms.push_back(double(field.atNs - result.startNs) / 1e6);
    }

    Runs type;
    for (int run = 0; run < kTypeRuns; ++run) {
        if (!desktop.openField(QString(), 0))
            return std::fprintf(stderr, "the target window did not get the keyboard\n"), 1;
        // Taken before xdotool starts, so launching it is part of the time. At 12 ms a character,
        // 200 characters need about 2.4 s.
        const qint64 start = monotonicNs();
        // The -- ends the options, so text starting with a dash would still be typed. The
        // desktop's environment points xdotool at the private X server.
        Child xdotool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--"), text},
                      desktop.environment(), false);
        const int status = xdotool.wait();
        // Whatever arrives until a second after it ends counts.
        const InsertionDesktop::FieldText field = desktop.waitForField(text, 1000);
        ++type.total;
        if (status == 0 && field.text == text)
            ++type.exact;
        if (field.atNs)
            type.ms.push_back(double(field.atNs - start) / 1e6);
    }

    const double ours = median(paste.ms);
    std::printf("insert %d characters (%lld UTF-16 units; accents, CJK, emoji) into a Qt field of another process\n",
                graphemes(text), static_cast<long long>(text.size()));
    std::printf("  paste (Molvik)            median %8.1f ms   exact %d/%d\n", ours, paste.exact, paste.total);
    std::printf("  xdotool type (12 ms)      median %8.1f ms   exact %d/%d\n", median(type.ms), type.exact, type.total);
    // The size check matters because median gives 0 for no times at all, which would pass as under
    // 60 ms.
    const bool met = ours <= 60 && paste.exact == paste.total && paste.ms.size() == std::size_t(paste.total);
    std::printf("goal: paste at most 60 ms, every character exact: %s\n", met ? "met" : "not met");
    return met ? 0 : 2;
}
