/*
 * Builds two meeting widgets: a panel for a meeting being recorded, and a fixed-size notes window
 * with a history page and a note page. Neither owns the meeting data. Button handlers call the
 * MeetingCenter or its session, the session's changed signal leads back to refresh(), and
 * refresh() rewrites the widgets from what it reads there. The notes window creates its widgets
 * once in build(), and refresh() then shows those the current page needs, so opening a note or
 * going back is a change of the session's selection. The costlier lists are compared with a
 * remembered copy of their input before being rebuilt.
 */
#include "meetings/MeetingViews.h"

#include "meetings/MeetingCenter.h"
#include "meetings/MeetingMeter.h"
#include "meetings/MeetingSession.h"
#include "meetings/NotesWindow.h"
#include "health/activity/ActivityWidgets.h"
#include "platform/ActionStyle.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/FileManager.h"
#include "platform/Files.h"
#include "platform/Look.h"
#include "platform/Symbols.h"
#include "voice/UnicodeText.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace molvik {

namespace {

QPushButton* linkButton(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    // A flat button still draws a background while it is pressed. The style sheet removes that and
    // the border, so the text looks like a link in both states.
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                         .arg(look::css(look::coral())));
    return b;
}

} // namespace

// Lays out one column holding two alternative blocks, m_starting and m_running, and leaves it to
// refresh() to show one of them. Texts are created empty because refresh() runs as the last step
// and fills them. An empty hide function is allowed, since both users of m_hide test it before
// calling.
MeetingInProgress::MeetingInProgress(MeetingCenter& center, std::function<void()> hide, QWidget* parent)
    : QWidget(parent), m_center(center), m_hide(std::move(hide))
{
    // Key events reach a widget that can hold the focus; without this policy keyPressEvent() would
    // not see Escape by way of this panel's own focus.
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(17);
    // This stretch and the one added at the end share the spare height, which keeps the blocks
    // centred vertically whichever of the two is visible.
    column->addStretch();

    // Before the recording's clock starts.
    m_starting = new QWidget(this);
    auto* starting = new QVBoxLayout(m_starting);
    starting->setSpacing(10);
    auto* spinner = new QProgressBar(m_starting);
    // A range whose ends are both 0 makes a QProgressBar run as a busy indicator with no
    // percentage, which suits a wait of unknown length.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 6);
    starting->addWidget(spinner, 0, Qt::AlignHCenter);
    m_activity = look::label(QString(), m_starting, 17, QFont::DemiBold, Qt::white);
    starting->addWidget(m_activity, 0, Qt::AlignHCenter);
    column->addWidget(m_starting, 0, Qt::AlignHCenter);

    // While it runs.
    m_running = new QWidget(this);
    auto* running = new QVBoxLayout(m_running);
    running->setSpacing(17);
    m_meter = new MeetingMeter({meter::kStandardGains.begin(), meter::kStandardGains.end()}, m_running);
    m_meter->setFixedHeight(34);
    // The width is cut to a whole number and one pixel is added, so a fractional width is not
    // clipped: 57.5 gives 57 + 1 = 58.
    m_meter->setMinimumWidth(int(meter::width(meter::kStandardGains.size())) + 1);
    running->addWidget(m_meter, 0, Qt::AlignHCenter);
    m_title = look::label(QString(), m_running, 22, QFont::Bold, Qt::white);
    running->addWidget(m_title, 0, Qt::AlignHCenter);
    auto* controls = new QHBoxLayout;
    // The large controls in the accent: the panel's actions, bigger.
    m_pause = new ActionButton(QString(), ActionStyle{true, 36}, m_running);
    auto* stop = new ActionButton(QStringLiteral("Stop and save"), ActionStyle{true, 36}, m_running);
    // The text on this button switches between Pause and Resume. A fixed width keeps the stop
    // button beside it from moving when that happens.
    m_pause->setFixedWidth(150);
    // At least as wide as the pause button, but wider if the font makes the text need it: a hint
    // of 171 gives 171, a hint of 120 gives 150.
    stop->setFixedWidth(std::max(150, stop->sizeHint().width()));
    controls->addWidget(m_pause);
    controls->addWidget(stop);
    running->addLayout(controls);
    column->addWidget(m_running, 0, Qt::AlignHCenter);

    auto* links = new QHBoxLayout;
    links->setSpacing(18);
    auto* notes = linkButton(QStringLiteral("Open meeting notes"), this);
    auto* hideButton = linkButton(QStringLiteral("Hide"), this);
    links->addStretch();
    links->addWidget(notes);
    links->addWidget(hideButton);
    links->addStretch();
    column->addLayout(links);
    column->addStretch();

    // One handler serves both directions. The caption says Pause or Resume, but it is the center
    // that decides which of the two a click means.
    connect(m_pause, &QPushButton::clicked, this, [this] { m_center.togglePause(); });
    connect(stop, &QPushButton::clicked, this, [this] { m_center.stop(); });
    connect(notes, &QPushButton::clicked, this, [this] { m_center.viewResult(); });
    connect(hideButton, &QPushButton::clicked, this, [this] {
        if (m_hide)
            m_hide();
    });
    // Passing this as the context ends the connection together with the panel, so a later change
    // in the session cannot call into a destroyed widget.
    connect(&m_center.session(), &Observable::changed, this, &MeetingInProgress::refresh);
    refresh();
}

// Reads everything anew from the session and remembers nothing between calls, so it can run after
// any change and in any state. Hidden blocks are updated too, which means a block already has
// current texts when it becomes visible.
void MeetingInProgress::refresh()
{
    const MeetingSession& session = m_center.session();
    // The start time is an optional that stays empty until the recording's clock runs. Its
    // presence alone chooses between the spinner block and the meter block, so exactly one of them
    // is set visible.
    const bool started = session.clock().started.has_value();
    const bool paused = session.clock().paused();
    m_starting->setVisible(!started);
    m_running->setVisible(started);
    m_activity->setText(session.activity().value_or(QStringLiteral("Preparing meeting notes…")));
    m_meter->setLevel(session.level());
    m_title->setText(paused ? QStringLiteral("Meeting paused") : QStringLiteral("Recording meeting audio"));
    m_pause->setText(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
}

// Escape does the same as the Hide button. Without a hide function the key goes on to QWidget,
// which leaves it unhandled so that a parent widget can still react to it.
void MeetingInProgress::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_hide) {
        m_hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Fills a rounded rectangle over the whole widget and leaves the four corners outside the curve
// unpainted, so whatever lies behind the panel shows there.
void MeetingInProgress::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 22, 22);
    p.fillPath(path, look::surface());
}

namespace {

// A near black, roughly 19 on a scale of 0 to 255. The palette and paintEvent() of the notes
// window both take it from here, so the two cannot drift apart.
QColor windowBackground()
{
    return QColor::fromRgbF(0.073f, 0.073f, 0.073f);
}

// Named text styles of the notes tool, in pixels.
enum class Style { title2, title3, headline, body, callout, caption };

int pixels(Style style)
{
    switch (style) {
    case Style::title2: return 20;
    case Style::title3: return 17;
    case Style::headline: return 14;
    case Style::body: return 14;
    case Style::callout: return 13;
    case Style::caption: return 11;
    }
    // The switch names each enumerator and has no default, which lets a compiler warn when a new
    // style is left out. This return covers a value outside the enumeration with the body size.
    return 14;
}

QFont::Weight weightOf(Style style)
{
    return style == Style::headline ? QFont::DemiBold : QFont::Normal;
}

QFont styleFont(Style style)
{
    QFont f;
    f.setPixelSize(pixels(style));
    f.setWeight(weightOf(style));
    return f;
}

// Creates a label in one of the named styles. The weight follows from the style unless the caller
// gives one, as the window title does to get a bold title3. Callers that need the text on a single
// line turn word wrap off afterwards.
QLabel* textLabel(const QString& text, QWidget* parent, Style style, const QColor& color = Qt::white,
                  std::optional<QFont::Weight> weight = std::nullopt)
{
    auto* l = look::label(text, parent, pixels(style), weight.value_or(weightOf(style)), color, true);
    // A QLabel otherwise guesses the format from its content. Titles, transcripts and answers are
    // free text, and one that contains something like <b> must appear as typed instead of being
    // rendered as markup.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel* selectable(QLabel* l)
{
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    l->setCursor(Qt::IBeamCursor);
    return l;
}

// A column that fills its widget edge to edge.
QVBoxLayout* stackIn(QWidget* widget, int spacing)
{
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(look::css(look::rule())));
    return line;
}

QLabel* symbolLabel(const QString& name, int size, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setPixmap(look::symbol(name, size, color));
    // The pixmap does not tell which symbol it was drawn from, so the name is kept as a dynamic
    // property. The buttons and menu entries with symbols do the same.
    l->setProperty("symbol", name);
    return l;
}

// Makes a text button without a frame, used for the secondary actions. An empty symbol means no
// icon and no symbol property; an empty title is fine where a refresh method supplies the text
// later.
QPushButton* plainButton(const QString& title, const QString& symbol, const QColor& color, QWidget* parent)
{
    auto* b = new QPushButton(title, parent);
    b->setFlat(true);
    b->setAutoDefault(false);
    b->setCursor(Qt::PointingHandCursor);
    if (!symbol.isEmpty()) {
        b->setIcon(Symbols::icon(symbol, color));
        b->setProperty("symbol", symbol);
    }
    // Once a style sheet sets the colour, the palette's disabled colour no longer applies. The
    // second rule therefore gives the disabled state its own faint white, or the button would look
    // the same whether it can be clicked or not.
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 2px; }"
                                    "QPushButton:disabled { color: %2; }")
                         .arg(look::css(color), look::css(look::white(0.3))));
    return b;
}

