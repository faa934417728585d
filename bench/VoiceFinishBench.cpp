// Transcript cleanup in the standard style with a full vocabulary, on a
// dictation-sized take and on a long transcript.
#include "voice/VoiceText.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace molvik;

namespace {

// Measures VoiceText::finish on input built by fixed arithmetic, so every run of the bench cleans
// the same text with the same vocabulary. The syllables feed word(), which fullVocabulary() uses
// to fill the profile, while transcript() strings the fixed sentences together. After one untimed
// call, main times both texts with unchanged options, then times the take again with a term edited
// before each call.
const QStringList kSyllables{u"ka"_qs,  u"zel"_qs, u"mor"_qs, u"vin"_qs, u"tra"_qs, u"lo"_qs,  u"nex"_qs, u"qui"_qs,
                             u"bro"_qs, u"sta"_qs, u"fen"_qs, u"dor"_qs, u"pli"_qs, u"rax"_qs, u"tum"_qs, u"gal"_qs};

// Writes n in base 16 with syllables as digits, lowest digit first: 40 is 8 + 2 × 16, giving
// "bromor". No syllable begins another, so different numbers give different words. n must not be
// negative, as the remainder is used as an index.
QString word(int n)
{
    QString w;
    // The body runs before the test so that 0 still yields a word, "ka".
    do {
        w += kSyllables[n % kSyllables.size()];
        n /= int(kSyllables.size());
    } while (n > 0);
    return w;
}

// 1,500 terms (names, camel-cased products, two-word phrases) and 500
// snippets, as large as a profile may hold.
VoiceProfile fullVocabulary()
{
    VoiceProfile profile;
    // The three shapes take turns: i = 0 gives "Bromor", 1 gives "StamorHub" and 2 gives "Fenmor
    // zelzel".
    for (int i = 0; i < 1500; ++i) {
        const QString base = word(i + 40);
        if (i % 3 == 0)
            profile.terms.append(base.left(1).toUpper() + base.mid(1));
        else if (i % 3 == 1)
            profile.terms.append(base.left(1).toUpper() + base.mid(1) + u"Hub"_qs);
        else
            profile.terms.append(base.left(1).toUpper() + base.mid(1) + u" "_qs + word(i * 7 + 3));
    }
    // Each i gives a different key, so no insert replaces an earlier one and all 500 snippets
    // stay.
    for (int i = 0; i < 500; ++i)
        profile.snippets.insert(u"insert "_qs + word(i + 900) + u" block"_qs,
                                u"Saved text number "_qs + QString::number(i) + u" with a few lines.\nRegards"_qs);
    for (int i = 0; i < 200; ++i)
        profile.corrections.insert(word(i + 3000), word(i + 3000).toUpper());
    return profile;
}

// Ordinary dictation: fillers, a correction, built-in names, user terms.
const QStringList kSentences{
    u"um so I think we should deploy the new build to cloud flare before friday"_qs,
    u"the a p i returns json and the client parses it with type script"_qs,
    u"can you ask the team whether the kazel service is ready for review"_qs,
    u"meet at 3 pm actually 4 pm in the big room on the second floor"_qs,
    u"I am sure it is fine but we will check the logs once more tomorrow"_qs,
    u"uh the dashboard shows higher latency since the morvin migration last week"_qs,
    u"please push the branch to git hub and open a pull request for the fix"_qs,
    u"we talked about the budget and the plan for the next quarter in detail"_qs,
};

// Adds whole sentences until the count reaches the request, so the text can run over: 200 gives 15
// sentences of 212 words. The spoken "new paragraph" after every sixth sentence is not counted.
QString transcript(int words)
{
    QStringList out;
    int count = 0;
    for (int i = 0; count < words; ++i) {
        const QString& s = kSentences[i % kSentences.size()];
        out.append(s);
        count += int(s.count(u' ')) + 1;
        if (i % 6 == 5)
            out.append(u"new paragraph"_qs);
    }
    return out.join(u' ');
}

// Needs at least one run, and an odd number puts a true middle value at size / 2: index 100 of
// 201.
double medianMilliseconds(const QString& text, const VoiceText::Options& options, int runs)
{
    std::vector<double> times;
    QString sink;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        sink = VoiceText::finish(text, options);
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const VoiceText::Options options{.locale = u"en-US"_qs,
                                     .style = u"standard"_qs,
                                     .context = u"Thanks, Priyanka! The Zelmor rollout is on track."_qs,
                                     .vocabulary = fullVocabulary()};
    const QString take = transcript(200);
    const QString longTranscript = transcript(10'000);
    VoiceText::finish(take, options); // patterns compile on first use

    const double takeMs = medianMilliseconds(take, options, 201);
    const double longMs = medianMilliseconds(longTranscript, options, 21);

    // The vocabulary's table is built again after every change of it: the
    // first take after an edit pays for that once.
    std::vector<double> changed;
    VoiceText::Options edited = options;
    for (int i = 0; i < 41; ++i) {
        // A new last term each round keeps the vocabulary different from the one before, while its
        // size stays at 1,500. The edit is made before the clock starts, so only finish is timed.
        edited.vocabulary.terms.back() = u"Edited"_qs + QString::number(i);
        const auto start = std::chrono::steady_clock::now();
        VoiceText::finish(take, edited);
        changed.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(changed.begin(), changed.end());

    std::printf("finish, standard style, 1500 terms, 500 snippets\n");
    std::printf("  200-word take:           median %8.3f ms   goal < 1 ms\n", takeMs);
    std::printf("  10,000-word transcript:  median %8.3f ms   goal < 50 ms\n", longMs);
    std::printf("  take after a vocabulary edit: median %8.3f ms (once per edit)\n", changed[changed.size() / 2]);
    // The goals are only printed; a slow result does not change the exit status.
    return 0;
}
