/*
 * Shows the sharing state of one clip as a row of widgets and passes its button clicks to the
 * library. Each change signal from the library, and each new clip, runs sync, which derives a look
 * from the library and the clip and calls rebuild only if that look differs from the one on
 * screen. rebuild replaces the content widget as a whole; act maps a clicked action to a library
 * call. The library is held by reference and must outlive this widget.
 */
#include "library/ShareControls.h"

#include "library/Library.h"
#include "platform/ActionStyle.h"
#include "platform/Look.h"
#include "platform/Symbols.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace molvik {

ShareControls::ShareControls(Library& library, Clip clip, QWidget* parent)
    : QWidget(parent), m_library(library), m_clip(std::move(clip))
{
    setFixedHeight(40);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    connect(&m_library, &Observable::changed, this, &ShareControls::sync);
    sync();
}

void ShareControls::setClip(Clip clip)
{
    m_clip = std::move(clip);
    sync();
}

QAbstractButton* ShareControls::button(const QString& label) const
{
    // Searches only the current content: a replaced one stays a child of this widget until the
    // event loop deletes it, and its buttons must not be found.
    if (!m_content)
        return nullptr;
    for (QAbstractButton* b : m_content->findChildren<QAbstractButton*>())
        if (b->text() == label)
            return b;
    return nullptr;
}

void ShareControls::sync()
{
    // Takes the library's present version of the clip, matched by id; if the library does not have
    // it, the version already held stays in use.
    for (const Clip& c : m_library.clips())
        if (c.id == m_clip.id)
            m_clip = c;
    const ShareControlsLook look = shareControlsLook(m_library, m_clip);
    // An equal look leaves the widgets alone, so a change elsewhere in the library does not
    // replace a button being pressed. m_built forces the first build, when m_look is still the
    // default and could equal the new look.
    if (m_built && look == m_look)
        return;
    m_look = look;
    m_built = true;
    rebuild();
}

void ShareControls::rebuild()
{
    using Look = ShareControlsLook;
    // deleteLater, not delete: the click that led here may come from a button inside the old
    // content. Hiding it frees its space in the layout until then.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    auto* row = new QHBoxLayout(m_content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    switch (m_look.state) {
    case Look::State::transferring: {
        auto* column = new QVBoxLayout;
        column->setSpacing(6);
        auto* line = new QHBoxLayout;
        line->addWidget(look::label(m_look.title, m_content, 12, QFont::Medium, Qt::white));
        line->addStretch(1);
        QLabel* percent = look::label(m_look.percent, m_content, 12, QFont::Medium, Qt::white);
        // Digits of one width, so the figure does not wobble as it counts.
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(12);
        percent->setFont(mono);
        line->addWidget(percent);
        column->addLayout(line);
        auto* bar = new QProgressBar(m_content);
        bar->setRange(0, 1000);
        // Thousandths, cut to a whole number: a progress of 0.25 sets 250.
        bar->setValue(int(m_look.progress * 1000));
        bar->setTextVisible(false);
        bar->setFixedHeight(6);
        bar->setAccessibleName(m_look.barTitle);
        bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                          "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                               .arg(look::css(look::surface()), look::css(look::coral())));
        column->addWidget(bar);
        row->addLayout(column, 1);
        break;
    }
    case Look::State::queued: {
        auto* icon = new QLabel(m_content);
        icon->setPixmap(Symbols::pixmap(QStringLiteral("clock"), 14, look::quiet(), devicePixelRatioF()));
        row->addWidget(icon);
        row->addWidget(look::label(m_look.queued, m_content, 13, QFont::Normal, look::quiet()));
        row->addStretch(1);
        break;
    }
    case Look::State::busy: {
        auto* spinner = new QProgressBar(m_content);
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(40, 6);
        row->addWidget(spinner);
        row->addWidget(look::label(QStringLiteral("Updating…"), m_content, 13, QFont::Normal, Qt::white));
        row->addStretch(1);
        break;
    }
    case Look::State::linked:
    case Look::State::notLinked: break;
    }
    for (const Look::Button& b : m_look.buttons) {
        QAbstractButton* button = nullptr;
        if (b.action == Look::Action::cancelQueued) {
            button = new QPushButton(b.label, m_content);
        } else {
            auto* action = new ActionButton(b.label, ActionStyle{b.primary, 40}, m_content);
            action->setIcon(Symbols::icon(b.symbol, b.primary ? QColor(Qt::black) : QColor(Qt::white)));
            action->setIconSize(QSize(15, 15));
            button = action;
        }
        button->setToolTip(b.tooltip);
        button->setAccessibleName(b.label);
        // Copied, since b refers into m_look, which sync may replace before the click.
        const Look::Action what = b.action;
        connect(button, &QAbstractButton::clicked, this, [this, what] { act(what); });
        row->addWidget(button, b.action == Look::Action::cancelQueued ? 0 : 1);
    }
    m_row->addWidget(m_content);
    m_content->show();
}

void ShareControls::act(ShareControlsLook::Action action)
{
    using Action = ShareControlsLook::Action;
    // A copy, because a library call can signal a change, and sync would then overwrite m_clip
    // while its link is in use.
    const Clip clip = m_clip;
    switch (action) {
    case Action::none: break;
    case Action::cancelQueued: m_library.cancelQueued(clip.id); break;
    case Action::upload: m_library.upload(clip, false); break;
    case Action::copyLink:
        if (clip.link)
            m_library.copy(*clip.link);
        break;
    case Action::openLink:
        if (clip.link)
            m_library.openLink(*clip.link);
        break;
    case Action::copyImage: m_library.copyImage(clip); break;
    }
}

} // namespace molvik