ActionButton* primaryButton(const QString& title, const QString& symbol, QWidget* parent)
{
    auto* b = new ActionButton(title, ActionStyle{true, 44}, parent);
    // Buttons made after build() has finished, such as the one for generating notes, miss the loop
    // there that turns auto-default off. Doing it here covers them, so Enter in a surrounding
    // dialog does not press them.
    b->setAutoDefault(false);
    b->setIcon(Symbols::icon(symbol, Qt::black, QColor(0, 0, 0, 90)));
    b->setIconSize(QSize(16, 16));
    b->setProperty("symbol", symbol);
    return b;
}

// Two choices side by side, one of them on.
class Segmented : public QWidget {
public:
    // Builds both choices with the ids 0 and 1, and the rest of the class treats id 1 as true, the
    // second choice. Neither is checked at first; the owner is expected to call setValue() before
    // the choice means anything.
    Segmented(const QString& label, const QString& first, const QString& second, QWidget* parent)
        : QWidget(parent)
    {
        setAccessibleName(label);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        // A button group is exclusive by default, so checking one button unchecks the other, and
        // clicking the checked one does not turn it off.
        m_group = new QButtonGroup(this);
        int i = 0;
        for (const QString& title : {first, second}) {
            auto* b = new QPushButton(title, this);
            b->setCheckable(true);
            b->setCursor(Qt::PointingHandCursor);
            b->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; background: transparent; color: white;"
                                            " padding: 5px 12px; }"
                                            "QPushButton:checked { background: %1; }")
                                 .arg(look::css(look::white(0.16))));
            m_group->addButton(b, i++);
            row->addWidget(b);
        }
        row->addStretch();
        // idClicked comes from clicks and not from setChecked(). That is why setValue() can be
        // called on each refresh without invoking chosen and starting a loop.
        connect(m_group, &QButtonGroup::idClicked, this, [this](int id) {
            if (chosen)
                chosen(id == 1);
        });
    }
    void setValue(bool second)
    {
        if (QAbstractButton* b = m_group->button(second ? 1 : 0); !b->isChecked())
            b->setChecked(true);
    }
    // With nothing checked the group reports -1, so an unset control reads as false, the same as
    // the first choice.
    bool value() const { return m_group->checkedId() == 1; }
    QAbstractButton* choice(bool second) const { return m_group->button(second ? 1 : 0); }
    // Called with true when the second choice is clicked. It may stay empty, in which case a click
    // changes the display and nothing else.
    std::function<void(bool)> chosen;

private:
    QButtonGroup* m_group = nullptr;
};

// A history row: the whole rectangle is the button.
class HistoryRow : public QAbstractButton {
public:
    // Puts ordinary widgets inside a button. The texts are taken from the note at construction and
    // are not updated later, so a changed note needs a new row.
    HistoryRow(const MeetingNote& note, QWidget* parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        // Hover tracking makes Qt repaint the row when the pointer enters or leaves it. The
        // highlight in paintEvent() depends on that repaint.
        setAttribute(Qt::WA_Hover);
        setAccessibleName(note.title);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 4, 0, 4);
        auto* column = new QVBoxLayout;
        column->setSpacing(5);
        // Two lines at most, the second ending in an ellipsis when the text
        // runs on.
        title = new activity::LinesLabel(note.title, styleFont(Style::headline), Qt::white, 2, 1.0, this);
        date = textLabel(text::numericDateShortTime(note.created, QLocale()), this, Style::caption, look::quiet());
        // A button's children would draw in its button text colour.
        date->setForegroundRole(QPalette::WindowText);
        status = new activity::LinesLabel(noteswindow::statusLine(note), styleFont(Style::body), look::quiet(), 2, 1.0,
                                          this);
        status->setObjectName(QStringLiteral("status"));
        // The labels would otherwise be the widgets under the pointer. Letting mouse events pass
        // through them, and through the chevron below, keeps the whole rectangle clickable.
        for (QWidget* l : std::initializer_list<QWidget*>{title, date, status})
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(title);
        column->addWidget(date);
        column->addWidget(status);
        row->addLayout(column, 1);
        auto* chevron = symbolLabel(QStringLiteral("chevron.right"), 14, look::quiet(), this);
        chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(chevron);
    }
    activity::LinesLabel* title = nullptr;
    QLabel* date = nullptr;
    activity::LinesLabel* status = nullptr;

protected:
    // A QAbstractButton has to paint itself. This one draws a faint wash under the pointer and
    // nothing at all otherwise, while the child widgets draw the content.
    void paintEvent(QPaintEvent*) override
    {
        if (!underMouse() || !isEnabled())
            return;
        QPainter p(this);
        p.fillRect(rect(), look::white(0.03));
    }
};

// The spoken-language picker and its note; the history and the note page
// each show one.
class LanguageBlock : public QWidget {
public:
    explicit LanguageBlock(QWidget* parent) : QWidget(parent)
    {
        auto* column = stackIn(this, 6);
        auto* row = new QHBoxLayout;
        label = textLabel(QStringLiteral("Spoken language"), this, Style::callout, look::quiet());
        label->setWordWrap(false);
        picker = new QComboBox(this);
        picker->setAccessibleName(QStringLiteral("Spoken language"));
        picker->setObjectName(QStringLiteral("language"));
        row->addWidget(label);
        row->addWidget(picker);
        row->addStretch();
        column->addLayout(row);
        note = textLabel(QString(), this, Style::callout, look::quiet());
        note->setObjectName(QStringLiteral("languageNote"));
        column->addWidget(note);
    }
    // Brings the block in line with the session. Without languages the label and picker disappear
    // and the note remains, with a text chosen for that case. The order matters: the list has to
    // be filled before the current language can be looked up in it.
    void refresh(const MeetingSession& session)
    {
        const bool have = !session.languages().isEmpty();
        label->setVisible(have);
        picker->setVisible(have);
        note->setText(noteswindow::languageNote(have));
        // The list is refilled only when the languages differ from those last listed. A refill on
        // each refresh would disturb a picker the user has open.
        if (m_listed != session.languages()) {
            // Clearing and filling a combo box moves its current index, and the first item added
            // becomes current. The blocker keeps these steps from being reported as changes.
            const QSignalBlocker quiet(picker);
            picker->clear();
            m_listed = session.languages();
            for (const QString& id : m_listed)
                picker->addItem(noteswindow::languageName(id, QLocale()), id);
        }
        // Items are found by their language id, not by the translated name shown. With the ids en
        // and de listed and de in use, findData gives 1 and the picker moves there from 0. An id
        // that is not listed gives -1, which leaves the picker with no selection.
        const int at = picker->findData(session.language());
        if (picker->currentIndex() != at) {
            const QSignalBlocker quiet(picker);
            picker->setCurrentIndex(at);
        }
    }
    QLabel* label = nullptr;
    QComboBox* picker = nullptr;
    QLabel* note = nullptr;

private:
    // The ids in the picker now, in the same order as its items.
    QStringList m_listed;
};

// A dark dialog modal to the notes window, gone once closed.
QDialog* windowDialog(QWidget* over, const QString& name, const QString& title)
{
    // The dialog has the notes window as its parent and deletes itself on closing, so callers
    // neither delete it nor use it after it has been closed.
    auto* dialog = new QDialog(over);
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    look::applyDark(dialog);
    return dialog;
}

