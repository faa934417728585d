/*
 * Shows a VideoWorkshop model as a window and passes the user's input back to it. The constructor
 * builds the widgets once; their signals call model setters, and the model's changed signal runs
 * sync(), which writes the whole state back into the widgets. Signal blockers, equality tests and
 * signals that fire on user input alone keep that write-back from echoing into the model. Scene
 * rows are the exception to building once: syncRows replaces them when the number of scenes
 * changes. The first show event loads the model, and the destructor cuts the connection before it
 * lets go of the players.
 */
#include "edit/WorkshopWindow.h"

#include "edit/CardArt.h"
#include "edit/HostedPlanner.h"
#include "edit/OnDevicePlanner.h"
#include "edit/MovieChooser.h"
#include "library/Library.h"
#include "library/MediaView.h"
#include "library/OpenPanel.h"
#include "platform/ActionStyle.h"
#include "platform/Files.h"
#include "platform/Look.h"
#include "platform/Palette.h"
#include "platform/Spinner.h"
#include "platform/Symbols.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <cmath>

namespace molvik {

namespace {

constexpr int kPadding = 22;
constexpr int kLeftWidth = 396;
// The height of the middle stack whichever page is current, so going from the editor to the
// rendered movie and back does not resize the window.
constexpr int kMiddleHeight = 448;
constexpr int kFooterHeight = 38;

// The switch has no default, so a compiler can warn when a style is added without a name here. The
// return after it serves a value that is none of the enumerators. The three functions below are
// built the same way.
QString styleName(EditStyle style)
{
    switch (style) {
    case EditStyle::tour: return QStringLiteral("Product tour");
    case EditStyle::launch: return QStringLiteral("Launch reel");
    case EditStyle::lesson: return QStringLiteral("Walkthrough");
    }
    return {};
}

QString tagline(EditStyle style)
{
    switch (style) {
    case EditStyle::tour: return QStringLiteral("Soft fades \u00B7 Warm groove");
    case EditStyle::launch: return QStringLiteral("Quick cuts \u00B7 Synth beat");
    case EditStyle::lesson: return QStringLiteral("Steady framing \u00B7 Soft piano");
    }
    return {};
}

QString layoutName(PresenterLayout layout)
{
    switch (layout) {
    case PresenterLayout::beside: return QStringLiteral("Side by side");
    case PresenterLayout::cutaway: return QStringLiteral("Presenter cutaways");
    case PresenterLayout::montage: return QStringLiteral("Fast montage");
    }
    return {};
}

QString layoutDescription(PresenterLayout layout)
{
    switch (layout) {
    case PresenterLayout::beside: return QStringLiteral("Keep the presenter beside the demo.");
    case PresenterLayout::cutaway: return QStringLiteral("Open on the presenter, then alternate with the screen.");
    case PresenterLayout::montage: return QStringLiteral("Switch quickly between the host, demo and split view.");
    }
    return {};
}

// A choice drawn as a filled circle when current, an empty one otherwise.
QPixmap choiceMark(bool current, const QColor& other)
{
    return look::symbol(current ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), 16,
                        current ? Color::coral() : other);
}

QToolButton* symbolButton(const QString& symbol, const QString& tip, QWidget* parent, const QString& text = {},
                          const QColor& color = Qt::white)
{
    auto* b = new QToolButton(parent);
    // Without an icon and without a caption the button would be blank, so the tip becomes its
    // text. With a caption, the caption is set further down whether or not there is an icon.
    if (Symbols::has(symbol))
        b->setIcon(Symbols::icon(symbol, color));
    else if (text.isEmpty())
        b->setText(tip);
    b->setIconSize(QSize(16, 16));
    b->setToolTip(tip);
    // An icon-only button has no words a screen reader could speak, so the tip stands in as its
    // name.
    b->setAccessibleName(text.isEmpty() ? tip : text);
    b->setAutoRaise(true);
    if (!text.isEmpty()) {
        b->setText(text);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    }
    return b;
}

// Checked segments and tiles stand out from the others.
QString checkableLook()
{
    return QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 6px; padding: 3px 8px; }"
                          "QPushButton:checked { background: %3; border-color: %4; }")
        .arg(look::css(Color::surface()), look::css(look::rule()), look::css(QColor(255, 255, 255, 46)),
             look::css(Color::coral()));
}

// A row of checkable buttons that act as one segmented picker.
QButtonGroup* segments(const QStringList& captions, QWidget* parent, QHBoxLayout* into)
{
    // The ids are the positions in captions. Handlers use an id as an index into the matching kAll
    // array, while sync() passes the enum value cast to int, so these enums must number their
    // values in the order of their arrays.
    auto* group = new QButtonGroup(parent);
    group->setExclusive(true);
    into->setSpacing(0);
    for (int i = 0; i < captions.size(); ++i) {
        auto* b = new QPushButton(captions[i], parent);
        b->setCheckable(true);
        // A click does not take the keyboard focus away from a text field; Tab still reaches the
        // button.
        b->setFocusPolicy(Qt::TabFocus);
        b->setStyleSheet(checkableLook());
        into->addWidget(b, 1);
        group->addButton(b, i);
    }
    return group;
}

// Shows the model's choice without reporting it back: setChecked emits toggled, but the groups are
// connected through idClicked, which needs a real click. The exclusive group unchecks the previous
// button itself, and an id without a button is ignored.
void check(QButtonGroup* group, int id)
{
    if (QAbstractButton* b = group->button(id); b && !b->isChecked())
        b->setChecked(true);
}

// Typed texts follow the model at once (it cuts them to their limits);
// a number being typed is left alone until it is committed.
void setText(QLineEdit* field, const QString& text, bool whileTyping = true)
{
    // Writing an equal text would still move the caret to the end, so it is skipped. With
    // whileTyping false, a focused field that reads "7." keeps it, although the model's number
    // would be written as "7". setText does not emit textEdited, so the handlers on that signal
    // are not entered again.
    if ((whileTyping || !field->hasFocus()) && field->text() != text)
        field->setText(text);
}

QLabel* quietLabel(const QString& text, QWidget* parent, int size = 12)
{
    return look::label(text, parent, size, QFont::Normal, Color::quiet(), true);
}

} // namespace

