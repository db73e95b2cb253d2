#pragma once
// The colour button: shows its colour and drops down a palette of swatches
// whose entry "&Other..." opens the system colour dialog. Its value is the
// program's 32-bit colour (low byte red, then green, blue; top bit set for a
// system colour), kept exactly as set, so a system colour survives a store.
#include "common/Color.h"

#include <QColor>
#include <QToolButton>

#include <span>

class QMenu;
class QPalette;

namespace moravel {

// The colour a value stands for: an RGB value exactly (its top byte is
// ignored), a system colour as the matching role of `palette`, an unknown
// system colour as black.
QColor ColorToQColor(TColor color, const QPalette& palette);
// ColorToQColor with the application's palette.
QColor ColorToQColor(TColor color);
// The RGB value of `color` (alpha dropped), top byte 0.
TColor QColorToColor(const QColor& color);

class TColorButton : public QToolButton {
    Q_OBJECT
    Q_PROPERTY(int color READ Color WRITE SetColor NOTIFY ColorChanged)
public:
    explicit TColorButton(QWidget* parent = nullptr);

    TColor Color() const { return fColor; }
    void SetColor(TColor color);

    // The drop-down palette: one action per swatch, then "&Other...".
    QMenu* Palette() const { return fPalette; }
    // The colours of the swatches, in palette order.
    static std::span<const TColor> Swatches();

    // "&Other...": the system colour dialog starting at the current colour;
    // a confirmed choice becomes the colour.
    void ChooseOther();

signals:
    void ColorChanged(TColor color);

protected:
    void changeEvent(QEvent* event) override;

private:
    void UpdateSwatch();

    TColor fColor = clBlack;
    QMenu* fPalette = nullptr;
};

}  // namespace moravel
