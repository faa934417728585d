/*
 * Lays out one vertical column between two equal stretches, which keeps the symbol, title and line
 * in the middle at any height. Subclasses add their own widgets through addCentred(), which relies
 * on the closing stretch staying the last item.
 */
#include "app/pages/QuietPage.h"

#include "platform/Palette.h"
#include "platform/Symbols.h"

#include <QLabel>
#include <QVBoxLayout>

namespace molvik {

QuietPage::QuietPage(const QString& symbol, const QString& title, const QString& line, QWidget* parent)
    : QWidget(parent)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(14);
    m_column->addStretch(1);

    // A name with no symbol adds no label, so the page then starts with its title and the column
    // has one item fewer.
    if (Symbols::has(symbol)) {
        auto* icon = new QLabel(this);
        icon->setPixmap(Symbols::pixmap(symbol, 34, Color::coral(), devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        m_column->addWidget(icon);
    }

    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    QFont bold = m_title->font();
    bold.setPixelSize(22);
    bold.setWeight(QFont::Bold);
    m_title->setFont(bold);
    m_column->addWidget(m_title);

    m_line = new QLabel(line, this);
    m_line->setTextFormat(Qt::PlainText);
    m_line->setAlignment(Qt::AlignCenter);
    m_line->setWordWrap(true);
    QPalette quiet = m_line->palette();
    quiet.setColor(QPalette::WindowText, Color::quiet());
    m_line->setPalette(quiet);
    m_column->addWidget(m_line);
    m_column->addStretch(1);
}

void QuietPage::addCentred(QWidget* widget)
{
    // The last item is the closing stretch, so the new widget goes just before it. With a symbol
    // the column starts as five items, and the first widget lands at index 4, the next at 5, in
    // the order of the calls.
    m_column->insertWidget(m_column->count() - 1, widget, 0, Qt::AlignHCenter);
}

QString QuietPage::title() const
{
    return m_title->text();
}

QString QuietPage::line() const
{
    return m_line->text();
}

} // namespace molvik
