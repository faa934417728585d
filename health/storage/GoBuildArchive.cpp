/*
 * Reads just enough of a Go package archive to say which package it holds and for what platform
 * and architecture, giving no value at the first thing that does not fit. The public entry points
 * differ in how they supply bytes, but both end in a Decoder that pulls small ranges through a
 * callback. Decoding follows a fixed order: archive header, text line, section table, then the
 * package element, whose relocations lead to the path and name strings. Table offsets found on the
 * way are kept as members, and element and string lookups work only once these are set.
 */
#include "health/storage/GoBuildArchive.h"

#include "health/storage/FileTree.h"

#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace molvik {

namespace {

// The 8-byte archive signature plus the 60-byte header of its first member; positions in the
// member's body are counted from here.
constexpr std::int64_t kHeader = 68;
constexpr std::int64_t kMaxRead = 4096;
const QByteArray kMagic = QByteArrayLiteral("!<arch>\n__.PKGDEF       ");
const QByteArray kDataMarker = QByteArrayLiteral("\n$$B\nu");
const QByteArray kClosing = QByteArrayLiteral("\n$$\n");

bool whole(const QRegularExpression& pattern, const QString& text)
{
    // The patterns passed in are anchored with ^ and \z, so a match covers the full text; \z,
    // unlike $, does not let a trailing newline through.
    return pattern.match(text).hasMatch();
}

const QRegularExpression& platformWord()
{
    static const QRegularExpression re(QStringLiteral("^[a-z][a-z0-9]{0,15}\\z"));
    return re;
}
const QRegularExpression& architectureWord()
{
    static const QRegularExpression re(QStringLiteral("^[a-z0-9]{1,16}\\z"));
    return re;
}
const QRegularExpression& identifier()
{
    static const QRegularExpression re(QStringLiteral("^[a-zA-Z_][a-zA-Z0-9_]*\\z"));
    return re;
}
const QRegularExpression& pathPiece()
{
    // A piece may not be empty or start with a dot, so "..", "." and the gap in "a//b" are refused
    // while "example.com" passes.
    static const QRegularExpression re(QStringLiteral("^[a-zA-Z0-9_~+-][a-zA-Z0-9_.~+-]*\\z"));
    return re;
}

// Little-endian 32-bit value: bytes 01 02 00 00 give 513. The caller must have made sure that four
// bytes exist at the position, since nothing is checked here.
std::uint32_t word(const QByteArray& data, std::int64_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | std::uint8_t(data[qsizetype(at + i)]);
    return value;
}

// QString::fromUtf8 replaces bad bytes instead of failing, so damaged strings have to be caught
// here before they are converted.
bool validUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        int extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++p;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Refuses code points written longer than needed, the surrogate range and values above
        // 10FFFF. E2 82 AC builds 2, 130, then 8364 (U+20AC) and passes.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        p += extra + 1;
    }
    return true;
}

// Unsigned varint: seven bits a byte, low group first, at most five bytes.
std::optional<std::uint64_t> varint(const QByteArray& data, qsizetype& at)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 5; ++i) {
        if (at >= data.size())
            return std::nullopt;
        // The position moves past each byte read, so successive calls walk through the data. AC 02
        // gives 44 + (2 << 7) = 300.
        const std::uint8_t byte = std::uint8_t(data[at++]);
        value |= std::uint64_t(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80))
            return value;
    }
    return std::nullopt;
}

class Decoder {
public:
    Decoder(const GoBuildArchive::ReadAt& readAt, std::int64_t size) : m_readAt(readAt), m_size(size) {}

    std::optional<GoBuildArchive> run();

private:
    const GoBuildArchive::ReadAt& m_readAt;
    std::int64_t m_size;
    std::int64_t m_table = 0; // A
    std::int64_t m_data = 0;  // D
    std::int64_t m_limit = 0; // F − D
    std::uint32_t m_elements = 0;

    // Every file access of the decoder goes through here: count must be 1 to kMaxRead and the
    // range must lie inside the file. Comparing count with m_size - offset avoids an addition that
    // could overflow.
    std::optional<QByteArray> bytes(std::int64_t offset, std::int64_t count) const
    {
        if (count < 1 || count > kMaxRead || offset < 0 || offset > m_size || count > m_size - offset)
            return std::nullopt;
        QByteArray out;
        if (!m_readAt(offset, count, out) || out.size() != count)
            return std::nullopt;
        return out;
    }

