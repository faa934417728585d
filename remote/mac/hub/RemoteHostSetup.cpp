/*
 * Builds two settings sections, one for the display to share and one for the virtual device that
 * carries a remote voice. Plain functions turn the present devices and the stored choice into
 * picker items and notes, and the widgets redraw themselves from those results. A pick is written
 * to the defaults, whose change signal leads back to a rebuild, so the defaults hold the choice
 * and the widgets only mirror it. Either section can be given a fixed list, which takes the place
 * of live lookup.
 */
#include "remote/mac/hub/RemoteHostSetup.h"

#include "platform/DisplayText.h"
#include "platform/Look.h"
#include "platform/ScreenSource.h"
#include "platform/Symbols.h"
#include "platform/UserDefaults.h"
#include "remote/protocol/RemoteSession.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace molvik {

namespace hostsetup {

// An empty choice stands for the main display. With a single primary screen and an empty choice
// there is nothing to choose, so the result is not shown; if the choice names a screen that is
// gone, it is shown even then, so the user can pick again.
DisplayChoice displayChoice(const std::vector<RemoteDisplaySelection::Screen>& screens, const QString& choice)
{
    // The main display is offered as "Main display"; under its own name only
    // when the stored choice names it.
    std::vector<const RemoteDisplaySelection::Screen*> listed;
    // These pointers lead into the caller's list and are good only during this call.
    for (const auto& screen : screens)
        if (!screen.target.primary || screen.target.identity == choice)
            listed.push_back(&screen);
    DisplayChoice result;
    // Checking the listed screens is enough: a primary screen named by the choice was listed
    // above.
    result.unavailable = !choice.isEmpty() && std::none_of(listed.begin(), listed.end(), [&](const auto* screen) {
        return screen->target.identity == choice;
    });
    result.shown = !listed.empty() || result.unavailable;
    if (!result.shown)
        return result;
    // The empty value matches an empty stored choice, so this entry is the selected one by
    // default.
    result.items.push_back({QStringLiteral("Main display"), QString()});
    // Carries the missing choice as its value, so the picker can find it and keep it selected
    // instead of falling back to the main display.
    if (result.unavailable)
        result.items.push_back({QStringLiteral("Unavailable"), choice});
    for (const auto* screen : listed)
        result.items.push_back(
            {RemoteDisplaySelection::label(screen->target.identity, screens), screen->target.identity});
    return result;
}

namespace {
// The result points into the given list, so it must not outlive it; null means that no device has
// this id.
const MicDevice* findDevice(const std::vector<MicDevice>& devices, const QString& id)
{
    const auto it = std::find_if(devices.begin(), devices.end(), [&](const MicDevice& d) { return d.id == id; });
    return it == devices.end() ? nullptr : &*it;
}
} // namespace

// A selected device that is gone keeps an entry of its own. With device A present and X selected,
// the items are Off, Unavailable (holding X) and A, so the stored choice stays visible until the
// user changes it.
std::vector<Item> microphoneItems(const std::vector<MicDevice>& current, const QString& selected)
{
    std::vector<Item> items{{QStringLiteral("Off"), QString()}};
    if (!selected.isEmpty() && !findDevice(current, selected))
        items.push_back({QStringLiteral("Unavailable"), selected});
    for (const MicDevice& device : current)
        items.push_back({displayText(device.name), device.id});
    return items;
}

// The cases are tried in order: a selected device that is present, a selected one that is missing,
// nothing selected though devices exist, and no devices at all. Only the first case asks for the
// checkbox, since switching the input means nothing without a device.
MicNote microphoneNote(const std::vector<MicDevice>& current, const QString& selected, bool automatic,
                       const std::optional<QString>& inputUID)
{
    using Kind = MicNote::Kind;
    if (const MicDevice* device = selected.isEmpty() ? nullptr : findDevice(current, selected)) {
        const QString name = displayText(device->name);
        // Tested before the current input, so with automatic switching on the note explains the
        // switch even if the device is already the input.
        if (automatic)
            return {Kind::switches, true,
                    QStringLiteral("When you send your voice from another device, this computer’s input changes to "
                                   "%1 so Pellucor and other apps hear you. Your previous microphone returns when "
                                   "you stop or disconnect.")
                        .arg(name)};
        // An unknown input is an empty optional, which equals no id, so it falls through to the
        // manual instruction.
        if (inputUID == device->id)
            return {Kind::selectedInput, true, QStringLiteral("Selected as computer input")};
        return {Kind::selectManually, true,
                QStringLiteral("For Pellucor, select %1 in Settings → Sound → Input.").arg(name)};
    }
    if (!selected.isEmpty())
        return {Kind::missing, false,
                QStringLiteral("The selected microphone is unavailable. Reconnect it or choose another virtual input.")};
    if (!current.empty())
        return {Kind::choose, false,
                QStringLiteral("Choose a virtual input to use your other device as this computer’s microphone.")};
    return {Kind::none, false,
            QStringLiteral("Requires Molvik Microphone or another virtual audio device on this computer.")};
}

// The name must match exactly, and the first match wins. An empty result means there is nothing to
// preselect.
QString defaultMicrophone(const std::vector<MicDevice>& current)
{
    for (const MicDevice& device : current)
        if (device.name == QLatin1String("Molvik Microphone"))
            return device.id;
    return {};
}

} // namespace hostsetup

