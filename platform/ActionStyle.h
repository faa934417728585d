#pragma once

#include <QColor>
#include <QFocusEvent>
#include <QPushButton>

namespace molvik {

// The one look of full-width action buttons: coral with black text for the
// primary action, surface with white text otherwise; 14-point semibold, a
// fixed height, corner radius 12, faded while pressed.
struct ActionStyle {
    bool primary = false;
    qreal height = 40;

    static constexpr qreal cornerRadius = 12;
    static constexpr int fontSize = 14;

    QColor background() const;
    QColor foreground() const;
    qreal opacity(bool pressed, bool enabled = true) const;
};

// A button that draws its focus ring only when focus arrived from the
// keyboard, so a window that opens shows none on its first button.
template <typename Button> class KeyboardFocusRing : public Button {
public:
    using Button::Button;

protected:
    bool showsFocusRing() const { return m_ring && this->hasFocus(); }

    void focusInEvent(QFocusEvent* event) override
    {
        const Qt::FocusReason r = event->reason();
        m_ring = r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason;
        Button::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        m_ring = false;
        Button::focusOutEvent(event);
    }

private:
    bool m_ring = false;
};

// A push button drawn in an ActionStyle. It takes all the width it is given
// and exactly the style's height; the whole rectangle reacts to clicks.
class ActionButton : public KeyboardFocusRing<QPushButton> {
    Q_OBJECT
public:
    explicit ActionButton(const QString& text, ActionStyle style = {}, QWidget* parent = nullptr);

    const ActionStyle& actionStyle() const { return m_style; }
    void setActionStyle(ActionStyle style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ActionStyle m_style;
};

} // namespace molvik
