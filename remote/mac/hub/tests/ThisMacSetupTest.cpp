/*
 * Exercises the display, microphone, login and address parts of the sheet that prepares this
 * computer for remote use. The plain functions that turn state into rows and notes are checked
 * with case tables; the widgets built on them are then driven through child widgets found by
 * object name. Settings live in an in-memory store that is shared between widgets where a test
 * needs to see what a later opening makes of an earlier choice. Fakes for screens, clipboard and
 * login items are changed directly, so a refresh or change call has to follow before the widget is
 * checked.
 */
#include "remote/mac/hub/RemoteHostSetup.h"
#include "remote/mac/hub/ThisMacSetup.h"
#include "platform/Look.h"
#include "platform/UserDefaults.h"
#include "testsupport/EventLoop.h"
#include "testsupport/FakeClipboard.h"
#include "testsupport/FakeLoginItems.h"
#include "testsupport/FakeScreenSource.h"
#include "testsupport/PrivateBus.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace molvik::hostsetup {
// Has to sit in the namespace of Item: GoogleTest finds PrintTo by argument-dependent lookup.
// Without it, a failed comparison of item lists would print raw bytes instead of text and value.
void PrintTo(const Item& item, std::ostream* out)
{
    *out << '{' << item.text.toStdString() << ", " << item.value.toStdString() << '}';
}
} // namespace molvik::hostsetup

using namespace molvik;
using hostsetup::Item;
using hostsetup::MicDevice;
using Screen = RemoteDisplaySelection::Screen;
using Status = LoginItems::Status;

namespace {

// The identity is derived from the id alone, so id 2 gives "2-1-2-3", the literal that later tests
// expect in the settings. Height is fixed at 1080; only the width varies, to make row labels
// differ.
Screen screen(quint32 id, bool primary, const QString& name, int width = 1920)
{
    Screen s;
    s.target.id = id;
    s.target.bounds = QRectF(0, 0, width, 1080);
    s.target.identity = QStringLiteral("%1-1-2-3").arg(id);
    s.target.primary = primary;
    s.name = name;
    return s;
}

} // namespace

TEST(SharedDisplaySection, ListsWhatCanBeChosen)
{
    const Screen main = screen(1, true, "Built-in");
    const Screen side = screen(2, false, "Studio", 2560);
    struct Case {
        const char* what;
        std::vector<Screen> screens;
        QString choice;
        bool shown;
        bool unavailable;
        std::vector<Item> items;
    };
    // An empty choice means "follow the main display". The main display gets a second row under
    // its own name only when its identity is the stored choice: the second case lists two rows,
    // the third lists three for the same screens. A stored identity that matches no screen adds an
    // "Unavailable" row and shows the section even with one display.
    const Case cases[] = {
        {"one display, main chosen", {main}, "", false, false, {}},
        {"two displays", {main, side}, "", true, false, {{"Main display", ""}, {"Studio · 2560 × 1080 px", side.target.identity}}},
        {"the main display by name",
         {main, side},
         main.target.identity,
         true,
         false,
         {{"Main display", ""}, {"Built-in · 1920 × 1080 px", main.target.identity}, {"Studio · 2560 × 1080 px", side.target.identity}}},
        {"the chosen display gone", {main}, side.target.identity, true, true, {{"Main display", ""}, {"Unavailable", side.target.identity}}},
    };
    for (const Case& c : cases) {
        const hostsetup::DisplayChoice shown = hostsetup::displayChoice(c.screens, c.choice);
        EXPECT_EQ(shown.shown, c.shown) << c.what;
        EXPECT_EQ(shown.unavailable, c.unavailable) << c.what;
        EXPECT_EQ(shown.items, c.items) << c.what;
    }
}