WorkshopWindow::WorkshopWindow(Library& library, Clip clip, std::optional<QString> demoURL,
                               VideoWorkshop::Setup setup, QWidget* parent)
    : QWidget(parent)
{
    // setup is completed first and moved into the model further down, so what the window needs
    // from it, the players and the chooser, is copied out before that move.
    setup.dismiss = [this] { dismiss(); };
    if (!setup.players)
        setup.players = library.movies();
    m_players = setup.players;
    m_chooseMovie = setup.chooseMovie ? setup.chooseMovie : MovieChooser::Choose(chooseMovie);
    m_cardArt = std::make_unique<CardArt>(library.clock());
    // One thumbnail for each style, in the order of kAllEditStyles; buildLeft picks them by the
    // same index. They are drawn without words and not as portrait.
    for (EditStyle style : kAllEditStyles) {
        m_thumbnails.push_back(std::make_unique<CardArt>(library.clock()));
        m_thumbnails.back()->show(style, QString(), false);
    }
    // The model has to exist before the build functions run: they read its clip, its demo URL and
    // its library's clock while they create widgets.
    m_model = std::make_unique<VideoWorkshop>(library, std::move(clip), std::move(demoURL), std::move(setup));

    setObjectName(QStringLiteral("workshop"));
    setFixedWidth(kWidth);
    look::applyDark(this);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(16);
    column->addWidget(buildHeader());

    m_middle = new QStackedWidget(this);
    m_middle->setFixedHeight(kMiddleHeight);
    m_editor = new QWidget(m_middle);
    auto* editorRow = new QHBoxLayout(m_editor);
    editorRow->setContentsMargins(0, 0, 0, 0);
    editorRow->setSpacing(22);
    editorRow->addWidget(buildLeft(), 0, Qt::AlignTop);
    editorRow->addWidget(buildRight(), 1);
    // The editor is page 0 and the rendered movie page 1; sync() selects them by these numbers.
    m_middle->addWidget(m_editor);
    m_middle->addWidget(buildRendered());
    column->addWidget(m_middle);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(look::css(look::rule())));
    column->addWidget(divider);
    column->addWidget(buildFooter());

    // Connected after the widgets are built, because sync() dereferences nearly all of them. The
    // two calls below then bring in the state the model already has, for which no signal will
    // come.
    connect(m_model.get(), &Observable::changed, this, &WorkshopWindow::sync);
    rebuildRows();
    sync();
}

// The order matters. The widgets are children and are destroyed after this body and after the
// members, so both previews drop their player here, while the model still exists. The disconnect
// comes before that, so that a change announced during the teardown, by closing() for instance,
// cannot run sync() on a window that is half gone.
WorkshopWindow::~WorkshopWindow()
{
    // The counterpart of showEvent, which installs the filter on the top-level window when that is
    // not this widget.
    if (QWidget* top = window(); top != this)
        top->removeEventFilter(this);
    m_model->disconnect(this);
    m_movie->setPlayer(nullptr);
    m_renderedMovie->setPlayer(nullptr);
    m_model->closing();
}

// --- Header ---

QWidget* WorkshopWindow::buildHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* scissors = new QLabel(header);
    scissors->setPixmap(look::symbol(QStringLiteral("scissors"), 18, Color::coral()));
    row->addWidget(scissors);
    row->addWidget(look::label(QStringLiteral("Edit video"), header, 20, QFont::Bold, Qt::white));
    QLabel* title = look::label(m_model->clip().title, header, 13, QFont::Normal, Color::quiet());
    // A clip's title is free text, and a QLabel would otherwise render anything that looks like
    // HTML as markup.
    title->setTextFormat(Qt::PlainText);
    // The stretch gives the title the spare width, which keeps Undo and the close button at the
    // right edge.
    row->addWidget(title, 1);
    m_undo = symbolButton(QStringLiteral("arrow.uturn.backward"), QStringLiteral("Undo"), header,
                          QStringLiteral("Undo"));
    connect(m_undo, &QAbstractButton::clicked, this, [this] { m_model->undo(); });
    row->addWidget(m_undo);
    m_close = symbolButton(QStringLiteral("xmark"), QStringLiteral("Close editor"), header);
    m_close->setFixedSize(19 + 8, 19 + 8);
    // Asks the model instead of closing the widget directly. The model was given dismiss() as a
    // callback in the constructor, so it can close the window once it agrees.
    connect(m_close, &QAbstractButton::clicked, this, [this] { m_model->requestClose(); });
    row->addWidget(m_close);
    return header;
}

// --- Left column: the preview box, its picker, style, sound and music ---

QWidget* WorkshopWindow::buildLeft()
{
    auto* left = new QWidget(this);
    left->setFixedWidth(kLeftWidth);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_box = new QStackedWidget(left);
    // 396 by 223 is 16:9, rounded to whole pixels (396 * 9 / 16 = 222.75).
    m_box->setFixedSize(kLeftWidth, 223);
    m_box->setStyleSheet(QStringLiteral("background: black; border-radius: 12px;"));
    m_movie = new MoviePreview(*m_players, m_box);
    m_card = look::label(QString(), m_box, 22, QFont::Bold, Qt::white, true);
    m_card->setAlignment(Qt::AlignCenter);
    m_card->setTextFormat(Qt::PlainText);
    m_cardView = new CardArtView(*m_cardArt, m_box);
    m_cardView->setCorners(12);
    // syncPreviewBox picks these three pages by widget, so unlike the other stacks their order
    // carries no meaning.
    m_box->addWidget(m_movie);
    m_box->addWidget(m_card);
    m_box->addWidget(m_cardView);
    column->addWidget(m_box);

    auto* pickerRow = new QHBoxLayout;
    QStringList reviews;
    for (Review r : kAllReviews)
        reviews << caption(r);
    m_reviews = segments(reviews, left, pickerRow);
    connect(m_reviews, &QButtonGroup::idClicked, this, [this](int id) {
        const Review next = kAllReviews[size_t(id)];
        // Leaving the video page takes the player off the preview, so it is paused first;
        // otherwise it could play on behind a title card. The model may have no player yet.
        if (next != Review::video && m_model->player())
            m_model->player()->pause();
        m_model->setReview(next);
    });
    column->addLayout(pickerRow);

    auto* styles = new QHBoxLayout;
    styles->setSpacing(9);
    m_styles = new QButtonGroup(left);
    for (size_t i = 0; i < kAllEditStyles.size(); ++i) {
        auto* tile = new QPushButton(left);
        tile->setCheckable(true);
        tile->setToolTip(tagline(kAllEditStyles[i]));
        tile->setAccessibleName(styleName(kAllEditStyles[i]));
        tile->setFlat(true);
        tile->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
        // Picture 71, gap 7 and caption 18 make the height of 96. Across, three tiles of 126 and
        // two gaps of 9 fill the 396 pixels of the column.
        tile->setFixedSize(126, 71 + 7 + 18);
        auto* stack = new QVBoxLayout(tile);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(7);
        auto* art = new CardArtView(*m_thumbnails[i], tile);
        art->setFixedSize(126, 71);
        art->setCorners(8, 2);
        // The picture, mark and name lie on top of the button. They let mouse events through so
        // that a click anywhere on the tile presses it.
        art->setAttribute(Qt::WA_TransparentForMouseEvents);
        stack->addWidget(art);
        auto* caption = new QHBoxLayout;
        caption->setSpacing(5);
        auto* mark = new QLabel(tile);
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        caption->addWidget(mark);
        QLabel* name = look::label(styleName(kAllEditStyles[i]), tile, 12, QFont::DemiBold, Qt::white);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        caption->addWidget(name);
        caption->addStretch(1);
        stack->addLayout(caption);
        // Kept in the order of kAllEditStyles; sync() finds the chosen tile by comparing the style
        // at the same index.
        m_styleTiles.push_back(StyleTile{art, mark});
        styles->addWidget(tile, 1);
        m_styles->addButton(tile, int(i));
    }
    // Choosing a style also turns the preview to the opening card, where the new style can be seen
    // at once if there is a title.
    connect(m_styles, &QButtonGroup::idClicked, this, [this](int id) {
        m_model->setStyle(kAllEditStyles[size_t(id)]);
        m_model->setReview(Review::intro);
    });
    column->addLayout(styles);

    auto* audio = new QHBoxLayout;
    m_sound = new QCheckBox(left);
    // toggled fires for changes made by code as well, unlike the groups' idClicked. sync()
    // therefore blocks this box's signals while it sets the state.
    connect(m_sound, &QCheckBox::toggled, this, [this](bool on) { m_model->setSound(on); });
    audio->addWidget(m_sound);
    audio->addStretch(1);
    m_tagline = look::label(QString(), left, 11, QFont::Normal, Color::quiet());
    audio->addWidget(m_tagline);
    column->addLayout(audio);

    auto* music = new QHBoxLayout;
    music->setSpacing(9);
    auto* note = new QLabel(left);
    note->setPixmap(look::symbol(QStringLiteral("music.note"), 14, Color::coral()));
    music->addWidget(note);
    music->addWidget(look::label(QStringLiteral("Music"), left, 13, QFont::Normal, Qt::white));
    m_music = new QSlider(Qt::Horizontal, left);
    // The slider counts whole hundredths of the model's value: position 25 stands for 0.25. lround
    // is needed because a product such as 0.29 * 100 comes out just under 29 and a plain cast
    // would give 28.
    m_music->setRange(0, int(std::lround(VideoWorkshop::kMostMusic * 100)));
    m_music->setAccessibleName(QStringLiteral("Music"));
    connect(m_music, &QSlider::valueChanged, this, [this](int v) { m_model->setMusic(v / 100.0); });
    music->addWidget(m_music, 1);
    m_musicLevel = look::label(QString(), left, 12, QFont::Normal, Qt::white);
    // A set width keeps the slider from changing length as the text goes from "Off" to "5%" or
    // "25%".
    m_musicLevel->setFixedWidth(36);
    m_musicLevel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    music->addWidget(m_musicLevel);
    column->addLayout(music);
    column->addStretch(1);
    return left;
}

