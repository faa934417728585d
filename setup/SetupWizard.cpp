/*
 * Lets the user pick features and a few related options, then hands the result to the program
 * through the callbacks in m_studio. Controls write to fields through small setters, each of which
 * ends in reload(), and reload() rewrites the widgets from those fields. The m_syncing flag keeps
 * such rewrites from being taken for user input. done() applies the tools first and the first-run
 * options after them, closes through finish(), and only then turns to missing permissions.
 * Callbacks may be unset; a question without a callback counts as answered with no.
 */
#include "setup/SetupWizard.h"

#include "library/Library.h"
#include "library/TrelvackError.h"
#include "platform/HoldKey.h"
#include "platform/LoginItems.h"
#include "platform/UserDefaults.h"
#include "platform/Look.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace molvik {

namespace {

constexpr int kWidth = 468;
constexpr int kPadding = 22;

// A small on/off switch: a pill that turns coral when on.
class Switch final : public QAbstractButton {
public:
    explicit Switch(QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        // Reachable with the Tab key, while a click does not take the focus.
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override { return {32, 18}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // At the 32 by 18 size hint the track is 31 by 17 and the knob 13 wide. Its left edge is
        // at 2.5 when off and at 31.5 - 13 - 2 = 16.5 when on.
        const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(isChecked() ? look::coral() : look::white(0.18));
        if (!isEnabled())
            p.setOpacity(0.5);
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        const qreal knob = track.height() - 4;
        const qreal x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    }
};


// The fixed box width keeps the texts of neighbouring rows aligned however wide the icons are, and
// holds the space even if an icon is missing.
QLabel* iconLabel(const QString& symbol, int size, const QColor& color, QWidget* parent, int boxWidth)
{
    auto* l = new QLabel(parent);
    l->setPixmap(look::symbol(symbol, size, color));
    l->setFixedWidth(boxWidth);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// A feature section's heading: its icon and title in its colour.
QWidget* sectionLabel(Feature feature, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->addWidget(iconLabel(icon(feature), 14, iconColor(feature), row, 18));
    h->addWidget(look::label(rawValue(feature), row, 13, QFont::DemiBold, iconColor(feature)));
    h->addStretch();
    return row;
}

// The primary style has a disabled state as well as a pressed one. Coral has full HSV value, so
// darker(125) brings it to 0.8 and darker(190) to about 0.53, which keeps pressed brighter than
// disabled.
void styleButton(QPushButton* button, bool primary)
{
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(28);
    button->setStyleSheet(
        primary ? QStringLiteral("QPushButton { background: %1; color: black; border: none; border-radius: 7px;"
                                 " padding: 4px 14px; font-weight: 600; }"
                                 "QPushButton:disabled { background: %2; color: rgba(0,0,0,0.55); }"
                                 "QPushButton:pressed { background: %3; }")
                      .arg(look::css(look::coral()), look::css(look::coral().darker(190)),
                           look::css(look::coral().darker(125)))
                : QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 7px;"
                                 " padding: 4px 14px; }"
                                 "QPushButton:pressed { background: %2; }")
                      .arg(look::css(look::white(0.12)), look::css(look::white(0.2))));
}

} // namespace

SetupWizard::SetupWizard(Host studio, Library& library, Step step, QWidget* parent)
    : QWidget(parent)
    , m_studio(std::move(studio))
    , m_library(library)
    , m_loginItem(std::make_unique<LoginItem>(m_studio.loginItems))
    , m_step(step)
{
    // Initial state, read from the central model.
    const PageSet tools = m_studio.tools ? m_studio.tools() : PageSet{};
    const RemoteRoleSet roles = m_studio.roles ? m_studio.roles() : RemoteRoleSet{};
    m_selection = enabledFeatures(tools, roles);
    // Everything switched on is taken as "nothing chosen yet". Only then does a first run start
    // from the suggestion; if any tool or role is already off, the preselection mirrors the real
    // state.
    const bool fresh = tools == toolSet::all() && roles == remoteRoles::all();
    if (firstRun() && fresh)
        m_selection = suggestedFeatures();
    // A first run proposes the hold key as on whatever the current setting is; later runs show the
    // setting.
    m_holdFn = firstRun() ? true : (m_studio.fnEnabled && m_studio.fnEnabled());
    m_upload = libraryUploads();

    setObjectName(QStringLiteral("setupWizard"));
    look::applyDark(this);
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(kWidth);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    root->setSpacing(14);

    m_pages = new QStackedWidget(this);
    auto* features = new QWidget(m_pages);
    auto* options = new QWidget(m_pages);
    buildFeatures(features);
    buildOptions(options);
    // The order matters: reload() selects features as index 0 and options as index 1.
    m_pages->addWidget(features);
    m_pages->addWidget(options);
    root->addWidget(m_pages);

    m_problemLabel = look::label({}, this, 12, QFont::Normal, look::coral(), true);
    m_problemLabel->setObjectName(QStringLiteral("setupProblem"));
    root->addWidget(m_problemLabel);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(look::css(look::rule())));
    root->addWidget(divider);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    m_stepLabel = look::label({}, this, 12, QFont::Normal, look::quiet());
    m_left = new QPushButton(this);
    m_right = new QPushButton(this);
    m_left->setObjectName(QStringLiteral("setupWizardClose"));
    m_right->setObjectName(QStringLiteral("setupRight"));
    styleButton(m_left, false);
    styleButton(m_right, true);
    m_left->setAutoDefault(false);
    m_right->setDefault(true);
    bottom->addWidget(m_stepLabel);
    bottom->addStretch();
    bottom->addWidget(m_left);
    bottom->addWidget(m_right);
    root->addLayout(bottom);

