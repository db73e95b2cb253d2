// The colour button: exact conversion between the program's 32-bit colour
// values and Qt's colours, system colours through the palette, the swatch it
// shows, its drop-down palette and the system colour dialog behind "&Other...".
#include "widgets/ColorButton.h"

#include <QApplication>
#include <QColorDialog>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace moravel;

namespace {

// Walks all 16,777,216 values from 0 to 0xFFFFFF, so a rounding or byte-order slip in either
// direction shows up whichever channel it touches.
TEST(ColorConversionTest, EveryRgbValueConvertsExactlyBothWays)
{
    int wrong = 0;
    for (std::int32_t value = 0; value <= 0xFFFFFF; ++value) {
        const QColor color = ColorToQColor(value);
        // Red sits in the lowest byte: 0x563412 must give red 0x12, green 0x34 and blue 0x56. Blue
        // needs no mask because the loop stops at 0xFFFFFF, leaving nothing above the third byte.
        const bool exact =
            color.red() == (value & 0xFF) && color.green() == ((value >> 8) & 0xFF) &&
            color.blue() == (value >> 16) && color.alpha() == 255 && QColorToColor(color) == value;
        // The count rises for each mismatch, but only the first five are reported, so a broken
        // conversion does not flood the log with millions of messages. The total is checked after
        // the loop.
        if (!exact && ++wrong <= 5)
            ADD_FAILURE() << "value " << value;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ColorConversionTest, KnownValues)
{
    EXPECT_EQ(QColorToColor(Qt::black), 0);
    EXPECT_EQ(QColorToColor(Qt::white), 16777215);
    EXPECT_EQ(QColorToColor(QColor(255, 0, 0)), 255);
    // 255 * 65536: full blue in the third byte.
    EXPECT_EQ(QColorToColor(QColor(0, 0, 255)), 16711680);
    EXPECT_EQ(QColorToColor(QColor(0x12, 0x34, 0x56)), 0x563412);
    // Other colour models and alpha: the RGB value of the colour, top byte 0.
    EXPECT_EQ(QColorToColor(QColor::fromHsv(120, 255, 255)), 0x00FF00);
    // 10, 20 and 30 are 0x0A, 0x14 and 0x1E, placed from the lowest byte up; the alpha of 40
    // leaves no trace.
    EXPECT_EQ(QColorToColor(QColor(10, 20, 30, 40)), 0x1E140A);
    // The top byte of a value that is not a system colour is ignored.
    EXPECT_EQ(ColorToQColor(0x01FF0000), QColor(0, 0, 255));
}

TEST(ColorConversionTest, SystemColorsComeFromThePalette)
{
    QPalette palette;
    // Each pair of group and role gets its own shade, so a lookup in the wrong role or group
    // cannot match by chance. Counting starts at 1, which keeps black for the values that name no
    // system colour.
    int shade = 0;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (int role = 0; role < QPalette::NColorRoles; ++role)
            palette.setColor(
                group, static_cast<QPalette::ColorRole>(role), QColor::fromRgb(++shade));
    // The values are held unsigned because 0x8000000F does not fit a signed 32-bit integer, and
    // braces reject a narrowing constant; the cast comes at the call.
    struct Case {
        std::uint32_t value;
        QColor expected;
    };
    const Case cases[] = {
        {0x8000000F, palette.color(QPalette::Active, QPalette::Button)},  // button face
        {0x80000005, palette.color(QPalette::Active, QPalette::Base)},    // window
        {0x80000008, palette.color(QPalette::Active, QPalette::Text)},    // window text
        {0x8000000D, palette.color(QPalette::Active, QPalette::Highlight)},
        {0x80000011, palette.color(QPalette::Disabled, QPalette::Text)},  // grey text
        {0x80000003, palette.color(QPalette::Inactive, QPalette::Highlight)},
        {0x80000018, palette.color(QPalette::Active, QPalette::ToolTipBase)},
        {0x8000001F, QColor(0, 0, 0)},  // no such system colour
        {0xFFFFFFFF, QColor(0, 0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ColorToQColor(static_cast<TColor>(c.value), palette), c.expected) << c.value;
}

// Runs `answer` on the modal dialog of type D once it is up.
template <typename D>
void AnswerModal(std::function<void(D&)> answer)
{
    // Queue this before the call that opens the dialog: that call blocks, and the timer fires
    // inside the dialog's own event loop. The function is captured by copy because this call has
    // returned by then.
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        // No modal widget yet, or one of another type: queue another try for a later pass of the
        // event loop.
        if (!dialog) {
            AnswerModal<D>(answer);
            return;
        }
        answer(*dialog);
    });
}

QColor SwatchCentre(const TColorButton& button)
{
    // The centre is taken from the image's own size, not from iconSize(), since a pixmap may hold
    // more pixels than its logical size on a scaled screen.
    const QImage image = button.icon().pixmap(button.iconSize()).toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST(ColorButtonTest, KeepsItsValueExactlyAndShowsIt)
{
    TColorButton button;
    EXPECT_EQ(button.Color(), clBlack);
    EXPECT_EQ(SwatchCentre(button), QColor(0, 0, 0));
    // The spy is attached after construction, so it counts only what the SetColor calls below
    // emit.
    QSignalSpy changed(&button, &TColorButton::ColorChanged);

    button.SetColor(0x563412);
    EXPECT_EQ(button.Color(), 0x563412);
    EXPECT_EQ(SwatchCentre(button), QColor(0x12, 0x34, 0x56));
    button.SetColor(0x563412);
    // Two calls with the same value, one signal: setting the colour already held is silent.
    EXPECT_EQ(changed.count(), 1);

    // A system colour stays the system value, shown in the palette's colour.
    button.SetColor(static_cast<TColor>(0x8000000F));
    EXPECT_EQ(button.Color(), static_cast<TColor>(0x8000000F));
    EXPECT_EQ(SwatchCentre(button), button.palette().color(QPalette::Button));
    EXPECT_EQ(button.property("color").toInt(), static_cast<TColor>(0x8000000F));
}

TEST(ColorButtonTest, PaletteSwatchesSetTheirColor)
{
    TColorButton button;
    EXPECT_EQ(button.menu(), button.Palette());
    EXPECT_EQ(button.popupMode(), QToolButton::InstantPopup);
    const auto swatches = TColorButton::Swatches();
    ASSERT_EQ(swatches.size(), 16u);
    const QList<QAction*> actions = button.Palette()->actions();
    // The swatches, a separator, then "&Other...".
    ASSERT_EQ(actions.size(), 18);
    EXPECT_TRUE(actions[16]->isSeparator());
    EXPECT_EQ(actions[17]->text(), "&Other...");
    EXPECT_EQ(actions[15]->text(), "White");
    for (std::size_t i = 0; i < swatches.size(); ++i) {
        // Triggering the action stands in for a click without opening the menu; action i must
        // carry swatch i.
        actions[static_cast<int>(i)]->trigger();
        EXPECT_EQ(button.Color(), swatches[i]) << i;
    }
    EXPECT_EQ(swatches.front(), clBlack);
    EXPECT_EQ(swatches.back(), clWhite);
}

TEST(ColorButtonTest, OtherOpensTheSystemColorDialog)
{
    TColorButton button;
    button.SetColor(0x102030);
    QAction* other = button.Palette()->actions().last();

    QColor offered;
    // Starts with an option set, so the comparison with the empty set below passes only if the
    // lambda ran and the dialog had none.
    QColorDialog::ColorDialogOptions options{QColorDialog::ShowAlphaChannel};
    AnswerModal<QColorDialog>([&](QColorDialog& dialog) {
        offered = dialog.currentColor();
        options = dialog.options();
        dialog.setCurrentColor(QColor(1, 2, 3));
        dialog.accept();
    });
    other->trigger();
    // 0x102030 has red in its low byte, so the dialog must open on red 0x30, green 0x20, blue
    // 0x10.
    EXPECT_EQ(offered, QColor(0x30, 0x20, 0x10));
    EXPECT_EQ(options, QColorDialog::ColorDialogOptions());
    EXPECT_EQ(button.Color(), RGBColor(1, 2, 3));

    // Cancelling must discard the colour picked in the dialog and keep the one accepted before.
    AnswerModal<QColorDialog>([](QColorDialog& dialog) {
        dialog.setCurrentColor(QColor(9, 9, 9));
        dialog.reject();
    });
    other->trigger();
    EXPECT_EQ(button.Color(), RGBColor(1, 2, 3));
}

}  // namespace
