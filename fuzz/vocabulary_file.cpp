// A vocabulary file imported into a vocabulary that has some of its phrases:
// what reads is valid, and the merge keeps every phrase already there.
#include "fuzz/Fuzz.h"
#include "voice/VocabularyFile.h"

using namespace molvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Lives outside the try block because the checks further down compare the merge with it.
    VoiceProfile imported;
    try {
        imported = VocabularyFile::decode(fuzz::bytes(data, size));
    } catch (const std::exception& error) {
        // Whatever the decoder throws must have a message that can be shown.
        FUZZ_CHECK(!VocabularyFile::describe(error).isEmpty());
        return 0;
    }
    FUZZ_CHECK(imported.validated() == imported);
    // Fixed entries the input can clash with, for example a file that corrects "doker" to another
    // word.
    const VoiceProfile current{{QStringLiteral("Molvik")},
                               {{QStringLiteral("doker"), QStringLiteral("Docker")}},
                               {{QStringLiteral("sig"), QStringLiteral("Ada")}}};
    VoiceProfile merged;
    try {
        merged = VocabularyFile::merged(current, imported);
    } catch (const VoiceProfileIssue&) {
        // Two vocabularies that are valid apart may still be refused together, which ends the run
        // without a failure.
        return 0;
    }
    for (const QString& term : current.terms + imported.terms)
        FUZZ_CHECK(merged.terms.contains(term));
    // On a clash the existing value wins: "doker" must still give "Docker" whatever the file says.
    for (auto it = current.corrections.begin(); it != current.corrections.end(); ++it)
        FUZZ_CHECK(merged.corrections.value(it.key()) == it.value());
    for (auto it = current.snippets.begin(); it != current.snippets.end(); ++it)
        FUZZ_CHECK(merged.snippets.value(it.key()) == it.value());
    // Reported triggers must be new ones, and their imported text must break lines.
    for (const QString& trigger : VocabularyFile::multiLineAdditions(current, imported))
        FUZZ_CHECK(!current.snippets.contains(trigger) && VocabularyFile::breaksLines(imported.snippets.value(trigger)));
    return 0;
}
