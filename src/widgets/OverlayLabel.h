#pragma once
// The overlay label: a block of text painted over its parent (the picture
// view) at a fixed place, as large as its text. Opaque, it fills its box
// with its colour first; transparent, the parent shows between the letters.
#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace moravel {

class TOverlayLabel : public QWidget {
    Q_OBJECT
public:
    explicit TOverlayLabel(QWidget* parent = nullptr);

    // The text; a CR LF, CR or LF starts a new line. The label takes the
    // size of the text at once: as wide as the longest line, as high as all
    // lines.
    QString Caption() const { return fCaption; }
    void SetCaption(const QString& text);

    // The fill of an opaque label.
    QColor Color() const { return fColor; }
    void SetColor(const QColor& color);
    bool Transparent() const { return fTransparent; }
    void SetTransparent(bool transparent);
    // The font is the widget's own (setFont); this is its colour.
    QColor FontColor() const { return fFontColor; }
    void SetFontColor(const QColor& color);

    // The lines as laid out, for tests.
    const QStringList& Lines() const { return fLines; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void Relayout();

    QString fCaption;
    QStringList fLines;
    QColor fColor = Qt::black;
    QColor fFontColor = Qt::white;
    bool fTransparent = false;
};

}  // namespace moravel
