/*
 * Works out which meeting services have a call going on by combining sound streams, the process
 * tree and window titles. current() hands sample() to a worker thread; there clients() groups the
 * streams by owning application, and classify() weighs each owner against the titles that a
 * WindowProbe fetches on demand. Windows::consume() sorts each title into a call, an idle window
 * or a setup page. From the readers up to the verdict, an empty value means "nothing there" while
 * nullopt means "cannot tell", and the two must not be merged.
 */
#include "meetings/MeetingSignals.h"

#include "platform/ProcessTable.h"
#include "platform/WindowTitles.h"
#include "voice/TextPattern.h"
#include "voice/UnicodeText.h"

#include <QCoroFuture>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <map>

#include <unistd.h>

namespace molvik {

namespace {

// Titles longer than this many characters are cut before they are matched.
constexpr qsizetype kTitleCharacters = 320;
// Frames asked of one application over the accessibility bus.
constexpr int kAccessibleFrames = 12;
// Processes examined in one owner walk: the sound process and four ancestors.
constexpr int kWalkLength = 5;

// The title patterns, numbered as they are tried; the dash class holds "|",
// the en dash, the em dash and the hyphen.
const std::array<TextPattern, 19>& patterns()
{
    // Built once, on the first call. The position in the array is the number consume() passes to
    // matches(), so a pattern added or removed in the middle shifts every later number; entries 0
    // and 5 only hold their places and are not asked for.
    static const std::array<TextPattern, 19> compiled{
        TextPattern(u""),
        TextPattern(uR"re(^(?:audio settings|settings|preferences|voice & video|test (?:your )?(?:microphone|speaker|audio)|microphone test|audio preview|pre-join|waiting room|join (?:a |the )?meeting)(?:$|\s+[|–—-]))re"),
        TextPattern(uR"re(\b(?:google search|support center|help center|download|how to|troubleshooting|microphone test|audio settings|test meeting|meeting test)\b)re"),
        TextPattern(uR"re(^(?:google meet|meet)(?:$| [–—-] (?:home|landing page|start a meeting|join a meeting|you left the meeting|meeting ended|ready to join|settings|video calls|google chrome|safari)(?:$| [–—-])))re"),
        TextPattern(uR"re(^(?:you (?:left|have left) the meeting|this meeting has ended|meeting ended)(?:$| [–—-] (?:google )?meet))re"),
        TextPattern(u""), // an exact comparison, below
        TextPattern(uR"re(^(?:chat|calendar|activity|teams|calls) [|–—-] microsoft teams$)re"),
        TextPattern(uR"re(^(?:slack|slack home)$)re"),
        TextPattern(uR"re(^(?:cisco )?webex(?: app)?$)re"),
        TextPattern(uR"re(^(?:facetime (?:audio|video|call)|(?:audio|video) call [–—-] facetime)\b)re"),
        TextPattern(uR"re(^(?:facetime [–—-] .+|(?:audio|video) call$))re"),
        TextPattern(uR"re(^(?:zoom (?:meeting|webinar)(?:\s+id)?|zoom workplace [–—-] meeting)(?:$|[: |–—-]))re"),
        TextPattern(uR"re(^(?:(?:microsoft )?teams meeting\b|meeting [|–—-] microsoft teams\b))re"),
        TextPattern(uR"re(^(?:meeting (?:with|in) |call with ))re"),
        TextPattern(uR"re(^(?:slack (?:[|–—-] )?)?huddle(?:$|: | in | with | #| @| [|–—-]))re"),
        TextPattern(uR"re(^(?:discord (?:call|voice)|voice connected|in call [–—-] discord)\b)re"),
        TextPattern(uR"re(^(?:cisco )?webex (?:meeting|webinar)(?:$|[: |–—-]))re"),
        TextPattern(uR"re(^(?:(?:google )?meet [–—-] .+|.+ [–—-] google meet)(?:$| [–—-]))re"),
        TextPattern(uR"re(\b(?:help|support|meeting ended|ready to join|waiting room|video calls|join a meeting|start a meeting|new meeting|new tab|landing page|home page|settings)\b)re"),
    };
    return compiled;
}

// Zoom's main domain, which is also the name its application shows.
constexpr QStringView kZoomDomain = u"zoom.us";

// The first kTitleCharacters characters, trimmed and lower-cased in the root locale.
QString normalised(QStringView title)
{
    // Counting graphemes rather than UTF-16 units keeps the cut from splitting a surrogate pair or
    // a letter from its combining marks.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, title.data(), title.size());
    qsizetype cut = title.size();
    qsizetype counted = 0;
    while (counted < kTitleCharacters && graphemes.toNextBoundary() >= 0)
        ++counted;
    // A shorter title runs out of boundaries before the count is reached and keeps its full
    // length. The cut comes before the trim, so leading spaces count towards the limit.
    if (counted == kTitleCharacters && graphemes.position() >= 0)
        cut = graphemes.position();
    return text::lowercased(text::trimmed(title.first(cut)));
}

// Expects a title from normalised(), since the patterns are written in lower case. The number is
// not range-checked and must be from 0 to 18.
bool matches(int number, QStringView title)
{
    return patterns()[static_cast<std::size_t>(number)].search(title);
}

} // namespace

// Adds what one title tells to setup, idle and calls, so the result covers every title consumed so
// far. Different windows can put the same service in both idle and calls; classify() looks at
// calls first.
void MeetingSignals::Windows::consume(QStringView raw, const Client& client)
{
    if (!raw.isValidUtf16())
        return;
    // A title that holds a web address is dropped whole, whatever else it says.
    const QString title = normalised(raw);
    if (title.isEmpty() || title.contains(QLatin1String("://")))
        return;
    const bool browser = client.kind == Client::Kind::browser;
    // Setup and help titles end here, so their service names cannot count as a call. A browser
    // leaves setup unset, because such a page says nothing about its other windows.
    if (matches(1, title) || matches(2, title)) {
        if (!browser)
            setup = true;
        return;
    }
    // This has to come before the Meet call test at the end: "Meet - Home" fits pattern 17 too,
    // and would count as a call without the return.
    if (matches(3, title) || matches(4, title)) {
        idle.insert(MeetingService::meet);
        return;
    }
    if (title == u"zoom workplace" || title == u"zoom home" || title == u"zoom" || title == kZoomDomain)
        idle.insert(MeetingService::zoom);
    if (matches(6, title))
        idle.insert(MeetingService::teams);
    if (matches(7, title))
        idle.insert(MeetingService::slack);
    if (matches(8, title))
        idle.insert(MeetingService::webex);
    // A bare "Video call" names no service, so pattern 10 counts only when the sound belongs to
    // the relay; pattern 9 names FaceTime itself and counts for any client.
    const bool faceTimeCall = matches(9, title);
    if (faceTimeCall || (client.kind == Client::Kind::appleRelay && matches(10, title)))
        calls.insert(MeetingService::faceTime);
    if (matches(11, title))
        calls.insert(MeetingService::zoom);
    // "Meeting with Ana" could come from any application. It counts only from the Teams
    // application or when the title also names Microsoft Teams; the huddle and voice patterns
    // below are held to the same rule.
    const bool teamsMeeting = matches(12, title);
    if (teamsMeeting || (matches(13, title) && (client.isNative(MeetingService::teams) ||
                                                title.contains(QLatin1String("microsoft teams")))))
        calls.insert(MeetingService::teams);
    if (matches(14, title) && (client.isNative(MeetingService::slack) || title.contains(QLatin1String("slack"))))
        calls.insert(MeetingService::slack);
    if (matches(15, title) && (client.isNative(MeetingService::discord) || title.contains(QLatin1String("discord"))))
        calls.insert(MeetingService::discord);
    if (matches(16, title))
        calls.insert(MeetingService::webex);
    // Pattern 17 accepts any text beside the Meet name, so pattern 18 takes out the pages that are
    // not calls: "Support - Google Meet" fits both and is not counted.
    if (browser && matches(17, title) && !matches(18, title))
        calls.insert(MeetingService::meet);
}

MeetingSignals::WindowProbe::WindowProbe(WindowTitles* titles, Pids faceTimeApps)
    : m_titles(titles), m_faceTimeApps(std::move(faceTimeApps))
{
}

// Collects the titles of one activity's windows, first from the window list, then over
// accessibility. Returns nullopt when no title could be had, and a Windows, perhaps with nothing
// set, when titles were read but fitted no pattern.
std::optional<MeetingSignals::Windows> MeetingSignals::WindowProbe::inspect(const Activity& activity)
{
    const Client& client = activity.owner.client;
    const bool relay = client.kind == Client::Kind::appleRelay;
    std::set<qint32> pids;
    std::vector<qint32> faceTime;
    if (relay) {
        if (m_faceTimeApps)
            faceTime = m_faceTimeApps();
        // With no FaceTime application there is no window to ask about, which is a known "no call"
        // rather than an unknown.
        if (faceTime.empty())
            return Windows{};
        pids.insert(faceTime.begin(), faceTime.end());
    } else {
        // The window may belong to the main process while a helper makes the sound, so titles from
        // either are accepted.
        pids = activity.helpers;
        pids.insert(activity.owner.pid);
    }
    if (!m_titles)
        return std::nullopt;

    // Asked once per probe and kept for later activities. A failed listing is remembered as false,
    // so it is not tried again and accessibility is used instead.
    if (!m_screen) {
        const auto listed = m_titles->windows();
        m_screen = listed.has_value();
        if (listed)
            for (const WindowTitles::Window& window : *listed)
                if (!window.title.isEmpty())
                    m_list.emplace_back(window.pid, window.title);
    }
    Windows windows;
    bool consumed = false;
    if (*m_screen) {
        for (const auto& [pid, title] : m_list) {
            if (!pids.contains(pid))
                continue;
            windows.consume(title, client);
            consumed = true;
        }
        // One title from the list is enough to skip accessibility, even if it fitted no pattern.
        // Only an application without a listed title goes on.
        if (consumed)
            return windows;
    }

    if (!m_accessibility)
        m_accessibility = m_titles->accessible();
    if (!*m_accessibility)
        return std::nullopt;
    // Outside the relay only the owner is asked here, not its helpers.
    const std::vector<qint32> asked = relay ? faceTime : std::vector<qint32>{activity.owner.pid};
    for (const qint32 pid : asked) {
        for (const QString& title : m_titles->accessibleTitles(pid, kAccessibleFrames)) {
            if (title.isEmpty())
                continue;
            windows.consume(title, client);
            consumed = true;
        }
    }
    return consumed ? std::optional(windows) : std::nullopt;
}

MeetingSignals::MeetingSignals(AudioStreams* audio, ProcessTable* processes, WindowTitles* titles)
    : m_audio(audio), m_processes(processes), m_titles(titles)
{
}

// Answers for one moment, off the calling thread. The sets are taken by value because the
// coroutine outlives the call that started it.
QCoro::Task<std::optional<std::set<MeetingService>>>
MeetingSignals::current(std::optional<MeetingService> tracking, std::set<MeetingService> excluding)
{
    // With every service excluded the answer is known to be empty, so no reader is touched, not
    // even a missing one.
    if (excluding.size() == kAllMeetingServices.size())
        co_return std::set<MeetingService>{};
    if (!m_audio)
        co_return std::nullopt;
    // The worker holds the readers, not this object, which may go first.
    const MeetingSignals readers(m_audio, m_processes, m_titles);
    // The copy refers to the same three readers, which therefore have to stay alive until the
    // worker has finished.
    QFuture<Verdict> running =
        QtConcurrent::run([readers, tracking, excluding] { return readers.sample(tracking, excluding); });
    // Nothing after this wait uses a member, so the object may be gone when the coroutine resumes.
    const Verdict verdict = co_await running;
    co_return verdict;
}

// The blocking part of current(), run on a worker. It repeats both early answers so that it also
// holds when called directly.
MeetingSignals::Verdict MeetingSignals::sample(std::optional<MeetingService> tracking,
                                               const std::set<MeetingService>& excluding) const
{
    if (excluding.size() == kAllMeetingServices.size())
        return std::set<MeetingService>{};
    if (!m_audio)
        return std::nullopt;
    const std::optional<std::vector<Activity>> activities = clients(tracking);
    // One probe serves the whole sample, so the window list is read at most once and only if
    // classify() asks for titles. The reader refers to this local probe and must not be kept
    // beyond the call.
    WindowProbe probe(m_titles);
    const WindowReader read = [&probe](const Activity& activity) { return probe.inspect(activity); };
    return classify(activities, tracking, excluding, read);
}

std::optional<AudioStreams::Listing> MeetingSignals::processList(bool always) const
{
    return m_audio ? m_audio->list(always) : std::nullopt;
}

// Names a process by its sandbox application id, or else by the file name of its executable.
// Nullopt when neither is known or the name is not valid UTF-8.
std::optional<QString> MeetingSignals::applicationID(qint32 pid) const
{
    if (!m_processes)
        return std::nullopt;
    QByteArray id;
    if (const auto sandbox = m_processes->sandboxApp(pid)) {
        id = *sandbox;
    } else if (const auto process = m_processes->process(pid)) {
        id = process->executable;
        // Linux adds this ten-character suffix when the file was replaced or removed while the
        // process runs: "/opt/zoom/zoom (deleted)" becomes "zoom". Without the chop, an updated
        // application would no longer be recognised.
        if (id.endsWith(" (deleted)"))
            id.chop(10);
        id = id.mid(id.lastIndexOf('/') + 1);
    }
    if (id.isEmpty())
        return std::nullopt;
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding takes place in this conversion to QString, so the error flag means something
    // only after it.
    QString text = decode(id);
    if (decode.hasError())
        return std::nullopt;
    return text;
}

// Turns the sound streams into one Activity per owning application. Nullopt when the listing
// failed or a running recording has no usable process id.
std::optional<std::vector<MeetingSignals::Activity>> MeetingSignals::clients(std::optional<MeetingService> tracking) const
{
    const std::optional<AudioStreams::Listing> listing = processList(tracking.has_value());
    if (!listing)
        return std::nullopt;
    const bool recording = std::any_of(listing->recording.begin(), listing->recording.end(),
                                       [](const AudioStreams::Stream& s) { return s.running; });
    // Playback alone matters only for a meeting already tracked, so without one and without a
    // recording the process walks are skipped.
    if (!recording && !tracking)
        return std::vector<Activity>{};

    const ParentOf parent = [this](qint32 pid) -> std::optional<qint32> {
        const auto process = m_processes ? m_processes->process(pid) : std::nullopt;
        return process ? std::optional(process->identity.parent) : std::nullopt;
    };
    const IdentifierOf identifier = [this](qint32 pid) { return applicationID(pid); };
    const qint32 own = static_cast<qint32>(::getpid());

    // Keyed by owner, so the helpers of one application merge: if process 210 records, 230 plays
    // and both belong to 200, the result is a single activity with input, output and helpers 210
    // and 230.
    std::map<Owner, Activity> activities;
    // A recording stream stands for a process that records; its playing
    // state is unknown when the playing streams could not be listed.
    const auto merge = [&](const AudioStreams::Stream& stream, bool input, bool playing, bool outputUnknown) {
        if (!input && !playing)
            return true;
        // False gives up the whole listing: a recorder that cannot be named might be a meeting. A
        // nameless playing stream is merely skipped.
        if (!stream.pid || *stream.pid < 2)
            return !input;
        // This application's own recording must not look like a meeting.
        if (*stream.pid == own)
            return true;
        const std::optional<QString> bundle =
            stream.identifier.isEmpty() ? std::nullopt : std::optional(QString::fromUtf8(stream.identifier));
        const std::optional<Owner> found = owner(*stream.pid, bundle, parent, identifier);
        if (!found)
            return true;
        Activity& activity = activities[*found];
        activity.owner = *found;
        activity.input = activity.input || input;
        activity.output = activity.output || playing;
        activity.uncertain = activity.uncertain || outputUnknown;
        activity.helpers.insert(*stream.pid);
        return true;
    };
    for (const AudioStreams::Stream& stream : listing->recording)
        if (!merge(stream, stream.running, false, !listing->playing))
            return std::nullopt;
    // The result of merge() can be ignored here, since it is false only for a recording stream.
    if (listing->playing)
        for (const AudioStreams::Stream& stream : *listing->playing)
            merge(stream, false, stream.running, false);

    std::vector<Activity> found;
    found.reserve(activities.size());
    for (auto& [key, activity] : activities)
        found.push_back(std::move(activity));
    return found;
}

// Walks up from the process that makes the sound to the application it belongs to. If 310 is a
// mere helper and its parent 300 a known client, the owner is 300, or 290 when that parent of 300
// is the same client.
std::optional<MeetingSignals::Owner> MeetingSignals::owner(qint32 pid, const std::optional<QString>& bundle,
                                                           const ParentOf& parent, const IdentifierOf& identifier)
{
    std::set<qint32> visited;
    qint32 at = pid;
    for (int examined = 1;; ++examined) {
        // Processes may end and ids be reused between two lookups, so the parents can form a loop;
        // a process seen twice ends the walk, as does reaching process 1.
        if (at < 2 || !visited.insert(at).second)
            return std::nullopt;
        // The stream's own identifier describes only the process it came from; ancestors are
        // always looked up.
        const std::optional<QString> id =
            examined == 1 && bundle && !bundle->isEmpty() ? bundle : identifier(at);
        if (id && !id->isEmpty()) {
            if (const std::optional<Client> client = Client::identify(*id)) {
                const std::optional<qint32> up = parent(at);
                if (up && *up > 1) {
                    const std::optional<QString> upId = identifier(*up);
                    const std::optional<Client> upClient = upId ? Client::identify(*upId) : std::nullopt;
                    // Helper and main process of one application form one owner.
                    if (upClient && upClient->kind == client->kind &&
                        (client->kind != Client::Kind::native || upClient->service == client->service))
                        return Owner{*up, *client};
                }
                return Owner{at, *client};
            }
            // A known name that is neither a client nor a helper stops the walk, so a program is
            // not credited to the application that launched it. A process without a name is passed
            // over.
            if (!Client::helper(*id))
                return std::nullopt;
        }
        const std::optional<qint32> up = parent(at);
        if (!up || *up < 0 || examined >= kWalkLength)
            return std::nullopt;
        at = *up;
    }
}

// Decides from the activities alone, asking for titles only where they can matter. While unclear
// is set, the final lines decide whether the result can still be given.
MeetingSignals::Verdict MeetingSignals::classify(const std::optional<std::vector<Activity>>& activities,
                                                 std::optional<MeetingService> tracking,
                                                 const std::set<MeetingService>& excluding, const WindowReader& windows)
{
    if (!activities)
        return std::nullopt;
    std::set<MeetingService> result;
    if (activities->empty())
        return result;
    const std::set<MeetingService>& web = Client::webServices();
    const auto excluded = [&](MeetingService s) { return excluding.contains(s); };
    bool unclear = false;
    for (const Activity& activity : *activities) {
        const Client& client = activity.owner.client;
        switch (client.kind) {
        case Client::Kind::browser:
            // A browser can host any web service, so it is skipped only when all of them are
            // excluded.
            if (std::all_of(web.begin(), web.end(), excluded))
                continue;
            break;
        case Client::Kind::appleRelay:
            if (excluded(MeetingService::faceTime))
                continue;
            break;
        case Client::Kind::native:
            if (excluded(client.service))
                continue;
            break;
        }
        if (activity.uncertain)
            unclear = true;
        bool speaking = false;
        // Without a microphone in use, an activity counts only if it plays sound during a tracked
        // meeting and could be that meeting: a native application of another service is passed
        // over.
        if (activity.input)
            speaking = true;
        else if (!(activity.output && tracking && (client.kind != Client::Kind::native || client.service == *tracking)))
            continue;

        const std::optional<Windows> seen = windows ? windows(activity) : std::nullopt;
        switch (client.kind) {
        case Client::Kind::appleRelay:
            // The relay needs a call title as well as the microphone. For a tracked FaceTime call,
            // unreadable titles or a call title without the microphone leave the verdict open.
            if (speaking && seen && seen->calls.contains(MeetingService::faceTime))
                result.insert(MeetingService::faceTime);
            else if (tracking == MeetingService::faceTime && (!seen || seen->calls.contains(MeetingService::faceTime)))
                unclear = true;
            break;
        case Client::Kind::browser: {
            std::set<MeetingService> inCall;
            if (seen)
                std::copy_if(seen->calls.begin(), seen->calls.end(), std::inserter(inCall, inCall.end()),
                             [&](MeetingService s) { return web.contains(s); });
            // Sound belongs to the browser as a whole, so titles showing two services, say Meet
            // and Zoom, cannot tell which one is speaking, and neither is added.
            if (speaking && activity.output && inCall.size() == 1 && !excluded(*inCall.begin()))
                result.insert(*inCall.begin());
            if (tracking && *tracking != MeetingService::faceTime && !result.contains(*tracking)) {
                if (inCall.contains(*tracking))
                    unclear = true;
                else if (*tracking == MeetingService::meet)
                    unclear = unclear || !seen || (!seen->idle.contains(MeetingService::meet) && speaking);
            }
            break;
        }
        case Client::Kind::native: {
            const MeetingService s = client.service;
            bool added = false;
            bool callWithoutSpeech = false;
            // The weaker the titles, the more sound is needed. A call title needs only the
            // microphone; unreadable or unremarkable titles need recording and playing together,
            // so a chat application showing "#general" counts while doing both. An idle or setup
            // title without a call title rules it out.
            if (!seen) {
                added = speaking && activity.output;
            } else if (seen->calls.contains(s)) {
                added = speaking;
                callWithoutSpeech = !speaking;
            } else if (speaking && !seen->setup) {
                added = !seen->idle.contains(s) && activity.output;
            }
            if (added)
                result.insert(s);
            else if (tracking == s) {
                if (!seen)
                    unclear = true;
                else if (seen->setup)
                    ;
                else if (callWithoutSpeech)
                    unclear = true;
                else if (!seen->idle.contains(s) && speaking)
                    unclear = true;
            }
            break;
        }
        }
    }
    if (!unclear)
        return result;
    // With nothing tracked, services that were found are still reported, and only an empty result
    // becomes "cannot tell".
    if (!tracking)
        return result.empty() ? Verdict{} : Verdict{result};
    // A tracked meeting must not be taken as ended on doubtful evidence: tracking Zoom with only
    // Slack found gives nullopt, not a set without Zoom.
    return result.contains(*tracking) ? Verdict{result} : Verdict{};
}

} // namespace molvik
