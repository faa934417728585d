/*
 * Gathers one fake for each port into a single object and hands the code under test a Platform
 * that points at them. A test sets up and inspects the fakes through the fields here, while the
 * code sees only the interfaces. The Platform borrows nearly everything, so this object must
 * outlive it and must stay at the same address.
 */
#pragma once

#include "platform/Platform.h"
#include "platform/Termination.h"
#include "platform/UserDefaults.h"
#include "testsupport/FakeActivationPolicy.h"
#include "testsupport/FakeLoginItems.h"
#include "testsupport/FakeClipboard.h"
#include "testsupport/FakeMoviePlayers.h"
#include "testsupport/FakeFileManager.h"
#include "testsupport/FakeGlobalKeys.h"
#include "testsupport/FakeHoldKey.h"
#include "testsupport/FakeInputInjector.h"
#include "testsupport/FakeReducedMotion.h"
#include "testsupport/FakeAudio.h"
#include "testsupport/FakeCameraSource.h"
#include "testsupport/FakeNetworkPaths.h"
#include "testsupport/FakeNotifications.h"
#include "testsupport/FakeSecretStore.h"
#include "testsupport/FakeSessionEvents.h"
#include "testsupport/FakeTextFields.h"
#include "testsupport/FakeTrash.h"
#include "testsupport/FakeTrayHost.h"
#include "testsupport/FakeWebSocket.h"
#include "testsupport/FakeWebAuthentication.h"
#include "testsupport/FakeWebRtc.h"
#include "testsupport/ManualClock.h"
#include "testsupport/ScriptedLanguageModel.h"
#include "testsupport/TempFolder.h"

#include <QUrl>

namespace molvik::test {

// Test doubles for every port, with folders in a private temporary folder.
struct FakePlatform {
    // Declared first because the camera is given its address: members are built in this order and
    // destroyed in reverse, so the clock is there for the camera's whole life.
    ManualClock clock;
    MemoryDefaults defaults;
    TerminationRequests termination;
    TempFolder temp;
    FakeActivationPolicy activation;
    FakeSecretStore secrets;
    FakeWebAuthentication webAuth;
    FakeNotifications notifications;
    FakeLoginItems loginItems;
    FakeClipboard clipboard;
    FakeActiveWindow activeWindow;
    FakeTextFields textFields;
    FakeSyntheticKeys keys;
    FakeInputInjector input;
    FakeTrash trash;
    FakeFileManager fileManager;
    FakeTrayHost tray;
    FakeMoviePlayers movies;
    FakeAudioInput audioInput;
    FakeAudioOutput audioOutput;
    // Shares the test's clock instead of having one of its own.
    FakeCameraSource camera{&clock};
    FakeHoldKeyMonitor holdKey;
    FakeReducedMotion reducedMotion;
    FakeGlobalKeys globalKeys;
    FakeWebSocketClient webSockets;
    FakeNetworkPaths networkPaths;
    FakeWebRtc webRtc;
    ScriptedLanguageModel languageModel;
    FakeSessionEvents sessionEvents;
    FakeConsoleState console;

    // Each call builds a fresh Platform over the same fakes, so two results share all state, such
    // as the clipboard's contents.
    Platform platform()
    {
        Platform platform;
        platform.clock = &clock;
        platform.defaults = &defaults;
        platform.termination = &termination;
        platform.folders = temp.folders();
        platform.activation = &activation;
        platform.secrets = &secrets;
        platform.webAuth = &webAuth;
        platform.notifications = &notifications;
        platform.loginItems = &loginItems;
        platform.clipboard = &clipboard;
        platform.activeWindow = &activeWindow;
        platform.textFields = &textFields;
        platform.keys = &keys;
        platform.input = &input;
        platform.trash = &trash;
        platform.movies = &movies;
        platform.fileManager = &fileManager;
        platform.tray = &tray;
        platform.audioInput = &audioInput;
        platform.audioOutput = &audioOutput;
        platform.camera = &camera;
        platform.holdKey = &holdKey;
        platform.reducedMotion = &reducedMotion;
        platform.globalKeys = &globalKeys;
        platform.webSockets = &webSockets;
        platform.networkPaths = &networkPaths;
        platform.webRtc = &webRtc;
        platform.languageModel = &languageModel;
        platform.sessionEvents = &sessionEvents;
        platform.console = &console;
        // The callback captures this pointer by value, so it stays usable after this method
        // returns and in copies of the Platform, as long as the fake exists.
        FakeWebAuthentication* web = &webAuth;
        // As the browser backend: only a waiting sign-in of that scheme takes it.
        platform.deliverSignIn = [web](const QString& url) {
            // The list is checked for emptiness before its last entry is read. The colon makes the
            // scheme match whole: with "app" as the latest scheme, "app:/done" is taken and
            // "apple:/done" is not. The comparison is case-sensitive.
            if (!web->waiting() || web->schemes.isEmpty() || !url.startsWith(web->schemes.constLast() + ':'))
                return false;
            web->finish(FakeWebAuthentication::callback(url));
            return true;
        };
        return platform;
    }
};

} // namespace molvik::test