TEST(SharedDisplaySection, AbsentForOneDisplayAndAPickWritesTheChoice)
{
    MemoryDefaults defaults;
    // A fixed screen list is passed with no live source, so the outcome doesn't depend on the
    // displays of the machine running the test.
    RemoteScreenSetup one({{screen(1, true, "Built-in")}}, nullptr, defaults, nullptr);
    EXPECT_TRUE(one.isHidden());

    RemoteScreenSetup two({{screen(1, true, "Built-in"), screen(2, false, "Studio")}}, nullptr, defaults, nullptr);
    EXPECT_FALSE(two.isHidden());
    auto* picker = two.findChild<QComboBox*>(QStringLiteral("Shared display"));
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->currentText(), "Main display");
    // QComboBox sends activated only for a user's pick, not for setCurrentIndex, so the test emits
    // it itself. Row 0 is "Main display" and row 1 is Studio with id 2, hence "2-1-2-3" in the
    // settings.
    Q_EMIT picker->activated(1);
    EXPECT_EQ(defaults.string("remote.sharedDisplay"), "2-1-2-3");
    EXPECT_TRUE(two.findChild<QLabel*>(QStringLiteral("displayHint"))->isHidden());

    // Stored for a display no longer there: kept, shown as unavailable.
    RemoteScreenSetup gone({{screen(1, true, "Built-in")}}, nullptr, defaults, nullptr);
    // Same single display as in the first section, but the settings now hold Studio's identity,
    // and that alone is enough to show the section.
    EXPECT_FALSE(gone.isHidden());
    EXPECT_EQ(gone.findChild<QComboBox*>(QStringLiteral("Shared display"))->currentText(), "Unavailable");
    EXPECT_FALSE(gone.findChild<QLabel*>(QStringLiteral("displayHint"))->isHidden());
    // Opening must not overwrite a choice that can't be met, or the display would lose its
    // selection by being unplugged once.
    EXPECT_EQ(defaults.string("remote.sharedDisplay"), "2-1-2-3");
}

TEST(SharedDisplaySection, TheLiveListFollowsAnUnpluggedDisplay)
{
    ScreenDisplay main;
    main.displayID = 1;
    main.name = QStringLiteral("Built-in");
    main.pixels = QRect(0, 0, 1920, 1080);
    main.primary = true;
    // Copied from main so that only the fields set below differ between the two.
    ScreenDisplay side = main;
    side.displayID = 2;
    side.name = QStringLiteral("Studio");
    side.pixels = QRect(1920, 0, 2560, 1440);
    side.primary = false;
    test::FakeScreenSource source;
    source.screens = {main, side};
    MemoryDefaults defaults;
    // The identity is computed by the same function that serves real displays, since the live path
    // starts from ScreenDisplay and not from a ready-made target. It must be stored before the
    // section is built for the first text to be Studio.
    defaults.setString("remote.sharedDisplay", RemoteDisplayTarget::identityOf(side));

    // With no fixed list the section reads the source. The picker pointer is fetched once and used
    // after both changes, so displaysChanged() has to refill the same combo box, not replace it.
    RemoteScreenSetup section(std::nullopt, &source, defaults, nullptr);
    auto* picker = section.findChild<QComboBox*>(QStringLiteral("Shared display"));
    EXPECT_EQ(picker->currentText(), "Studio · 2560 × 1440 px");
    EXPECT_TRUE(section.findChild<QLabel*>(QStringLiteral("displayHint"))->isHidden());

    source.screens = {main};
    section.displaysChanged();
    EXPECT_EQ(picker->currentText(), "Unavailable");
    EXPECT_FALSE(section.findChild<QLabel*>(QStringLiteral("displayHint"))->isHidden());

    // No display server: nothing to choose, the stored choice still reads unavailable.
    source.failure = QStringLiteral("no display");
    section.displaysChanged();
    // The two rows are "Main display" and "Unavailable", the same as when the source still listed
    // the main display.
    EXPECT_EQ(picker->count(), 2);
}

