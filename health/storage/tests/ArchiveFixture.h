#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace molvik::test {

// Writes Go compiled-package archives with the layout the header reader
// expects, with knobs to break one rule at a time.
struct ArchiveSpec {
    QByteArray firstLine = "go object darwin arm64 go1.22.1 X:none";
    QByteArray path = "example/tool";
    QByteArray name = "tool";
    std::uint32_t version = 1;
    std::uint32_t flags = 0;
    std::uint32_t relocationKind = 0;
    bool decreasingEnds = false;
    QByteArray sizeField; // the member size text; the real size when empty
    int packagePadding = 0; // extra bytes in the package element (kept valid)
};

inline void putWord(QByteArray& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xFF);
}

inline void putVarint(QByteArray& out, std::uint64_t value)
{
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out += char(byte);
    } while (value);
}

inline QByteArray goArchive(const ArchiveSpec& spec)
{
    // Elements: 0 path, 1 name (strings), 2 a section-1 element, 3 the package.
    QByteArray package;
    putVarint(package, 2 + std::uint64_t(spec.packagePadding > 0 ? 1 : 0));
    putVarint(package, spec.relocationKind);
    putVarint(package, 0);
    putVarint(package, 0);
    putVarint(package, 1);
    if (spec.packagePadding > 0) {
        putVarint(package, 3);
        putVarint(package, 0);
    }
    putVarint(package, 0); // path: relocation 0
    putVarint(package, 1); // name: relocation 1
    if (spec.packagePadding > 0) {
        // Imports: relocation 2, the package, repeated to pad.
        putVarint(package, std::uint64_t(spec.packagePadding));
        for (int i = 0; i < spec.packagePadding; ++i)
            putVarint(package, 2);
    } else {
        putVarint(package, 0);
    }
    const QList<QByteArray> elements{spec.path, spec.name, "x", package};

    QByteArray data = spec.firstLine + "\n$$B\nu";
    putWord(data, spec.version);
    putWord(data, spec.flags);
    const std::uint32_t ends[10] = {2, 3, 3, 4, 4, 4, 4, 4, 4, 4};
    for (int i = 0; i < 10; ++i)
        putWord(data, spec.decreasingEnds && i == 5 ? 3 : ends[i]);
    std::uint32_t end = 0;
    for (const QByteArray& element : elements)
        putWord(data, end += std::uint32_t(element.size()));
    for (const QByteArray& element : elements)
        data += element;
    data += QByteArray(8, '\x11'); // fingerprint
    data += "\n$$\n";

    QByteArray file = "!<arch>\n__.PKGDEF       ";
    file += QByteArray("0           0     0     644     ");
    QByteArray size = spec.sizeField.isEmpty() ? QByteArray::number(data.size()) : spec.sizeField;
    file += size.leftJustified(10, ' ');
    file += "`\n";
    file += data;
    return file;
}

} // namespace molvik::test
