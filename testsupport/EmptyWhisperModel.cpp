#include "testsupport/EmptyWhisperModel.h"

#include <QList>
#include <QtEndian>

namespace molvik::test {

namespace {
void put(QByteArray& out, qint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}
} // namespace

QByteArray emptyWhisperModel()
{
    QByteArray model;
    put(model, 0x67676d6c);
    // vocabulary, audio context, state, heads, layers, text context, state,
    // heads, layers, mel bands, 16-bit weights
    for (qint32 v : {51865, 1500, 8, 1, 1, 448, 8, 1, 1, 80, 1})
        put(model, v);
    put(model, 80);
    put(model, 201);
    model.append(QByteArray(80 * 201 * 4, '\0'));
    // The space is looked up by the decoder.
    const QList<QByteArray> words{" ", " hello", " world"};
    put(model, qint32(words.size()));
    for (const QByteArray& w : words) {
        put(model, qint32(w.size()));
        model.append(w);
    }
    return model;
}

} // namespace molvik::test
