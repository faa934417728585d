// What a recogniser hears goes through the cleanup rules: any text, in any
// style, with any context, must come out without a crash or a hang, and so
// must learning from an edit of it.
#include "fuzz/Fuzz.h"
#include "voice/VoiceText.h"

using namespace molvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char* const styles[] = {"standard", "casual", "formal", "code", "literal", ""};
    VoiceText::Options options;
    options.style = QString::fromLatin1(styles[data[0] % 6]);
    options.cleanup = (data[0] & 0x80) == 0;
    // The text, then after a NUL the text around the caret.
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const qsizetype split = input.indexOf(QChar(0));
    const QString heard = split < 0 ? input : input.left(split);
    options.context = split < 0 ? QString() : input.mid(split + 1);
    options.vocabulary.terms = {QStringLiteral("Molvik"), QStringLiteral("QCoro")};
    options.vocabulary.snippets.insert(QStringLiteral("my address"), QStringLiteral("1 Main Street"));
    options.files = {QStringLiteral("src/main.cpp"), QStringLiteral("README.md")};

    const QString typed = VoiceText::finish(heard, options);
    (void)VoiceText::learn(typed, options.context);
    (void)VoiceText::hints(options.vocabulary, options.context, options.files);
    return 0;
}
