/*
 * Builds the call detection dialog and the button that opens it, and finds the desktop's settings
 * program for online accounts. A click on a switch goes to the centre, and refresh() then sets the
 * controls from the centre's state, so a switch ends up showing what the centre holds. The
 * centre's changed signal leads to the same refresh(). The button makes a new dialog for each
 * opening and holds at most one at a time.
 */
#include "meetings/MeetingOptions.h"

#include "meetings/MeetingCenter.h"
#include "health/activity/ActivityWidgets.h"
#include "platform/Look.h"
#include "platform/Symbols.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <array>

namespace molvik {

// The desktop name only decides which program is tried first. Under KDE with gnome-control-center
// alone installed, that one is still returned. The result holds the program path first and its
// page argument second.
QStringList calendarSettingsCommand(const QString& desktop, const QStringList& searchPath)
{
    struct Program {
        QString name;
        QString page;
    };
    const Program gnome{QStringLiteral("gnome-control-center"), QStringLiteral("online-accounts")};
    const Program kde{QStringLiteral("systemsettings"), QStringLiteral("kcm_kaccounts")};
    // XDG_CURRENT_DESKTOP is a colon-separated list such as "ubuntu:GNOME", so KDE has to match a
    // whole entry, in any letter case.
    const bool kdeFirst = desktop.split(QLatin1Char(':')).contains(QLatin1String("KDE"), Qt::CaseInsensitive);
    const std::array<Program, 2> order = kdeFirst ? std::array{kde, gnome} : std::array{gnome, kde};
    // An empty search path finds nothing (the library would search PATH).
    if (searchPath.isEmpty())
        return {};
    for (const Program& program : order) {
        const QString path = QStandardPaths::findExecutable(program.name, searchPath);
        if (!path.isEmpty())
            return {path, program.page};
    }
    return {};
}

QStringList calendarSettingsCommand()
{
    // Empty parts are skipped, so an unset PATH becomes an empty list, for which the other
    // overload finds nothing.
    return calendarSettingsCommand(qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                                   qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts));
}

namespace {

QFont fontOf(QWidget* widget, int pixelSize, QFont::Weight weight)
{
    QFont f = widget->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QLabel* explanation(const QString& text, QWidget* parent, int size, const QColor& color)
{
    QLabel* l = look::label(text, parent, size, QFont::Normal, color, true);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    return l;
}

QFrame* divider(QWidget* parent)
{
    auto* rule = new QFrame(parent);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background: %1;").arg(look::css(look::rule())));
    return rule;
}

QAbstractButton* switchBox(const QString& text, QWidget* parent)
{
    return new activity::Switch(text, parent);
}

} // namespace

MeetingOptions::MeetingOptions(MeetingCenter& center, QWidget* parent, ProgramLauncher launcher)
    : QDialog(parent), m_center(center), m_launcher(std::move(launcher))
{
    // Calling an empty std::function throws, so the default is put in place before the privacy
    // button can use it.
    if (!m_launcher)
        m_launcher = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    setWindowTitle(QStringLiteral("Call detection"));
    // Blocks input to the parent window while the dialog is open, not to the whole application.
    setWindowModality(Qt::WindowModal);
    look::applyDark(this);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, look::ink());
    pal.setColor(QPalette::Highlight, look::coral());
    setPalette(pal);
    setFixedWidth(446);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    auto* head = new QHBoxLayout;
    head->addWidget(look::label(QStringLiteral("Call detection"), this, 22, QFont::Bold, Qt::white));
    head->addStretch();
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    // Push buttons in a QDialog are auto-default, so without this the Return key could press Done.
    done->setAutoDefault(false);
    head->addWidget(done);
    column->addLayout(head);

    m_prompts = switchBox(QStringLiteral("Ask to take notes when a call starts"), this);
    m_prompts->setFont(fontOf(m_prompts, 15, QFont::DemiBold));
    column->addWidget(m_prompts);
    column->addWidget(explanation(QStringLiteral("Molvik checks which apps use the mic and looks for call windows on "
                                                 "this computer. Audio recording only starts when you choose Start "
                                                 "notes."),
                                  this, 14, look::quiet()));
    column->addWidget(divider(this));

