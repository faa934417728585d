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
};

} // namespace molvik
