#pragma once

#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A property every input must keep; a break is a finding, so it aborts
// where libFuzzer records the input.
#define FUZZ_CHECK(condition)                                                                                         \
    do {                                                                                                              \
        if (!(condition)) {                                                                                           \
            std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition);                        \
            std::abort();                                                                                             \
        }                                                                                                             \
    } while (false)

namespace molvik::fuzz {

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The application object, for code that hands work to the main thread.
inline void application()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// An input read as steps: an operation byte, a 2-byte big-endian length and
// that many bytes (fewer at the end).
class Steps {
public:
    Steps(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool next(uint8_t& op, QByteArray& body)
    {
        if (m_at + 3 > m_size)
            return false;
        op = m_data[m_at];
        const size_t length = std::min<size_t>(size_t(m_data[m_at + 1]) << 8 | m_data[m_at + 2], m_size - m_at - 3);
        body = bytes(m_data + m_at + 3, length);
        m_at += 3 + length;
        return true;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

} // namespace molvik::fuzz
