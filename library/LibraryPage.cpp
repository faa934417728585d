/*
 * Shows the captures as a list beside a detail pane, or an invitation to record or import when no
 * clip is visible. Clicks call the library, and its changed signal leads back to refresh(), which
 * reads the state anew and updates the widgets. Rows and title row are rebuilt just when a text
 * key made from their content differs, and the media view when another clip is selected. Dialogs
 * remember a clip's id and look it up again on confirmation. The editing sheet comes from the
 * host, and the page counts as engaged elsewhere while it is open.
 */
#include "library/LibraryPage.h"

#include "library/ViewParts.h"
#include "library/Library.h"
#include "library/MediaView.h"
#include "library/ShareControls.h"
#include "platform/ActionStyle.h"
#include "platform/Clock.h"
#include "platform/Look.h"
#include "platform/Observable.h"
#include "platform/Symbols.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace molvik {

namespace {

// Shared by the list column and the trial buttons, so the two line up.
constexpr int kColumnWidth = 252;

// One capture in the list: its kind, title and caption; highlighted while selected.
class ClipRow : public QAbstractButton {
public:
    // A row is a snapshot and has no setters for caption or selection; syncRows() makes new rows
    // when either changes.
    ClipRow(const Clip& clip, QString caption, bool selected, QWidget* parent)
        : QAbstractButton(parent), m_video(clip.video()), m_caption(std::move(caption)), m_selected(selected)
    {
        setText(clip.title);
        setAccessibleName(clip.title);
        // Also the place rowCaptions() reads the caption from.
        setAccessibleDescription(m_caption);
        setCursor(Qt::PointingHandCursor);
        // The sum mirrors paintEvent(): margin, title, gap, caption, margin, 59 in all. A change
        // to one has to be made in the other.
        setFixedHeight(12 + 16 + 5 + 14 + 12);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    const QString& caption() const { return m_caption; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_selected) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 10, 10);
            painter.fillPath(shape, look::surface());
        }
        // Set after the background is filled, so a pressed row dims its icon and text but not the
        // highlight.
        painter.setOpacity(isDown() ? 0.7 : 1.0);
        const QString symbol = m_video ? QStringLiteral("video.fill") : QStringLiteral("photo");
        painter.drawPixmap(QPoint(12, (height() - 20) / 2),
                           Symbols::pixmap(symbol, 20, look::coral(), devicePixelRatioF()));
        const int left = 12 + 20 + 12;
        // The text starts at 44, after margin, icon and gap. A row of the full 252 leaves it 196,
        // and longer text is elided.
        const int width = this->width() - left - 12;
        QFont title = font();
        title.setPixelSize(13);
        title.setWeight(QFont::DemiBold);
        painter.setFont(title);
        painter.setPen(Qt::white);
        painter.drawText(QRect(left, 12, width, 16), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(title).elidedText(text(), Qt::ElideRight, width));
        QFont small = font();
        small.setPixelSize(11);
        painter.setFont(small);
        painter.setPen(look::quiet());
        painter.drawText(QRect(left, 12 + 16 + 5, width, 14), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(small).elidedText(m_caption, Qt::ElideRight, width));
    }

private:
    bool m_video;
    QString m_caption;
    bool m_selected;
};

// The black rounded panel the media view sits on.
class MediaPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(shape, Qt::black);
    }
};