QFrame* hostsetup::divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(look::css(look::rule())));
    return line;
}

namespace {

// A headline with its symbol.
QWidget* heading(const QString& text, const QString& symbol, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(box);
    icon->setPixmap(look::symbol(symbol, 15, Qt::white));
    row->addWidget(icon);
    row->addWidget(look::label(text, box, 13, QFont::DemiBold, Qt::white));
    return box;
}

QComboBox* picker(const QString& name, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setAccessibleName(name);
    box->setMaximumWidth(208);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return box;
}

// Replaces the items and selects the one holding the value. A value that is not found gives -1,
// which is raised to 0, the first entry; in both pickers that is the one with the empty value.
// With no items the box simply has no current entry.
void fill(QComboBox* box, const std::vector<hostsetup::Item>& items, const QString& value)
{
    box->clear();
    for (const auto& item : items)
        box->addItem(item.text, item.value);
    box->setCurrentIndex(std::max(0, box->findData(value)));
}

} // namespace

// --- RemoteScreenSetup ---

RemoteScreenSetup::RemoteScreenSetup(std::optional<std::vector<RemoteDisplaySelection::Screen>> screens,
                                     ScreenSource* source, UserDefaults& defaults, RemoteSession* session,
                                     QWidget* parent)
    : QWidget(parent), m_source(source), m_defaults(defaults), m_session(session), m_fixture(screens.has_value())
{
    setObjectName(QStringLiteral("sharedDisplaySection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(hostsetup::divider(this));
    auto* group = new QVBoxLayout;
    group->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->addWidget(heading(QStringLiteral("Shared display"), QStringLiteral("display"), this));
    row->addStretch(1);
    m_picker = picker(QStringLiteral("Shared display"), this);
    row->addWidget(m_picker);
    group->addLayout(row);
    m_hint = look::label(QStringLiteral("Reconnect this display or choose another one to resume sharing."), this, 12,
                         QFont::Normal, look::coral(), true);
    m_hint->setObjectName(QStringLiteral("displayHint"));
    group->addWidget(m_hint);
    column->addLayout(group);
    // Qt sends activated only when the user chooses an entry, not when the code sets the index.
    connect(m_picker, &QComboBox::activated, this, &RemoteScreenSetup::picked);

    // The flag was set in the initialiser list, before the move here takes the list. A fixed list
    // stays as given, so no screen signals are connected for it.
    if (m_fixture) {
        m_screens = std::move(*screens);
    } else {
        // This ends in a rebuild, which uses the picker and the hint, so both must exist by now.
        displaysChanged();
        // Screens belong to a GUI application. Under a plain core application the cast gives null,
        // and the list is read just once.
        if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            const auto changed = [this] { displaysChanged(); };
            // A screen plugged in later needs its own geometry connection; the loop below reaches
            // only those already present.
            connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
                connect(screen, &QScreen::geometryChanged, this, &RemoteScreenSetup::displaysChanged);
                displaysChanged();
            });
            connect(app, &QGuiApplication::screenRemoved, this, changed);
            connect(app, &QGuiApplication::primaryScreenChanged, this, changed);
            for (QScreen* screen : QGuiApplication::screens())
                connect(screen, &QScreen::geometryChanged, this, changed);
        }
    }
    if (m_session)
        connect(m_session, &Observable::changed, this, &RemoteScreenSetup::rebuild);
    // Redraws when the choice is changed elsewhere as well as by this picker; other keys are
    // ignored.
    connect(&m_defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == QLatin1String(RemoteDisplaySelection::kChoiceKey))
            rebuild();
    });
    // The fixed list has had no rebuild yet, so it needs this one.
    rebuild();
}