// The default for Services::chooseMedia. Cancelling gives an empty string, which becomes nullopt
// here so that callers need to test for one kind of "nothing chosen".
std::optional<QString> chooseMediaFile(QWidget* over)
{
    const QString chosen = QFileDialog::getOpenFileName(over, QStringLiteral("Import audio or video"),
                                                        QDir::homePath(), noteswindow::mediaFilter());
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

// The default for Services::chooseTarget. It proposes the suggested name in the home folder and
// returns nullopt on cancel. It writes nothing; saveCopy() does that with the path returned.
std::optional<QString> chooseSaveTarget(QWidget* over, const QString& suggested)
{
    // An existing file is refused when written, so the dialog asks nothing.
    const QString chosen =
        QFileDialog::getSaveFileName(over, QStringLiteral("Save As"), QDir::home().filePath(suggested), QString(),
                                     nullptr, QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

} // namespace

// Holds the widgets that are touched again after build(), together with the remembered inputs of
// the rebuilt parts. The pointers do not own anything: each widget belongs to its Qt parent and
// goes with it.
struct MeetingNotesView::Parts {
    // Header.
    QLabel* symbol = nullptr;
    QToolButton* back = nullptr;
    MeetingOptionsButton* options = nullptr;
    QPushButton* done = nullptr;
    // Activity bar.
    QWidget* activity = nullptr;
    QProgressBar* spinner = nullptr;
    QLabel* activityText = nullptr;
    QPushButton* cancel = nullptr;
    QProgressBar* progress = nullptr;
    // Recording bar.
    QWidget* recording = nullptr;
    MeetingMeter* meter = nullptr;
    QLabel* elapsed = nullptr;
    QPushButton* pause = nullptr;
    QScrollArea* scroll = nullptr;
    // History page.
    QWidget* sourceBlock = nullptr;
    QLabel* sourceTitle = nullptr;
    QPushButton* transcribeSource = nullptr;
    QWidget* recordBlock = nullptr;
    Segmented* audioSource = nullptr;
    ActionButton* record = nullptr;
    QLabel* recordNote = nullptr;
    QPushButton* import = nullptr;
    LanguageBlock* historyLanguage = nullptr;
    QWidget* historyDivider = nullptr;
    QWidget* historyHeader = nullptr;
    QLabel* placeholder = nullptr;
    QLabel* noMatches = nullptr;
    QWidget* rows = nullptr;
    // Search block.
    QWidget* search = nullptr;
    QLineEdit* field = nullptr;
    QToolButton* clear = nullptr;
    QPushButton* ask = nullptr;
    QWidget* answer = nullptr;
    // Note page.
    QWidget* titleRow = nullptr;
    QLabel* noteTitle = nullptr;
    QLabel* noteDate = nullptr;
    QToolButton* actions = nullptr;
    Segmented* view = nullptr;
    QWidget* lines = nullptr;
    QWidget* overview = nullptr;
    QLabel* missing = nullptr;
    QWidget* retranscribe = nullptr;
    LanguageBlock* noteLanguage = nullptr;
    QPushButton* transcribeNote = nullptr;

    // What the rebuilt parts were last built from.
    std::optional<std::tuple<QList<MeetingNote>, QString, QList<MeetingNote>>> matchesOf;
    // The matches the current rows were made from. Unset until the history has been shown once,
    // which makes the first comparison fail and the first rows get built.
    std::optional<QList<MeetingNote>> rowsOf;
    std::optional<std::optional<MeetingAnalysis::Answer>> answerOf;
    // The note the title row and overview were built from. refreshNote() empties it when no note
    // is selected, and rebuildNote() and rebuildLines() read it, so it has to be set before either
    // runs.
    std::optional<MeetingNote> noteOf;
    // Transcript and query together, because a new search text changes which lines are shown even
    // while the transcript stays the same.
    std::optional<std::pair<QList<MeetingNote::Line>, QString>> linesOf;
    // The last selection seen by refresh(). It is compared by id, so a renamed or regenerated note
    // still counts as the same one and keeps the chosen view.
    std::optional<QUuid> selectedId;
    // The last query seen by refresh(), used to notice that an answer belongs to an older
    // question.
    QString query;
};

MeetingNotesView::MeetingNotesView(MeetingCenter& center, Services services, std::optional<QString> source,
                                   std::optional<QString> sourceTitle, QColor yellow, QColor surface, QWidget* parent)
    : QWidget(parent)
    , m_center(center)
    , m_services(std::move(services))
    , m_source(std::move(source))
    , m_sourceTitle(std::move(sourceTitle))
    , m_yellow(yellow)
    , m_surface(surface)
    , m_parts(std::make_unique<Parts>())
{
    // Callers may leave both choosers empty. They are filled in here because importFile() and
    // saveCopy() call them without testing; the other services stay optional and are tested where
    // they are used.
    if (!m_services.chooseMedia)
        m_services.chooseMedia = chooseMediaFile;
    if (!m_services.chooseTarget)
        m_services.chooseTarget = chooseSaveTarget;
    look::applyDark(this);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, windowBackground());
    setPalette(dark);
    setFixedSize(noteswindow::kWidth, noteswindow::kHeight);
    build();
    MeetingSession& session = m_center.session();
    // Starts from the session's present query and selection. The session can already hold an
    // answer from an earlier window, and with empty values here the first refresh() would take an
    // existing query for a new one and clear that answer.
    m_parts->query = session.query();
    m_parts->selectedId = session.selected() ? std::optional(session.selected()->id) : std::nullopt;
    // Both objects are watched because the header depends on both: on the session's state and on
    // whether the center is tracking a recording.
    connect(&session, &Observable::changed, this, &MeetingNotesView::refresh);
    connect(&m_center, &Observable::changed, this, &MeetingNotesView::refresh);
    refresh();
}

// Defined here, where Parts is a complete type, as the unique_ptr needs it to be in order to
// destroy it.
MeetingNotesView::~MeetingNotesView() = default;

// Asks the same header rule that enables the Done button, so the button and whoever else wants to
// close the window get the same answer.
bool MeetingNotesView::mayDismiss() const
{
    return noteswindow::header(m_center.session(), m_center.trackingRecording()).doneEnabled;
}

// Creates the header, the two bars and the scrolling content once, with the signal connections.
// The widgets of both pages sit in a single column, and the refresh methods hide what does not
// apply. It does not read the session's state, so many texts stay empty until the first refresh().
void MeetingNotesView::build()
{
    Parts& p = *m_parts;
    auto* root = stackIn(this, 0);

    // Header.
    auto* header = new QWidget(this);
    auto* top = new QHBoxLayout(header);
    top->setContentsMargins(18, 18, 18, 18);
    top->setSpacing(12);
    p.symbol = symbolLabel(QStringLiteral("waveform.and.person.filled"), 22, m_yellow, header);
    // As tall as the back button, so the header keeps its height.
    p.symbol->setFixedSize(30, 32);
    p.symbol->setAlignment(Qt::AlignCenter);
    p.back = new QToolButton(header);
    p.back->setObjectName(QStringLiteral("back"));
    p.back->setIcon(Symbols::icon(QStringLiteral("chevron.left"), Qt::white));
    p.back->setProperty("symbol", QStringLiteral("chevron.left"));
    p.back->setFixedSize(30, 32);
    p.back->setAutoRaise(true);
    p.back->setAccessibleName(QStringLiteral("Meeting history"));
    p.back->setToolTip(QStringLiteral("Meeting history"));
    top->addWidget(p.symbol);
    top->addWidget(p.back);
    top->addWidget(textLabel(QStringLiteral("Meeting notes"), header, Style::title3, Qt::white, QFont::Bold));
    top->addStretch();
    p.options = new MeetingOptionsButton(m_center, header);
    top->addWidget(p.options);
    p.done = plainButton(QString(), QString(), m_yellow, header);
    p.done->setObjectName(QStringLiteral("done"));
    {
        QFont f = p.done->font();
        f.setPixelSize(pixels(Style::headline));
        f.setWeight(QFont::DemiBold);
        p.done->setFont(f);
    }
    top->addWidget(p.done);
    root->addWidget(header);
    root->addWidget(divider(this));
    connect(p.back, &QToolButton::clicked, this, &MeetingNotesView::back);
    // The state is checked again at the click, and dismiss is tested because the owner may not
    // have set it.
    connect(p.done, &QPushButton::clicked, this, [this] {
        if (mayDismiss() && dismiss)
            dismiss();
    });

    // Activity bar.
    p.activity = new QWidget(this);
    p.activity->setObjectName(QStringLiteral("activityBar"));
    auto* activity = new QVBoxLayout(p.activity);
    activity->setContentsMargins(20, 14, 20, 0);
    activity->setSpacing(8);
    auto* activityRow = new QHBoxLayout;
    p.spinner = new QProgressBar(p.activity);
    p.spinner->setObjectName(QStringLiteral("spinner"));
    p.spinner->setRange(0, 0);
    p.spinner->setTextVisible(false);
    p.spinner->setFixedSize(28, 6);
    p.activityText = textLabel(QString(), p.activity, Style::body);
    p.activityText->setObjectName(QStringLiteral("activity"));
    p.cancel = plainButton(QStringLiteral("Cancel"), QString(), m_yellow, p.activity);
    p.cancel->setObjectName(QStringLiteral("cancel"));
    activityRow->addWidget(p.spinner);
    activityRow->addWidget(p.activityText, 1);
    activityRow->addWidget(p.cancel);
    activity->addLayout(activityRow);
    p.progress = new QProgressBar(p.activity);
    p.progress->setObjectName(QStringLiteral("progress"));
    // The bar counts in whole steps, so the session's fraction from 0 to 1 is shown in
    // thousandths; refreshBars() does the scaling.
    p.progress->setRange(0, 1000);
    p.progress->setTextVisible(false);
    p.progress->setFixedHeight(6);
    activity->addWidget(p.progress);
    root->addWidget(p.activity);
    connect(p.cancel, &QPushButton::clicked, this, [this] {
        // Read again: the job may have moved past its cancellable stage.
        const MeetingSession& s = m_center.session();
        if (s.cancellable() && s.work())
            s.work()->cancel();
    });

    // Recording bar.
    p.recording = new QWidget(this);
    p.recording->setObjectName(QStringLiteral("recordingBar"));
    auto* rec = new QHBoxLayout(p.recording);
    rec->setContentsMargins(20, 20, 20, 20);
    p.meter = new MeetingMeter({meter::kStandardGains.begin(), meter::kStandardGains.end()}, p.recording);
    p.meter->setFixedSize(70, 30);
    p.elapsed = textLabel(QString(), p.recording, Style::title2);
    p.elapsed->setObjectName(QStringLiteral("elapsed"));
    p.elapsed->setWordWrap(false);
    {
        QFont f = p.elapsed->font();
        // Digits of equal width keep the running time from shifting sideways as it counts. The
        // style hint lets Qt find another monospaced font if neither family is installed.
        f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
        f.setStyleHint(QFont::Monospace);
        p.elapsed->setFont(f);
    }
    p.pause = new QPushButton(p.recording);
    p.pause->setObjectName(QStringLiteral("pause"));
    auto* stop = new ActionButton(QStringLiteral("Stop and save"), ActionStyle{true, 32}, p.recording);
    stop->setObjectName(QStringLiteral("stop"));
    stop->setFixedWidth(std::max(130, stop->sizeHint().width()));
    rec->addWidget(p.meter);
    rec->addWidget(p.elapsed);
    rec->addStretch();
    rec->addWidget(p.pause);
    rec->addWidget(stop);
    root->addWidget(p.recording);
    connect(p.pause, &QPushButton::clicked, this, [this] { m_center.togglePause(); });
    connect(stop, &QPushButton::clicked, this, [this] { m_center.stop(); });

    // Scroll area.
    p.scroll = new QScrollArea(this);
    p.scroll->setObjectName(QStringLiteral("scroll"));
    p.scroll->setWidgetResizable(true);
    p.scroll->setFrameShape(QFrame::NoFrame);
    p.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it.
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(18);
    p.scroll->setWidget(content);
    p.scroll->viewport()->setAutoFillBackground(false);
    root->addWidget(p.scroll, 1);

    // Selected-source block.
    p.sourceBlock = new QWidget(content);
    p.sourceBlock->setObjectName(QStringLiteral("sourceBlock"));
    {
        auto* column = stackIn(p.sourceBlock, 10);
        p.sourceTitle = textLabel(QString(), p.sourceBlock, Style::headline);
        p.transcribeSource = primaryButton(QStringLiteral("Transcribe recording"), QStringLiteral("text.append"),
                                           p.sourceBlock);
        p.transcribeSource->setObjectName(QStringLiteral("transcribeSource"));
        auto* other = plainButton(QStringLiteral("Choose a different source"), QString(), m_yellow, p.sourceBlock);
        other->setObjectName(QStringLiteral("otherSource"));
        column->addWidget(p.sourceTitle);
        column->addWidget(p.transcribeSource);
        column->addWidget(other, 0, Qt::AlignLeft);
        connect(p.transcribeSource, &QPushButton::clicked, this, [this] {
            if (m_source)
                m_center.session().open(QUrl::fromLocalFile(*m_source), m_sourceTitle, std::nullopt);
        });
        // The source lives in this view and not in the session, so dropping it sends no signal.
        // The direct refresh() is what swaps this block for the recording-start block.
        connect(other, &QPushButton::clicked, this, [this] {
            m_source.reset();
            refresh();
        });
    }
    stack->addWidget(p.sourceBlock);

    // Recording-start block.
    p.recordBlock = new QWidget(content);
    p.recordBlock->setObjectName(QStringLiteral("recordBlock"));
    {
        auto* column = stackIn(p.recordBlock, 12);
        p.audioSource = new Segmented(QStringLiteral("Audio source"), QStringLiteral("In person · Mic"),
                                      QStringLiteral("Call · Mic + system audio"), p.recordBlock);
        p.audioSource->setObjectName(QStringLiteral("audioSource"));
        // True stands for the second choice, microphone plus system audio. The session stores it,
        // and refreshHistory() reads it back for the control and the texts below it.
        p.audioSource->chosen = [this](bool apps) { m_center.session().setIncludeApps(apps); };
        p.record = primaryButton(QString(), QStringLiteral("mic.fill"), p.recordBlock);
        p.record->setObjectName(QStringLiteral("record"));
        p.recordNote = textLabel(QString(), p.recordBlock, Style::callout, look::quiet());
        p.recordNote->setObjectName(QStringLiteral("recordNote"));
        auto* imports = new QHBoxLayout;
        imports->setSpacing(14);
        p.import = plainButton(QStringLiteral("Import audio or video"), QStringLiteral("folder"), m_yellow,
                               p.recordBlock);
        p.import->setObjectName(QStringLiteral("import"));
        auto* paste = plainButton(QStringLiteral("Paste transcript"), QStringLiteral("doc.on.clipboard"), m_yellow,
                                  p.recordBlock);
        paste->setObjectName(QStringLiteral("paste"));
        imports->addWidget(p.import);
        imports->addWidget(paste);
        imports->addStretch();
        column->addWidget(p.audioSource);
        column->addWidget(p.record);
        column->addWidget(p.recordNote);
        column->addLayout(imports);
        connect(p.record, &QPushButton::clicked, this, [this] { m_center.startManual(); });
        connect(p.import, &QPushButton::clicked, this, &MeetingNotesView::importFile);
        connect(paste, &QPushButton::clicked, this, &MeetingNotesView::openPaste);
    }
    stack->addWidget(p.recordBlock);

    p.historyLanguage = new LanguageBlock(content);
    p.historyLanguage->setObjectName(QStringLiteral("historyLanguage"));
    stack->addWidget(p.historyLanguage);
    p.historyDivider = divider(content);
    stack->addWidget(p.historyDivider);
    p.historyHeader = new QWidget(content);
    {
        auto* row = new QHBoxLayout(p.historyHeader);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(textLabel(QStringLiteral("History"), p.historyHeader, Style::headline));
        row->addStretch();
        row->addWidget(symbolLabel(QStringLiteral("lock"), 11, look::quiet(), p.historyHeader));
        auto* local = textLabel(QStringLiteral("On this device"), p.historyHeader, Style::caption, look::quiet());
        local->setWordWrap(false);
        row->addWidget(local);
    }
    stack->addWidget(p.historyHeader);
    p.placeholder = textLabel(
        QStringLiteral("Recorded meetings and transcripts appear here. Imported files stay where they are."), content,
        Style::body, look::quiet());
    p.placeholder->setObjectName(QStringLiteral("placeholder"));
    stack->addWidget(p.placeholder);

    // Note page: the title row.
    p.titleRow = new QWidget(content);
    {
        auto* row = new QHBoxLayout(p.titleRow);
        row->setContentsMargins(0, 0, 0, 0);
        auto* column = new QVBoxLayout;
        column->setSpacing(6);
        p.noteTitle = selectable(textLabel(QString(), p.titleRow, Style::title2, Qt::white, QFont::Bold));
        p.noteTitle->setObjectName(QStringLiteral("noteTitle"));
        p.noteDate = textLabel(QString(), p.titleRow, Style::caption, look::quiet());
        column->addWidget(p.noteTitle);
        column->addWidget(p.noteDate);
        row->addLayout(column, 1);
        p.actions = new QToolButton(p.titleRow);
        p.actions->setObjectName(QStringLiteral("actions"));
        p.actions->setIcon(Symbols::icon(QStringLiteral("ellipsis.circle"), Qt::white));
        p.actions->setProperty("symbol", QStringLiteral("ellipsis.circle"));
        p.actions->setIconSize(QSize(22, 22));
        p.actions->setAutoRaise(true);
        p.actions->setAccessibleName(QStringLiteral("Meeting actions"));
        p.actions->setPopupMode(QToolButton::InstantPopup);
        m_actionsMenu = new QMenu(p.actions);
        p.actions->setMenu(m_actionsMenu);
        // The recording is looked for each time the menu opens.
        connect(m_actionsMenu, &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
        row->addWidget(p.actions, 0, Qt::AlignTop);
    }
    stack->addWidget(p.titleRow);

    // The search block.
    p.search = new QWidget(content);
    p.search->setObjectName(QStringLiteral("search"));
    {
        auto* column = stackIn(p.search, 12);
        auto* fieldRow = new QFrame(p.search);
        fieldRow->setObjectName(QStringLiteral("fieldRow"));
        // The selector names this frame by its object name. A bare rule would be inherited by the
        // icon, field and buttons inside, giving each its own background and rounded corners.
        fieldRow->setStyleSheet(QStringLiteral("QFrame#fieldRow { background: %1; border-radius: 12px; }")
                                    .arg(look::css(m_surface)));
        auto* row = new QHBoxLayout(fieldRow);
        row->setContentsMargins(12, 12, 12, 12);
        row->addWidget(symbolLabel(QStringLiteral("magnifyingglass"), 14, look::quiet(), fieldRow));
        p.field = new QLineEdit(fieldRow);
        p.field->setObjectName(QStringLiteral("query"));
        p.field->setPlaceholderText(QStringLiteral("Search or ask a question"));
        p.field->setFrame(false);
        p.field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: white; }"));
        p.clear = new QToolButton(fieldRow);
        p.clear->setObjectName(QStringLiteral("clear"));
        p.clear->setIcon(Symbols::icon(QStringLiteral("xmark.circle.fill"), look::quiet()));
        p.clear->setProperty("symbol", QStringLiteral("xmark.circle.fill"));
        p.clear->setAutoRaise(true);
        p.clear->setAccessibleName(QStringLiteral("Clear search"));
        p.ask = plainButton(QString(), QString(), m_yellow, fieldRow);
        p.ask->setObjectName(QStringLiteral("ask"));
        row->addWidget(p.field, 1);
        row->addWidget(p.clear);
        row->addWidget(p.ask);
        column->addWidget(fieldRow);
        p.answer = new QWidget(p.search);
        p.answer->setObjectName(QStringLiteral("answer"));
        stackIn(p.answer, 12);
        column->addWidget(p.answer);
        // textEdited reports typing but not setText(). refreshSearch() can therefore write the
        // session's query into the field without sending it back here.
        connect(p.field, &QLineEdit::textEdited, this, [this](const QString& text) { m_center.session().setQuery(text); });
        connect(p.field, &QLineEdit::returnPressed, this, [this] { m_center.session().ask(); });
        connect(p.clear, &QToolButton::clicked, this, [this] { m_center.session().setQuery(QString()); });
        connect(p.ask, &QPushButton::clicked, this, [this] { m_center.session().ask(); });
    }
    stack->addWidget(p.search);

    p.view = new Segmented(QStringLiteral("View"), QStringLiteral("Overview"), QStringLiteral("Transcript"), content);
    p.view->setObjectName(QStringLiteral("view"));
    // Which of the two views is open is known to this widget alone, so no session change follows
    // and refresh() has to be called by hand.
    p.view->chosen = [this](bool transcript) {
        m_transcript = transcript;
        refresh();
    };
    stack->addWidget(p.view);

    p.noMatches = textLabel(QStringLiteral("No matching meetings."), content, Style::body, look::quiet());
    p.noMatches->setObjectName(QStringLiteral("noMatches"));
    stack->addWidget(p.noMatches);
    p.rows = new QWidget(content);
    p.rows->setObjectName(QStringLiteral("rows"));
    stackIn(p.rows, 12);
    stack->addWidget(p.rows);

    p.lines = new QWidget(content);
    p.lines->setObjectName(QStringLiteral("lines"));
    stackIn(p.lines, 18);
    stack->addWidget(p.lines);
    p.overview = new QWidget(content);
    p.overview->setObjectName(QStringLiteral("overview"));
    stackIn(p.overview, 18);
    stack->addWidget(p.overview);

    p.missing = textLabel(QStringLiteral("Audio is missing or the recording was interrupted."), content, Style::body,
                          look::quiet());
    p.missing->setObjectName(QStringLiteral("missing"));
    stack->addWidget(p.missing);
    p.retranscribe = new QWidget(content);
    {
        auto* column = stackIn(p.retranscribe, 18);
        p.noteLanguage = new LanguageBlock(p.retranscribe);
        p.noteLanguage->setObjectName(QStringLiteral("noteLanguage"));
        p.transcribeNote = primaryButton(QStringLiteral("Transcribe recording"), QStringLiteral("text.append"),
                                         p.retranscribe);
        p.transcribeNote->setObjectName(QStringLiteral("transcribeNote"));
        column->addWidget(p.noteLanguage);
        column->addWidget(p.transcribeNote);
        // Selection and recording are both looked up at the click. If the note is no longer
        // selected or its audio is gone, nothing happens. Passing the note along ties the run to
        // it, whereas an imported file is opened with none.
        connect(p.transcribeNote, &QPushButton::clicked, this, [this] {
            MeetingSession& s = m_center.session();
            if (!s.selected())
                return;
            const MeetingNote note = *s.selected();
            if (const auto file = s.recording(note))
                s.open(*file, std::nullopt, note);
        });
    }
    stack->addWidget(p.retranscribe);
    stack->addStretch();

    // Inside the sheet Enter belongs to the search field, never to a button.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);
    // Both pickers set the one language of the session, and the refresh that follows brings the
    // other into line. activated reports a choice made by the user, so LanguageBlock::refresh()
    // does not trigger it. The item's data is the language id, not the name shown.
    for (LanguageBlock* block : {p.historyLanguage, p.noteLanguage})
        connect(block->picker, &QComboBox::activated, this, [this, block](int index) {
            m_center.session().setLanguage(block->picker->itemData(index).toString());
        });
}

// Runs each time the window appears, but loads the notes once per view.
void MeetingNotesView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // refreshDialogs() does nothing while the view is hidden, so a message or pending deletion
    // that arrived earlier gets its dialog now.
    refreshDialogs();
    if (m_loaded)
        return;
    // Set before load(), so a further show event during the loading cannot start it a second time.
    m_loaded = true;
    // The notes and then the languages; the session outlives the window.
    (void)m_center.session().load();
}

