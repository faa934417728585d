#pragma once

#include "platform/Folders.h"
#include "platform/VoiceEffect.h"

#include <QString>

#include <functional>
#include <memory>

class QString;

namespace molvik {

class ActivationPolicy;
class Clipboard;
class AudioInput;
class AudioOutput;
class CameraSource;
class Clock;
class HoldKeyMonitor;
class GlobalKeys;
class LoginItems;
class DesktopApps;
class FileManager;
class Notifications;
class ScreenSource;
class InputInjector;
class ProcessTable;
class SecretStore;
class SystemSound;
class SpeechRecognizer;
class Thermal;
class UserDefaults;
class TerminationRequests;
class Trash;
class TrayHost;
class WebAuthentication;
class TextFieldAccess;
class ActiveWindow;
class SyntheticKeys;
class MoviePlayers;
class ReducedMotion;
class AudioStreams;
class WindowTitles;
class WebSocketClient;
class NetworkPaths;
class LanguageModel;
class SessionEvents;
class ConsoleState;
namespace webrtc {
class WebRtc;
}

// The ports the application runs on, chosen in one place (the app's
// backends for a real run, test doubles in tests). Not owned.
struct Platform {
    Clock* clock = nullptr;
    UserDefaults* defaults = nullptr;
    TerminationRequests* termination = nullptr;
    AppFolders folders;
    ActivationPolicy* activation = nullptr;
    SecretStore* secrets = nullptr;
    WebAuthentication* webAuth = nullptr;
    // Hands a URL that reached the program, as written, to the sign-in of
    // webAuth that waits for it; true when that sign-in took it.
    std::function<bool(const QString&)> deliverSignIn;
    Notifications* notifications = nullptr;
    // Open at login.
    LoginItems* loginItems = nullptr;
    // The machine's processes, its heat and the desktop's applications.
    ProcessTable* processes = nullptr;
    Thermal* thermal = nullptr;
    DesktopApps* desktopApps = nullptr;
    Clipboard* clipboard = nullptr;
    // Other applications: the active window, their focused text fields and
    // the keys we press for the user (dictation's paste).
    ActiveWindow* activeWindow = nullptr;
    TextFieldAccess* textFields = nullptr;
    SyntheticKeys* keys = nullptr;
    // A remote viewer's keyboard and pointer, posted on this screen.
    InputInjector* input = nullptr;
    Trash* trash = nullptr;
    // The movie players.
    MoviePlayers* movies = nullptr;
    // Showing files in their folder, opening folders and links.
    FileManager* fileManager = nullptr;
    // The installed application's own data files (the local web player's
    // script); empty when it runs without them.
    QString resources;
    TrayHost* tray = nullptr;
    // The screen to record and the sound server.
    ScreenSource* screen = nullptr;
    SystemSound* systemSound = nullptr;
    // The desktop's wish for still views.
    ReducedMotion* reducedMotion = nullptr;
    // On-device speech recognition; shared with the threads that decode.
    std::shared_ptr<SpeechRecognizer> speech;
    // Cleans the voice in recorded narration; empty or null: none here.
    VoiceEffectFactory voiceIsolation;
    // The sound server's default input (the microphone) and output.
    AudioInput* audioInput = nullptr;
    AudioOutput* audioOutput = nullptr;
    // What other programs record and play, and the titles of their windows
    // (read by call detection, off the main thread).
    AudioStreams* audioStreams = nullptr;
    WindowTitles* windowTitles = nullptr;
    // The camera, shared by everything that shows or records it.
    CameraSource* camera = nullptr;
    // The dictation hold key, seen anywhere on the desktop.
    HoldKeyMonitor* holdKey = nullptr;
    // Key combinations taken for the whole desktop; none without X11.
    GlobalKeys* globalKeys = nullptr;
    // The remote directory's WebSocket, and whether the network is usable.
    WebSocketClient* webSockets = nullptr;
    NetworkPaths* networkPaths = nullptr;
    // The peer link of remote sessions.
    webrtc::WebRtc* webRtc = nullptr;
    // The on-device language model behind the edit suggestions.
    LanguageModel* languageModel = nullptr;
    // Lock, sleep and user switches of this desktop session, and who has
    // the console now.
    SessionEvents* sessionEvents = nullptr;
    ConsoleState* console = nullptr;
};

} // namespace molvik