// --- Right column: the panel picker and the three panels ---

QWidget* WorkshopWindow::buildRight()
{
    auto* right = new QWidget(this);
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* picker = new QHBoxLayout;
    QStringList tabs;
    for (EditPanel p : kAllEditPanels)
        tabs << caption(p);
    m_tabs = segments(tabs, right, picker);
    connect(m_tabs, &QButtonGroup::idClicked, this, [this](int id) { m_model->setTab(kAllEditPanels[size_t(id)]); });
    column->addLayout(picker);
    m_panels = new QStackedWidget(right);
    // The order of the panels must follow the values of EditPanel, because sync() uses the tab's
    // value as the page index. A new tab needs its page at the matching place.
    m_panels->addWidget(buildScenes());
    m_panels->addWidget(buildPresenter());
    m_panels->addWidget(buildAI());
    column->addWidget(m_panels, 1);
    return right;
}

QWidget* WorkshopWindow::buildScenes()
{
    auto* panel = new QWidget(this);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    titles->addWidget(look::label(QStringLiteral("Opening title"), panel, 13, QFont::DemiBold, Qt::white));
    m_openingTitle = new QLineEdit(panel);
    m_openingTitle->setPlaceholderText(QStringLiteral("Optional"));
    // The model may refuse what was typed (past the limit) and announce
    // nothing, so each field reads back what the plan holds.
    connect(m_openingTitle, &QLineEdit::textEdited, this, [this](const QString& t) {
        m_model->setTitle(t);
        setText(m_openingTitle, m_model->plan().title);
    });
    titles->addWidget(m_openingTitle);
    titles->addWidget(look::label(QStringLiteral("Ending"), panel, 13, QFont::DemiBold, Qt::white));
    m_ending = new QLineEdit(panel);
    m_ending->setPlaceholderText(QStringLiteral("Optional"));
    connect(m_ending, &QLineEdit::textEdited, this, [this](const QString& t) {
        m_model->setOutro(t);
        setText(m_ending, m_model->plan().outro);
    });
    titles->addWidget(m_ending);
    column->addLayout(titles);

    auto* header = new QHBoxLayout;
    header->addWidget(look::label(QStringLiteral("Scenes"), panel, 14, QFont::DemiBold, Qt::white));
    m_count = look::label(QString(), panel, 13, QFont::Normal, Color::quiet());
    header->addWidget(m_count);
    header->addStretch(1);
    m_find = symbolButton(QStringLiteral("wand.and.stars"),
                          QStringLiteral("Find changes on this device and replace the scene list. You can undo."),
                          panel, QStringLiteral("Find scenes"));
    connect(m_find, &QAbstractButton::clicked, this, [this] { m_model->findScenes(); });
    header->addWidget(m_find);
    column->addLayout(header);
    column->addWidget(
        quietLabel(QStringLiteral("Edit the start and end in seconds. Split at the playhead or in the middle of a scene."),
                   panel));

    auto* scroll = new QScrollArea(panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the bar shown at all times, the rows keep their width when the list grows past the
    // visible height.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows = new QWidget(scroll);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 6, 0);
    m_rows->setSpacing(8);
    // This stretch stays the last item for the life of the window and pushes the rows to the top.
    // rebuildRows inserts before it and stops removing when it alone is left.
    m_rows->addStretch(1);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);

    auto* footer = new QHBoxLayout;
    auto* restore = new QPushButton(QStringLiteral("Restore full clip"), panel);
    restore->setFlat(true);
    restore->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(look::css(Color::coral())));
    connect(restore, &QPushButton::clicked, this, [this] { m_model->restoreFullClip(); });
    footer->addWidget(restore);
    footer->addStretch(1);
    m_original = quietLabel(QString(), panel, 11);
    footer->addWidget(m_original);
    column->addLayout(footer);
    return panel;
}