    // The left button is Back, Skip or Cancel depending on step and run. Skipping ends the first
    // run through finish() without applying m_selection, so the tools stay as they are.
    connect(m_left, &QPushButton::clicked, this, [this] {
        if (m_step == Step::options)
            showFeatures();
        else if (firstRun())
            finish();
        else
            cancel();
    });
    // Only a first run continues to the options; a later one applies its features directly.
    connect(m_right, &QPushButton::clicked, this, [this] {
        if (m_step == Step::features && firstRun())
            showOptions();
        else
            done();
    });
    // Escape is the cancel action of the features step.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Works wherever the focus is within the window. Going through click() gives Escape the same
    // effect as the left button, and on the options step it does nothing.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (m_step == Step::features)
            m_left->click();
    });
    // Connected only now because a change runs reload(), which writes to widgets that must exist
    // by then.
    connect(m_loginItem.get(), &Observable::changed, this, &SetupWizard::reload);

    // showOptions() normally prepares this step; a wizard opened directly on it has to do so here,
    // or the login box would lack its starting value.
    if (m_step == Step::options)
        enterOptions();
    reload();
}

SetupWizard::~SetupWizard() = default;

// Asks the studio on each call, so the answer can change while the wizard is alive, notably once
// finish() has called setFirstRun(false).
bool SetupWizard::firstRun() const
{
    return m_studio.firstRun && m_studio.firstRun();
}

// A library on the local site counts as not uploading, whatever quick() reports.
bool SetupWizard::libraryUploads() const
{
    return m_library.site() == Library::kLocalSite ? false : m_library.quick();
}

// Creates one switch per feature and records the pair in m_switches, which is how reload() later
// finds the switch for a feature. The switches are left unchecked here; the first reload() sets
// them.
void SetupWizard::buildFeatures(QWidget* page)
{
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    m_featuresTitle = look::label({}, page, 19, QFont::Bold, Qt::white);
    v->addWidget(m_featuresTitle);
    v->addWidget(look::label(QStringLiteral("Turn on only what you need on this computer. Anything you leave off "
                                      "stays out of the tray and uses no permissions. You can change this later."),
                       page, 13, QFont::Normal, look::quiet(), true));
    for (auto g : kAllFeatureGroups) {
        auto* section = new QWidget(page);
        auto* s = new QVBoxLayout(section);
        s->setContentsMargins(0, 0, 0, 0);
        s->setSpacing(0);
        auto* heading = look::label(rawValue(g).toUpper(), section, 11, QFont::DemiBold, look::quiet());
        s->addWidget(heading);
        s->addSpacing(4);
        for (auto f : features(g)) {
            auto* row = new QWidget(section);
            row->setFixedHeight(42);
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(10);
            h->addWidget(iconLabel(icon(f), 16, iconColor(f), row, 25));
            auto* texts = new QVBoxLayout;
            texts->setSpacing(1);
            texts->addWidget(look::label(rawValue(f), row, 13, QFont::Medium, Qt::white));
            texts->addWidget(look::label(description(f), row, 11, QFont::Normal, look::quiet()));
            h->addLayout(texts, 1);
            auto* toggle = new Switch(row);
            toggle->setObjectName(QStringLiteral("feature:") + rawValue(f));
            toggle->setAccessibleName(rawValue(f));
            h->addWidget(toggle);
            // toggled also fires when reload() sets the switch. Without the guard, that would call
            // setSelected() and through it reload() again.
            connect(toggle, &QAbstractButton::toggled, this, [this, f](bool on) {
                if (!m_syncing)
                    setSelected(f, on);
            });
            m_switches.emplace_back(f, toggle);
            s->addWidget(row);
        }
        v->addWidget(section);
    }
    v->addStretch();
}