// Reads the displays again and redraws. With no source, or one that throws, the list is built from
// no displays, and a stored choice can still show up as unavailable.
void RemoteScreenSetup::displaysChanged()
{
    if (m_fixture)
        return;
    std::vector<ScreenDisplay> displays;
    if (m_source) {
        try {
            displays = m_source->displays();
        } catch (const std::exception&) {
            // No display server: nothing to choose from.
        }
    }
    m_screens = RemoteDisplaySelection::screens(displays);
    rebuild();
}

void RemoteScreenSetup::rebuild()
{
    const QString choice = RemoteDisplaySelection::choice(m_defaults);
    const hostsetup::DisplayChoice shown = hostsetup::displayChoice(m_screens, choice);
    setVisible(shown.shown);
    // Marks the refill, so that picked ignores anything arriving while the items are being
    // replaced.
    m_filling = true;
    fill(m_picker, shown.items, choice);
    m_filling = false;
    // The display can't be changed while the session is both presenting and busy. Without a
    // session the picker stays usable.
    m_picker->setEnabled(!(m_session && m_session->presenting() && m_session->busy()));
    m_hint->setVisible(shown.unavailable);
}

void RemoteScreenSetup::picked(int index)
{
    if (m_filling || index < 0)
        return;
    // Copied out before storing, since the change signal of the defaults can refill the box and
    // make the index stale.
    const QString value = m_picker->itemData(index).toString();
    // Choosing the current entry again writes nothing and leaves the session alone.
    if (value == RemoteDisplaySelection::choice(m_defaults))
        return;
    // Stored before the session is told to refresh, so whatever it looks up then finds the new
    // choice.
    m_defaults.setString(QString::fromLatin1(RemoteDisplaySelection::kChoiceKey), value);
    if (m_session)
        m_session->refreshAvailability();
}

// --- RemoteMicSetup ---

namespace {
const QString kMicrophoneKey = QStringLiteral("remote.virtualMicrophone.uid");
const QString kSwitchInputKey = QStringLiteral("remote.virtualMicrophone.switchInput");
} // namespace

// A given device list takes the place of the live callbacks, and refresh then never consults them.
RemoteMicSetup::RemoteMicSetup(std::optional<std::vector<hostsetup::MicDevice>> devices, Live live,
                               UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_devices(std::move(devices)), m_live(std::move(live)), m_defaults(defaults)
{
    setObjectName(QStringLiteral("microphoneSection"));
    auto* group = new QVBoxLayout(this);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->addWidget(heading(QStringLiteral("Remote microphone"), QStringLiteral("mic"), this));
    row->addStretch(1);
    m_picker = picker(QStringLiteral("Remote microphone"), this);
    row->addWidget(m_picker);
    group->addLayout(row);

    m_automatic = new QCheckBox(QStringLiteral("Switch this computer’s microphone automatically"), this);
    m_automatic->setObjectName(QStringLiteral("switchInput"));
    group->addWidget(m_automatic);

    // This mark and the note below take turns: rebuild shows exactly one of them.
    m_selectedMark = new QWidget(this);
    m_selectedMark->setObjectName(QStringLiteral("selectedInput"));
    auto* mark = new QHBoxLayout(m_selectedMark);
    mark->setContentsMargins(0, 0, 0, 0);
    mark->setSpacing(4);
    auto* check = new QLabel(m_selectedMark);
    check->setPixmap(look::symbol(QStringLiteral("checkmark.circle.fill"), 13, look::mint()));
    mark->addWidget(check);
    mark->addWidget(
        look::label(QStringLiteral("Selected as computer input"), m_selectedMark, 12, QFont::Normal, look::mint()));
    mark->addStretch(1);
    group->addWidget(m_selectedMark);

    m_note = look::label({}, this, 12, QFont::Normal, look::quiet(), true);
    m_note->setObjectName(QStringLiteral("microphoneNote"));
    group->addWidget(m_note);

    connect(m_picker, &QComboBox::activated, this, &RemoteMicSetup::picked);
    // Unlike activated, toggled is also sent when the code sets the box, so the flag keeps a
    // rebuild from storing the default as if the user had chosen it.
    connect(m_automatic, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_filling)
            m_defaults.setBool(kSwitchInputKey, on);
    });
    connect(&m_defaults, &UserDefaults::valueChanged, this, [this](const QString& key) {
        if (key == kMicrophoneKey || key == kSwitchInputKey)
            rebuild();
    });
    // Devices and the system input can change while the user is in another program, so both are
    // read again on return.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                refresh();
        });
    // No devices have been read at this point; showEvent reads them when the section appears.
    rebuild();
}

