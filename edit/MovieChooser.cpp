/*
 * Builds the chooser row and reports what the user does with it. A click never changes the row
 * itself: it only calls onChange, and the owner then calls setFile() to show the new state.
 */
#include "edit/MovieChooser.h"

#include "platform/Palette.h"
#include "platform/Symbols.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QToolButton>

namespace molvik {

MovieChooser::MovieChooser(QString title, Choose choose, std::function<void(std::optional<QString>)> onChange,
                           QWidget* parent)
    : QWidget(parent)
    , m_title(std::move(title))
    , m_chooser(std::move(choose))
    , m_onChange(std::move(onChange))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_choose = new QToolButton(this);
    m_choose->setIcon(Symbols::icon(QStringLiteral("film"), Qt::white));
    m_choose->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_choose->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // An empty chooser makes the click do nothing, but onChange is called unchecked, so it must be
    // callable.
    connect(m_choose, &QToolButton::clicked, this, [this] {
        if (!m_chooser)
            return;
        // Cancelling changes nothing.
        if (std::optional<QString> chosen = m_chooser(m_title))
            m_onChange(std::move(chosen));
    });
    row->addWidget(m_choose);
    m_remove = new QToolButton(this);
    m_remove->setIcon(Symbols::icon(QStringLiteral("xmark.circle"), Color::quiet()));
    m_remove->setAutoRaise(true);
    m_remove->setToolTip(QStringLiteral("Remove selection"));
    m_remove->setAccessibleName(QStringLiteral("Remove selection"));
    connect(m_remove, &QToolButton::clicked, this, [this] { m_onChange(std::nullopt); });
    row->addWidget(m_remove);
    row->addStretch(1);
    // Starts with no file, which shows the title and hides the remove button; both buttons must
    // exist by now.
    setFile(std::nullopt);
}

// Does not call onChange, so the owner may call this from inside that callback without a loop.
void MovieChooser::setFile(const std::optional<QString>& file)
{
    // One line: a long name is cut in the middle, the whole path in the tip.
    const QString name = file ? QFileInfo(*file).fileName() : m_title;
    // The limit is 260 pixels in the button's own font, not a number of characters.
    m_choose->setText(m_choose->fontMetrics().elidedText(name, Qt::ElideMiddle, 260));
    m_choose->setToolTip(file ? *file : QString());
    m_remove->setVisible(file.has_value());
}

} // namespace molvik
