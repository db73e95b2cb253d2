/*
 * Builds a fixed-size About dialog from controls at absolute pixel positions and keeps it centred
 * on its parent's screen. Centring runs twice per showing: setVisible does it while the window is
 * still hidden, and showEvent repeats it with the real frame.
 */
#include "uAbout.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

namespace moravel {

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(298, 281);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // The font is sized in pixels like the layout, so the text keeps its proportion to the fixed
    // boxes at any DPI.
    QFont base(QStringLiteral("MS Sans Serif"));
    base.setPixelSize(11);
    setFont(base);

    // A lowered outer bevel around a raised inner one: a sunken box of one
    // line with no middle line draws exactly these two.
    auto* panel = new QFrame(this);
    panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
    panel->setLineWidth(1);
    panel->setMidLineWidth(0);
    panel->setGeometry(8, 8, 281, 225);
    Panel1 = panel;

    auto* icon = new QLabel(panel);
    icon->setGeometry(48, 16, 41, 41);
    icon->setPixmap(QPixmap(QStringLiteral(":/moravel/icon.png"))
                        .scaled(41, 41, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    ProductName = new QLabel(QStringLiteral("Moravel"), panel);
    QFont nameFont(QStringLiteral("MS Sans Serif"));
    nameFont.setPixelSize(19);
    nameFont.setBold(true);
    ProductName->setFont(nameFont);
    QPalette maroon = ProductName->palette();
    maroon.setColor(QPalette::WindowText, QColor(128, 0, 0));
    ProductName->setPalette(maroon);
    ProductName->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Centred in the panel: 8 + 265 leaves 8 of its 281 pixels on the right.
    ProductName->setGeometry(8, 16, 265, 24);

    Version = new QLabel(QStringLiteral("Version " MORAVEL_VERSION), panel);
    Version->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Version->setGeometry(8, 40, 265, 16);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setGeometry(111, 244, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmAbout::CentreOnScreen()
{
    QScreen* target = parentWidget() ? parentWidget()->screen() : screen();
    if (!target)
        return;
    QRect frame = frameGeometry();
    // move() takes the frame's corner, so the rectangle centred includes the title bar, and
    // availableGeometry leaves out desktop panels. For a frame already in place the move is
    // skipped.
    frame.moveCenter(target->availableGeometry().center());
    if (frame.topLeft() != pos())
        move(frame.topLeft());
}

void TfrmAbout::setVisible(bool visible)
{
    // Only a change from hidden to visible centres here; showing an already visible window again
    // leaves it where the user put it.
    if (visible && !isVisible())
        CentreOnScreen();
    QDialog::setVisible(visible);
}

void TfrmAbout::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The window frame's size is known only now.
    CentreOnScreen();
}

}  // namespace moravel