    // Start and end of element i, from the element end table.
    std::optional<std::pair<std::int64_t, std::int64_t>> element(std::uint64_t index) const
    {
        if (index >= m_elements)
            return std::nullopt;
        if (index == 0) {
            const auto end = bytes(m_table, 4);
            if (!end)
                return std::nullopt;
            return std::pair<std::int64_t, std::int64_t>{0, word(*end, 0)};
        }
        // Entry i holds where element i ends, which is also where the next one starts, so one
        // 8-byte read gives both: for index 3 it covers entries 2 and 3.
        const auto pair = bytes(m_table + 4 * std::int64_t(index - 1), 8);
        if (!pair)
            return std::nullopt;
        return std::pair<std::int64_t, std::int64_t>{word(*pair, 0), word(*pair, 4)};
    }

    std::optional<QByteArray> string(std::uint64_t index) const
    {
        const auto range = element(index);
        if (!range || range->second < range->first || range->second - range->first > 256 || range->second > m_limit)
            return std::nullopt;
        if (range->second == range->first)
            return QByteArray();
        auto data = bytes(m_data + range->first, range->second - range->first);
        if (!data || !validUtf8(*data))
            return std::nullopt;
        return data;
    }
};

std::optional<GoBuildArchive> Decoder::run()
{
    const auto header = bytes(0, kHeader);
    if (!header || !header->startsWith(kMagic) || !header->endsWith("`\n"))
        return std::nullopt;

    // The decimal size field, at offset 48 of the member header. It has at most ten digits, so the
    // sum below cannot overflow 64 bits.
    const QByteArray sizeField = header->mid(56, 10);
    qsizetype from = 0, to = sizeField.size();
    while (from < to && (sizeField[from] == ' ' || sizeField[from] == '\t'))
        ++from;
    while (to > from && (sizeField[to - 1] == ' ' || sizeField[to - 1] == '\t'))
        --to;
    if (from == to)
        return std::nullopt;
    std::int64_t member = 0;
    for (qsizetype i = from; i < to; ++i) {
        if (sizeField[i] < '0' || sizeField[i] > '9')
            return std::nullopt;
        member = member * 10 + (sizeField[i] - '0');
    }
    if (member < 64 || member > m_size - kHeader)
        return std::nullopt;

    const auto body = bytes(kHeader, std::min<std::int64_t>(member, 1024));
    if (!body)
        return std::nullopt;
    const qsizetype firstLine = body->indexOf('\n');
    if (firstLine < 0)
        return std::nullopt;
    // The search starts on the newline that ends the first line, because that same newline may
    // open the marker.
    const qsizetype marker = body->indexOf(kDataMarker, firstLine);
    if (marker < 0)
        return std::nullopt;
    const std::int64_t u = marker + kDataMarker.size();
    if (body->size() < u + 48)
        return std::nullopt;

    const auto closing = bytes(kHeader + member - 4, 4);
    if (!closing || *closing != kClosing)
        return std::nullopt;

    QStringList words;
    for (const QByteArray& piece : body->left(firstLine).split(' '))
        if (!piece.isEmpty())
            words << QString::fromLatin1(piece);
    if (words.size() < 5 || words[0] != QLatin1String("go") || words[1] != QLatin1String("object")
        || !whole(platformWord(), words[2]) || !whole(architectureWord(), words[3]))
        return std::nullopt;

    const std::uint32_t version = word(*body, u);
    if (version < 1 || version > 5 || word(*body, u + 4) != 0)
        return std::nullopt;
    // Running totals: section i covers the elements from ends[i - 1] up to ends[i], so the values
    // may not fall.
    std::uint32_t ends[10];
    for (int i = 0; i < 10; ++i) {
        ends[i] = word(*body, u + 8 + 4 * i);
        if (i > 0 && ends[i] < ends[i - 1])
            return std::nullopt;
    }
    // Path and name need two strings, and sections 1 and 3 may not be empty; the package element
    // is taken from the start of section 3.
    if (ends[0] < 2 || ends[0] >= ends[1] || ends[2] >= ends[3])
        return std::nullopt;

    m_elements = ends[9];
    m_table = kHeader + u + 48;
    m_data = m_table + 4 * std::int64_t(m_elements);
    // The member ends with 8 bytes and then the 4-byte closing marker, so element data has to stop
    // 12 bytes before its end.
    const std::int64_t fingerprint = kHeader + member - 12;
    if (m_data >= fingerprint)
        return std::nullopt;
    m_limit = fingerprint - m_data;
    const auto last = bytes(m_data - 4, 4);
    // The last end must land exactly on the limit, which ties the element count, the table and the
    // member size together. At least three elements exist by now, so there is an entry to read.
    if (!last || word(*last, 0) != std::uint64_t(m_limit))
        return std::nullopt;

    const std::uint64_t packageIndex = ends[2];
    if (packageIndex >= m_elements)
        return std::nullopt;
    const auto range = element(packageIndex);
    if (!range || range->second < range->first || range->second - range->first > kMaxRead || range->second > m_limit)
        return std::nullopt;
    const auto package = bytes(m_data + range->first, range->second - range->first);
    if (!package)
        return std::nullopt;

    qsizetype at = 0;
    const auto relocationCount = varint(*package, at);
    // Each relocation takes at least two bytes, so this bounds the count before memory is
    // reserved: a 40-byte package can hold 20 at most.
    if (!relocationCount || *relocationCount > std::uint64_t(package->size() / 2))
        return std::nullopt;
    struct Relocation {
        std::uint64_t kind, index;
    };
    std::vector<Relocation> relocations;
    relocations.reserve(*relocationCount);
    for (std::uint64_t i = 0; i < *relocationCount; ++i) {
        const auto kind = varint(*package, at);
        const auto index = kind ? varint(*package, at) : std::nullopt;
        if (!kind || !index)
            return std::nullopt;
        // Indexes are relative to their own section: kind 0 counts from the first string, kind 3
        // from ends[2]. Other kinds are refused.
        if (*kind == 0 ? *index >= ends[0] : (*kind != 3 || *index >= ends[3] - ends[2]))
            return std::nullopt;
        relocations.push_back({*kind, *index});
    }
    // Strings are named by their position in the relocation list, not directly. Each call reads
    // the next varint, so path has to be asked for before name.
    const auto stringAt = [&](std::optional<QByteArray>& out) {
        const auto number = varint(*package, at);
        if (!number || *number >= relocations.size() || relocations[*number].kind != 0)
            return false;
        out = string(relocations[*number].index);
        return out.has_value();
    };
    std::optional<QByteArray> path, name;
    if (!stringAt(path) || !stringAt(name) || !whole(identifier(), QString::fromUtf8(*name)))
        return std::nullopt;
    const auto imports = varint(*package, at);
    if (!imports || *imports > std::uint64_t(package->size()))
        return std::nullopt;
    for (std::uint64_t i = 0; i < *imports; ++i) {
        const auto number = varint(*package, at);
        if (!number || *number >= relocations.size() || relocations[*number].kind != 3)
            return std::nullopt;
    }
    if (at != package->size())
        return std::nullopt;

    QString text = QString::fromUtf8(*path);
    if (text.startsWith(QLatin1String("_/")) || text.endsWith(QLatin1String(".go")))
        return std::nullopt;
    if (text.isEmpty())
        text = QString::fromUtf8(*name);
    else
        for (const QString& piece : text.split(QLatin1Char('/')))
            if (!whole(pathPiece(), piece))
                return std::nullopt;
    return GoBuildArchive{text, QString::fromUtf8(*name), words[2], words[3]};
}

} // namespace

