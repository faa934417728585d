#pragma once

#include "meetings/CallClients.h"
#include "meetings/MeetingService.h"
#include "platform/AudioStreams.h"

#include <QCoroTask>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace molvik {

class ProcessTable;
class WindowTitles;

// Which call services are in a call right now, from the sound streams that
// record and play, the applications that own them and the titles of their
// windows. Keeps nothing from one sample to the next and starts no sound.
class MeetingSignals {
public:
    using Client = CallClient;
    using Verdict = std::optional<std::set<MeetingService>>;

    // The key under which sound processes are grouped: the process that
    // stands for the application.
    struct Owner {
        qint32 pid = 0;
        Client client;
        bool operator==(const Owner&) const = default;
        auto operator<=>(const Owner&) const = default;
    };

    // What one owner does in this sample.
    struct Activity {
        Owner owner;
        bool input = false;     // one of its processes records
        bool output = false;    // one plays
        bool uncertain = false; // whether one plays could not be read
        std::set<qint32> helpers; // the sound processes grouped under it
        bool operator==(const Activity&) const = default;
    };

    // The window-title signs of one activity.
    struct Windows {
        std::set<MeetingService> calls; // an in-call window shows
        std::set<MeetingService> idle;  // a home, lobby or call-ended window shows
        bool setup = false;             // a settings, device-test or help window of a call app
        // Adds the signs of one window title seen for the client.
        void consume(QStringView title, const Client& client);
        bool operator==(const Windows&) const = default;
    };

    // Reads window titles for one sample; each way of reading is tried at
    // most once per probe.
    class WindowProbe {
    public:
        using Pids = std::function<std::vector<qint32>()>;
        // faceTimeApps: the pids of the running FaceTime app, whose windows
        // tell the relay's calls; none runs on this system.
        explicit WindowProbe(WindowTitles* titles, Pids faceTimeApps = {});
        // None when no titled window was seen.
        std::optional<Windows> inspect(const Activity& activity);

    private:
        WindowTitles* m_titles;
        Pids m_faceTimeApps;
        std::optional<bool> m_screen;
        std::optional<bool> m_accessibility;
        std::vector<std::pair<qint32, QString>> m_list;
    };

    using ParentOf = std::function<std::optional<qint32>(qint32)>;
    using IdentifierOf = std::function<std::optional<QString>(qint32)>;
    using WindowReader = std::function<std::optional<Windows>(const Activity&)>;

    // Without the sound server's streams every sample ends without a verdict.
    explicit MeetingSignals(AudioStreams* audio = nullptr, ProcessTable* processes = nullptr,
                            WindowTitles* titles = nullptr);
    virtual ~MeetingSignals() = default;

    // One sample, on a worker thread. tracking: the call the centre follows;
    // excluding: services switched off. None when the signs could not be
    // read or are unclear.
    virtual QCoro::Task<std::optional<std::set<MeetingService>>>
    current(std::optional<MeetingService> tracking, std::set<MeetingService> excluding);

    // The same on the calling thread; blocks on the servers.
    Verdict sample(std::optional<MeetingService> tracking, const std::set<MeetingService>& excluding) const;
    // The activities now; none when a required read failed.
    std::optional<std::vector<Activity>> clients(std::optional<MeetingService> tracking) const;
    // The sound server's streams; the playing ones only when something
    // records or `always` holds.
    std::optional<AudioStreams::Listing> processList(bool always) const;
    // The application a process runs as: its Flatpak id, else its
    // executable's name; none when neither can be read.
    std::optional<QString> applicationID(qint32 pid) const;

    // Walks up from a sound process to the application it belongs to, at
    // most five processes; bundle: what the sound server itself named it.
    static std::optional<Owner> owner(qint32 pid, const std::optional<QString>& bundle, const ParentOf& parent,
                                      const IdentifierOf& identifier);
    static Verdict classify(const std::optional<std::vector<Activity>>& activities,
                            std::optional<MeetingService> tracking, const std::set<MeetingService>& excluding,
                            const WindowReader& windows);

private:
    AudioStreams* m_audio;
    ProcessTable* m_processes;
    WindowTitles* m_titles;
};

} // namespace molvik