void MeetingNotesView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), windowBackground());
}

// The single entry point for updates: signals from the session and the center, and changes to the
// view's own state, all come through here. Query and selection are settled first, because they
// decide whether the answer stays and which view of the note the methods below display.
void MeetingNotesView::refresh()
{
    // A change made while re-reading (the answer cleared for a new query)
    // is read once more afterwards.
    m_reread.run([this] {
        MeetingSession& session = m_center.session();
        Parts& p = *m_parts;
        if (session.query() != p.query) {
            // Remembered before the answer is cleared. The repeated pass then finds the query
            // unchanged and does not clear again.
            p.query = session.query();
            session.setAnswer(std::nullopt);
        }
        const std::optional<QUuid> id = session.selected() ? std::optional(session.selected()->id) : std::nullopt;
        if (id != p.selectedId) {
            p.selectedId = id;
            // A newly selected note opens on its overview, whichever view the previous one was
            // left in.
            m_transcript = false;
        }
        refreshHeader();
        refreshBars();
        refreshHistory();
        refreshSearch();
        refreshNote();
        refreshDialogs();
    });
}

void MeetingNotesView::refreshHeader()
{
    Parts& p = *m_parts;
    const noteswindow::Header h = noteswindow::header(m_center.session(), m_center.trackingRecording());
    // The symbol and the back button take turns in the same place at the same size, so the title
    // beside them does not move.
    p.symbol->setVisible(!h.back);
    p.back->setVisible(h.back);
    p.back->setEnabled(h.controlsEnabled);
    p.options->setEnabled(h.controlsEnabled);
    p.done->setText(h.doneTitle);
    p.done->setEnabled(h.doneEnabled);
}