// Builds each section regardless of the selection and leaves showing or hiding to reload(), so
// going back and choosing other features needs no rebuilding.
void SetupWizard::buildOptions(QWidget* page)
{
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(14);
    v->addWidget(look::label(QStringLiteral("A few choices"), page, 19, QFont::Bold, Qt::white));

    // Returns the widget, which is what gets shown or hidden, together with its layout, to which
    // the controls are added.
    auto section = [page](Feature f) {
        auto* w = new QWidget(page);
        auto* s = new QVBoxLayout(w);
        s->setContentsMargins(0, 0, 0, 0);
        s->setSpacing(5);
        s->addWidget(sectionLabel(f, w));
        return std::pair{w, s};
    };

    {
        auto [w, s] = section(Feature::dictation);
        m_dictationSection = w;
        m_holdFnBox = new QCheckBox(QStringLiteral("Hold %1 to dictate in any app").arg(holdKeyLabel()), w);
        m_holdFnBox->setObjectName(QStringLiteral("holdFn"));
        s->addWidget(m_holdFnBox);
        s->addWidget(look::label(QStringLiteral("Release %1 to insert the text where you’re typing.").arg(holdKeyLabel()),
                                 w, 11, QFont::Normal, look::quiet(), true));
        connect(m_holdFnBox, &QCheckBox::toggled, this, [this](bool on) {
            if (!m_syncing)
                setHoldFn(on);
        });
        v->addWidget(w);
    }
    {
        auto [w, s] = section(Feature::recordings);
        m_recordingsSection = w;
        m_keep = new QRadioButton(QStringLiteral("Keep on this computer"), w);
        m_uploadChoice = new QRadioButton(QStringLiteral("Upload and copy a link"), w);
        m_keep->setObjectName(QStringLiteral("keepOnThisMac"));
        m_uploadChoice->setObjectName(QStringLiteral("uploadAndCopy"));
        auto* group = new QButtonGroup(w);
        group->addButton(m_keep);
        group->addButton(m_uploadChoice);
        s->addWidget(m_keep);
        s->addWidget(m_uploadChoice);
        // Listening to one button is enough: the two exclude each other, so this one reports true
        // when upload is chosen and false when keep is.
        connect(m_uploadChoice, &QRadioButton::toggled, this, [this](bool on) {
            if (!m_syncing)
                setUpload(on);
        });

        // This row and the note about links below take turns: with upload chosen, the row shows
        // while signed out and the note once signed in.
        m_signInRow = new QWidget(w);
        auto* h = new QHBoxLayout(m_signInRow);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        h->addWidget(look::label(QStringLiteral("Sign in with your Quenvarlin ID to upload."), m_signInRow, 11,
                           QFont::Normal, look::coral()));
        auto* signIn = new QPushButton(QStringLiteral("Sign in…"), m_signInRow);
        signIn->setObjectName(QStringLiteral("signIn"));
        styleButton(signIn, false);
        signIn->setMinimumHeight(22);
        signIn->setAutoDefault(false);
        h->addWidget(signIn);
        h->addStretch();
        connect(signIn, &QPushButton::clicked, this, [this] {
            if (m_studio.showAccount)
                m_studio.showAccount(this);
            // Picks up a sign-in that has happened by the time showAccount returns, swapping the
            // row for the note.
            reload();
        });
        s->addWidget(m_signInRow);
        m_uploadNote = look::label(QStringLiteral("Anyone with the link can open a recording until you revoke it."), w, 11,
                             QFont::Normal, look::quiet(), true);
        s->addWidget(m_uploadNote);
        v->addWidget(w);
    }
    {
        auto [w, s] = section(Feature::host);
        m_hostSection = w;
        s->addWidget(look::label(QStringLiteral("Nothing is shared yet. After setup, turn on Allow remote access on the "
                                          "Remote tab. Only devices signed in with your Quenvarlin ID can connect."),
                           w, 11, QFont::Normal, look::quiet(), true));
        v->addWidget(w);
    }
    {
        // Belongs to no feature; its visibility depends on whether the login item can be changed.
        m_loginSection = new QWidget(page);
        auto* s = new QVBoxLayout(m_loginSection);
        s->setContentsMargins(0, 0, 0, 0);
        s->setSpacing(3);
        m_loginBox = new QCheckBox(QStringLiteral("Open Molvik at login"), m_loginSection);
        m_loginBox->setObjectName(QStringLiteral("openAtLogin"));
        s->addWidget(m_loginBox);
        s->addWidget(look::label(QStringLiteral("Starts quietly in the tray."), m_loginSection, 11, QFont::Normal,
                           look::quiet()));
        connect(m_loginBox, &QCheckBox::toggled, this, [this](bool on) {
            if (!m_syncing)
                setOpenAtLogin(on);
        });
        v->addWidget(m_loginSection);
    }
    {
        m_permissionRow = new QWidget(page);
        auto* h = new QHBoxLayout(m_permissionRow);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        auto* lock = iconLabel(QStringLiteral("lock.shield"), 12, look::quiet(), m_permissionRow, 16);
        // Keeps the lock beside the first line when the permission text wraps.
        lock->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        h->addWidget(lock, 0, Qt::AlignTop);
        m_permissionText = look::label({}, m_permissionRow, 11, QFont::Normal, look::quiet(), true);
        m_permissionText->setObjectName(QStringLiteral("permissionLine"));
        h->addWidget(m_permissionText, 1);
        v->addWidget(m_permissionRow);
    }
    v->addStretch();
}

