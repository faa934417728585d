// What the remote shell prints, as the SSH console's text model reads it.
// Its limits hold after every chunk, and cutting the bytes into chunks
// anywhere gives the same text as reading them at once.
#include "fuzz/Fuzz.h"
#include "remote/mac/ssh/MolvikSSHOutput.h"

using namespace molvik;

namespace {

void checkLimits(const MolvikSSHOutput& output)
{
    FUZZ_CHECK(output.cursor() >= 0 && output.cursor() <= qsizetype(output.line().size()));
    FUZZ_CHECK(qsizetype(output.line().size()) <= MolvikSSHOutput::kLineLimit);
    FUZZ_CHECK(output.history().toUtf8().size() <= MolvikSSHOutput::kHistoryLimit);
    FUZZ_CHECK(output.history().isEmpty() || output.history().endsWith(u'\n'));
    FUZZ_CHECK(output.caret() <= output.text().size());
    for (const char32_t c : output.line())
        FUZZ_CHECK(c >= 0x20 && c != 0x7F && (c < 0xD800 || c > 0xDFFF) && c <= 0x10FFFF);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzz::bytes(data, size);
    MolvikSSHOutput whole;
    whole.append(bytes);
    checkLimits(whole);

    MolvikSSHOutput pieces;
    const qsizetype step = size ? 1 + data[0] % 7 : 1;
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        pieces.append(QByteArrayView(bytes).sliced(at, std::min(step, bytes.size() - at)));
        checkLimits(pieces);
    }
    // The history is cut once per chunk, so only uncut ones compare.
    if (whole.dropped() == 0 && pieces.dropped() == 0) {
        FUZZ_CHECK(pieces.text() == whole.text());
        FUZZ_CHECK(pieces.caret() == whole.caret());
    }
    return 0;
}