void MeetingNotesView::refreshBars()
{
    Parts& p = *m_parts;
    MeetingSession& session = m_center.session();
    const noteswindow::ActivityBar a = noteswindow::activityBar(session);
    p.activity->setVisible(a.shown);
    p.activityText->setText(a.text);
    p.spinner->setVisible(a.spinner);
    p.progress->setVisible(a.progress.has_value());
    // Without a progress value the hidden bar is set to 0. Otherwise the fraction is scaled and
    // rounded: 0.4567 becomes 456.7 and then 457 of 1000.
    p.progress->setValue(int(std::lround(a.progress.value_or(0) * 1000)));
    p.cancel->setVisible(a.cancel);

    // The clock service is optional. Without it the system time is used and no ticker is started,
    // so the elapsed time then moves on when a change in the session causes a refresh.
    const QDateTime now = m_services.clock ? m_services.clock->wallNow() : QDateTime::currentDateTime();
    const noteswindow::RecordingBar r = noteswindow::recordingBar(session, now);
    p.recording->setVisible(r.shown);
    p.elapsed->setText(r.elapsed);
    p.pause->setText(r.pauseTitle);
    p.meter->setLevel(session.level());
    // Starts the half-second ticker when the bar appears. The test for m_ticker matters because
    // this method runs many times during a recording, and restarting the interval each time could
    // keep it from ever elapsing.
    if (r.shown && !m_ticker && m_services.clock)
        m_ticker = m_services.clock->every(std::chrono::milliseconds(500), [this] { tickElapsed(); });
    else if (!r.shown)
        m_ticker.reset();
    // Disabling the scroll area disables the whole page inside it while the session is busy. The
    // header and both bars lie outside, so cancel, pause and stop keep their own rules.
    p.scroll->setEnabled(!session.busy());
}