TEST(MicrophoneSection, ExplainsTheChoice)
{
    using Kind = hostsetup::MicNote::Kind;
    // The second name contains U+202E, a right-to-left override that could reorder the text around
    // it. The expected strings below read plain "Other Sink", so names must lose it before they
    // reach a note or a row.
    const std::vector<MicDevice> devices{{"molvik_mic", "Molvik Microphone"}, {"other", "Other\u202E Sink"}};
    struct Case {
        const char* what;
        std::vector<MicDevice> current;
        QString selected;
        bool automatic;
        std::optional<QString> input;
        Kind kind;
        bool checkbox;
        QString text;
    };
    // The order of the checks shows in the rows: no devices gives "none", an empty selection
    // "choose", and a selection not in the list "missing", even with automatic switching on. Only
    // a present device gets the checkbox. With switching off, the current input decides:
    // "molvik_mic" equal to the selection gives selectedInput, while "alsa_input" gives
    // selectManually.
    const Case cases[] = {
        {"switches", devices, "other", true, {}, Kind::switches, true,
         "When you send your voice from another device, this computer’s input changes to Other Sink so Pellucor and "
         "other apps hear you. Your previous microphone returns when you stop or disconnect."},
        {"already the input", devices, "molvik_mic", false, "molvik_mic", Kind::selectedInput, true,
         "Selected as computer input"},
        {"select it by hand", devices, "molvik_mic", false, "alsa_input", Kind::selectManually, true,
         "For Pellucor, select Molvik Microphone in Settings → Sound → Input."},
        {"chosen one missing", devices, "gone", true, {}, Kind::missing, false,
         "The selected microphone is unavailable. Reconnect it or choose another virtual input."},
        {"off with devices", devices, "", true, {}, Kind::choose, false,
         "Choose a virtual input to use your other device as this computer’s microphone."},
        {"no device", {}, "", true, {}, Kind::none, false,
         "Requires Molvik Microphone or another virtual audio device on this computer."},
    };
    for (const Case& c : cases) {
        const hostsetup::MicNote note = hostsetup::microphoneNote(c.current, c.selected, c.automatic, c.input);
        EXPECT_EQ(note.kind, c.kind) << c.what;
        EXPECT_EQ(note.checkbox, c.checkbox) << c.what;
        EXPECT_EQ(note.text, c.text) << c.what;
    }
    // The missing device keeps a row right after "Off", showing its stored id as value, so the
    // picker can still display the current choice.
    EXPECT_EQ(hostsetup::microphoneItems(devices, "gone"),
              (std::vector<Item>{{"Off", ""}, {"Unavailable", "gone"}, {"Molvik Microphone", "molvik_mic"},
                                 {"Other Sink", "other"}}));
    EXPECT_EQ(hostsetup::microphoneItems({}, ""), (std::vector<Item>{{"Off", ""}}));
}

TEST(MicrophoneSection, AFirstOpeningPicksMolvikMicrophoneOnceAndAPickStopsTheRelay)
{
    MemoryDefaults defaults;
    // Molvik Microphone is listed second on purpose: a first opening that simply took the first
    // device would store "other" and fail.
    std::vector<MicDevice> live{{"other", "Other"}, {"molvik_mic", "Molvik Microphone"}};
    int stops = 0;
    // The hooks capture live and stops by reference, so both must outlive the sections that call
    // them. In order they give the device list, the current input and the way to stop the relay.
    RemoteMicSetup::Live hooks{[&] { return live; }, [] { return std::optional<QString>("molvik_mic"); },
                               [&] { ++stops; }};
    {
        // The inner scope destroys this section before the next one opens, leaving the settings as
        // the only link between them.
        RemoteMicSetup section(std::nullopt, hooks, defaults);
        section.refresh();
        EXPECT_EQ(defaults.string("remote.virtualMicrophone.uid"), "molvik_mic");
        auto* picker = section.findChild<QComboBox*>(QStringLiteral("Remote microphone"));
        EXPECT_EQ(picker->currentText(), "Molvik Microphone");
        Q_EMIT picker->activated(0); // Off
        EXPECT_EQ(defaults.string("remote.virtualMicrophone.uid"), "");
        EXPECT_EQ(stops, 1);
    }
    // A second opening on the same settings, with the device still present. Off is stored as an
    // empty string, and the automatic pick must not treat that as a choice never made.
    RemoteMicSetup again(std::nullopt, hooks, defaults);
    again.refresh();
    EXPECT_EQ(defaults.string("remote.virtualMicrophone.uid"), "") << "Off is a choice and stays";

    // Switching off automatic input with the device already the input shows the mark.
    defaults.setString("remote.virtualMicrophone.uid", "molvik_mic");
    // setChecked signals only on a real change, so the write checked below also shows that the box
    // started out checked. The section has to use the id just stored: it equals the current input
    // "molvik_mic", so the mark takes the place of the note.
    again.findChild<QCheckBox*>(QStringLiteral("switchInput"))->setChecked(false);
    EXPECT_EQ(defaults.boolean("remote.virtualMicrophone.switchInput"), false);
    EXPECT_FALSE(again.findChild<QWidget*>(QStringLiteral("selectedInput"))->isHidden());
    EXPECT_TRUE(again.findChild<QLabel*>(QStringLiteral("microphoneNote"))->isHidden());

    // Without a device list the section says honestly that there is none.
    MemoryDefaults fresh;
    RemoteMicSetup none(std::nullopt, {}, fresh);
    none.refresh();
    EXPECT_EQ(none.findChild<QLabel*>(QStringLiteral("microphoneNote"))->text(),
              "Requires Molvik Microphone or another virtual audio device on this computer.");
    // Nothing is written when no device can be picked, so the automatic first choice isn't used
    // up.
    EXPECT_FALSE(fresh.contains("remote.virtualMicrophone.uid"));
}