// The sample's pill: a coral label on a faint coral ground.
class TrialButton : public QAbstractButton {
public:
    explicit TrialButton(QWidget* parent) : QAbstractButton(parent)
    {
        setText(QStringLiteral("Try AI edit"));
        setAccessibleName(text());
        setToolTip(QStringLiteral("Open a sample tour with synthetic narration. Only saved edits go into Library."));
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(34);
        setMaximumWidth(kColumnWidth);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A disabled button looks faint even when pressed. Set before the first fill, so ground,
        // icon and label fade together.
        painter.setOpacity(!isEnabled() ? 0.4 : isDown() ? 0.7 : 1.0);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 10, 10);
        QColor ground = look::coral();
        ground.setAlphaF(0.11f);
        painter.fillPath(shape, ground);
        QFont f = font();
        f.setPixelSize(13);
        f.setWeight(QFont::DemiBold);
        painter.setFont(f);
        const int textWidth = QFontMetrics(f).horizontalAdvance(text());
        // Centres icon, gap and text as one group: with a text 90 wide in a width of 252, the icon
        // starts at 71 and the text at 91.
        const int left = (width() - (14 + 6 + textWidth)) / 2;
        painter.drawPixmap(QPoint(left, (height() - 14) / 2),
                           Symbols::pixmap(QStringLiteral("sparkles"), 14, look::coral(), devicePixelRatioF()));
        painter.setPen(look::coral());
        painter.drawText(QRect(left + 20, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

QToolButton* symbolButton(const QString& symbol, const QString& tip, QWidget* parent, const QString& text = {})
{
    auto* b = new QToolButton(parent);
    b->setIcon(Symbols::icon(symbol, Qt::white));
    b->setIconSize(QSize(16, 16));
    b->setToolTip(tip);
    // Without a text the tip doubles as the accessible name, since a bare icon tells a screen
    // reader nothing.
    b->setAccessibleName(text.isEmpty() ? tip : text);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    if (!text.isEmpty()) {
        b->setText(text);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    return b;
}

// A host without the editing workshop (the shell gives the real one): the
// sheet says so and closes itself.
QWidget* workshopUnavailable(Library&, const Clip&, std::optional<QString>, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setMinimumWidth(420);
    auto* column = new QVBoxLayout(box);
    QLabel* line = look::label(QStringLiteral("Video editing is not available in this version."), box, 14,
                               QFont::Normal, Qt::white, true);
    line->setAlignment(Qt::AlignCenter);
    column->addWidget(line);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, box);
    // The Close button reports itself as rejected, which ends the sheet. Under a parent that is
    // not a dialog there is nothing to close, so it stays unconnected.
    if (auto* sheet = qobject_cast<QDialog*>(parent))
        QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
    column->addWidget(buttons);
    return box;
}

} // namespace

LibraryPage::LibraryPage(Library& library, Host host, QWidget* parent)
    : QWidget(parent), m_library(library), m_host(std::move(host))
{
    // With this default, openWorkshop() can call the function without testing it. The other host
    // callbacks may be empty and are tested where they are used.
    if (!m_host.workshop)
        m_host.workshop = workshopUnavailable;
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    // Built before the list, because each of the two adds a trial holder and syncTrials() takes
    // the first as the empty page's.
    buildEmpty();
    buildList();
    root->addWidget(m_empty, 1);
    root->addWidget(m_main, 1);
    connect(&m_library, &Observable::changed, this, &LibraryPage::refresh);
    if (m_host.changes)
        connect(m_host.changes, &Observable::changed, this, &LibraryPage::refresh);
    // Comes last, because it touches widgets of both layouts.
    refresh();
}

LibraryPage::~LibraryPage()
{
    // Cut here because the members go before the base class drops its connections, and a late
    // signal would refresh a half-destroyed page.
    disconnect(&m_library, nullptr, this, nullptr);
    if (m_host.changes)
        disconnect(m_host.changes, nullptr, this, nullptr);
    // A sheet left open goes with the page and is not written back.
    if (m_workshop) {
        // Done before the delete, so that nothing the sheet emits while it goes can reach the
        // finished handler, which refreshes the page.
        m_workshop->disconnect(this);
        delete m_workshop;
    }
}

bool LibraryPage::busy() const
{
    return m_library.busy().has_value();
}

// True while a clip is being edited, the sample is open or the host reports its notes open. The
// media view is given this on creation and on every refresh.
bool LibraryPage::engagedElsewhere() const
{
    return m_editing || m_tryingAI || (m_host.notesOpen && m_host.notesOpen());
}

void LibraryPage::buildEmpty()
{
    m_empty = new QWidget(this);
    auto* column = new QVBoxLayout(m_empty);
    column->setSpacing(15);
    column->addStretch(1);
    auto* icon = new QLabel(m_empty);
    icon->setPixmap(
        Symbols::pixmap(QStringLiteral("rectangle.stack.badge.plus"), 38, look::coral(), devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(look::label(QStringLiteral("Your captures will appear here"), m_empty, 19, QFont::DemiBold,
                                  Qt::white),
                      0, Qt::AlignHCenter);
    column->addWidget(look::label(QStringLiteral("Record your screen or bring in a video or screenshot."), m_empty, 13,
                                  QFont::Normal, look::quiet()),
                      0, Qt::AlignHCenter);
    column->addWidget(new CloudLibraryButton(m_library, std::nullopt, m_host.cloud, m_empty), 0, Qt::AlignHCenter);
    auto* import = new ActionButton(QStringLiteral("Import file"), ActionStyle{false, 40}, m_empty);
    import->setIcon(Symbols::icon(QStringLiteral("plus"), Qt::white));
    import->setIconSize(QSize(14, 14));
    import->setFixedWidth(155);
    connect(import, &QAbstractButton::clicked, this, [this] { m_library.importFile(); });
    m_importEmpty = import;
    column->addWidget(import, 0, Qt::AlignHCenter);
    column->addWidget(makeTrial(m_empty), 0, Qt::AlignHCenter);
    column->addStretch(1);
}

// Called once for each layout. The holder fixes the width and is what syncTrials() shows or
// disables; the button inside is found through it.
QWidget* LibraryPage::makeTrial(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    holder->setFixedWidth(kColumnWidth);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* trial = new TrialButton(holder);
    layout->addWidget(trial);
    connect(trial, &QAbstractButton::clicked, this, [this] {
        const std::optional<QString> sample = m_library.sampleMovie();
        // Asked again at the click, since the sample may have gone or a job may have started since
        // the last refresh.
        if (!sample || busy())
            return;
        // A clip of its own that never enters the library.
        const Clip clip{QUuid::createUuid(), kTrialTitle, QFileInfo(*sample).fileName(), m_library.clock().wallNow(),
                        std::nullopt, std::nullopt};
        // Set before the sheet opens, because openWorkshop() ends in a refresh that reads it. The
        // finished handler clears it.
        m_tryingAI = clip;
        openWorkshop(clip, sample);
    });
    m_trialHolders.push_back(holder);
    return holder;
}

// Makes the frame just once. The list stays empty until syncRows() fills it, and the detail column
// until syncDetail() adds the media panel, the title row and the share controls, from top to
// bottom.
void LibraryPage::buildList()
{
    m_main = new QWidget(this);
    auto* row = new QHBoxLayout(m_main);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);

    auto* listColumn = new QWidget(m_main);
    listColumn->setFixedWidth(kColumnWidth);
    auto* column = new QVBoxLayout(listColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->addWidget(look::label(QStringLiteral("Captures"), listColumn, 15, QFont::DemiBold, Qt::white));
    m_count = look::label(QString(), listColumn, 13, QFont::Normal, look::quiet());
    header->addWidget(m_count);
    header->addStretch(1);
    QToolButton* folder = symbolButton(QStringLiteral("folder"), QStringLiteral("Open Captures in the file manager"), listColumn);
    connect(folder, &QToolButton::clicked, this, [this] { m_library.openCaptures(); });
    header->addWidget(folder);
    QToolButton* plus = symbolButton(QStringLiteral("plus"), QStringLiteral("Import file"), listColumn);
    connect(plus, &QToolButton::clicked, this, [this] { m_library.importFile(); });
    header->addWidget(plus);
    column->addLayout(header);
    m_rows = new QScrollArea(listColumn);
    // Lets the list take the width of the scroll area, so the rows fill the column.
    m_rows->setWidgetResizable(true);
    m_rows->setFrameShape(QFrame::NoFrame);
    m_rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_rows->viewport()->setAutoFillBackground(false);
    column->addWidget(m_rows, 1);
    column->addWidget(makeTrial(listColumn));
    row->addWidget(listColumn);

    m_detail = new QWidget(m_main);
    m_detailColumn = new QVBoxLayout(m_detail);
    m_detailColumn->setContentsMargins(0, 0, 0, 0);
    m_detailColumn->setSpacing(10);
    row->addWidget(m_detail, 1);
}

// Runs after every change signalled by the library or the host. It takes no argument and compares
// with what is shown, so an extra call costs little.
void LibraryPage::refresh()
{
    const std::vector<Clip> clips = m_library.visibleClips();
    m_empty->setVisible(clips.empty());
    m_main->setVisible(!clips.empty());
    if (!clips.empty())
        m_main->setFixedHeight(310);
    m_count->setText(QString::number(qint64(clips.size())));
    syncTrials();
    syncRows();
    syncDetail();
}

void LibraryPage::syncTrials()
{
    const bool sample = m_library.sampleMovie().has_value();
    for (QWidget* holder : m_trialHolders) {
        holder->setVisible(sample);
        // The holder is disabled as a whole, which greys out the button inside it.
        holder->setEnabled(!busy());
    }
    m_trial = nullptr;
    // The first holder belongs to the empty page and the last to the list, in the order the
    // constructor built them.
    QWidget* shown = m_library.visibleClips().empty() ? m_trialHolders.front() : m_trialHolders.back();
    if (sample)
        m_trial = shown->findChild<QAbstractButton*>();
}

// Compares one key per clip with those of the rows on show and rebuilds the whole list when one
// differs, so a click or a hover is not disturbed by changes that show nothing new.
void LibraryPage::syncRows()
{
    const std::vector<Clip> clips = m_library.visibleClips();
    QStringList keys;
    std::vector<QString> captions;
    for (const Clip& clip : clips) {
        captions.push_back(clipCaption(m_library, clip));
        // The key holds all that a row draws that can change. Moving the selection from one clip
        // to another alters two keys; an upload going from 41 % to 42 % alters one through its
        // caption.
        keys << clip.id.toString() + QLatin1Char('\n') + clip.title + QLatin1Char('\n') + captions.back() +
                    (m_library.selectedID() == clip.id ? QStringLiteral("\n*") : QString());
    }
    // The second test matters at the start: with no clips both key lists are empty and equal, yet
    // no list widget exists.
    if (keys == m_rowKeys && m_rows->widget())
        return;
    m_rowKeys = keys;
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    for (size_t i = 0; i < clips.size(); ++i) {
        // The id is captured, not the clip, so a click acts on the library's present state.
        const QUuid id = clips[i].id;
        auto* row = new ClipRow(clips[i], captions[i], m_library.selectedID() == id, list);
        connect(row, &QAbstractButton::clicked, this, [this, id] { m_library.setSelectedID(id); });
        column->addWidget(row);
    }
    // Takes up the spare height, so a few rows stay together at the top.
    column->addStretch(1);
    replaceScrolled(m_rows, list);
}

void LibraryPage::syncDetail()
{
    const std::optional<Clip> clip = m_library.selected();
    m_detail->setVisible(clip.has_value());
    if (!clip) {
        if (m_media) {
            // The panel owns the media view, so deleting the parent takes both, and the pointer
            // has to be cleared by hand.
            delete m_media->parentWidget();
            m_media = nullptr;
        }
        // Forgotten so that selecting the same clip again builds a new view.
        m_mediaClip.reset();
        return;
    }
    // Also true when nothing was shown before, since an empty optional equals no id.
    if (m_mediaClip != clip->id) {
        // Another clip gets a fresh media view with a player of its own.
        if (m_media)
            delete m_media->parentWidget();
        auto* panel = new MediaPanel(m_detail);
        auto* inside = new QVBoxLayout(panel);
        inside->setContentsMargins(0, 0, 0, 0);
        m_media = new MediaView(m_library.movies(), m_library.fileOf(*clip), clip->video(), engagedElsewhere(), panel);
        inside->addWidget(m_media);
        // Goes in at the top and pushes an existing title row and the share controls down. The
        // stretch gives it the spare height.
        m_detailColumn->insertWidget(0, panel, 1);
        m_mediaClip = clip->id;
        // An empty key matches no clip, so the title row is rebuilt along with the media view.
        m_titleKey.clear();
    }
    // Runs for a kept view too, since the sheet or the notes may have opened or closed without a
    // change of clip.
    m_media->refresh(engagedElsewhere());
    buildTitleRow(*clip);
    if (!m_share) {
        // Made once, after the first title row, so it lands below it. Later clips are handed to
        // the same widget.
        m_share = new ShareControls(m_library, *clip, m_detail);
        m_detailColumn->addWidget(m_share);
    } else {
        m_share->setClip(*clip);
    }
}

// Rebuilds the whole row when its key changes and keeps it otherwise. The buttons hold copies of
// the clip or link they were made for, so an out-of-date row would act on old data.
void LibraryPage::buildTitleRow(const Clip& clip)
{
    const bool notes = clip.video() && m_host.notesTool && m_host.notesTool();
    // Whatever the row or its menu depends on has to be in this key, or a change to it will not
    // show. The site is here for the menu, which compares it with the link's site.
    const QString key = QStringList{clip.id.toString(), clip.title, clip.link ? Library::linkText(*clip.link) : QString(),
                                    clip.link ? QString::number(clip.link->views) : QString(),
                                    clip.link && clip.link->lastViewedAt ? *clip.link->lastViewedAt : QString(),
                                    notes ? QStringLiteral("notes") : QString(), m_library.site(),
                                    busy() ? QStringLiteral("busy") : QString()}
                            .join(QLatin1Char('\n'));
    if (key == m_titleKey && m_titleRow)
        return;
    m_titleKey = key;
    if (m_titleRow) {
        m_titleRow->hide();
        // Deleted later, not now, because the rebuild can be started by a click on one of this
        // row's own buttons. Hiding it first keeps two rows from showing together.
        m_titleRow->deleteLater();
    }
    m_titleRow = new QWidget(m_detail);
    auto* row = new QHBoxLayout(m_titleRow);
    row->setContentsMargins(0, 0, 0, 0);
    // These pointed into the old row, and a row does not always have all four, so they start out
    // empty.
    m_views = nullptr;
    m_notes = nullptr;
    m_edit = nullptr;
    m_copyLink = nullptr;
    // A clip with a link shows its views here in place of its title; the list still carries the
    // title.
    if (clip.link) {
        QToolButton* views = symbolButton(QStringLiteral("eye"), QStringLiteral("Refresh views"), m_titleRow,
                                          viewCount(clip.link->views));
        views->setIcon(Symbols::icon(QStringLiteral("eye"), look::quiet()));
        connect(views, &QToolButton::clicked, this, [this] { m_library.refresh(true); });
        row->addWidget(views);
        auto* again = new QLabel(m_titleRow);
        again->setPixmap(Symbols::pixmap(QStringLiteral("arrow.clockwise"), 12, look::quiet(), devicePixelRatioF()));
        row->addWidget(again);
        m_views = views;
        if (const std::optional<QDateTime> viewed = clip.link->viewed()) {
            const QLocale locale;
            // Converted to local time before the date is taken: a view at 23:30 UTC belongs to the
            // next day, 01:30, for a reader two hours ahead.
            const QString when = locale.toString(viewed->toLocalTime().date(), QLocale::ShortFormat) +
                                 QLatin1Char(' ') + locale.toString(viewed->toLocalTime().time(), QLocale::ShortFormat);
            row->addWidget(look::label(QStringLiteral("Last viewed ") + when, m_titleRow, 11, QFont::Normal,
                                       look::quiet()));
        }
    } else {
        QLabel* title = look::label(clip.title, m_titleRow, 14, QFont::DemiBold, Qt::white);
        title->setMinimumWidth(40);
        // A long title no longer asks for its full width, so it cannot push the buttons out of the
        // row.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(title, 1);
    }
    // With a link the empty space pushes the buttons to the right. Without one the title already
    // takes that space.
    row->addStretch(clip.link ? 1 : 0);
    if (clip.video()) {
        if (notes) {
            QToolButton* notesButton =
                symbolButton(QStringLiteral("note.text"), QStringLiteral("Create meeting notes from this recording"),
                             m_titleRow);
            notesButton->setAccessibleName(QStringLiteral("Create meeting notes"));
            // Copied because the parameter is a reference that may be gone by the time of the
            // click.
            const Clip chosen = clip;
            connect(notesButton, &QToolButton::clicked, this, [this, chosen] {
                if (m_host.openNotes)
                    m_host.openNotes(chosen);
            });
            row->addWidget(notesButton);
            m_notes = notesButton;
        }
        QToolButton* edit = symbolButton(QStringLiteral("scissors"), QStringLiteral("Edit video"), m_titleRow,
                                         QStringLiteral("Edit video"));
        edit->setEnabled(!busy());
        const Clip chosen = clip;
        connect(edit, &QToolButton::clicked, this, [this, chosen] {
            if (busy())
                return;
            // Set before the sheet opens, for the same reason as m_tryingAI in makeTrial(). No
            // demo is passed here, unlike there.
            m_editing = chosen;
            openWorkshop(chosen, std::nullopt);
        });
        row->addWidget(edit);
        m_edit = edit;
    }
    m_cloud = new CloudLibraryButton(m_library, clip, m_host.cloud, m_titleRow);
    row->addWidget(m_cloud);
    // In place of a share sheet, which the desktop does not have: the link.
    if (clip.link) {
        QToolButton* copy = symbolButton(QStringLiteral("link"), QStringLiteral("Copy link"), m_titleRow);
        const Share link = *clip.link;
        connect(copy, &QToolButton::clicked, this, [this, link] { m_library.copy(link); });
        row->addWidget(copy);
        m_copyLink = copy;
    }
    m_actions = symbolButton(QStringLiteral("ellipsis.circle"), QStringLiteral("More"), m_titleRow);
    m_actions->setPopupMode(QToolButton::InstantPopup);
    m_actions->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    // The menu is made together with the button and belongs to it, so it goes when the row is
    // replaced.
    m_actions->setMenu(makeMenu(clip));
    m_actions->setEnabled(!busy());
    row->addWidget(m_actions);
    // Second place, right below the media panel. An old row still waiting for its deletion moves
    // down one and is hidden.
    m_detailColumn->insertWidget(1, m_titleRow);
}

QMenu* LibraryPage::makeMenu(const Clip& clip)
{
    auto* menu = new QMenu(m_actions);
    menu->addAction(QStringLiteral("Show in Folder"), this, [this, clip] { m_library.reveal(clip); });
    // With another site chosen the share controls offer the upload for a local preview and not its
    // link, so the link can be copied from here.
    if (clip.link && clip.link->site == Library::kLocalSite && m_library.site() != Library::kLocalSite) {
        const Share link = *clip.link;
        menu->addAction(QStringLiteral("Copy local preview link"), this, [this, link] { m_library.copy(link); });
    }
    // The choice matches Library::rename(), which ignores clips with a link. These handlers ask
    // for the selected clip when they run.
    if (clip.link)
        menu->addAction(QStringLiteral("Revoke link…"), this, &LibraryPage::confirmRevoke);
    else
        menu->addAction(QStringLiteral("Rename…"), this, &LibraryPage::askTitle);
    menu->addSeparator();
    QAction* trash = menu->addAction(QStringLiteral("Move to Trash…"), this, &LibraryPage::confirmTrash);
    trash->setIcon(Symbols::icon(QStringLiteral("trash"), QColor(255, 69, 58)));
    return menu;
}

// Null until the first title row exists. The menu is replaced with the row, so the pointer should
// not be kept.
QMenu* LibraryPage::actionsMenu() const
{
    return m_actions ? m_actions->menu() : nullptr;
}

void LibraryPage::confirmTrash()
{
    const std::optional<Clip> clip = m_library.selected();
    // An open question is left as it is; a second click does not stack another one on top.
    if (!clip || m_trashDialog)
        return;
    // The take is a clip of its own and the removal concerns just the selected one, so the message
    // says that the take stays.
    m_trashDialog = confirmRemoval(clip->id, QStringLiteral("Move capture to Trash?"),
                                   m_library.presenter(*clip)
                                       ? QStringLiteral("The presenter take stays in Library. Any link to this "
                                                        "screen recording will stop working.")
                                       : QStringLiteral("Any shared link will stop working."),
                                   QStringLiteral("Move to Trash"), true);
}

void LibraryPage::confirmRevoke()
{
    const std::optional<Clip> clip = m_library.selected();
    if (!clip || m_revokeDialog)
        return;
    m_revokeDialog = confirmRemoval(clip->id, QStringLiteral("Revoke this link?"),
                                    QStringLiteral("Your original stays in the library."), QStringLiteral("Revoke"),
                                    false);
}

// Searches all clips, not just the visible ones, and returns the stored state as it is now, link
// included.
std::optional<Clip> LibraryPage::current(const QUuid& id) const
{
    for (const Clip& clip : m_library.clips())
        if (clip.id == id)
            return clip;
    return std::nullopt;
}

QMessageBox* LibraryPage::confirmRemoval(const QUuid& clip, const QString& title, const QString& message,
                                         const QString& action, bool alsoFile)
{
    QMessageBox* box = confirmation(this, title, message, action);
    // It acts on the clip it was opened for, never on one selected since
    // (a capture that arrived meanwhile); nothing when that clip is gone.
    connect(box, &QMessageBox::finished, this, [this, box, clip, alsoFile] {
        if (!confirmed(box))
            return;
        // The fresh copy matters: a link made while the question was open is in it, so remove()
        // revokes that one too.
        if (const std::optional<Clip> chosen = current(clip))
            m_library.remove(*chosen, alsoFile);
    });
    // Does not wait for the answer. It returns at once, so the caller can store the box while it
    // is still open.
    box->open();
    return box;
}

void LibraryPage::askTitle()
{
    const std::optional<Clip> clip = m_library.selected();
    if (!clip || m_renameDialog)
        return;
    auto* dialog = new QDialog(this);
    dialog->setWindowTitle(QStringLiteral("Name your capture"));
    dialog->setWindowModality(Qt::WindowModal);
    // The dialog deletes itself after closing, together with the field.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    look::applyDark(dialog);
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(look::label(QStringLiteral("Name your capture"), dialog, 14, QFont::DemiBold, Qt::white));
    m_renameField = new QLineEdit(clip->title, dialog);
    m_renameField->setPlaceholderText(QStringLiteral("Title"));
    column->addWidget(m_renameField);
    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    // The handler keeps this dialog's own field, because the member is assigned anew for every
    // dialog. The field is a child of the dialog and still alive when accepted is emitted.
    QLineEdit* field = m_renameField;
    connect(dialog, &QDialog::accepted, this, [this, field, id = clip->id] {
        // A clip removed meanwhile is not found and nothing happens. Blank text needs no test
        // here, as rename() ignores it.
        if (const std::optional<Clip> chosen = current(id))
            m_library.rename(*chosen, field->text());
    });
    m_renameDialog = dialog;
    dialog->open();
}

// Expects the caller to have set m_editing or m_tryingAI. The demo is the sample's path for the
// trial and empty for a clip of the library. One sheet at a time: with one open the call does
// nothing.
void LibraryPage::openWorkshop(const Clip& clip, std::optional<QString> demo)
{
    if (m_workshop)
        return;
    auto* sheet = new QDialog(this);
    sheet->setWindowTitle(QStringLiteral("Edit video"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    look::applyDark(sheet);
    // The workshop has its own close button, which a running job locks.
    sheet->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    // Ties the sheet's size to the workshop widget inside, so it follows when that grows or
    // shrinks and the user cannot resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(m_host.workshop(m_library, clip, std::move(demo), sheet));
    // Emitted however the dialog ends, accepted or rejected, so the state set for editing is
    // undone in both cases before the page is refreshed.
    connect(sheet, &QDialog::finished, this, [this] {
        m_editing.reset();
        m_tryingAI.reset();
        if (m_host.setEditing)
            m_host.setEditing(false);
        refresh();
    });
    m_workshop = sheet;
    // The host hears true here and false in the finished handler, so the two calls pair up while
    // the page lives.
    if (m_host.setEditing)
        m_host.setEditing(true);
    sheet->open();
    // Nothing in the library has changed, so no signal comes; the media view learns of the open
    // sheet through this call.
    refresh();
}

bool LibraryPage::showsEmpty() const
{
    // Asks about visibility relative to the page, so the answer holds even when the page itself is
    // not on screen.
    return m_empty->isVisibleTo(this) && !m_main->isVisibleTo(this);
}

// Reads the row widgets, not the library, so it tells what is on show. Children come in the order
// they were created, which is from top to bottom.
QStringList LibraryPage::rowTitles() const
{
    QStringList out;
    if (m_rows->widget())
        for (QAbstractButton* b : m_rows->widget()->findChildren<QAbstractButton*>())
            out << b->text();
    return out;
}

QStringList LibraryPage::rowCaptions() const
{
    QStringList out;
    if (m_rows->widget())
        for (QAbstractButton* b : m_rows->widget()->findChildren<QAbstractButton*>())
            out << b->accessibleDescription();
    return out;
}

// With equal titles the uppermost row is returned. The pointer is good until the next rebuild of
// the list.
QAbstractButton* LibraryPage::row(const QString& title) const
{
    if (!m_rows->widget())
        return nullptr;
    for (QAbstractButton* b : m_rows->widget()->findChildren<QAbstractButton*>())
        if (b->text() == title)
            return b;
    return nullptr;
}

} // namespace molvik