// Updates the elapsed text and leaves the rest alone. Time passing changes nothing else on
// display, so a full refresh() twice a second would be wasted work.
void MeetingNotesView::tickElapsed()
{
    if (!m_services.clock)
        return;
    const noteswindow::RecordingBar r = noteswindow::recordingBar(m_center.session(), m_services.clock->wallNow());
    m_parts->elapsed->setText(r.elapsed);
}

// The history page is defined by there being no selected note. Its blocks are hidden otherwise,
// though most of their texts are still kept current. A source handed in by the caller replaces the
// recording-start block until the user chooses a different one.
void MeetingNotesView::refreshHistory()
{
    Parts& p = *m_parts;
    MeetingSession& session = m_center.session();
    const bool history = !session.selected();
    p.sourceBlock->setVisible(history && m_source.has_value());
    p.recordBlock->setVisible(history && !m_source);
    p.historyLanguage->setVisible(history);
    p.historyDivider->setVisible(history);
    p.historyHeader->setVisible(history);
    const bool haveLanguages = !session.languages().isEmpty();
    if (m_source) {
        p.sourceTitle->setText(m_sourceTitle.value_or(QStringLiteral("Selected recording")));
        // Transcribing needs a language to work in, so this button and the import button stay
        // disabled until the session has at least one.
        p.transcribeSource->setEnabled(haveLanguages);
    }
    p.audioSource->setValue(session.includeApps());
    p.record->setText(noteswindow::recordTitle(session.includeApps()));
    p.recordNote->setText(noteswindow::recordNote(session.includeApps()));
    p.import->setEnabled(haveLanguages);
    p.historyLanguage->refresh(session);
    p.placeholder->setVisible(history && session.notes().isEmpty());
    // Searched again only when the notes or the text change: the level
    // meter alone changes the session thirty times a second.
    if (history && (!p.matchesOf || std::get<0>(*p.matchesOf) != session.notes() ||
                    std::get<1>(*p.matchesOf) != session.query()))
        p.matchesOf = {session.notes(), session.query(), session.matches()};
    // On the history page the condition above has made sure matchesOf is set, so it can be read.
    // With a note open it may never have been filled, and an empty list stands in.
    const QList<MeetingNote> matches = history ? std::get<2>(*p.matchesOf) : QList<MeetingNote>();
    // Keeps three kinds of empty apart. With no notes the placeholder shows instead; with three
    // notes and a query that fits none this text shows; and with an answer on display it stays
    // away, since the answer is the result.
    p.noMatches->setVisible(history && !session.notes().isEmpty() && matches.isEmpty() && !session.answer());
    p.rows->setVisible(history && !matches.isEmpty());
    // While a note is open rowsOf is left as it was. Going back to the same matches therefore
    // finds the existing rows still valid and skips the rebuild.
    if (history && p.rowsOf != matches) {
        p.rowsOf = matches;
        rebuildRows();
    }
}

// Replaces the rows with one per entry of rowsOf, each followed by a divider. refreshHistory()
// sets rowsOf just before the call, and it must not be empty as an optional, though the list in it
// may be.
void MeetingNotesView::rebuildRows()
{
    Parts& p = *m_parts;
    look::clearLater(p.rows->layout());
    for (const MeetingNote& note : *p.rowsOf) {
        auto* row = new HistoryRow(note, p.rows);
        // The handler keeps its own copy of the note, because rowsOf can be replaced by a later
        // refresh while the row still exists.
        connect(row, &QAbstractButton::clicked, this, [this, note] { select(note); });
        p.rows->layout()->addWidget(row);
        p.rows->layout()->addWidget(divider(p.rows));
    }
}

// Opens a note by changing the session; the page follows through refresh(). Query and answer are
// cleared because they belonged to the search over the whole history, and the same field now
// searches within the note.
void MeetingNotesView::select(const MeetingNote& note)
{
    MeetingSession& session = m_center.session();
    session.setSelected(note);
    session.setAnswer(std::nullopt);
    session.setQuery(QString());
}

// The reverse of select(): an empty selection brings the history back. A search made inside the
// note is cleared, or it would go on to filter the history.
void MeetingNotesView::back()
{
    MeetingSession& session = m_center.session();
    session.setSelected(std::nullopt);
    session.setAnswer(std::nullopt);
    session.setQuery(QString());
}

void MeetingNotesView::refreshSearch()
{
    Parts& p = *m_parts;
    MeetingSession& session = m_center.session();
    const auto& selected = session.selected();
    // The same block serves both pages. It needs something to search: the transcript of the open
    // note, or at least one note in the history. A note with a recording but no transcript hides
    // it.
    const bool shown = selected ? !selected->transcript.isEmpty() : !session.notes().isEmpty();
    p.search->setVisible(shown);
    // Writing the same text again would move the cursor to the end while the user is typing in the
    // middle. The comparison leaves the field alone unless the query was changed elsewhere, for
    // example by the clear button.
    if (p.field->text() != session.query())
        p.field->setText(session.query());
    p.clear->setVisible(!session.query().isEmpty());
    const bool useModel = m_services.useModel && m_services.useModel();
    p.ask->setText(MeetingAnalysis::askTitle(useModel, m_services.model));
    p.ask->setEnabled(!session.query().isEmpty());
    if (p.answerOf != session.answer()) {
        p.answerOf = session.answer();
        rebuildAnswer();
    }
}