// The selection may become empty; reload() then disables the right button, so an empty choice
// cannot be confirmed.
void SetupWizard::setSelected(Feature feature, bool on)
{
    if (on)
        m_selection.insert(feature);
    else
        m_selection.erase(feature);
    reload();
}

void SetupWizard::setHoldFn(bool on)
{
    m_holdFn = on;
    reload();
}

void SetupWizard::setUpload(bool on)
{
    m_upload = on;
    reload();
}

void SetupWizard::setOpenAtLogin(bool on)
{
    m_openAtLogin = on;
    reload();
}

// The message stays through changes to the choices. It goes when the step changes or when this is
// called again with no value.
void SetupWizard::setProblem(std::optional<QString> problem)
{
    m_problem = std::move(problem);
    reload();
}

// Reads tools and roles at the time of the call instead of reusing the constructor's values, so
// the selection is resolved against the current state.
FeatureResolution SetupWizard::result() const
{
    const PageSet tools = m_studio.tools ? m_studio.tools() : PageSet{};
    const RemoteRoleSet roles = m_studio.roles ? m_studio.roles() : RemoteRoleSet{};
    return resolveFeatures(m_selection, tools, roles);
}

// Enters through enterOptions() each time, so going back and continuing again recomputes the login
// box, while the hold key and upload choices are kept.
void SetupWizard::showOptions()
{
    m_problem.reset();
    m_step = Step::options;
    enterOptions();
    reload();
}

void SetupWizard::showFeatures()
{
    m_problem.reset();
    m_step = Step::features;
    reload();
}

void SetupWizard::enterOptions()
{
    LoginItem& item = *m_loginItem;
    // Refreshes the item before its status is used below, and drops an error left from an earlier
    // attempt.
    item.setStatus(item.readStatus());
    item.setError(std::nullopt);
    const auto status = item.status();
    // On a first run with the host feature chosen and an unregistered login item, the box starts
    // ticked as a proposal. Without that feature it starts unticked, and an item that is already
    // enabled shows as ticked in either case.
    m_openAtLogin = (firstRun() && m_selection.contains(Feature::host) && status == LoginItems::Status::notRegistered)
                    || status == LoginItems::Status::enabled;
}

void SetupWizard::finish()
{
    // Must come before setFirstRun(false) below, because firstRun() decides whether the completion
    // flag is written.
    if (firstRun() && m_studio.preferences)
        m_studio.preferences->setBool(kSetupCompleteKey, true);
    cancel(); // ends the tool choice, as leaving without a change does
    if (m_studio.setFirstRun)
        m_studio.setFirstRun(false);
}

