/*
 * Converts between the program's colour values and QColor, and runs a tool button that lets the
 * user pick such a value. The menu's swatches and the colour dialog both end in SetColor(), which
 * stores the value, redraws the icon and emits the signal. System colours stay stored as indexes
 * and are resolved through a palette only when a QColor is needed, so the icon can follow a
 * palette change while the value stays the same. Two constant tables, checked or derived at
 * compile time, supply the system roles and the swatches.
 */
#include "ColorButton.h"

#include <QApplication>
#include <QColorDialog>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <array>

namespace moravel {

namespace {

// The system colours by their index (the low byte of a value with the top
// bit set), as the palette roles a Qt desktop gives the same parts.
struct TSystemColor {
    // Equals the entry's position in kSystemColors. The lookup goes by position; this field is
    // there for the compile-time check.
    int index;
    QPalette::ColorGroup group;
    QPalette::ColorRole role;
};

// An entry left out would leave a zero-filled one at the end, whose index 0 fails the check below;
// one too many does not compile.
constexpr std::array<TSystemColor, 31> kSystemColors{{
    {0, QPalette::Active, QPalette::Button},              // scroll bar
    {1, QPalette::Active, QPalette::Dark},                // desktop
    {2, QPalette::Active, QPalette::Highlight},           // active caption
    {3, QPalette::Inactive, QPalette::Highlight},         // inactive caption
    {4, QPalette::Active, QPalette::Window},              // menu
    {5, QPalette::Active, QPalette::Base},                // window
    {6, QPalette::Active, QPalette::Shadow},              // window frame
    {7, QPalette::Active, QPalette::WindowText},          // menu text
    {8, QPalette::Active, QPalette::Text},                // window text
    {9, QPalette::Active, QPalette::HighlightedText},     // caption text
    {10, QPalette::Active, QPalette::Window},             // active border
    {11, QPalette::Inactive, QPalette::Window},           // inactive border
    {12, QPalette::Active, QPalette::Dark},               // application workspace
    {13, QPalette::Active, QPalette::Highlight},          // highlight
    {14, QPalette::Active, QPalette::HighlightedText},    // highlight text
    {15, QPalette::Active, QPalette::Button},             // button face
    {16, QPalette::Active, QPalette::Dark},               // button shadow
    {17, QPalette::Disabled, QPalette::Text},             // grey text
    {18, QPalette::Active, QPalette::ButtonText},         // button text
    {19, QPalette::Inactive, QPalette::HighlightedText},  // inactive caption text
    {20, QPalette::Active, QPalette::Light},              // button highlight
    {21, QPalette::Active, QPalette::Shadow},             // 3D dark shadow
    {22, QPalette::Active, QPalette::Midlight},           // 3D light
    {23, QPalette::Active, QPalette::ToolTipText},        // info text
    {24, QPalette::Active, QPalette::ToolTipBase},        // info background
    {25, QPalette::Active, QPalette::Window},             // (unused index)
    {26, QPalette::Active, QPalette::Link},               // hot light
    {27, QPalette::Active, QPalette::Highlight},          // active caption gradient
    {28, QPalette::Inactive, QPalette::Highlight},        // inactive caption gradient
    {29, QPalette::Active, QPalette::Highlight},          // menu highlight
    {30, QPalette::Active, QPalette::Window},             // menu bar
}};

// Evaluated by the static_assert, so a swapped or missing entry breaks the build instead of
// yielding wrong colours.
constexpr bool IndexedInOrder()
{
    for (std::size_t i = 0; i < kSystemColors.size(); ++i)
        if (kSystemColors[i].index != static_cast<int>(i))
            return false;
    return true;
}
static_assert(IndexedInOrder(), "kSystemColors is looked up by index");

struct TSwatch {
    TColor color;
    // English source text, passed through tr() when the menu is built.
    const char* name;
};

// The sixteen basic colours, in the order the palette shows them.
constexpr std::array<TSwatch, 16> kSwatches{{
    {RGBColor(0, 0, 0), "Black"},
    {RGBColor(128, 0, 0), "Maroon"},
    {RGBColor(0, 128, 0), "Green"},
    {RGBColor(128, 128, 0), "Olive"},
    {RGBColor(0, 0, 128), "Navy"},
    {RGBColor(128, 0, 128), "Purple"},
    {RGBColor(0, 128, 128), "Teal"},
    {RGBColor(128, 128, 128), "Gray"},
    {RGBColor(192, 192, 192), "Silver"},
    {RGBColor(255, 0, 0), "Red"},
    {RGBColor(0, 255, 0), "Lime"},
    {RGBColor(255, 255, 0), "Yellow"},
    {RGBColor(0, 0, 255), "Blue"},
    {RGBColor(255, 0, 255), "Fuchsia"},
    {RGBColor(0, 255, 255), "Aqua"},
    {RGBColor(255, 255, 255), "White"},
}};

// Derives the plain colour list from kSwatches, so Swatches() and the menu cannot differ in
// content or order.
constexpr std::array<TColor, kSwatches.size()> SwatchColors()
{
    std::array<TColor, kSwatches.size()> colors{};
    for (std::size_t i = 0; i < kSwatches.size(); ++i)
        colors[i] = kSwatches[i].color;
    return colors;
}
constexpr std::array<TColor, kSwatches.size()> kSwatchColors = SwatchColors();

QPixmap SwatchPixmap(const QColor& color, QSize size)
{
    QPixmap pixmap(size);
    // A new pixmap has undefined contents, so it is filled before the border is drawn.
    pixmap.fill(color);
    QPainter painter(&pixmap);
    painter.setPen(Qt::darkGray);
    // An outline drawn with a one-pixel pen extends one pixel beyond the given width and height:
    // for 40 by 14 the rectangle is 39 by 13 and covers columns 0 to 39 and rows 0 to 13.
    painter.drawRect(0, 0, size.width() - 1, size.height() - 1);
    return pixmap;
}

}  // namespace

QColor ColorToQColor(TColor color, const QPalette& palette)
{
    if (IsSystemColor(color)) {
        // Only the low byte selects the entry: 15 gives the active Button role, while 31 and above
        // lie past the table and give black.
        const auto index = static_cast<std::size_t>(color & 0xFF);
        if (index >= kSystemColors.size())
            return QColor(0, 0, 0);
        const TSystemColor& system = kSystemColors[index];
        return palette.color(system.group, system.role);
    }
    // With red in the low byte, 0x000080FF becomes red 255, green 128, blue 0.
    return QColor(RedOf(color), GreenOf(color), BlueOf(color));
}

QColor ColorToQColor(TColor color)
{
    return ColorToQColor(color, QApplication::palette());
}

// The result is a fixed RGB value; a system colour that went through ColorToQColor() does not come
// back as its index.
TColor QColorToColor(const QColor& color)
{
    const QRgb rgb = color.rgb();
    return RGBColor(static_cast<std::uint8_t>(qRed(rgb)),
                    static_cast<std::uint8_t>(qGreen(rgb)),
                    static_cast<std::uint8_t>(qBlue(rgb)));
}

std::span<const TColor> TColorButton::Swatches()
{
    // The span views a constant with static storage, so it stays valid for the whole run of the
    // program.
    return kSwatchColors;
}

// The menu is a child of the button and is deleted with it; setMenu() does not take ownership.
TColorButton::TColorButton(QWidget* parent) : QToolButton(parent), fPalette(new QMenu(this))
{
    for (const TSwatch& swatch : kSwatches) {
        QAction* action = fPalette->addAction(
            QIcon(SwatchPixmap(ColorToQColor(swatch.color), QSize(16, 12))), tr(swatch.name));
        // The lambda captures this copy by value, as it runs long after the loop has ended.
        const TColor color = swatch.color;
        connect(action, &QAction::triggered, this, [this, color] { SetColor(color); });
    }
    fPalette->addSeparator();
    connect(fPalette->addAction(tr("&Other...")),
            &QAction::triggered,
            this,
            &TColorButton::ChooseOther);
    setMenu(fPalette);
    // A press opens the menu at once, so the button has no separate click action.
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Draws the first icon. SetColor() would not do it for the initial black, since it returns
    // early on an equal value.
    UpdateSwatch();
}

void TColorButton::SetColor(TColor color)
{
    // Compares stored values, not appearance: a system colour and an RGB value that look alike
    // count as different. Returning here also ends the loop when two objects set each other's
    // colour through their change signals.
    if (color == fColor)
        return;
    fColor = color;
    UpdateSwatch();
    // Emitted last, so that slots find the new value and icon in place.
    emit ColorChanged(fColor);
}

void TColorButton::ChooseOther()
{
    QColorDialog dialog(ColorToQColor(fColor), this);
    // Blocks until the dialog closes. Cancelling keeps the value; accepting stores plain RGB, even
    // where the button held a system colour.
    if (dialog.exec() == QDialog::Accepted)
        SetColor(QColorToColor(dialog.selectedColor()));
}

void TColorButton::changeEvent(QEvent* event)
{
    // The base class handles every event first. The redraw below emits no ColorChanged, as the
    // stored value is the same.
    QToolButton::changeEvent(event);
    // A system colour follows the palette; the swatch must too.
    if (event->type() == QEvent::PaletteChange)
        UpdateSwatch();
}

void TColorButton::UpdateSwatch()
{
    const QSize size(40, 14);
    // Matches the pixmap's size, so the icon is not scaled down to the style's default.
    setIconSize(size);
    // Uses the button's own palette, which may differ from the application's.
    setIcon(QIcon(SwatchPixmap(ColorToQColor(fColor, palette()), size)));
}

}  // namespace moravel