    m_grid = new QWidget(this);
    auto* grid = new QGridLayout(m_grid);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(12);
    grid->setColumnMinimumWidth(0, 10);
    grid->setColumnMinimumWidth(1, 10);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    int index = 0;
    for (MeetingService service : kAllMeetingServices) {
        QAbstractButton* box = switchBox(title(service), m_grid);
        // Fills two columns row by row: the service at index 3 lands in row 1, column 1.
        grid->addWidget(box, index / 2, index % 2, Qt::AlignLeft);
        m_services[service] = box;
        // Listens to clicked and not toggled: the setChecked calls in refresh() emit toggled,
        // which would feed the centre's own state back to it.
        connect(box, &QAbstractButton::clicked, this, [this, service](bool on) {
            m_center.setEnabled(on, service);
            // Sets the switch again from the centre, in case the centre did not take the click
            // over as it came.
            refresh();
        });
        ++index;
    }
    column->addWidget(m_grid);
    column->addWidget(explanation(QStringLiteral("Use Always ask in a prompt to keep it visible until you respond. "
                                                 "Otherwise it closes after 30 seconds."),
                                  this, 12, look::quiet()));
    m_reset = new QPushButton(QStringLiteral("Reset Always ask"), this);
    m_reset->setAutoDefault(false);
    column->addWidget(m_reset, 0, Qt::AlignLeft);
    m_unclear =
        explanation(QStringLiteral("Call activity is unclear. You can still start notes manually."), this, 12, look::coral());
    column->addWidget(m_unclear);
    column->addWidget(divider(this));

    m_calendar = switchBox(QStringLiteral("Suggest titles and guests from Calendar"), this);
    column->addWidget(m_calendar);
    column->addWidget(explanation(QStringLiteral("Calendar access is optional. Only the suggested title is saved "
                                                 "with a recording. Invitees may differ from attendees."),
                                  this, 12, look::quiet()));
    m_privacy = new QPushButton(QStringLiteral("Open Calendar privacy settings"), this);
    m_privacy->setAutoDefault(false);
    column->addWidget(m_privacy, 0, Qt::AlignLeft);

    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_prompts, &QAbstractButton::clicked, this, [this](bool on) {
        m_center.setEnabled(on);
        refresh();
    });
    connect(m_reset, &QPushButton::clicked, this, [this] {
        // A copy: each call changes the set.
        const auto pinned = m_center.pinned();
        for (MeetingService service : pinned)
            m_center.setPinned(false, service);
        refresh();
    });
    connect(m_calendar, &QAbstractButton::clicked, this, [this](bool on) {
        // The switch shows the centre's answer, not the click.
        refresh();
        // The result is not awaited here. Once the centre announces a change, refresh() runs again
        // and shows the new state.
        auto task = m_center.setCalendar(on);
        Q_UNUSED(task);
    });
    connect(m_privacy, &QPushButton::clicked, this, [this] {
        // Looked up on each click, so the current environment counts. Without a matching settings
        // program the click does nothing.
        const QStringList command = calendarSettingsCommand();
        if (!command.isEmpty())
            m_launcher(command.first(), command.mid(1));
    });
    // Qt drops this connection when the dialog is destroyed. The centre is held by reference and
    // has to outlive the dialog.
    connect(&m_center, &Observable::changed, this, &MeetingOptions::refresh);
    // Gives the controls their first state, including which of the reset button, the warning and
    // the privacy button are hidden.
    refresh();
}

void MeetingOptions::refresh()
{
    const bool enabled = m_center.enabled();
    m_prompts->setChecked(enabled);
    // The centre keeps the excluded services, so a switch is on when its service is absent from
    // that set.
    for (const auto& [service, box] : m_services)
        box->setChecked(!m_center.excluded().contains(service));
    // Disables the switches without clearing them, so the choice per service stays visible while
    // detection is off.
    m_grid->setEnabled(enabled);
    m_reset->setVisible(!m_center.pinned().empty());
    // The warning is about detection, so it stays hidden while detection is off, even if the
    // centre reports it unavailable.
    m_unclear->setVisible(enabled && m_center.unavailable());
    m_calendar->setChecked(m_center.useCalendar());
    // Locked while a calendar request is running, so a second click cannot start another one.
    m_calendar->setEnabled(!m_center.requestingCalendar());
    m_privacy->setVisible(m_center.calendarDenied());
    // The height follows what is shown.
    adjustSize();
}

MeetingOptionsButton::MeetingOptionsButton(MeetingCenter& center, QWidget* parent) : QWidget(parent), m_center(center)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_button = new QPushButton(QStringLiteral("Call detection"), this);
    m_button->setFlat(true);
    m_button->setFont(fontOf(m_button, 13, QFont::Medium));
    m_button->setIcon(Symbols::icon(QStringLiteral("phone.badge.waveform"), Qt::white));
    m_button->setToolTip(QStringLiteral("Choose calling apps and calendar suggestions"));
    m_button->setProperty("symbol", QStringLiteral("phone.badge.waveform"));
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &MeetingOptionsButton::open);
}

// The dialog's parent is the button's top-level window, which is therefore the window its modality
// blocks.
void MeetingOptionsButton::open()
{
    if (m_sheet)
        return;
    // Read afresh every time it opens; gone once it closes.
    m_sheet = new MeetingOptions(m_center, window());
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The QPointer would clear itself only on deletion, which Qt defers after closing. Clearing it
    // at finished makes options() false at once and lets the sheet be opened again.
    connect(m_sheet, &QDialog::finished, this, [this] { m_sheet = nullptr; });
    look::openInFront(m_sheet);
}

} // namespace molvik
