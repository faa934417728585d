#pragma once

#include "remote/mac/host/RemoteDisplayTarget.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;

namespace molvik {

class RemoteSession;
class ScreenSource;
class UserDefaults;

namespace hostsetup {

// One item of a picker: its text and the value it stores.
struct Item {
    QString text;
    QString value;
    bool operator==(const Item&) const = default;
};

// What the shared-display section shows for the displays and the stored choice.
struct DisplayChoice {
    bool shown = false;       // nothing at all when false
    bool unavailable = false; // the stored display is not listed
    std::vector<Item> items;
};
DisplayChoice displayChoice(const std::vector<RemoteDisplaySelection::Screen>& screens, const QString& choice);

// A virtual audio device the viewer's voice can be played into.
struct MicDevice {
    QString id; // the sound server's name for it
    QString name;
    bool operator==(const MicDevice&) const = default;
};

std::vector<Item> microphoneItems(const std::vector<MicDevice>& current, const QString& selected);

// The explanation under the microphone picker.
struct MicNote {
    enum class Kind { switches, selectedInput, selectManually, missing, choose, none };
    Kind kind = Kind::none;
    bool checkbox = false; // "Switch … automatically" shows above the text
    QString text;
    bool operator==(const MicNote&) const = default;
};
MicNote microphoneNote(const std::vector<MicDevice>& current, const QString& selected, bool automatic,
                       const std::optional<QString>& inputUID);

// The device a first opening picks when the choice was never stored: the
// one named "Molvik Microphone", else none ("").
QString defaultMicrophone(const std::vector<MicDevice>& current);

// The rule between the sheet's groups.
QFrame* divider(QWidget* parent);

} // namespace hostsetup

// The shared-display section: which display a viewer sees.
class RemoteScreenSetup : public QWidget {
    Q_OBJECT
public:
    // With fixed screens the list never follows the system's displays.
    // session: its presenting and busy state disables the picker, and a new
    // choice refreshes what it advertises; none for a fixture.
    RemoteScreenSetup(std::optional<std::vector<RemoteDisplaySelection::Screen>> screens, ScreenSource* source,
                      UserDefaults& defaults, RemoteSession* session, QWidget* parent = nullptr);

    const std::vector<RemoteDisplaySelection::Screen>& screens() const { return m_screens; }
    // Reads the system's displays again (not for fixed screens).
    void displaysChanged();

private:
    void rebuild();
    void picked(int index);

    std::vector<RemoteDisplaySelection::Screen> m_screens;
    ScreenSource* m_source;
    UserDefaults& m_defaults;
    RemoteSession* m_session;
    bool m_fixture;
    QComboBox* m_picker = nullptr;
    QLabel* m_hint = nullptr;
    bool m_filling = false;
};

// The remote-microphone section: which virtual device receives the viewer's
// voice, and whether the default input follows it.
class RemoteMicSetup : public QWidget {
    Q_OBJECT
public:
    // The live devices and default input; empty functions read as none.
    struct Live {
        std::function<std::vector<hostsetup::MicDevice>()> devices;
        std::function<std::optional<QString>()> defaultInputUID;
        // Stops the running remote-microphone relay.
        std::function<void()> stopVoice;
    };

    RemoteMicSetup(std::optional<std::vector<hostsetup::MicDevice>> devices, Live live, UserDefaults& defaults,
                   QWidget* parent = nullptr);

    // Reloads the device list and the default input.
    void refresh();
    const std::vector<hostsetup::MicDevice>& current() const { return m_current; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString selected() const;
    bool automatic() const;
    void rebuild();
    void picked(int index);

    std::optional<std::vector<hostsetup::MicDevice>> m_devices;
    Live m_live;
    UserDefaults& m_defaults;
    std::vector<hostsetup::MicDevice> m_current;
    std::optional<QString> m_inputUID;
    QComboBox* m_picker = nullptr;
    QCheckBox* m_automatic = nullptr;
    QLabel* m_note = nullptr;
    QWidget* m_selectedMark = nullptr;
    bool m_filling = false;
};

} // namespace molvik