void WorkshopWindow::rebuildRows()
{
    // The rows go from the layout now and are deleted later: this may run
    // inside a click of one of their own buttons.
    while (m_rows->count() > 1) {
        // takeAt hands over the layout item but not the widget in it, so the two are disposed of
        // separately.
        QLayoutItem* item = m_rows->takeAt(0);
        look::discard(item->widget());
        delete item;
    }
    // These lists point into the rows just discarded, so they are emptied before new ones are
    // built. All three are filled once per scene below and stay the same length, which syncRows
    // relies on when it uses one index for them.
    m_rowFields.clear();
    m_splits.clear();
    m_cuts.clear();
    QWidget* holder = m_rows->parentWidget();
    const int count = int(m_model->plan().segments.size());
    // The handlers capture the row's index by value. It stays right because a row stands for a
    // position in the list, not for a particular scene: after a split the rows are rebuilt, and
    // after a replacement of equal length they are refilled.
    for (int i = 0; i < count; ++i) {
        auto* row = new QFrame(holder);
        row->setObjectName(QStringLiteral("sceneRow"));
        row->setStyleSheet(QStringLiteral("#sceneRow { background: %1; border-radius: 10px; }")
                               .arg(look::css(Color::surface())));
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(7);
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        QToolButton* play = symbolButton(QStringLiteral("play.circle.fill"), QStringLiteral("Play from this scene"),
                                         row, {}, Color::coral());
        // The start is asked for at the click, so an edit made since the row was built is
        // respected.
        connect(play, &QAbstractButton::clicked, this,
                [this, i] { m_model->seek(m_model->time(i, scenes::SceneTime::start)); });
        line->addWidget(play);
        // The outer lambda may capture by reference, as it is called within this pass of the loop.
        // The handler it connects outlives the pass and so copies the field pointer, index and
        // side.
        auto timeField = [&](const QString& placeholder, const QString& name, scenes::SceneTime which) {
            auto* field = new QLineEdit(row);
            field->setPlaceholderText(placeholder);
            field->setAccessibleName(name);
            field->setFixedWidth(67);
            field->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            // Runs on Return or when the field loses focus, not on each key, so half-typed numbers
            // do not reach the plan. Text that is no number is not stored. Either way the field is
            // then rewritten from the model: "abc" turns back into the old time, and a stored 7.50
            // reads 7.5. The write is unconditional, since syncRows leaves a focused field alone.
            connect(field, &QLineEdit::editingFinished, this, [this, field, i, which] {
                if (const std::optional<double> v = scenes::parseTime(field->text(), QLocale()))
                    m_model->setTime(i, which, *v);
                field->setText(scenes::timeText(m_model->time(i, which), QLocale()));
            });
            return field;
        };
        Row fields{};
        fields.start = timeField(QStringLiteral("Start"), QStringLiteral("Start in seconds"), scenes::SceneTime::start);
        line->addWidget(fields.start);
        auto* arrow = new QLabel(QStringLiteral("\u2192"), row);
        arrow->setStyleSheet(QStringLiteral("color: %1;").arg(look::css(Color::quiet())));
        line->addWidget(arrow);
        fields.end = timeField(QStringLiteral("End"), QStringLiteral("End in seconds"), scenes::SceneTime::end);
        line->addWidget(fields.end);
        line->addStretch(1);
        QToolButton* split = symbolButton(QStringLiteral("scissors"), QStringLiteral("Split scene"), row);
        connect(split, &QAbstractButton::clicked, this, [this, i] { m_model->split(i); });
        line->addWidget(split);
        QToolButton* cut = symbolButton(QStringLiteral("minus"), QStringLiteral("Cut this scene"), row);
        connect(cut, &QAbstractButton::clicked, this, [this, i] { m_model->cut(i); });
        line->addWidget(cut);
        column->addLayout(line);
        fields.label = new QLineEdit(row);
        fields.label->setPlaceholderText(scenes::labelPlaceholder(i));
        // fields is local to this pass of the loop, so the handler copies the pointer out of it.
        // The label is read back for the same reason as the titles: text past the limit is cut by
        // the plan.
        connect(fields.label, &QLineEdit::textEdited, this, [this, i, field = fields.label](const QString& t) {
            m_model->setLabel(i, t);
            setText(field, m_model->plan().segments[size_t(i)].label);
        });
        column->addWidget(fields.label);
        // Index i is the place after the rows already inserted and before the stretch.
        m_rows->insertWidget(i, row);
        m_rowFields.push_back(fields);
        m_splits.push_back(split);
        m_cuts.push_back(cut);
    }
}

void WorkshopWindow::syncRows()
{
    const EditPlan& plan = m_model->plan();
    // New rows are built only when the count differs. Otherwise the existing fields are refilled,
    // which keeps focus and caret in place while the user types a label. Going from three scenes
    // to four rebuilds all the rows.
    if (m_rowFields.size() != plan.segments.size())
        rebuildRows();
    const QLocale locale;
    for (size_t i = 0; i < m_rowFields.size(); ++i) {
        const int index = int(i);
        // The times pass false, so a number being typed is not overwritten before it is committed;
        // the label on the other hand follows at once. The default locale matches the one the
        // fields are parsed with.
        setText(m_rowFields[i].start, scenes::timeText(plan.segments[i].start, locale), false);
        setText(m_rowFields[i].end, scenes::timeText(plan.segments[i].end, locale), false);
        setText(m_rowFields[i].label, plan.segments[i].label);
        // Set on each sync, because moving a start or end can make a scene too short to split and
        // the number of scenes decides both buttons.
        m_splits[i]->setEnabled(scenes::canSplit(plan, index));
        m_cuts[i]->setEnabled(scenes::canCut(plan));
    }
}

QWidget* WorkshopWindow::buildPresenter()
{
    auto* panel = new QWidget(this);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(look::label(QStringLiteral("Add a camera angle"), panel, 14, QFont::DemiBold, Qt::white));
    column->addWidget(quietLabel(QStringLiteral("Choose a presenter video recorded in sync with the screen. Center your "
                                                "face for the side panel. Both files start at zero and follow the "
                                                "same cuts."),
                                 panel, 13));
    // The chooser reports the new choice, or none, and the callback passes either on to the model.
    // What the chooser displays is set from the model in sync().
    m_presenterChooser = new MovieChooser(QStringLiteral("Choose presenter video"), m_chooseMovie,
                                          [this](std::optional<QString> file) { m_model->setPresenter(std::move(file)); },
                                          panel);
    column->addWidget(m_presenterChooser);
    m_layouts = new QButtonGroup(panel);
    for (size_t i = 0; i < kAllPresenterLayouts.size(); ++i) {
        const PresenterLayout layout = kAllPresenterLayouts[i];
        auto* choice = new QPushButton(panel);
        choice->setCheckable(true);
        choice->setAccessibleName(layoutName(layout));
        choice->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 10px; background: transparent; "
                                             "text-align: left; } QPushButton:checked { background: %1; }")
                                  .arg(look::css(Color::surface())));
        auto* row = new QHBoxLayout(choice);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(10);
        auto* mark = new QLabel(choice);
        mark->setAlignment(Qt::AlignTop);
        row->addWidget(mark, 0, Qt::AlignTop);
        auto* words = new QVBoxLayout;
        words->setSpacing(5);
        words->addWidget(look::label(layoutName(layout), choice, 13, QFont::DemiBold, Qt::white));
        words->addWidget(quietLabel(layoutDescription(layout), choice));
        row->addLayout(words, 1);
        // As with the style tiles, the labels cover the button and must let clicks through to it.
        // The loop runs after the labels are created, since it finds the children that exist at
        // this moment.
        for (QWidget* part : choice->findChildren<QWidget*>())
            part->setAttribute(Qt::WA_TransparentForMouseEvents);
        // A push button sizes itself by its own text and icon, and this one has neither. Its
        // height is taken from the layout inside it so that the labels are not cut off.
        choice->setMinimumHeight(row->sizeHint().height());
        column->addWidget(choice);
        m_layouts->addButton(choice, int(i));
        // Same order as kAllPresenterLayouts, which sync() indexes alongside it.
        m_layoutMarks.push_back(mark);
    }
    connect(m_layouts, &QButtonGroup::idClicked, this,
            [this](int id) { m_model->setLayout(kAllPresenterLayouts[size_t(id)]); });
    column->addWidget(quietLabel(QStringLiteral("Audio uses the presenter\u2019s mic when available, then the original. "
                                                "A camera bubble already in the video stays in place."),
                                 panel, 11));
    column->addStretch(1);
    return panel;
}