TEST(ThisMacSheet, LoginNotes)
{
    struct Case {
        Status status;
        std::optional<QString> error;
        QString note;
        bool coral;
        bool button; // where the desktop has a startup page
    };
    // Coral marks an error, not a mere state. The button appears when the status can't be changed
    // from here or when a change failed: notRegistered is changeable, yet its error brings the
    // button up, while enabled without error leaves it out.
    const Case cases[] = {
        {Status::notFound, {}, "Open at login is unavailable for this copy of Molvik.", false, true},
        {Status::requiresApproval, {}, "Allow Molvik in Startup Applications to open it when you sign in.", false, true},
        {Status::notRegistered, LoginItem::kNotApplied, LoginItem::kNotApplied, true, true},
        {Status::enabled, {},
         "Starts in the tray after you sign in to your desktop. Your Remote settings stay the same.", false, false},
    };
    for (const Case& c : cases) {
        // Only these two states can be switched by the checkbox; the sheet test below finds it
        // disabled for the other two.
        const bool canChange = c.status == Status::notRegistered || c.status == Status::enabled;
        EXPECT_EQ(thismac::loginNote(c.status, canChange, c.error), (thismac::LoginNote{c.note, c.coral}));
        EXPECT_EQ(thismac::showsStartupButton(canChange, c.error, true), c.button);
        // Without a startup page to open, the button stays away whatever the state or error.
        EXPECT_FALSE(thismac::showsStartupButton(canChange, c.error, false));
    }
}

namespace {

// GoogleTest builds a new fixture for each test, so launches, clipboard and login state start
// fresh. The services point into its fields, which means a sheet must be destroyed before the
// fixture; the local unique_ptr in each test sees to that.
struct SheetFixture : ::testing::Test {
    MemoryDefaults defaults;
    test::FakeClipboard clipboard;
    test::FakeLoginItems backend;
    std::vector<QStringList> launched;
    bool launches = true;

    ThisMacSetup::Services services()
    {
        ThisMacSetup::Services s;
        s.defaults = &defaults;
        s.clipboard = &clipboard;
        s.loginItems = &backend;
        s.startupSettings = {"systemsettings", "kcm_autostart"};
        s.sharingSettings = {"gnome-control-center", "sharing"};
        // The command is recorded before the result is returned, so a launch that reports failure
        // is in the list too. Each entry is the program followed by its arguments.
        s.launch = [this](const QString& program, const QStringList& arguments) {
            launched.push_back(QStringList{program} + arguments);
            return launches;
        };
        return s;
    }
    // Screens and audio devices are fixed lists, the latter empty instead of unset, so the sheet
    // shows one display and no microphone whatever the machine has. Passing nullopt builds the
    // variant without an address.
    std::unique_ptr<ThisMacSetup> sheet(std::optional<QString> address = QStringLiteral("desk.local"))
    {
        ThisMacSetup::Inputs inputs;
        inputs.address = std::move(address);
        inputs.screens = std::vector<Screen>{screen(1, true, "Built-in")};
        inputs.virtualDevices = std::vector<MicDevice>{};
        return std::make_unique<ThisMacSetup>(std::move(inputs), services());
    }
    // Searches the whole widget tree and returns null when nothing matches, which the no-address
    // check relies on.
    template <typename T> static T* find(QWidget& w, const char* name)
    {
        return w.findChild<T*>(QString::fromLatin1(name));
    }
};

} // namespace

