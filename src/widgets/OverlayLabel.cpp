/*
 * Draws a multi-line caption in a widget sized to fit it. SetCaption splits the text into fLines,
 * Relayout measures them and resizes the widget, and paintEvent draws them with the same font
 * metrics, so box and text agree. Colour changes only repaint, while caption and font changes lay
 * out again.
 */
#include "OverlayLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace moravel {

TOverlayLabel::TOverlayLabel(QWidget* parent) : QWidget(parent)
{
    // Mouse clicks and the wheel go through to the view beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    Relayout();
}

void TOverlayLabel::SetCaption(const QString& text)
{
    if (text == fCaption)
        return;
    fCaption = text;
    fLines.clear();
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        fLines << text.mid(start, i - start);
        // Skipping the LF of a pair avoids an extra empty line: in "a\r\nb" the CR is at 1, start
        // becomes 3, and the lines are "a" and "b".
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // The rest is added even when empty, so "a\n" gives two lines.
    fLines << text.mid(start);
    Relayout();
}

void TOverlayLabel::SetColor(const QColor& color)
{
    if (color == fColor)
        return;
    fColor = color;
    update();
}

void TOverlayLabel::SetTransparent(bool transparent)
{
    if (transparent == fTransparent)
        return;
    fTransparent = transparent;
    update();
}

void TOverlayLabel::SetFontColor(const QColor& color)
{
    if (color == fFontColor)
        return;
    fFontColor = color;
    update();
}

void TOverlayLabel::Relayout()
{
    const QFontMetrics metrics(font());
    int width = 0;
    for (const QString& line : fLines)
        width = std::max(width, metrics.horizontalAdvance(line));
    // Before the first caption fLines is empty; the label is then one line high and zero wide.
    const int lines = std::max<int>(1, static_cast<int>(fLines.size()));
    resize(width, lines * metrics.height());
    update();
}

void TOverlayLabel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        Relayout();
}

void TOverlayLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!fTransparent)
        painter.fillRect(rect(), fColor);
    painter.setPen(fFontColor);
    const QFontMetrics metrics(font());
    // drawText takes the baseline, not the top: with ascent 15 and height 20 the lines go at 15,
    // 35, 55.
    int y = metrics.ascent();
    for (const QString& line : fLines) {
        painter.drawText(0, y, line);
        y += metrics.height();
    }
}

}  // namespace moravel