// Fills the answer block with an optional heading and text, an optional remark that no passages
// were found, and then the sources. answerOf must hold a value here, even if that value is an
// empty answer, which hides the block.
void MeetingNotesView::rebuildAnswer()
{
    Parts& p = *m_parts;
    QLayout* column = p.answer->layout();
    look::clearLater(column);
    const std::optional<MeetingAnalysis::Answer>& answer = *p.answerOf;
    p.answer->setVisible(answer.has_value());
    if (!answer)
        return;
    if (const auto heading = noteswindow::answerHeading(*answer)) {
        column->addWidget(textLabel(*heading, p.answer, Style::caption, m_yellow, QFont::Bold));
        // The text is dereferenced without a test, so this relies on answerHeading() giving a
        // heading only when the answer has a text.
        column->addWidget(selectable(textLabel(*answer->text, p.answer, Style::body)));
    }
    if (const auto none = noteswindow::noPassages(*answer))
        column->addWidget(textLabel(*none, p.answer, Style::body));
    for (int i = 0; i < answer->sources.size(); ++i) {
        auto* source = new QWidget(p.answer);
        source->setObjectName(QStringLiteral("source"));
        auto* stack = stackIn(source, 4);
        // Sources are numbered from 1 for the reader, while the list counts from 0: the entry at
        // index 0 is headed as number 1.
        stack->addWidget(textLabel(noteswindow::sourceHeading(i + 1, answer->sources[i]), source, Style::caption,
                                   m_yellow, QFont::Bold));
        stack->addWidget(selectable(textLabel(answer->sources[i].line.text, source, Style::body)));
        column->addWidget(source);
    }
    column->addWidget(divider(p.answer));
}

// Sorts an open note into one of three cases. With a transcript the overview or the lines show.
// Without one, a recording that can be found offers transcription, and if there is none the text
// about missing audio appears. Without a selection all of these are hidden.
void MeetingNotesView::refreshNote()
{
    Parts& p = *m_parts;
    MeetingSession& session = m_center.session();
    const auto& selected = session.selected();
    p.titleRow->setVisible(selected.has_value());
    const bool hasTranscript = selected && !selected->transcript.isEmpty();
    p.view->setVisible(hasTranscript);
    p.lines->setVisible(hasTranscript && m_transcript);
    p.overview->setVisible(hasTranscript && !m_transcript);
    const bool recording = selected && !hasTranscript && session.recording(*selected).has_value();
    p.missing->setVisible(selected && !hasTranscript && !recording);
    p.retranscribe->setVisible(recording);
    if (!selected) {
        // Forgetting both inputs means the next note opened is built afresh, even if it is the
        // same one.
        p.noteOf.reset();
        p.linesOf.reset();
        return;
    }
    p.view->setValue(m_transcript);
    p.noteLanguage->refresh(session);
    p.transcribeNote->setEnabled(!session.languages().isEmpty());
    // This has to come before the lines below: rebuildLines() reads the note from noteOf and would
    // otherwise show the previous one.
    if (p.noteOf != selected) {
        p.noteOf = selected;
        rebuildNote();
    }
    // A long transcript means many widgets, so the lines are built when the transcript view is
    // actually open. Switching to the overview and back keeps them as long as transcript and query
    // stay the same.
    if (hasTranscript && m_transcript) {
        std::pair<QList<MeetingNote::Line>, QString> key{selected->transcript, session.query()};
        if (p.linesOf != key) {
            p.linesOf = std::move(key);
            rebuildLines();
        }
    }
}

// Fills the title row, the actions menu and the overview from noteOf. The overview is made whether
// or not it is visible, so switching to it needs no further work.
void MeetingNotesView::rebuildNote()
{
    Parts& p = *m_parts;
    const MeetingNote& note = *p.noteOf;
    p.noteTitle->setText(note.title);
    p.noteDate->setText(text::numericDateShortTime(note.created, QLocale()));
    rebuildMenu();

    QLayout* column = p.overview->layout();
    look::clearLater(column);
    const std::optional<QString> caption = noteswindow::overviewCaption(note);
    // No caption stands for a note without generated notes. The overview then consists of the
    // generate button alone, and the action items and topics are skipped.
    if (!caption) {
        auto* generate = primaryButton(QStringLiteral("Generate notes"), QStringLiteral("text.badge.plus"), p.overview);
        generate->setObjectName(QStringLiteral("generate"));
        // Reads the selection at the click instead of keeping the note, so the request uses the
        // note as it is then.
        connect(generate, &QPushButton::clicked, this, [this] {
            if (const auto& s = m_center.session().selected())
                m_center.session().refresh(*s);
        });
        column->addWidget(generate);
        return;
    }
    column->addWidget(textLabel(*caption, p.overview, Style::caption, look::quiet()));
    column->addWidget(textLabel(QStringLiteral("Action items"), p.overview, Style::headline));
    const QStringList items = note.actions();
    if (items.isEmpty())
        column->addWidget(textLabel(QStringLiteral("No action items found."), p.overview, Style::body, look::quiet()));
    for (const QString& item : items) {
        auto* row = new QWidget(p.overview);
        row->setObjectName(QStringLiteral("actionItem"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(symbolLabel(QStringLiteral("arrow.right"), 12, m_yellow, row), 0, Qt::AlignTop);
        line->addWidget(selectable(textLabel(item, row, Style::body)), 1);
        column->addWidget(row);
    }
    column->addWidget(divider(p.overview));
    column->addWidget(textLabel(QStringLiteral("Topics"), p.overview, Style::headline));
    for (const MeetingNote::Topic& topic : note.topics) {
        auto* entry = new QWidget(p.overview);
        entry->setObjectName(QStringLiteral("topic"));
        auto* stack = stackIn(entry, 6);
        stack->addWidget(textLabel(noteswindow::topicHeading(topic), entry, Style::headline, m_yellow));
        stack->addWidget(selectable(textLabel(topic.summary, entry, Style::body)));
        column->addWidget(entry);
    }
}

// Shows the transcript lines that fit the current query, each with its start time. If none fit, a
// single remark takes their place so the page is not left blank.
void MeetingNotesView::rebuildLines()
{
    Parts& p = *m_parts;
    QLayout* column = p.lines->layout();
    look::clearLater(column);
    const MeetingNote& note = *p.noteOf;
    const QList<qsizetype> shown = noteswindow::shownLines(note, m_center.session().query());
    if (shown.isEmpty()) {
        auto* none = textLabel(noteswindow::kNoExactMatches, p.lines, Style::body, look::quiet());
        none->setObjectName(QStringLiteral("noExactMatches"));
        column->addWidget(none);
        return;
    }
    for (qsizetype index : shown) {
        // The list holds positions in the transcript, not lines. With positions 2 and 5 shown, the
        // third and sixth lines appear in that order.
        const MeetingNote::Line& line = note.transcript[index];
        auto* row = new QWidget(p.lines);
        row->setObjectName(QStringLiteral("line"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        auto* time = textLabel(MeetingNote::clock(line.start), row, Style::caption, m_yellow);
        time->setWordWrap(false);
        layout->addWidget(time, 0, Qt::AlignTop);
        layout->addWidget(selectable(textLabel(line.text, row, Style::body)), 1);
        column->addWidget(row);
    }
}

// Fills the menu for the selected note and leaves it empty without one. It runs when the note is
// rebuilt and again as the menu opens, because a recording can appear or vanish while the note
// itself stays the same.
void MeetingNotesView::rebuildMenu()
{
    m_actionsMenu->clear();
    MeetingSession& session = m_center.session();
    if (!session.selected())
        return;
    const MeetingNote& note = *session.selected();
    for (noteswindow::Action action : noteswindow::actions(note, session.recording(note).has_value())) {
        if (action == noteswindow::Action::separator) {
            m_actionsMenu->addSeparator();
            continue;
        }
        QAction* entry = m_actionsMenu->addAction(Symbols::icon(noteswindow::symbol(action), Qt::white),
                                                   noteswindow::title(action));
        entry->setProperty("symbol", noteswindow::symbol(action));
        // The action is passed as an int and turned back into the enumeration in trigger(). The
        // note is not captured; trigger() reads the selection when the entry is chosen.
        connect(entry, &QAction::triggered, this, [this, action] { trigger(int(action)); });
    }
}

// Carries out a menu entry. The clipboard and file manager are optional services, and their
// actions do nothing without them. Deleting merely marks the note as pending, which makes
// refreshDialogs() ask first.
void MeetingNotesView::trigger(int which)
{
    using noteswindow::Action;
    MeetingSession& session = m_center.session();
    if (!session.selected())
        return;
    // A copy, because actions below can change the session's selection while the note is still in
    // use.
    const MeetingNote note = *session.selected();
    switch (Action(which)) {
    case Action::rename: openRename(); break;
    case Action::copyNotes:
        if (m_services.clipboard)
            m_services.clipboard->setText(note.exportText());
        break;
    case Action::saveNotes: saveCopy(false); break;
    case Action::regenerate: session.refresh(note); break;
    case Action::saveRecording: saveCopy(true); break;
    case Action::showRecording:
        if (const auto file = session.recording(note); file && m_services.files)
            m_services.files->showItems(QList<QUrl>{*file});
        break;
    case Action::separator: break;
    case Action::remove: session.setPendingDeletion(note); break;
    }
}

// Saves the recording if the flag is true and the notes as text if it is false. A note must be
// selected, since the selection is dereferenced at once; trigger() checks that before calling. A
// failure is handed to the session as a message, which refreshDialogs() displays.
void MeetingNotesView::saveCopy(bool recording)
{
    MeetingSession& session = m_center.session();
    // Copied because the file dialog below can run its own event loop, during which the session
    // may change its selection.
    const MeetingNote note = *session.selected();
    const std::optional<QUrl> url = recording ? session.recording(note) : std::nullopt;
    const std::optional<QString> file = url ? std::optional(url->toLocalFile()) : std::nullopt;
    // The recording can vanish between opening the menu and choosing the entry. Leaving here
    // avoids asking for a target with nothing to copy.
    if (recording && !file)
        return;
    const QString extension = recording ? *note.recordingExtension : QStringLiteral("txt");
    const std::optional<QString> target = m_services.chooseTarget(this, noteswindow::suggestedName(note, extension));
    if (!target)
        return;
    const std::optional<FileFailure> failure =
        recording ? copyToNewFile(*file, *target) : writeNewFile(*target, note.exportText().toUtf8());
    if (failure)
        session.setMessage(noteswindow::saveFailure(*failure));
}

void MeetingNotesView::importFile()
{
    MeetingSession& session = m_center.session();
    std::optional<QString> chosen;
    // A chooser supplied by the caller may throw. Its text becomes the session's message, because
    // an exception must not leave a Qt signal handler.
    try {
        chosen = m_services.chooseMedia(this);
    } catch (const std::exception& e) {
        session.setMessage(QString::fromLocal8Bit(e.what()));
        return;
    }
    if (chosen)
        session.open(QUrl::fromLocalFile(*chosen), std::nullopt, std::nullopt);
}

// Opens a sheet for typing or pasting a transcript. The text lives in m_draft, which the editor
// updates on each change and which the create button takes over.
void MeetingNotesView::openPaste()
{
    m_draft.clear();
    if (m_pasteSheet)
        return;
    QDialog* sheet = windowDialog(this, QStringLiteral("pasteSheet"), QStringLiteral("Paste transcript"));
    sheet->setFixedSize(510, 380);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->addWidget(textLabel(QStringLiteral("Paste transcript"), sheet, Style::headline));
    auto* editor = new QPlainTextEdit(sheet);
    editor->setObjectName(QStringLiteral("draft"));
    editor->setFrameShape(QFrame::NoFrame);
    editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: white; border-radius: 10px;"
                                         " padding: 10px; }")
                              .arg(look::css(m_surface)));
    column->addWidget(editor, 1);
    auto* row = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), sheet);
    cancel->setObjectName(QStringLiteral("cancelPaste"));
    auto* create = new ActionButton(QStringLiteral("Create notes"), ActionStyle{true, 32}, sheet);
    create->setObjectName(QStringLiteral("create"));
    create->setFixedWidth(130);
    // The editor starts empty and sends no change signal for that, so the button has to be
    // disabled by hand until there is text.
    create->setEnabled(false);
    row->addWidget(cancel);
    row->addStretch();
    row->addWidget(create);
    column->addLayout(row);
    connect(editor, &QPlainTextEdit::textChanged, sheet, [this, editor, create] {
        m_draft = editor->toPlainText();
        create->setEnabled(noteswindow::hasText(m_draft));
    });
    connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    connect(create, &QPushButton::clicked, sheet, [this, sheet] {
        // The text is copied out first, so closing the sheet and clearing the draft cannot affect
        // what the session receives.
        const QString text = m_draft;
        sheet->accept();
        m_center.session().pasted(text);
        m_draft.clear();
    });
    m_pasteSheet = sheet;
    look::openInFront(sheet);
}

