/*
 * Supplies the small building blocks the storage screens share: fonts, coloured labels, styled
 * buttons, a scrolling list and count texts. The factory functions create widgets under the parent
 * they are given, and most take their font from sized() so that sizes are in pixels throughout.
 * OncePerTurn folds repeated requests into one queued call. StoragePanel and StorageRow paint
 * their own rounded backgrounds, and StorageRow turns a mouse press and release into its action,
 * with the hover, selected and pressed flags deciding how it looks.
 */
#include "health/storage/StorageWidgets.h"

#include "platform/Look.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace molvik::storageui {

// Starts from the application font, so the family follows the system while size and weight are
// replaced.
QFont sized(int pixels, QFont::Weight weight)
{
    QFont f = QApplication::font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}

QLabel* text(const QString& content, QWidget* parent, int pixels, QFont::Weight weight, const QColor& colour)
{
    auto* label = new QLabel(content, parent);
    // QLabel otherwise guesses the format, and a file name such as <b>a</b> would be shown as bold
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(sized(pixels, weight));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

QLabel* icon(const QString& symbol, int size, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(Symbols::pixmap(symbol, size, colour));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A caller that sets another style sheet replaces this one, so it must append to the existing text
// to keep the borderless look.
QPushButton* plain(QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
    return button;
}

QPushButton* symbolButton(QWidget* parent, const char* name, const QString& symbol, const QString& tip,
                          const QString& accessible, std::function<void()> action)
{
    QPushButton* button = plain(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(Symbols::icon(symbol, Color::quiet()));
    button->setFixedSize(28, 28);
    button->setToolTip(tip);
    button->setAccessibleName(accessible);
    // The parent is the connection's context, so the action is no longer called once the parent is
    // destroyed.
    QObject::connect(button, &QPushButton::clicked, parent, std::move(action));
    return button;
}

QPushButton* capsule(const QString& title, const QString& symbol, const QColor& ink, const QColor& fill, int height,
                     int padding, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setIcon(Symbols::icon(symbol, ink));
    button->setFont(sized(13, QFont::DemiBold));
    button->setFixedHeight(height);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: %3px; "
                                         "padding: 0 %4px; }")
                              .arg(look::css(ink), look::css(fill))
                              .arg(height / 2)
                              .arg(padding));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QPushButton* action(const QString& title, bool primary, int height, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setFont(sized(14, QFont::DemiBold));
    button->setFixedHeight(height);
    button->setCursor(Qt::PointingHandCursor);
    const QColor ink = primary ? QColor(Qt::black) : QColor(Qt::white);
    const QColor fill = primary ? Color::coral() : Color::surface();
    // The pressed fill keeps the colour at seven tenths of its alpha, in whole numbers: 255
    // becomes 178.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 12px; "
                                         "padding: 0 12px; } QPushButton:pressed { background: %3; } "
                                         "QPushButton:disabled { color: %4; }")
                              .arg(look::css(ink), look::css(fill), look::css(QColor(fill.red(), fill.green(), fill.blue(), fill.alpha() * 7 / 10)),
                                   look::css(look::white(0.35))));
    return button;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(look::css(Color::rule())));
    return line;
}

// The parent owns the area, and setWidget gives the area ownership of body. The caller adds its
// content to rows; the body is resized with the area, and with no horizontal bar content has to
// fit the width.
ScrollingList scrollingList(QWidget* parent, QMargins margins)
{
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(margins);
    rows->setSpacing(0);
    area->setWidget(body);
    return {area, body, rows};
}

// Takes items from the front until none is left, and leaves the layout itself empty and ready for
// reuse. Spacers have neither widget nor inner layout and are simply deleted.
void clear(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Rebuilds run from the event loop, never inside a handler of the
        // widgets they replace, so those go at once.
        delete item->widget();
        // Widgets belong to the parent widget and not to their layout, so deleting a nested layout
        // alone would leave its widgets on screen.
        if (QLayout* inner = item->layout())
            clear(inner);
        delete item;
    }
}

QColor ice()
{
    return QColor::fromRgbF(0.26f, 0.85f, 0.95f);
}

QString grouped(std::int64_t count)
{
    return QLocale().toString(qlonglong(count));
}

// Only exactly one is singular: 0 gives "0 files", and 1234 gives "1,234 files" in a US English
// locale.
QString fileCount(std::int64_t count)
{
    return count == 1 ? QStringLiteral("1 file") : grouped(count) + QStringLiteral(" files");
}

QString checkedLabel(std::int64_t count)
{
    return fileCount(count) + QStringLiteral(" checked");
}

// The first request queues a call and later ones return early until it runs, so three requests in
// one handler cause one action. The queued call uses this object, which must therefore live as
// long as the call can run.
void OncePerTurn::request()
{
    if (m_pending)
        return;
    m_pending = true;
    // Posted to the owner, so it never runs once the owner is gone.
    QMetaObject::invokeMethod(
        m_owner,
        [this] {
            // Cleared before the action, so a request made during it queues another run instead of
            // being lost.
            m_pending = false;
            m_action();
        },
        Qt::QueuedConnection);
}

StoragePanel::StoragePanel(QWidget* parent) : QWidget(parent)
{
    setFixedSize(296, 316);
}

void StoragePanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it from being
    // cut off at the widget's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    p.fillPath(path, look::white(0.04));
    p.setPen(QPen(Color::rule(), 1));
    p.drawPath(path);
}

StorageRow::StorageRow(std::function<void()> action, QWidget* parent) : QWidget(parent), m_action(std::move(action))
{
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void StorageRow::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

void StorageRow::click()
{
    if (m_action)
        m_action();
}

void StorageRow::paintEvent(QPaintEvent*)
{
    // Selection wins over hover, and a row with neither paints nothing.
    const double alpha = m_selected ? 0.12 : m_hovered ? 0.065 : 0;
    if (alpha <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, look::white(alpha));
}

void StorageRow::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void StorageRow::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void StorageRow::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    // Dims the row while it is held. The widget takes ownership of the effect, and setting a null
    // effect on release deletes it.
    auto* faint = new QGraphicsOpacityEffect(this);
    faint->setOpacity(0.65);
    setGraphicsEffect(faint);
}

void StorageRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Ignores a release without a left press on this row before it.
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    setGraphicsEffect(nullptr);
    // Releasing outside the row cancels the click. The pressed look is already undone by the time
    // the action runs.
    if (rect().contains(event->position().toPoint()))
        click();
}

} // namespace molvik::storageui