// Needs to undo nothing: choices stay in the wizard's fields until done() applies them. It also
// serves as the closing part of finish(), so whatever is added here runs after a successful Done
// too.
void SetupWizard::cancel()
{
    if (m_studio.setChoosingTools)
        m_studio.setChoosingTools(false);
    if (m_studio.syncViewfinder)
        m_studio.syncViewfinder();
    if (m_studio.hideInviteIfBusy)
        m_studio.hideInviteIfBusy();
}

// With setup true, switching the key on also starts setupFn; done() passes false when it is about
// to show the permissions instead. Monitors are installed last, after the new value has reached
// both the studio and the preferences, and also when the key is switched off.
void SetupWizard::applyFn(bool setup)
{
    if (m_studio.setFnEnabled)
        m_studio.setFnEnabled(m_holdFn);
    if (m_studio.preferences)
        m_studio.preferences->setBool(kFnEnabledKey, m_holdFn);
    if (setup && m_holdFn && m_studio.setupFn)
        m_studio.setupFn();
    if (m_studio.installMonitors)
        m_studio.installMonitors();
}

// Each early return with a problem leaves the wizard open for another try. The checks are ordered
// so that a refused sign-in or a refused tool change leaves the later settings untouched.
void SetupWizard::done()
{
    const bool first = firstRun();
    const bool signedIn = m_studio.signedIn && m_studio.signedIn();
    // Upload matters only while Recordings is selected; otherwise its section is hidden and a
    // leftover choice must not block Done.
    if (first && m_upload && m_selection.contains(Feature::recordings) && !signedIn)
        return setProblem(kSignInFirst);

    // Taken before anything is applied, so the comparison further down is with the setting as it
    // stood.
    const bool uploadedBefore = libraryUploads();
    const FeatureResolution chosen = result();
    // A missing setTools callback is treated like a refusal, and both show the busy message.
    if (!m_studio.setTools || !m_studio.setTools(chosen.tools, chosen.roles))
        return setProblem(kBusy);

    // Later runs change features only; library, login item, hold key and permissions are left
    // alone.
    if (!first)
        return finish();

    // The library is reconfigured only if the choice differs from before. If that fails, the tools
    // are already applied, and the next Done resolves the selection against them again.
    if (m_selection.contains(Feature::recordings) && m_upload != uploadedBefore) {
        try {
            m_library.configure(false, m_upload);
        } catch (const TrelvackError& error) {
            return setProblem(error.detail());
        } catch (const std::exception& error) {
            return setProblem(QString::fromStdString(error.what()));
        }
    }

    // The same condition decides in reload() whether the login box is visible, so a value the user
    // could not see is not applied.
    if (m_loginItem->canChange())
        m_loginItem->setEnabled(m_openAtLogin);

    const bool hosts = m_studio.hostsThisMac && m_studio.hostsThisMac();
    if (hosts && !(m_studio.hostingSaved && m_studio.hostingSaved()) && m_studio.showRemotePage)
        m_studio.showRemotePage();

    // The wizard's own fields stay valid after finish(): the sheet goes
    // away only once the event loop runs.
    finish();

    const auto needed = featurePermissions(m_selection);
    // Compared with the live setting, not with what the wizard started from. On a first run
    // m_holdFn starts as true, so if the setting is off this counts as a change even when the user
    // touched nothing.
    const bool fnChanged =
        m_selection.contains(Feature::dictation) && m_holdFn != (m_studio.fnEnabled && m_studio.fnEnabled());
    // Dictation on its own skips the permission search and relies on applyFn(true), which may
    // start setupFn. For other selections the loop looks for the first permission not yet granted,
    // shows the permissions once and returns; an unset permits callback counts as not granted.
    if (m_selection != FeatureSet{Feature::dictation}) {
        for (auto p : needed) {
            if (m_studio.permits && m_studio.permits(p))
                continue;
            // The key setting still has to be saved before returning, but without setupFn, since
            // the permissions are shown next.
            if (fnChanged)
                applyFn(false);
            if (m_studio.showPermissions)
                m_studio.showPermissions();
            return;
        }
    }
    // Reached when no permission is missing or when Dictation is the only feature.
    if (fnChanged)
        applyFn(true);
}

