#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPointer>
#include <QWidget>

class QLayout;
class QPainter;
class QPainterPath;

namespace molvik::activity {

// A popover: a popup window attached to the edge of a widget, closed by a
// click elsewhere or Escape. Its content can be swapped while it is open.
class Popover : public QWidget {
    Q_OBJECT
public:
    explicit Popover(QWidget* parent);

    // Replaces the content; the old content is deleted.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    // Shows it beside the anchor's edge (the other side when the screen has
    // no room), and again there after the content changed size.
    void open(QWidget* anchor, Qt::Edge edge = Qt::BottomEdge);
    void place();

Q_SIGNALS:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_content = nullptr;
    QPointer<QWidget> m_anchor;
    Qt::Edge m_edge = Qt::BottomEdge;
};

// How an inline button draws: symbols and text on one line in one colour,
// optionally on a capsule.
struct InlineStyle {
    int pixelSize = 13;
    QFont::Weight weight = QFont::Normal;
    QColor color = Qt::white;
    int spacing = 6;
    int symbolSize = 0; // 0: the text's size
    int trailingSymbolSize = 0;
    QColor background = Qt::transparent; // a capsule behind, when not clear
    int padding = 0;                     // left and right
    int height = 0;                      // 0: the content's

    static InlineStyle of(int pixelSize, QFont::Weight weight, const QColor& color, int spacing = 6)
    {
        InlineStyle style;
        style.pixelSize = pixelSize;
        style.weight = weight;
        style.color = color;
        style.spacing = spacing;
        return style;
    }
};

// A plain button whose label is an optional symbol, a text and an optional
// trailing symbol. The whole rectangle reacts.
class InlineButton : public QAbstractButton {
    Q_OBJECT
public:
    InlineButton(const QString& leading, const QString& text, const QString& trailing, InlineStyle style,
                 QWidget* parent = nullptr);

    const InlineStyle& inlineStyle() const { return m_style; }
    void setColor(const QColor& color);
    void setLeading(const QString& symbol);
    QString leading() const { return m_leading; }
    QString trailing() const { return m_trailing; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_leading;
    QString m_trailing;
    InlineStyle m_style;
};

// A rounded rectangle filled with a colour behind its content.
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    RoundedBox(qreal radius, const QColor& fill, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Draws over the fill, inside the same shape.
    virtual void decorate(QPainter& painter, const QPainterPath& shape);

private:
    qreal m_radius;
    QColor m_fill;
};

// A one-line plain text that loses its middle when it does not fit; the
// whole text is its tooltip unless one is set.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString m_full;
};

// A plain text of at most a number of lines that first shrinks its font
// (down to a scale) and then cuts its last line with an ellipsis.
class LinesLabel : public QWidget {
    Q_OBJECT
public:
    LinesLabel(const QString& text, QFont font, const QColor& color, int maxLines, double minScale,
               QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return m_text; }
    void setColor(const QColor& color);
    void setLineSpacing(qreal extra) { m_lineSpacing = extra; }
    // The font the text is drawn in at a width.
    QFont fitted(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Line {
        QString text;
        qsizetype start;
        qreal y;
    };
    std::vector<Line> lines(const QFont& font, int width, bool* fits = nullptr) const;

    QString m_text;
    QFont m_font;
    QColor m_color;
    int m_maxLines;
    double m_minScale;
    qreal m_lineSpacing = 0;
};

// The small on/off switch.
class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A line one point thick in the rule colour; a vertical one of a height.
QWidget* ruleLine(QWidget* parent);
QWidget* verticalRule(QWidget* parent, int height);
// Empties a layout; its widgets are deleted once the event loop is back, so
// this may run inside one of their own signals.
void clear(QLayout* layout);
// A font of the system family in a pixel size and weight.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);

} // namespace molvik::activity