// Empty both for "Off" and for a choice never made. Where the difference matters, callers ask the
// defaults whether the key exists.
QString RemoteMicSetup::selected() const
{
    return m_defaults.string(kMicrophoneKey).value_or(QString());
}

// Switching is on until the user turns it off.
bool RemoteMicSetup::automatic() const
{
    return m_defaults.boolean(kSwitchInputKey).value_or(true);
}

void RemoteMicSetup::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

void RemoteMicSetup::refresh()
{
    if (m_devices) {
        m_current = *m_devices;
        // With a fixed list the first device counts as the computer's input. Selecting it with
        // automatic switching off therefore shows the mark, and selecting the second shows the
        // manual instruction.
        m_inputUID = m_current.empty() ? std::nullopt : std::optional<QString>(m_current.front().id);
    } else {
        // Either callback may be unset, which reads as no devices or an unknown input. Both values
        // are in place before the default below is stored, because storing it can trigger a
        // rebuild at once.
        m_current = m_live.devices ? m_live.devices() : std::vector<hostsetup::MicDevice>{};
        m_inputUID = m_live.defaultInputUID ? m_live.defaultInputUID() : std::nullopt;
        // Only a choice never stored is filled in; "Off" is a choice too.
        if (!m_defaults.contains(kMicrophoneKey)) {
            const QString found = hostsetup::defaultMicrophone(m_current);
            if (!found.isEmpty())
                m_defaults.setString(kMicrophoneKey, found);
        }
    }
    rebuild();
}

// Redraws from the stored choice and the devices last read, without asking for devices again, so
// it is cheap enough to run on each change of the defaults.
void RemoteMicSetup::rebuild()
{
    const QString chosen = selected();
    const hostsetup::MicNote note = hostsetup::microphoneNote(m_current, chosen, automatic(), m_inputUID);
    m_filling = true;
    fill(m_picker, hostsetup::microphoneItems(m_current, chosen), chosen);
    // Has to stay between the two flag changes, or setting the box would write to the defaults.
    m_automatic->setChecked(automatic());
    m_filling = false;
    m_automatic->setVisible(note.checkbox);
    // The mark has the same words as this kind of note, so the note is hidden while the mark is
    // shown.
    const bool mark = note.kind == hostsetup::MicNote::Kind::selectedInput;
    m_selectedMark->setVisible(mark);
    m_note->setVisible(!mark);
    m_note->setText(note.text);
}

void RemoteMicSetup::picked(int index)
{
    if (m_filling || index < 0)
        return;
    const QString value = m_picker->itemData(index).toString();
    // Picking "Off" before anything was stored matches the empty selection, yet it must be
    // written: once the key exists, refresh no longer fills in a device by itself.
    if (value == selected() && m_defaults.contains(kMicrophoneKey))
        return;
    m_defaults.setString(kMicrophoneKey, value);
    // A running relay stops when its device changes.
    if (!m_devices && m_live.stopVoice)
        m_live.stopVoice();
}

} // namespace molvik