std::optional<GoBuildArchive> GoBuildArchive::decode(const ReadAt& readAt, std::int64_t size)
{
    return Decoder(readAt, size).run();
}

std::optional<GoBuildArchive> GoBuildArchive::decode(const QByteArray& file)
{
    const ReadAt readAt = [&file](std::int64_t offset, std::int64_t count, QByteArray& out) {
        out = file.mid(qsizetype(offset), qsizetype(count));
        return out.size() == count;
    };
    return decode(readAt, file.size());
}

// Checks file type and volume on a first descriptor before opening the file for reading, then
// compares the keys of the two, so a path replaced between the opens is refused. Later reads go
// through the second descriptor, not the path.
std::optional<GoBuildArchive> GoBuildArchive::read(const FileUrl& url)
{
    using namespace filetree;
    const QByteArray& path = url.path();
    const Fd probe = openPath(path);
    if (!probe.valid())
        return std::nullopt;
    const auto before = statOpen(probe.get());
    if (!before || !before->isRegular() || !localVolume(probe.get()))
        return std::nullopt;
    const Fd fd = openFile(AT_FDCWD, path.constData());
    if (!fd.valid())
        return std::nullopt;
    const auto opened = statOpen(fd.get());
    if (!opened || !opened->isRegular() || !(opened->key == before->key))
        return std::nullopt;
    const int raw = fd.get();
    const ReadAt readAt = [raw](std::int64_t offset, std::int64_t count, QByteArray& out) {
        out.resize(qsizetype(count));
        std::int64_t done = 0;
        while (done < count) {
            // pread may return fewer bytes than asked, so the loop goes on from where it stopped;
            // 0 means the file ended early and counts as failure.
            const ssize_t n = ::pread(raw, out.data() + done, size_t(count - done), off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    };
    return decode(readAt, opened->size);
}

} // namespace molvik