// Asks for a new title for the selected note and does nothing without one or while the dialog is
// already open. The name is kept in m_name, which starts as the present title.
void MeetingNotesView::openRename()
{
    MeetingSession& session = m_center.session();
    if (!session.selected() || m_renameDialog)
        return;
    m_name = session.selected()->title;
    QDialog* dialog = windowDialog(this, QStringLiteral("renameDialog"), QStringLiteral("Rename meeting"));
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(textLabel(QStringLiteral("Rename meeting"), dialog, Style::headline));
    auto* field = new QLineEdit(m_name, dialog);
    field->setObjectName(QStringLiteral("name"));
    field->setPlaceholderText(QStringLiteral("Meeting title"));
    field->setAccessibleName(QStringLiteral("Meeting title"));
    field->setMinimumWidth(280);
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    QPushButton* save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("save"));
    // Here Enter is meant to press a button, unlike in the notes window: it saves from within the
    // name field, and does nothing while Save is disabled.
    save->setDefault(true);
    column->addWidget(buttons);
    // The field got its text before the handler below was connected, so the first state of the
    // button is set directly.
    save->setEnabled(noteswindow::hasText(m_name));
    connect(field, &QLineEdit::textChanged, dialog, [this, save](const QString& text) {
        m_name = text;
        save->setEnabled(noteswindow::hasText(text));
    });
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, dialog, [this, dialog] {
        if (!noteswindow::hasText(m_name))
            return;
        dialog->accept();
        MeetingSession& s = m_center.session();
        // The selection is read again after the dialog closes, because it may have changed or gone
        // while the dialog was open.
        if (s.selected())
            s.rename(*s.selected(), m_name);
    });
    m_renameDialog = dialog;
    look::openInFront(dialog);
}

// Keeps two alerts in step with the session: one for its message and one for its pending deletion.
// Each opens when the value appears and closes when the value goes. refresh() calls this on
// changes, and showEvent() calls it for what happened while the window was hidden.
void MeetingNotesView::refreshDialogs()
{
    // An alert waits for the window it belongs to: opened before the view
    // is in its sheet, it would stand over a window that is gone.
    if (!isVisible())
        return;
    MeetingSession& session = m_center.session();
    if (session.message() && !m_messageBox) {
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Meeting notes"), *session.message(),
                                    QMessageBox::Ok, this);
        box->setTextFormat(Qt::PlainText);
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // However it goes, the message goes with it.
        connect(box, &QDialog::finished, this, [this] { m_center.session().setMessage(std::nullopt); });
        m_messageBox = box;
        look::openInFront(box);
    } else if (session.message() && m_messageBox) {
        // A second message while the box is open replaces the text in it instead of stacking
        // another box on top.
        m_messageBox->setText(*session.message());
    } else if (!session.message() && m_messageBox) {
        QMessageBox* box = m_messageBox;
        // Cleared before done(), whose finished signal changes the session and can lead back here.
        // That pass then finds no box to close again.
        m_messageBox = nullptr;
        box->done(QMessageBox::Ok);
    }

    const std::optional<MeetingNote>& pending = session.pendingDeletion();
    if (pending && !m_deleteDialog) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete meeting?"),
                                    QStringLiteral("Delete meeting?"), QMessageBox::NoButton, this);
        box->setInformativeText(noteswindow::deleteText(*pending));
        box->setTextFormat(Qt::PlainText);
        QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
        remove->setObjectName(QStringLiteral("delete"));
        // Enter never deletes.
        box->setDefaultButton(box->addButton(QMessageBox::Cancel));
        box->setStyleSheet(QStringLiteral("QLabel { min-width: 300px; }"));
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Closing the box clears the pending deletion in the session. The copy lets the removal
        // work whichever of the two handlers below runs first.
        const MeetingNote note = *pending;
        connect(remove, &QPushButton::clicked, this, [this, note] { m_center.session().remove(note); });
        // Runs however the box is closed. Without it a cancelled deletion would stay pending, and
        // the next refresh could ask the same question again.
        connect(box, &QDialog::finished, this, [this] { m_center.session().setPendingDeletion(std::nullopt); });
        m_deleteDialog = box;
        look::openInFront(box);
    } else if (!pending && m_deleteDialog) {
        QMessageBox* box = m_deleteDialog;
        // As with the message box, the pointer is dropped first so that the finished signal cannot
        // bring about a second close.
        m_deleteDialog = nullptr;
        box->done(QMessageBox::Cancel);
    }
}

} // namespace molvik