// Titles A and B give "Molvik will use: A, B."; no permissions give an empty string, by which
// reload() hides the row. Permissions already granted are listed too.
QString SetupWizard::permissionLine() const
{
    const auto list = featurePermissions(m_selection);
    if (list.empty())
        return {};
    QStringList titles;
    for (auto p : list)
        titles << permissionTitle(p);
    return QStringLiteral("Molvik will use: ") + titles.join(QStringLiteral(", ")) + QLatin1Char('.');
}

// Looks only at the upload choice and the sign-in, not at whether Recordings is selected. That is
// enough for the row, which disappears along with its section.
bool SetupWizard::showsSignIn() const
{
    return m_upload && !(m_studio.signedIn && m_studio.signedIn());
}

// Repeats the two sentences built into the labels in buildOptions(), so a change of wording has to
// be made in both places.
QString SetupWizard::uploadCaption() const
{
    if (!m_upload)
        return {};
    return showsSignIn() ? QStringLiteral("Sign in with your Quenvarlin ID to upload.")
                         : QStringLiteral("Anyone with the link can open a recording until you revoke it.");
}

void SetupWizard::reload()
{
    // Only the page stack is tested; the other widgets are used unchecked and must have been
    // created by the first call that gets past this.
    if (!m_pages)
        return;
    // Covers all the setChecked calls below. Nothing in between may call reload() again, because
    // the inner call would clear the flag while the outer one is still writing.
    m_syncing = true;
    const bool first = firstRun();
    m_pages->setCurrentIndex(m_step == Step::features ? 0 : 1);
    m_featuresTitle->setText(first ? QStringLiteral("What do you want to use Molvik for?")
                                   : QStringLiteral("Choose features"));
    for (auto& [f, toggle] : m_switches)
        toggle->setChecked(m_selection.contains(f));

    m_dictationSection->setVisible(m_selection.contains(Feature::dictation));
    m_holdFnBox->setChecked(m_holdFn);
    m_recordingsSection->setVisible(m_selection.contains(Feature::recordings));
    // An exclusive group refuses to uncheck its checked button, so with upload chosen this line
    // may have no effect. The next line then checks the other button, which unchecks this one.
    m_keep->setChecked(!m_upload);
    m_uploadChoice->setChecked(m_upload);
    m_signInRow->setVisible(m_upload && showsSignIn());
    m_uploadNote->setVisible(m_upload && !showsSignIn());
    m_hostSection->setVisible(m_selection.contains(Feature::host));
    m_loginSection->setVisible(m_loginItem->canChange());
    m_loginBox->setChecked(m_openAtLogin);
    const QString line = permissionLine();
    m_permissionRow->setVisible(!line.isEmpty());
    m_permissionText->setText(line);

    m_problemLabel->setVisible(m_problem.has_value());
    m_problemLabel->setText(m_problem.value_or(QString()));

    m_stepLabel->setVisible(first);
    m_stepLabel->setText(m_step == Step::features ? QStringLiteral("Step 1 of 2") : QStringLiteral("Step 2 of 2"));
    // Required for Done, which changes the tools, but not for Continue, which only moves to the
    // next step.
    const bool canChoose = m_studio.canChooseTools && m_studio.canChooseTools();
    if (m_step == Step::options) {
        m_left->setText(QStringLiteral("Back"));
        m_left->setToolTip({});
        m_right->setText(QStringLiteral("Done"));
        m_right->setEnabled(!m_selection.empty() && canChoose);
    } else if (first) {
        m_left->setText(QStringLiteral("Skip for now"));
        m_left->setToolTip(QStringLiteral("Keep every feature on. Choose again any time from the tray."));
        m_right->setText(QStringLiteral("Continue"));
        m_right->setEnabled(!m_selection.empty());
    } else {
        m_left->setText(QStringLiteral("Cancel"));
        m_left->setToolTip({});
        m_right->setText(QStringLiteral("Done"));
        m_right->setEnabled(!m_selection.empty() && canChoose);
    }
    m_syncing = false;
    // Showing and hiding sections changes the height needed, so the surrounding layout is told to
    // ask for the size hint again.
    updateGeometry();
}

// The width is constant and only the height follows the content.
QSize SetupWizard::sizeHint() const
{
    return {kWidth, QWidget::sizeHint().height()};
}

} // namespace molvik