QWidget* WorkshopWindow::buildAI()
{
    auto* panel = new QWidget(this);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* engines = new QHBoxLayout;
    QStringList names;
    for (EditEngine e : kAllEditEngines)
        names << caption(e);
    m_engines = segments(names, panel, engines);
    connect(m_engines, &QButtonGroup::idClicked, this, [this](int id) { m_model->setEngine(kAllEditEngines[size_t(id)]); });
    column->addLayout(engines);

    auto* engine = new QStackedWidget(panel);
    m_enginePanels = engine;
    // The on-device page is added first and the hosted one second; sync() selects the page by the
    // value of EditEngine, so the two orders must agree.
    engine->addWidget(buildLocal(engine));
    engine->addWidget(buildHosted(engine));
    column->addWidget(engine, 1);
    return panel;
}

namespace {

QScrollArea* scrolling(QWidget* content, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the content, which is why the callers may create it
    // without a parent.
    scroll->setWidget(content);
    return scroll;
}

// A plain-text field of three to four lines.
QTextEdit* briefField(const QString& placeholder, const QString& name, QWidget* parent)
{
    auto* field = new QTextEdit(parent);
    // Pasted text loses its formatting, in keeping with the model, which is given plain text.
    field->setAcceptRichText(false);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(name);
    // The height follows the font: with a line spacing of 16 pixels the field is between 60 and 76
    // pixels high.
    const int line = QFontMetrics(field->font()).lineSpacing();
    field->setMinimumHeight(line * 3 + 12);
    field->setMaximumHeight(line * 4 + 12);
    return field;
}

// Typed text follows the model, which cuts it, without moving a caret
// that is still where the model left it.
void follow(QTextEdit* field, const QString& text)
{
    // When the texts agree nothing is touched. That is the usual case during typing, and it leaves
    // the caret in the middle of the text if the user is editing there.
    if (field->toPlainText() == text)
        return;
    // setPlainText emits textChanged, which would call the handler that called this function.
    // Blocking the field stops that loop, and also keeps a write from sync() from being taken for
    // typing.
    const QSignalBlocker quiet(field);
    field->setPlainText(text);
    // setPlainText leaves the caret at the start; moved to the end, the next key typed continues
    // the text.
    field->moveCursor(QTextCursor::End);
}

} // namespace

QWidget* WorkshopWindow::buildLocal(QWidget* parent)
{
    auto* local = new QWidget(parent);
    auto* outer = new QVBoxLayout(local);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(10);
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(2, 2, 2, 2);
    rows->setSpacing(14);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(7);
    // The presence of a demo URL selects the wording of the heading and description. It is read
    // once here and not updated by sync().
    const bool sample = m_model->demoURL().has_value();
    heading->addWidget(look::label(aiPanel::localHeading(sample), content, 14, QFont::DemiBold, Qt::white));
    heading->addWidget(quietLabel(aiPanel::localDescription(sample), content, 13));
    rows->addLayout(heading);

    auto* footage = new QVBoxLayout;
    footage->setSpacing(6);
    auto* picker = new QHBoxLayout;
    // Button 0 is the full length and button 1 the highlights. The handler below, sync() and
    // footageButton all use these two ids.
    m_footage = segments({QStringLiteral("Full length"), QStringLiteral("Highlights")}, content, picker);
    for (QAbstractButton* b : m_footage->buttons())
        b->setAccessibleDescription(QStringLiteral("Footage"));
    connect(m_footage, &QButtonGroup::idClicked, this, [this](int id) { m_model->setHighlights(id == 1); });
    footage->addLayout(picker);
    m_footageNote = quietLabel(QString(), content);
    footage->addWidget(m_footageNote);
    rows->addLayout(footage);

    auto* instructions = new QVBoxLayout;
    instructions->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    line->addWidget(look::label(QStringLiteral("Instructions"), content, 13, QFont::DemiBold, Qt::white));
    line->addWidget(quietLabel(QStringLiteral("Optional"), content, 13));
    line->addStretch(1);
    m_localCount = quietLabel(QString(), content, 11);
    m_localCount->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    line->addWidget(m_localCount);
    instructions->addLayout(line);
    m_localBrief = briefField(aiPanel::kLocalBriefPlaceholder, QStringLiteral("On-device editing instructions"), content);
    // QTextEdit has no signal for user edits alone, so this one also fires for changes made by
    // code; follow() blocks it for its own writes. The model gets the text first and the field
    // then takes back what the model kept.
    connect(m_localBrief, &QTextEdit::textChanged, this, [this] {
        m_model->setLocalBrief(m_localBrief->toPlainText());
        follow(m_localBrief, m_model->localBrief());
    });
    instructions->addWidget(m_localBrief);
    rows->addLayout(instructions);

    auto* narration = new QVBoxLayout;
    narration->setSpacing(4);
    m_narration = new QCheckBox(QStringLiteral("Use narration"), content);
    m_narration->setToolTip(aiPanel::kNarrationHelp);
    connect(m_narration, &QCheckBox::toggled, this, [this](bool on) { m_model->setUseNarration(on); });
    narration->addWidget(m_narration);
    m_narrationNote = quietLabel(aiPanel::kNarrationNote, content);
    narration->addWidget(m_narrationNote);
    rows->addLayout(narration);

    // The icon and the text share one widget so that sync() can hide both together when the model
    // is available.
    m_reason = new QWidget(content);
    auto* reason = new QHBoxLayout(m_reason);
    reason->setContentsMargins(0, 0, 0, 0);
    reason->setSpacing(6);
    auto* info = new QLabel(m_reason);
    info->setPixmap(Symbols::icon(QStringLiteral("info.circle"), Color::coral()).pixmap(14, 14));
    reason->addWidget(info, 0, Qt::AlignTop);
    m_onDevice = look::label(QString(), m_reason, 12, QFont::Normal, Color::coral(), true);
    m_onDevice->setTextFormat(Qt::PlainText);
    reason->addWidget(m_onDevice, 1);
    rows->addWidget(m_reason);
    rows->addStretch(1);
    // The button is added to the outer column, below the scroll area, so it stays in view however
    // far the form is scrolled.
    outer->addWidget(scrolling(content, local), 1);

    auto* suggest = new ActionButton(QStringLiteral("Suggest edit"), ActionStyle{true, kFooterHeight}, local);
    suggest->setIcon(Symbols::icon(QStringLiteral("sparkles"), Qt::black));
    m_suggest = suggest;
    // Drawn at half strength while the model cannot be asked.
    m_suggestFade = new QGraphicsOpacityEffect(suggest);
    // The button takes ownership of the effect. The member is a plain pointer through which sync()
    // sets the opacity.
    suggest->setGraphicsEffect(m_suggestFade);
    connect(suggest, &QPushButton::clicked, this, [this] {
        // Asked again at the click, because availability may have changed since the last sync()
        // enabled the button.
        if (!m_model->localUnavailable())
            m_model->suggestLocal();
    });
    outer->addWidget(suggest);
    return local;
}

