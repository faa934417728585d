/*
 * Answers questions about audio streams and window titles from values the test sets, counting the
 * calls so that a test can check how often the code under test asks.
 */
#pragma once

#include "platform/AudioStreams.h"
#include "platform/WindowTitles.h"

#include <algorithm>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace molvik::test {

// The sound server's streams as a test sets them; counts the questions.
class FakeAudioStreams final : public AudioStreams {
public:
    std::optional<Listing> listing = Listing{{}, std::vector<Stream>{}};
    int lists = 0;
    int playingLists = 0;
    std::thread::id listedOn;

    std::optional<Listing> list(bool always) override
    {
        ++lists;
        listedOn = std::this_thread::get_id();
        if (!listing)
            return std::nullopt;
        // Works on a copy, so that emptying the playing streams below leaves the test's own
        // listing intact.
        Listing answer = *listing;
        const bool recording = std::any_of(answer.recording.begin(), answer.recording.end(),
                                           [](const Stream& s) { return s.running; });
        // Playing streams are reported only while something is recording or the caller insists;
        // otherwise the list comes back empty and playingLists stays put.
        if (!recording && !always)
            answer.playing = std::vector<Stream>{};
        else
            ++playingLists;
        return answer;
    }
};

// Window titles as a test sets them: none for the list means no screen access.
class FakeWindowTitles final : public WindowTitles {
public:
    std::optional<std::vector<Window>> list;
    bool trusted = false;
    std::map<qint32, std::vector<QString>> frames;
    int listReads = 0;
    int trustChecks = 0;
    std::vector<std::pair<qint32, int>> framesAsked;

    std::optional<std::vector<Window>> windows() override
    {
        ++listReads;
        return list;
    }
    bool accessible() override
    {
        ++trustChecks;
        return trusted;
    }
    std::vector<QString> accessibleTitles(qint32 pid, int most) override
    {
        framesAsked.emplace_back(pid, most);
        // Checked with count() because operator[] would add an entry for an unknown pid. The limit
        // is recorded but does not shorten the answer.
        return frames.count(pid) ? frames[pid] : std::vector<QString>{};
    }
};

} // namespace molvik::test
