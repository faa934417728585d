// The live recogniser's open() at the first take after launch, with the model
// preloaded when dictation became ready, against the open() of a later take
// (the model already in the pool) and against a first take without preload.
#include "platform/linux/PocketSphinxRecognizer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace molvik;

namespace {

double milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double timedOpen(PocketSphinxRecognizer& recognizer)
{
    const auto start = std::chrono::steady_clock::now();
    const auto decoder = recognizer.open(QStringLiteral("en-US"), {});
    const auto took = std::chrono::steady_clock::now() - start;
    if (!decoder) {
        std::fprintf(stderr, "the recogniser did not open\n");
        std::exit(1);
    }
    return milliseconds(took);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main()
{
    if (!PocketSphinxRecognizer().supports(QStringLiteral("en-US"))) {
        std::fprintf(stderr, "needs the US English model of pocketsphinx\n");
        return 1;
    }
    constexpr int kRuns = 7;
    std::vector<double> cold, preloaded, later;
    for (int run = 0; run < kRuns; ++run) {
        PocketSphinxRecognizer first;
        cold.push_back(timedOpen(first));
        later.push_back(timedOpen(first));
        PocketSphinxRecognizer ready;
        ready.preload(QStringLiteral("en-US"));
        preloaded.push_back(timedOpen(ready));
    }
    const double anchor = median(later);
    std::printf("first open, preloaded: %.2f ms   later open (anchor): %.2f ms   first open without preload: %.1f ms\n",
                median(preloaded), anchor, median(cold));
    std::printf("goal: the first preloaded open within 1 ms of the later one: %s\n",
                median(preloaded) <= anchor + 1 ? "met" : "missed");
    return 0;
}