QWidget* WorkshopWindow::buildHosted(QWidget* parent)
{
    // Created without a parent, as scrolling() hands it to the scroll area at the end.
    auto* hosted = new QWidget;
    auto* hostedColumn = new QVBoxLayout(hosted);
    hostedColumn->setContentsMargins(2, 2, 2, 2);
    hostedColumn->setSpacing(13);
    hostedColumn->addWidget(
        look::label(QStringLiteral("Suggest a cut with Quenvarlin"), hosted, 14, QFont::DemiBold, Qt::white));
    hostedColumn->addWidget(quietLabel(QStringLiteral("Describe the pacing and moments to keep. Add a reference movie "
                                                      "to show the style you want."),
                                       hosted, 13));
    m_hostedBrief = briefField(QStringLiteral("Show the result, then the three key steps\u2026"),
                               QStringLiteral("Quenvarlin editing instructions"), hosted);
    connect(m_hostedBrief, &QTextEdit::textChanged, this,
            [this] {
                m_model->setHostedBrief(m_hostedBrief->toPlainText());
                follow(m_hostedBrief, m_model->hostedBrief());
            });
    hostedColumn->addWidget(m_hostedBrief);
    m_referenceChooser = new MovieChooser(QStringLiteral("Choose reference movie"), m_chooseMovie,
                                          [this](std::optional<QString> file) { m_model->setReference(std::move(file)); },
                                          hosted);
    hostedColumn->addWidget(m_referenceChooser);
    hostedColumn->addWidget(quietLabel(QStringLiteral("Quenvarlin and OpenAI receive up to 12 stills from your recording "
                                                      "and 6 from the reference after you confirm. Review cuts before "
                                                      "export."),
                                       hosted));

    // Page 0 is for a signed-in user and page 1 offers signing in; sync() chooses by these
    // numbers.
    m_account = new QStackedWidget(hosted);
    auto* review = new ActionButton(QStringLiteral("Review and send"), ActionStyle{true, kFooterHeight}, m_account);
    review->setIcon(Symbols::icon(QStringLiteral("sparkles"), Qt::black));
    m_reviewSend = review;
    // This sends nothing yet. It raises a flag in the model, sync() sees the flag and opens the
    // confirmation, and the request starts from the accepting button there.
    connect(review, &QPushButton::clicked, this, [this] { m_model->setConfirmAI(true); });
    m_account->addWidget(review);
    auto* signedOut = new QWidget(m_account);
    auto* signedOutColumn = new QVBoxLayout(signedOut);
    signedOutColumn->setContentsMargins(0, 0, 0, 0);
    signedOutColumn->setSpacing(6);
    auto* signIn = new QPushButton(QStringLiteral("Sign in"), signedOut);
    m_signIn = signIn;
    connect(signIn, &QPushButton::clicked, this, [this] { m_model->signIn(); });
    signedOutColumn->addWidget(signIn, 0, Qt::AlignLeft);
    m_signInNote = quietLabel(QString(), signedOut, 11);
    m_signInNote->setTextFormat(Qt::PlainText);
    signedOutColumn->addWidget(m_signInNote);
    m_account->addWidget(signedOut);
    hostedColumn->addWidget(m_account);
    hostedColumn->addStretch(1);
    return scrolling(hosted, parent);
}

QWidget* WorkshopWindow::buildRendered()
{
    auto* view = new QWidget(this);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    // A second preview, apart from the one in the left column. Both are given their player in the
    // course of a sync(): this one while a rendered movie exists, the other while none does, so
    // they do not end up sharing it.
    m_renderedMovie = new MoviePreview(*m_players, view);
    // Of the 448 pixels of the middle, 414 for the movie and 16 for the gap leave 18 for the line
    // of text.
    m_renderedMovie->setFixedHeight(414);
    column->addWidget(m_renderedMovie);
    column->addWidget(quietLabel(QStringLiteral("Preview your edit. The original recording stays in Library."), view));
    return view;
}

// --- Footer ---

QWidget* WorkshopWindow::buildFooter()
{
    // Page 0 shows a running job and page 1 the actions; sync() picks between them.
    m_footer = new QStackedWidget(this);
    m_footer->setFixedHeight(kFooterHeight);

    auto* busy = new QWidget(m_footer);
    auto* busyRow = new QHBoxLayout(busy);
    busyRow->setContentsMargins(0, 0, 0, 0);
    busyRow->setSpacing(13);
    m_bar = new QProgressBar(busy);
    // A thousand steps move the bar more smoothly than whole percents would: progress 0.1234 sets
    // it to 123.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setFixedWidth(200);
    busyRow->addWidget(m_bar);
    m_percent = look::label(QString(), busy, 12, QFont::Normal, Qt::white);
    m_percent->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    busyRow->addWidget(m_percent);
    // The spinner shares the row with the bar and the percentage. sync() shows it in their place
    // when the job's progress cannot be measured.
    m_spinner = new Spinner(m_model->library().clock(), busy);
    busyRow->addWidget(m_spinner);
    m_activity = look::label(QString(), busy, 13, QFont::Normal, Qt::white);
    busyRow->addWidget(m_activity);
    busyRow->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), busy);
    m_cancel = cancel;
    connect(cancel, &QPushButton::clicked, this, [this] { m_model->cancelJob(); });
    busyRow->addWidget(cancel);
    m_footer->addWidget(busy);

    // This page holds two pairs of buttons, Preview and Export for editing and Keep and Save for a
    // finished preview. sync() sets the visibility of each pair, so they need no pages of their
    // own.
    auto* idle = new QWidget(m_footer);
    auto* idleRow = new QHBoxLayout(idle);
    idleRow->setContentsMargins(0, 0, 0, 0);
    idleRow->setSpacing(12);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    m_title = look::label(QString(), idle, 13, QFont::DemiBold, Qt::white);
    lines->addWidget(m_title);
    m_notice = look::label(QString(), idle, 11, QFont::Normal, Color::quiet(), true);
    // The notice can carry text from outside the program's own strings, so it is not to be read as
    // markup.
    m_notice->setTextFormat(Qt::PlainText);
    lines->addWidget(m_notice);
    idleRow->addLayout(lines, 1);
    auto* preview = new QPushButton(QStringLiteral("Preview edit"), idle);
    m_preview = preview;
    // The argument tells a preview from an export: true here, false for the Export button below.
    connect(preview, &QPushButton::clicked, this, [this] { m_model->render(true); });
    idleRow->addWidget(preview);
    auto* exporting = new ActionButton(QStringLiteral("Export copy"), ActionStyle{true, kFooterHeight}, idle);
    exporting->setIcon(Symbols::icon(QStringLiteral("arrow.down.to.line"), Qt::black));
    exporting->setFixedWidth(144);
    m_export = exporting;
    connect(exporting, &QPushButton::clicked, this, [this] { m_model->render(false); });
    idleRow->addWidget(exporting);
    auto* keep = new QPushButton(QStringLiteral("Keep editing"), idle);
    m_keep = keep;
    connect(keep, &QPushButton::clicked, this, &WorkshopWindow::keepEditing);
    idleRow->addWidget(keep);
    auto* save = new ActionButton(QStringLiteral("Save copy"), ActionStyle{true, kFooterHeight}, idle);
    save->setFixedWidth(135);
    m_save = save;
    connect(save, &QPushButton::clicked, this, &WorkshopWindow::saveCopy);
    idleRow->addWidget(save);
    m_footer->addWidget(idle);
    return m_footer;
}