TEST_F(SheetFixture, LoginItemStatesShowInTheCheckboxAndNote)
{
    backend.current = Status::notFound;
    auto s = sheet();
    auto* box = find<QCheckBox>(*s, "openAtLogin");
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(find<QPushButton>(*s, "startupApplications")->isHidden());
    EXPECT_EQ(find<QLabel>(*s, "loginNote")->text(), "Open at login is unavailable for this copy of Molvik.");

    backend.current = Status::requiresApproval;
    // Setting the fake's status notifies nobody; refresh() makes the sheet read it again.
    s->loginItem().refresh();
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(find<QLabel>(*s, "loginNote")->text(), "Allow Molvik in Startup Applications to open it when you sign in.");
    find<QPushButton>(*s, "startupApplications")->click();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (QStringList{"systemsettings", "kcm_autostart"}));

    // A change the desktop did not apply: coral note, cleared on coming back.
    backend.current = Status::notRegistered;
    // The fake now leaves its status alone when asked to register. The sheet must compare the
    // result with the request, put the box back to unchecked and report kNotApplied.
    backend.ignores = true;
    s->loginItem().refresh();
    box->setChecked(true);
    EXPECT_EQ(find<QLabel>(*s, "loginNote")->text(), LoginItem::kNotApplied);
    EXPECT_EQ(find<QLabel>(*s, "loginNote")->palette().color(QPalette::WindowText), look::coral());
    EXPECT_FALSE(find<QPushButton>(*s, "startupApplications")->isHidden());
    EXPECT_FALSE(box->isChecked());
    // Emitted by hand because a test run gets no real focus change. Returning to the app drops the
    // error, and since notRegistered can be changed from here, the startup button goes as well.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(s->loginItem().error());
    EXPECT_TRUE(find<QPushButton>(*s, "startupApplications")->isHidden());

    backend.ignores = false;
    box->setChecked(true);
    EXPECT_EQ(backend.current, Status::enabled);
    EXPECT_TRUE(box->isChecked());
}

TEST_F(SheetFixture, AddressSavePowerSharingAndDone)
{
    auto s = sheet();
    // isVisibleTo asks whether the section would show if the sheet did. The sheet isn't shown yet,
    // so isVisible() would be false for every child and prove nothing.
    EXPECT_FALSE(find<QWidget>(*s, "sharedDisplaySection")->isVisibleTo(s.get()))
        << "one display and no stored choice: no shared-display row";
    EXPECT_EQ(find<QLabel>(*s, "address")->text(), "desk.local");
    auto* copy = find<QPushButton>(*s, "copyAddress");
    copy->click();
    copy->click();
    EXPECT_EQ(copy->text(), "Copied");
    EXPECT_EQ(clipboard.current, "desk.local");
    // One clear per click: the second copy goes through in full although the label already reads
    // "Copied".
    EXPECT_EQ(clipboard.clears, 2);

    find<QCheckBox>(*s, "savePower")->setChecked(true);
    EXPECT_EQ(defaults.boolean("molvik.remote.savePower.v1"), true);

    auto* sharing = find<QPushButton>(*s, "sharingSettings");
    launches = false;
    sharing->click();
    // A failed launch leaves an error on the sheet, and the next successful one has to remove it,
    // or the line would outlast the problem.
    EXPECT_TRUE(s->settingsError());
    EXPECT_FALSE(find<QLabel>(*s, "settingsError")->isHidden());
    launches = true;
    sharing->click();
    EXPECT_EQ(launched.back(), (QStringList{"gnome-control-center", "sharing"}));
    EXPECT_TRUE(find<QLabel>(*s, "settingsError")->isHidden());

    // Shown first, since otherwise the closing check would hold without the key doing anything.
    // sendEvent delivers Escape directly to the sheet, with no need for focus or a running event
    // loop.
    s->show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(s.get(), &escape);
    EXPECT_FALSE(s->isVisible());

    // No address: the line that says where to find it; no sharing page: the coral line.
    auto none = sheet(std::nullopt);
    // The copy button isn't created at all in this case, so the search returns null instead of a
    // hidden button.
    EXPECT_FALSE(find<QPushButton>(*none, "copyAddress"));
    EXPECT_EQ(find<QLabel>(*none, "noAddress")->text(), "Find your local hostname under Sharing in Settings.");
}

