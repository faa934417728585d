#pragma once

#include "meetings/MeetingError.h"
#include "meetings/MeetingSession.h"
#include "meetings/MeetingTranscription.h"
#include "testsupport/TempFolder.h"

#include <QLocale>

namespace molvik::test {

// Parts that ask nothing of this computer: no transcription, an empty
// vocabulary, the on-device model switched off, US English.
inline MeetingSessionParts quietParts()
{
    MeetingSessionParts parts;
    parts.voice.terms = [] { return QStringList(); };
    parts.voice.useModel = [] { return false; };
    parts.locale = QLocale(QLocale::English, QLocale::UnitedStates);
    return parts;
}

struct PrivateFolder {
    TempFolder folder;
};

// A session over a meetings folder of its own, removed with it.
class FolderSession : private PrivateFolder, public MeetingSession {
public:
    FolderSession(Clock& clock, UserDefaults& defaults, RecorderFactory recorders = {},
                  MeetingSessionParts parts = quietParts())
        : MeetingSession(MeetingStore(PrivateFolder::folder.file(QStringLiteral("Meetings"))), std::move(recorders),
                         clock, defaults, std::move(parts))
    {
    }
    const TempFolder& folder() const { return PrivateFolder::folder; }
};

} // namespace molvik::test