// --- Following the model ---

void WorkshopWindow::sync()
{
    VideoWorkshop& w = *m_model;
    // One snapshot answers the visibility and enabling questions below, so the buttons agree with
    // each other within a sync.
    const WorkshopState s = w.state();

    m_undo->setVisible(controls::undoShown(s));
    m_undo->setEnabled(controls::undoEnabled(s));
    m_close->setEnabled(controls::closeEnabled(s));
    m_middle->setCurrentIndex(controls::editorShown(s) ? 0 : 1);
    m_editor->setEnabled(controls::editorEnabled(s));

    // Left column.
    check(m_reviews, int(w.review()));
    check(m_styles, int(w.style()));
    for (size_t i = 0; i < m_styleTiles.size(); ++i) {
        const bool chosen = kAllEditStyles[i] == w.style();
        m_styleTiles[i].mark->setPixmap(choiceMark(chosen, Color::quiet()));
        m_styleTiles[i].art->setBorder(chosen ? Color::coral() : QColor(Qt::transparent));
    }
    // This blocker lasts to the end of the function, while those for the slider and the narration
    // box have a scope of their own. Without it setChecked would emit toggled and call setSound.
    const QSignalBlocker soundQuiet(m_sound);
    m_sound->setChecked(w.sound());
    m_sound->setText(w.presenter() ? QStringLiteral("Recorded audio") : QStringLiteral("Original audio"));
    m_tagline->setText(tagline(w.style()));
    {
        // The slider holds whole hundredths, so an unblocked write would round the model itself:
        // 0.256 sets position 26, which would come back as 0.26.
        const QSignalBlocker quiet(m_music);
        m_music->setValue(int(std::lround(w.music() * 100)));
    }
    m_musicLevel->setText(w.music() == 0 ? QStringLiteral("Off")
                                         : QString::number(std::lround(w.music() * 100)) + QStringLiteral("%"));
    syncPreviewBox();

    // Right column.
    check(m_tabs, int(w.tab()));
    m_panels->setCurrentIndex(int(w.tab()));
    setText(m_openingTitle, w.plan().title);
    setText(m_ending, w.plan().outro);
    m_count->setText(scenes::countText(w.plan()));
    m_original->setText(scenes::originalText(w.duration()));
    syncRows();
    m_presenterChooser->setFile(w.presenter());
    check(m_layouts, int(w.layout()));
    for (size_t i = 0; i < m_layoutMarks.size(); ++i)
        m_layoutMarks[i]->setPixmap(choiceMark(kAllPresenterLayouts[i] == w.layout(), Color::coral()));
    m_referenceChooser->setFile(w.reference());
    check(m_engines, int(w.engine()));
    // The icons are drawn anew because the colour is part of the picture: the current engine's is
    // coral, the other's quiet.
    for (EditEngine e : kAllEditEngines)
        m_engines->button(int(e))->setIcon(Symbols::icon(e == EditEngine::local ? QStringLiteral("desktopcomputer")
                                                                                 : QStringLiteral("cloud"),
                                                         e == w.engine() ? Color::coral() : Color::quiet()));
    m_enginePanels->setCurrentIndex(int(w.engine()));
    check(m_footage, w.highlights() ? 1 : 0);
    m_footageNote->setText(aiPanel::footageNote(w.highlights()));
    follow(m_localBrief, w.localBrief());
    m_localCount->setText(aiPanel::briefCount(w.localBrief()));
    {
        const QSignalBlocker quiet(m_narration);
        m_narration->setChecked(w.useNarration());
    }
    m_narrationNote->setVisible(w.useNarration());
    // One answer from the model drives four things: the note is shown, its text set, the button
    // disabled and faded to half. No reason means the model can be asked.
    const std::optional<QString> reason = w.localUnavailable();
    m_reason->setVisible(reason.has_value());
    m_onDevice->setText(reason.value_or(QString()));
    m_suggest->setEnabled(!reason);
    m_suggestFade->setOpacity(reason ? 0.5 : 1.0);
    follow(m_hostedBrief, w.hostedBrief());
    m_account->setCurrentIndex(w.signedIn() ? 0 : 1);
    m_signIn->setEnabled(!w.signingIn());
    m_signInNote->setText(w.signInNote());

    // syncPreviewBox, called above, has already taken the player from the left preview when there
    // is a rendered movie, so it is handed over and not shown twice.
    m_renderedMovie->setPlayer(w.rendered() ? w.player() : nullptr);

    // Footer.
    m_footer->setCurrentIndex(controls::progressShown(s) ? 0 : 1);
    const bool bar = w.determinate();
    m_bar->setVisible(bar);
    m_percent->setVisible(bar);
    m_spinner->setVisible(!bar);
    // The clamp keeps a progress slightly outside 0 to 1 within the bar's range, where
    // QProgressBar would ignore the value: 1.002 still fills it to 1000.
    m_bar->setValue(int(std::lround(std::clamp(w.progress(), 0.0, 1.0) * 1000)));
    m_percent->setText(QString::number(VideoWorkshop::percent(w.progress())) + QStringLiteral("%"));
    m_activity->setText(w.activity());
    m_title->setText(w.footerTitle());
    m_notice->setText(w.footerNotice());
    const bool editing = controls::renderShown(s);
    m_preview->setVisible(editing);
    m_export->setVisible(editing);
    m_preview->setEnabled(controls::renderEnabled(s));
    m_export->setEnabled(controls::renderEnabled(s));
    m_keep->setVisible(controls::reviewShown(s));
    m_save->setVisible(controls::reviewShown(s));

    // Queued, so the box opens after this signal handler has returned and not in the middle of a
    // model change. Several syncs may queue the call before the first one runs; showError tests
    // again and opens one box.
    if (w.error() && !m_alert)
        QMetaObject::invokeMethod(this, &WorkshopWindow::showError, Qt::QueuedConnection);
    if (w.confirmAI()) {
        // The flag is cleared before the box is made. Clearing it may announce a change and
        // re-enter sync(), which then finds it false and does not open a second box.
        m_model->setConfirmAI(false);
        const QString message =
            QStringLiteral("Quenvarlin and OpenAI will receive up to 12 stills from your recording")
            + (w.reference() ? QStringLiteral(" and 6 from your reference") : QString())
            + QStringLiteral(", timing, title, style and instructions. Stills may show private information. Audio and "
                             "any separate presenter file stay on this computer.");
        QMessageBox* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Send stills for an AI edit?"), message,
                                           QMessageBox::NoButton, this);
        // The box is not waited for and deletes itself when closed, so nothing here keeps a
        // pointer to it.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        QPushButton* send = box->addButton(QStringLiteral("Send and suggest"), QMessageBox::AcceptRole);
        // Sending hangs on this one button. Cancel or closing the box needs no handler, because
        // the flag is already down and nothing has started.
        connect(send, &QPushButton::clicked, this, [this] { m_model->sendAndSuggest(); });
        look::openInFront(box);
    }
}