TEST(ThisMacAddress, TheAnnouncedNameWithLocalWhenItIsAHost)
{
    // ".local" is appended only to something usable as a host name: "desk-2" passes, while a
    // missing name, an empty one and one with a space give no address, not a broken one.
    EXPECT_EQ(thismac::localAddress(QStringLiteral("desk")), "desk.local");
    EXPECT_EQ(thismac::localAddress(QStringLiteral("desk-2")), "desk-2.local");
    EXPECT_EQ(thismac::localAddress(std::nullopt), std::nullopt);
    EXPECT_EQ(thismac::localAddress(QString()), std::nullopt);
    EXPECT_EQ(thismac::localAddress(QStringLiteral("two words")), std::nullopt);
}

namespace {

// The multicast DNS service's server object.
class FakeAvahi : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Avahi.Server")
public:
    QString name;
public Q_SLOTS:
    // Exported as a slot, so its exact name is the D-Bus method name that callers use.
    QString GetHostName() { return name; }
};

} // namespace

TEST(ThisMacAddress, TheButtonAsksTheServiceAndOpensTheSheet)
{
    // A bus of the test's own keeps a real Avahi on the machine from answering, which would spoil
    // the no-service half.
    test::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << bus.error().toStdString();
    // Two connections to the same bus: this one plays the service, "avahi-app" belongs to the
    // button. Qt keeps connections by name, so the services need only that string to find theirs.
    QDBusConnection service = bus.connect(QStringLiteral("avahi"));
    ASSERT_TRUE(bus.connect(QStringLiteral("avahi-app")).isConnected());
    ThisMacSetup::Services services;
    services.systemBus = QStringLiteral("avahi-app");

    QWidget window;
    auto* button = new ThisMacButton(QStringLiteral("This computer…"), services, &window);
    EXPECT_EQ(button->toolTip(), "Find this computer’s address, login options and sharing settings");
    // No service: the sheet opens without an address.
    button->click();
    // The sheet isn't there when click() returns; it appears once the address lookup has ended, so
    // events must be processed first. ASSERT is used because the pointer is dereferenced next.
    ASSERT_TRUE(test::pumpUntil([&] { return button->sheet(); }));
    EXPECT_TRUE(button->presenting());
    EXPECT_TRUE(button->sheet()->findChild<QLabel*>(QStringLiteral("noAddress")));
    // Closing must reset both presenting() and sheet(), or the wait after the second click would
    // be met by the old sheet.
    button->sheet()->reject();
    EXPECT_FALSE(button->presenting());
    EXPECT_FALSE(button->sheet());

    FakeAvahi avahi;
    avahi.name = QStringLiteral("desk");
    // The object is registered before the service name is claimed, so whoever sees the name can
    // already call GetHostName on it.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/"), &avahi, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Avahi")));
    // The same button asks again on each click instead of remembering the earlier failure: "desk"
    // from the service now becomes "desk.local".
    button->click();
    ASSERT_TRUE(test::pumpUntil([&] { return button->sheet(); }));
    auto* address = button->sheet()->findChild<QLabel*>(QStringLiteral("address"));
    ASSERT_TRUE(address);
    EXPECT_EQ(address->text(), "desk.local");
}

#include "ThisMacSetupTest.moc"
