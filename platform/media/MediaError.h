#pragma once

#include <stdexcept>
#include <string>

namespace molvik {

// A media library's own failure (a file it cannot open, read or write),
// passed on as it stands; its text is one plain sentence.
class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // "what: the library's words for code".
    static MediaError fromCode(const char* what, int code);
    // Throws fromCode(what, code) for a negative code.
    static void check(int code, const char* what)
    {
        if (code < 0)
            throw fromCode(what, code);
    }
};

} // namespace molvik