void WorkshopWindow::syncPreviewBox()
{
    VideoWorkshop& w = *m_model;
    if (w.review() == Review::video) {
        // With a rendered movie the player belongs to the large preview, so this one is emptied.
        m_movie->setPlayer(w.rendered() ? nullptr : w.player());
        m_box->setCurrentWidget(m_movie);
        return;
    }
    // Both cards hide the movie, so the preview lets go of the player before either is shown.
    m_movie->setPlayer(nullptr);
    const QString& words = w.review() == Review::intro ? w.plan().title : w.plan().outro;
    // A text of spaces alone counts as no card; the placeholder says so in the quiet colour.
    if (words.trimmed().isEmpty()) {
        m_card->setStyleSheet(QStringLiteral("color: %1;").arg(look::css(Color::quiet())));
        m_card->setText(QStringLiteral("No ") + caption(w.review()).toLower() + QStringLiteral(" card"));
        m_box->setCurrentWidget(m_card);
        return;
    }
    // The words as typed: only the emptiness test trims.
    m_cardArt->show(w.style(), words, w.portrait());
    m_box->setCurrentWidget(m_cardView);
}

void WorkshopWindow::showError()
{
    // The error may have been dismissed, or a box opened by an earlier queued call, between the
    // sync that queued this one and now.
    if (m_alert || !m_model->error())
        return;
    m_alert = true;
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Edit video"), *m_model->error(), QMessageBox::Ok,
                                this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this] {
        // Lowered before dismissError, because that call may announce a change: a sync it causes
        // can then queue the box for another error instead of finding an alert still marked as
        // open.
        m_alert = false;
        m_model->dismissError();
    });
    look::openInFront(box);
}

// --- Closing ---

void WorkshopWindow::dismiss()
{
    // The window may be embedded in a dialog or stand alone. A dialog is accepted, so a caller
    // waiting on it gets its result. Otherwise close() sends a close event, which still has to
    // pass eventFilter or closeEvent below.
    QWidget* top = window();
    if (auto* dialog = qobject_cast<QDialog*>(top))
        dialog->accept();
    else
        top->close();
}

void WorkshopWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events also come when a hidden window returns. Loading and installing the filter belong
    // to the first one alone.
    if (m_shown)
        return;
    m_shown = true;
    // Done here and not in the constructor, since the widget can be placed in another window after
    // it is built. When it is its own top-level window, closeEvent and keyPressEvent do the same
    // work without a filter.
    if (QWidget* top = window(); top != this)
        top->installEventFilter(this);
    m_model->load();
}

bool WorkshopWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window() && watched != this) {
        if (event->type() == QEvent::Close && !controls::closeEnabled(m_model->state())) {
            // Both halves are needed: returning true keeps the event from the window, which might
            // accept it, and ignore() tells Qt that the close was refused.
            event->ignore();
            return true;
        }
        // Taken before the window sees it, because a QDialog rejects itself on Escape and would
        // close without the model being asked.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            m_model->requestClose();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Covers the case where this widget is the top-level window; eventFilter covers the one where it
// sits inside another.
void WorkshopWindow::closeEvent(QCloseEvent* event)
{
    if (!controls::closeEnabled(m_model->state()))
        event->ignore();
    else
        QWidget::closeEvent(event);
}

void WorkshopWindow::keyPressEvent(QKeyEvent* event)
{
    // Reached when the focused child leaves Escape unhandled and Qt passes it up. Returning
    // without the base class keeps the event accepted, so it does not travel on to the enclosing
    // window and ask twice.
    if (event->key() == Qt::Key_Escape) {
        m_model->requestClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- The preview's two ends ---

QAbstractButton* WorkshopWindow::footageButton(bool highlights) const
{
    // The ids are those given in buildLocal: 0 for full length, 1 for highlights.
    return m_footage->button(highlights ? 1 : 0);
}

// Goes back from the rendered preview to the editor. The rendered player is paused and replaced by
// one on the source before the file it was playing is deleted, and the path is cleared last
// because the deletion still needs it.
void WorkshopWindow::keepEditing()
{
    VideoWorkshop& w = *m_model;
    if (w.player())
        w.player()->pause();
    w.setPlayer(m_players->open(w.source()));
    if (w.rendered())
        QFile::remove(*w.rendered());
    w.setRendered(std::nullopt);
}

// Moves the rendered file into the library's folder and finishes with its new path. Without a
// rendered file there is nothing to save. The player is paused before the file moves away from
// under it.
void WorkshopWindow::saveCopy()
{
    VideoWorkshop& w = *m_model;
    if (!w.rendered())
        return;
    if (w.player())
        w.player()->pause();
    const QString folder = w.library().files();
    // The new file gets a fresh upper-case UUID as its name, unrelated to the name of the rendered
    // file.
    const QString to =
        QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4"));
    // The move refuses to overwrite an existing file. On failure the rendered path stays set, so
    // the preview remains and the user can try again; the error set here reaches the screen
    // through sync() and showError.
    if (const std::optional<FileFailure> failure = moveNoReplace(*w.rendered(), to)) {
        w.setError(saveCopyFailure(failure->error, *w.rendered(), folder, failure->writing));
        return;
    }
    // The old path no longer holds a file after the move, so the model forgets it before finish()
    // is called with the new one.
    w.setRendered(std::nullopt);
    w.finish(to);
}

} // namespace molvik
