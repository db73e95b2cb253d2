/*
 * Builds the Options dialog and moves option values between the settings store, the controls and
 * the running viewer. The constructor makes the pages with design values, then loads the stored
 * values into the controls, applies them to the target, and lastly connects the controls that act
 * at once. The table kSettingKeys drives both directions: LoadSettings walks it to fill the
 * controls and the overlay font, and btnOKClick walks it to queue the texts for one commit. Its
 * order matters, since some entries build on what earlier ones set. Number parsing, font size
 * conversion and the mapping from list index to transition code are helpers that these steps
 * share.
 */
#include "SlideSettings.h"

#include "common/Random.h"
#include "common/TransitionTypes.h"
#include "transitions/Effects.h"
#include "widgets/ColorButton.h"
#include "widgets/ErrorReport.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFontDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>

#include <algorithm>
#include <array>
#include <limits>

namespace moravel {

namespace {

// The list's entries: "None", the nine effects in the table's order, then
// "Random Transitions". A stored index names an entry, so the list's length
// and order are part of the settings file's meaning.
static_assert(TfrmSettings::kTransitionCount == 1 + std::ssize(kEffects) + 1);
// Pins the length itself: the default text "10" in kSettingKeys means the last entry only while
// there are eleven. Another effect in the table stops the build here instead of quietly giving
// stored indexes a new meaning.
static_assert(TfrmSettings::kTransitionCount == 11);
constexpr int kRandomIndex = TfrmSettings::kTransitionCount - 1;

// The largest overlay font the store can ask for: a settings file must not
// make the overlay lay out text at absurd sizes.
constexpr int kMaxFontPixels = 1000;

// The load functions test for exactly this "1", so both sides must keep the same spelling.
QString Flag(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// The page owns the label. Its size is taken from the text in the font it inherits at this moment,
// so the page must already sit inside the dialog.
QLabel* PlaceLabel(QWidget* page, const char* name, const QString& text, int left, int top)
{
    auto* label = new QLabel(text, page);
    label->setObjectName(QLatin1String(name));
    label->move(left, top);
    label->adjustSize();
    return label;
}

QCheckBox* PlaceCheckBox(QWidget* page, const char* name, const QString& text, int left, int top)
{
    auto* box = new QCheckBox(text, page);
    box->setObjectName(QLatin1String(name));
    box->move(left, top);
    box->adjustSize();
    return box;
}

QSlider* PlaceSlider(QWidget* page, const char* name, QRect geometry, int low, int high, int design)
{
    auto* slider = new QSlider(Qt::Horizontal, page);
    slider->setObjectName(QLatin1String(name));
    slider->setGeometry(geometry);
    // The range comes before the value: a new QSlider ends at 99, so a design value of 200 would
    // be cut to 99 if it were set first.
    slider->setRange(low, high);
    slider->setSingleStep(1);
    slider->setValue(design);
    slider->setTickPosition(QSlider::NoTicks);
    return slider;
}

// A size in pixels keeps the text in step with the fixed pixel geometry of the dialog, whatever
// the screen's resolution.
QFont PixelFont(const char* face, int pixels)
{
    QFont font{QString::fromLatin1(face)};
    font.setPixelSize(pixels);
    return font;
}

// The font dialog's "Effects" box, where the colour choice joins strike-out
// and underline; null when this Qt lays the dialog out otherwise.
QGroupBox* EffectsBox(QFontDialog& dialog)
{
    // Searches by content, not by caption, because Qt translates its captions: the first group box
    // with a check box inside it is taken.
    for (QGroupBox* box : dialog.findChildren<QGroupBox*>())
        if (box->findChild<QCheckBox*>())
            return box;
    return nullptr;
}

}  // namespace

// Strict decimal parser for stored numbers: one optional sign, then digits up to the end. Spaces,
// an empty text, a lone sign or a number outside 32 bits throw EConvertError, which ends the
// loading that called it.
std::int32_t StrToInt(const QString& text)
{
    // Never returns; the result type only lets callers write "return fail()".
    const auto fail = [&text]() -> std::int32_t {
        throw EConvertError(("'" + text + "' is not a valid integer value").toStdString());
    };
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return fail();
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return fail();
        value = value * 10 + (c - u'0');
        // Tested after each digit, so the 64-bit value stays small enough for the next
        // multiplication however long the text is. One more than the maximum is let through
        // because "-2147483648" needs it.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)
            return fail();
    }
    if (negative)
        value = -value;
    // Refuses what the loop let through for the negative case: "2147483648" without a minus sign
    // stops here, while "-2147483648" has become negative and passes.
    if (value > std::numeric_limits<std::int32_t>::max())
        return fail();
    return static_cast<std::int32_t>(value);
}

// Counted in UTC, so it doesn't follow the local time zone. The result stays below 86,400,000 and
// fits the unsigned type.
std::uint32_t MillisecondsSinceMidnight()
{
    return static_cast<std::uint32_t>(
        QDateTime::currentDateTimeUtc().time().msecsSinceStartOfDay());
}

// Converts at 96 pixels to 72 points, rounded to nearest: 8 points give (768 + 36) / 72 = 11
// pixels, 10 points give 13. The sign is dropped, so -8 also gives 11. Zero would come out as 1
// pixel, which is why the "Fontsize" entry filters it out first, and 750 points or more end at
// kMaxFontPixels.
int FontPixelsFromPoints(std::int32_t points)
{
    // Widened before the negation, since the lowest 32-bit number has no positive counterpart in
    // 32 bits.
    const std::int64_t size = points < 0 ? -std::int64_t{points} : std::int64_t{points};
    const std::int64_t pixels = (size * 96 + 36) / 72;
    return static_cast<int>(std::clamp<std::int64_t>(pixels, 1, kMaxFontPixels));
}

// Inverse of FontPixelsFromPoints: 13 pixels give (936 + 48) / 96 = 10 points, 11 pixels give 8.
// Whole point sizes from 1 to 750 survive the way to pixels and back, so a stored size doesn't
// drift from one session to the next.
int FontPoints(const QFont& font)
{
    if (font.pixelSize() > 0)
        return (font.pixelSize() * 72 + 48) / 96;
    // Qt reports a pixel size of -1 for a font that was set in points.
    return qRound(font.pointSizeF());
}

// Entries 1 to 9 are kEffects[0] to kEffects[8], shifted by one for "None". Null outside the list.
const char* TfrmSettings::TransitionCaption(int index)
{
    if (index == 0)
        return "None";
    if (index == kRandomIndex)
        return "Random Transitions";
    if (index > 0 && index < kRandomIndex)
        return kEffects[static_cast<std::size_t>(index - 1)].caption;
    return nullptr;
}

// Has a code for entries 0 to 9 only. "Random Transitions" and the index -1 of an empty selection
// give nullopt, which ApplySettings takes as "leave the viewer's current code".
std::optional<std::uint8_t> TfrmSettings::TransitionCode(int index)
{
    if (index == 0)
        return ttNone;
    if (index > 0 && index < kRandomIndex)
        return kEffects[static_cast<std::size_t>(index - 1)].code;
    return std::nullopt;
}

// The window hints ask for a title bar without a close button, and keyPressEvent swallows plain
// Escape, so OK is the offered way out. All controls must exist before FormCreate runs, because
// loading writes straight into them.
TfrmSettings::TfrmSettings(ISettingsTarget& target, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowStaysOnTopHint),
      fTarget(target)
{
    setObjectName(QStringLiteral("frmSettings"));
    setWindowTitle(QStringLiteral("Options"));
    // Set before the pages are built: their labels and check boxes measure themselves in the font
    // inherited from here.
    setFont(PixelFont("MS Sans Serif", 11));
    setFixedSize(339, 272);
    // Needs the fixed size above, as rect() gives the half size to step back from the screen's
    // centre.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());

    PC1 = new QTabWidget(this);
    PC1->setObjectName(QStringLiteral("PC1"));
    PC1->setGeometry(0, 0, 337, 217);
    BuildScreenPage();
    BuildExifPage();
    BuildSlideShowPage();
    TabSheet4 = new QWidget;
    TabSheet4->setObjectName(QStringLiteral("TabSheet4"));
    PC1->addTab(TabSheet4, QString());
    PC1->setCurrentIndex(0);

    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(136, 232, 75, 25);
    btnOK->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, &TfrmSettings::OkClicked);

    cbAutoFit = PlaceCheckBox(this, "cbAutoFit", QStringLiteral("Auto Fit"), 240, 224);
    // Stays hidden and has no entry in kSettingKeys, so it is neither loaded nor stored, yet it is
    // still handed over with the other viewer settings.
    cbAutoFit->setVisible(false);

    // The starting font must be complete before FormCreate: the stored font values change single
    // attributes of it, and whatever the file lacks stays as set here.
    fFontDialogFont.font = PixelFont("MS Sans Serif", 13);
    fFontDialogFont.color = clWhite;

    // As a form's creation handler: an error goes to the standard error
    // report and the dialog exists all the same.
    RunReported([this] { FormCreate(); });

    // "Auto Loop", "Audo Rotate", "Random Transitions" (and the hidden "Auto
    // Fit") act at once: every change goes to the viewer without "OK". The
    // first handover carries whatever loading left, even when it stopped.
    for (QCheckBox* box :
         {cbAutoLoop, cbAutoRotate, cbAutoFit, cbSubfolders, cbShuffle, cbAllTypes})
        connect(box, &QCheckBox::toggled, this, &TfrmSettings::HandOverViewerSettings);
    // The list takes part because "Random Transitions" is an entry of it, not a check box. These
    // connections follow FormCreate, so the viewer isn't sent a half-loaded set for each value
    // that loading changes.
    connect(
        cbTransition, &QComboBox::currentIndexChanged, this, &TfrmSettings::HandOverViewerSettings);
    HandOverViewerSettings();
}

TViewerSettings TfrmSettings::ViewerSettings() const
{
    TViewerSettings settings;
    settings.autoLoop = cbAutoLoop->isChecked();
    settings.autoRotate = cbAutoRotate->isChecked();
    // The last entry, index 10 of 11, is the random one. An empty selection has index -1 and
    // counts as not random.
    settings.randomTransitions = cbTransition->currentIndex() == cbTransition->count() - 1;
    settings.autoFit = cbAutoFit->isChecked();
    settings.subfolders = cbSubfolders->isChecked();
    settings.shuffle = cbShuffle->isChecked();
    settings.allTypes = cbAllTypes->isChecked();
    return settings;
}

// Sends the complete set whichever control changed, so the viewer never has to merge single
// options.
void TfrmSettings::HandOverViewerSettings()
{
    fTarget.SetViewerSettings(ViewerSettings());
}

void TfrmSettings::BuildScreenPage()
{
    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    // The tab widget adopts the page here, before anything is placed on it. Placed earlier, the
    // labels would be measured in the application's font instead of the dialog's.
    PC1->addTab(TabSheet1, QStringLiteral("Screen"));

    Label9 = PlaceLabel(TabSheet1, "Label9", QStringLiteral("Background Color"), 16, 24);
    SelColor = new TColorButton(TabSheet1);
    SelColor->setObjectName(QStringLiteral("SelColor"));
    SelColor->setGeometry(32, 40, 57, 25);
    SelColor->SetColor(clBlack);
    SelColor->setFocusPolicy(Qt::ClickFocus);  // not a tab stop

    Label8 = PlaceLabel(TabSheet1, "Label8", QStringLiteral("Transition Speed"), 184, 40);
    // The value is milliseconds and goes to the viewer unscaled. The 200 lasts only until loading,
    // which puts in the stored value or the default "300".
    tbTransitionSpeed =
        PlaceSlider(TabSheet1, "tbTransitionSpeed", QRect(144, 52, 150, 33), 100, 1000, 200);

    Label7 = PlaceLabel(TabSheet1, "Label7", QStringLiteral("Transition Type"), 176, 96);
    cbTransition = new QComboBox(TabSheet1);
    cbTransition->setObjectName(QStringLiteral("cbTransition"));
    cbTransition->setGeometry(152, 112, 145, 21);
    // The position in this loop is the index that gets stored, so entries must be added in exactly
    // this order.
    for (int index = 0; index < kTransitionCount; ++index)
        cbTransition->addItem(QLatin1String(TransitionCaption(index)));
    cbTransition->setCurrentIndex(0);

    cbAutoRotate = PlaceCheckBox(TabSheet1, "cbAutoRotate", QStringLiteral("Audo Rotate"), 24, 92);
    cbAutoLoop = PlaceCheckBox(TabSheet1, "cbAutoLoop", QStringLiteral("Auto Loop"), 24, 124);

    QWidget::setTabOrder(tbTransitionSpeed, cbTransition);
    QWidget::setTabOrder(cbTransition, cbAutoRotate);
    QWidget::setTabOrder(cbAutoRotate, cbAutoLoop);
}

void TfrmSettings::BuildExifPage()
{
    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    PC1->addTab(TabSheet2, QStringLiteral("EXIF"));

    Label10 = PlaceLabel(TabSheet2, "Label10", QStringLiteral("EXIF Font Attributes"), 40, 64);
    BitBtn1 = new QPushButton(QStringLiteral("EXIF Font"), TabSheet2);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(32, 84, 105, 25);
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    BitBtn1->setFont(PixelFont("MS Sans Serif", 13));
    QPalette buttonPalette = BitBtn1->palette();
    buttonPalette.setColor(QPalette::ButtonText, Qt::black);
    BitBtn1->setPalette(buttonPalette);
    connect(
        BitBtn1, &QPushButton::clicked, this, [this] { RunReported([this] { BitBtn1Click(); }); });

    EXIFBackground = new QGroupBox(QStringLiteral("EXIF Background"), TabSheet2);
    EXIFBackground->setObjectName(QStringLiteral("EXIFBackground"));
    EXIFBackground->setGeometry(176, 52, 121, 77);
    auto* items = new QVBoxLayout(EXIFBackground);
    EXIFBackgroundItems = new QButtonGroup(EXIFBackground);
    // The ids are 0 for "Transparent" and 1 for "Opaque". They are the numbers stored under
    // "EXIFBackground", and EXIFBackgroundClick tests for 0.
    int id = 0;
    for (const char* caption : {"Transparent", "Opaque"}) {
        auto* item = new QRadioButton(QLatin1String(caption), EXIFBackground);
        items->addWidget(item);
        EXIFBackgroundItems->addButton(item, id++);
    }
    EXIFBackgroundItems->button(1)->setChecked(true);
    // idClicked reports the user's clicks but not setChecked. Loading therefore doesn't reach the
    // overlay through this connection and needs the "loaded" hook of the "EXIFBackground" entry.
    connect(EXIFBackgroundItems, &QButtonGroup::idClicked, this, [this] {
        RunReported([this] { EXIFBackgroundClick(); });
    });
}

void TfrmSettings::BuildSlideShowPage()
{
    TabSheet3 = new QWidget;
    TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
    PC1->addTab(TabSheet3, QStringLiteral("Slide Show"));

    Label6 = PlaceLabel(TabSheet3, "Label6", QStringLiteral("Seconds per image"), 120, 40);
    // Whole seconds from 2 to 10; ApplySettings turns them into milliseconds.
    tbImageTime = PlaceSlider(TabSheet3, "tbImageTime", QRect(88, 64, 150, 33), 2, 10, 4);
    tbImageTime->setTickPosition(QSlider::TicksBelow);
    tbImageTime->setTickInterval(1);
    tbImageTime->setToolTip(QStringLiteral("Seconds between images"));

    const char* const scaleNames[] = {"Label1", "Label2", "Label3", "Label4", "Label5"};
    // Writes 2, 4, 6, 8 and 10 at 32-pixel steps from x = 96. The numbers follow the slider's
    // range, so the two must change together.
    for (int i = 0; i < 5; ++i)
        PlaceLabel(TabSheet3, scaleNames[i], QString::number(2 + 2 * i), 96 + 32 * i, 104);

    Label14 = PlaceLabel(TabSheet3,
                         "Label14",
                         QStringLiteral("(Transition settings are on the Screen tab)"),
                         64,
                         160);

    cbSubfolders =
        PlaceCheckBox(TabSheet3, "cbSubfolders", QStringLiteral("Include Subfolders"), 24, 119);
    cbShuffle = PlaceCheckBox(TabSheet3, "cbShuffle", QStringLiteral("Shuffle"), 200, 119);
    cbAllTypes =
        PlaceCheckBox(TabSheet3, "cbAllTypes", QStringLiteral("Show All Picture Types"), 24, 139);
    QWidget::setTabOrder(tbImageTime, cbSubfolders);
    QWidget::setTabOrder(cbSubfolders, cbShuffle);
    QWidget::setTabOrder(cbShuffle, cbAllTypes);
}

// Loading comes first because ApplySettings reads only the controls. When loading throws, applying
// is skipped and the viewer keeps its slide interval, transition and colours.
void TfrmSettings::FormCreate()
{
    LoadSettings();
    ApplySettings();
}

// Commits at once, so each default written during loading replaces the file by itself. An
// ERegistryException from the commit passes to the caller and ends the loading.
void TfrmSettings::Store(const QString& name, const QString& text)
{
    reg1.QueueValue(name, text);
    reg1.CommitValues();  // a store that cannot be made is left alone
}

// The stored values in the order they are loaded and stored: the twelve, then
// the options beyond them. Values
// 1 to 6 are written with their defaults when missing at loading; the others
// keep the design values. The five font values load into FontDialog1's font
// and are stored from the overlay's own font, which received it at loading
// and after every confirmed choice.
const TfrmSettings::TSettingKey TfrmSettings::kSettingKeys[kSettingKeyCount] = {
    {"ImageTime",
     "3",
     [](TfrmSettings& f, const QString& text) { f.tbImageTime->setValue(StrToInt(text)); },
     [](const TfrmSettings& f, const TOverlayFont&) {
         // The slider has already limited what was loaded: a stored "60" became 10, and 10 is what
         // the next OK writes.
         return QString::number(f.tbImageTime->value());
     }},
    {"TransitionType",
     "10",
     [](TfrmSettings& f, const QString& text) {
         const std::int32_t index = StrToInt(text);
         // A number outside the list clears the selection instead of picking a neighbour: "11"
         // gives -1. ApplySettings then sends no transition code, and OK stores "-1", which loads
         // the same way again.
         f.cbTransition->setCurrentIndex(index >= 0 && index < f.cbTransition->count() ? index
                                                                                       : -1);
     },
     [](const TfrmSettings& f, const TOverlayFont&) {
         return QString::number(f.cbTransition->currentIndex());
     }},
    {"TransitionSpeed",
     "300",
     [](TfrmSettings& f, const QString& text) { f.tbTransitionSpeed->setValue(StrToInt(text)); },
     [](const TfrmSettings& f, const TOverlayFont&) {
         return QString::number(f.tbTransitionSpeed->value());
     }},
    {"BGColor",
     "0",
     [](TfrmSettings& f, const QString& text) { f.SelColor->SetColor(StrToInt(text)); },
     [](const TfrmSettings& f, const TOverlayFont&) {
         return QString::number(f.SelColor->Color());
     }},
    {"AutoLoop",
     "1",
     [](TfrmSettings& f, const QString& text) {
         // Only the exact text "1" checks the box. Other present texts, such as "0" or "true",
         // clear it, while a missing value takes the default "1".
         f.cbAutoLoop->setChecked(text == QStringLiteral("1"));
     },
     [](const TfrmSettings& f, const TOverlayFont&) { return Flag(f.cbAutoLoop->isChecked()); }},
    {"AutoRotate",
     "1",
     [](TfrmSettings& f, const QString& text) {
         f.cbAutoRotate->setChecked(text == QStringLiteral("1"));
     },
     [](const TfrmSettings& f, const TOverlayFont&) { return Flag(f.cbAutoRotate->isChecked()); }},
    {"EXIFBackground",
     nullptr,
     [](TfrmSettings& f, const QString& text) { f.SetExifBackgroundIndex(StrToInt(text)); },
     [](const TfrmSettings& f, const TOverlayFont&) {
         // Gives "-1" when neither button is checked, which SetExifBackgroundIndex reads back as
         // no choice.
         return QString::number(f.ExifBackgroundIndex());
     },
     // Present or not, the overlay's transparency follows the radio group.
     [](TfrmSettings& f) { f.EXIFBackgroundClick(); }},
    {"Fontname",
     nullptr,
     [](TfrmSettings& f, const QString& text) { f.fFontDialogFont.font.setFamily(text); },
     [](const TfrmSettings&, const TOverlayFont& overlay) { return overlay.font.family(); }},
    {"Fontsize",
     nullptr,
     [](TfrmSettings& f, const QString& text) {
         const std::int32_t points = StrToInt(text);
         // Negative sizes are accepted and used by their magnitude. For zero, the pixel size set
         // in the constructor stays.
         if (points != 0)  // a zero size asks for no particular size
             f.fFontDialogFont.font.setPixelSize(FontPixelsFromPoints(points));
     },
     [](const TfrmSettings&, const TOverlayFont& overlay) {
         return QString::number(FontPoints(overlay.font));
     }},
    {"Fontcolor",
     nullptr,
     [](TfrmSettings& f, const QString& text) { f.fFontDialogFont.color = StrToInt(text); },
     [](const TfrmSettings&, const TOverlayFont& overlay) {
         return QString::number(overlay.color);
     }},
    {"Fontbold",
     nullptr,
     [](TfrmSettings& f, const QString& text) {
         if (text != QStringLiteral("1"))
             return;
         // Bold replaces every other style.
         QFont& font = f.fFontDialogFont.font;
         // "Fontitalic" has to come after this entry: with both stored as "1", bold clears italic
         // here and the next entry sets it again. In the opposite order the italic would be lost.
         font.setBold(true);
         font.setItalic(false);
         font.setUnderline(false);
         font.setStrikeOut(false);
     },
     [](const TfrmSettings&, const TOverlayFont& overlay) { return Flag(overlay.font.bold()); }},
    {"Fontitalic",
     nullptr,
     [](TfrmSettings& f, const QString& text) {
         if (text == QStringLiteral("1"))
             f.fFontDialogFont.font.setItalic(true);
     },
     [](const TfrmSettings&, const TOverlayFont& overlay) { return Flag(overlay.font.italic()); }},
    {"AllTypes",
     nullptr,
     [](TfrmSettings& f, const QString& text) {
         // The closing "true" in this entry and the two after it is storedWhenSet: a cleared box
         // adds nothing to the file until the file already holds a value for it.
         f.cbAllTypes->setChecked(text == QStringLiteral("1"));
     },
     [](const TfrmSettings& f, const TOverlayFont&) { return Flag(f.cbAllTypes->isChecked()); },
     nullptr,
     true},
    {"Subfolders",
     nullptr,
     [](TfrmSettings& f, const QString& text) {
         f.cbSubfolders->setChecked(text == QStringLiteral("1"));
     },
     [](const TfrmSettings& f, const TOverlayFont&) { return Flag(f.cbSubfolders->isChecked()); },
     nullptr,
     true},
    {"Shuffle",
     nullptr,
     [](TfrmSettings& f, const QString& text) {
         f.cbShuffle->setChecked(text == QStringLiteral("1"));
     },
     [](const TfrmSettings& f, const TOverlayFont&) { return Flag(f.cbShuffle->isChecked()); },
     nullptr,
     true},
};

// Takes each key in turn: a present text is loaded, a missing one is replaced by its default if it
// has one, and then the key's hook runs. A text that can't be converted throws out of the loop, so
// later keys keep their design values and the overlay font isn't handed over.
void TfrmSettings::LoadSettings()
{
    // A file the store cannot use is set aside once, and said so; loading
    // then starts from a fresh file.
    const QString unusable = reg1.SetAsideUnusableFile();
    // Reported here rather than thrown, so loading goes on with the defaults.
    if (!unusable.isEmpty())
        ShowErrorReport(unusable);

    for (const TSettingKey& key : kSettingKeys) {
        const QString name = QLatin1String(key.name);
        const QString text = reg1.ReadValue(name);
        if (IsPresent(text)) {
            key.load(*this, text);
        } else if (key.missing) {
            // The default goes through the control, and the control's value
            // is what is written.
            key.load(*this, QLatin1String(key.missing));
            // The font argument only completes the call: the six entries with a default read their
            // text from a control and ignore it.
            Store(name, key.store(*this, fFontDialogFont));
        }
        if (key.loaded)
            key.loaded(*this);
    }
    // Waits until the loop is done, so the overlay gets name, size, colour and style together.
    fTarget.SetOverlayFont(fFontDialogFont);
}

// Pushes the control values to the viewer, both after loading and on OK. It leaves out the
// overlay's font and transparency, which are handed over when they are loaded or chosen.
void TfrmSettings::ApplySettings()
{
    // Slider seconds to timer milliseconds: 3 becomes 3000.
    fTarget.SetSlideInterval(tbImageTime->value() * 1000);
    const int index = cbTransition->currentIndex();
    // Three cases: index 10 seeds the random numbers and sends no code, 0 to 9 send the entry's
    // code, and -1 does neither.
    if (index == kRandomIndex)
        SetRandSeed(MillisecondsSinceMidnight());
    else if (const auto code = TransitionCode(index))
        fTarget.SetCurrentTransition(*code);
    fTarget.SetTransitionDuration(tbTransitionSpeed->value());
    fTarget.SetViewBackground(SelColor->Color());
    // One colour choice serves both the picture view and the overlay label's background.
    fTarget.SetOverlayColor(SelColor->Color());
}

// Applies before storing, so the viewer has the new options even when the commit fails.
void TfrmSettings::btnOKClick()
{
    ApplySettings();
    // All of them in one commit: one replacement of the file, so a crash
    // leaves either the old options or the new ones.
    const TOverlayFont overlay = fTarget.OverlayFont();
    for (const TSettingKey& key : kSettingKeys) {
        const QString name = QLatin1String(key.name);
        const QString text = key.store(*this, overlay);
        // An unchecked box with no stored value is skipped, so its key stays out of the file. Once
        // "1" has been stored, clearing the box does write "0", otherwise the old "1" would load
        // again. The storedWhenSet test comes first, as "0" is an ordinary value for other keys,
        // such as a black "BGColor".
        if (key.storedWhenSet && text == Flag(false) && !IsPresent(reg1.ReadValue(name)))
            continue;
        reg1.QueueValue(name, text);
    }
    reg1.CommitValues();  // a store that cannot be made is left alone
}

void TfrmSettings::OkClicked()
{
    // The result is set before the click handling, so the dialog closes
    // whatever that handling does; its error goes to the error report.
    setResult(QDialog::Accepted);
    RunReported([this] { btnOKClick(); });
    done(QDialog::Accepted);
}

// Lets the user choose the overlay's font, with a colour button added to Qt's own dialog. The
// choice reaches the viewer at once, but the file only at the next OK.
void TfrmSettings::BitBtn1Click()
{
    QFont start = fFontDialogFont.font;
    // The dialog offers sizes in points, so the 13-pixel font opens as 10. Qt refuses point sizes
    // of zero or less, hence the lower bound.
    start.setPointSize(std::max(1, FontPoints(start)));
    QFontDialog dialog(start, this);
    // A native dialog would have no Qt group box for EffectsBox to find, and so no place for the
    // colour button.
    dialog.setOption(QFontDialog::DontUseNativeDialog);
    TColorButton* color = nullptr;
    if (QGroupBox* effects = EffectsBox(dialog)) {
        // When the box is missing or laid out some other way, the dialog still opens without the
        // button and the colour stays as it was.
        if (auto* rows = qobject_cast<QBoxLayout*>(effects->layout())) {
            auto* row = new QHBoxLayout;
            row->addWidget(new QLabel(tr("Color:"), effects));
            color = new TColorButton(effects);
            color->setObjectName(QStringLiteral("FontColor"));
            color->SetColor(fFontDialogFont.color);
            row->addWidget(color);
            rows->addLayout(row);
        }
    }
    // Cancelling returns before anything is assigned, so the font and the overlay are untouched.
    if (dialog.exec() != QDialog::Accepted)
        return;
    QFont chosen = dialog.selectedFont();
    // The overlay needs a pixel size, while the dialog normally returns points. Fractions count
    // here: 10.5 points give 14 pixels, where whole points go through FontPixelsFromPoints.
    if (chosen.pixelSize() <= 0)
        chosen.setPixelSize(std::clamp(qRound(chosen.pointSizeF() * 96 / 72), 1, kMaxFontPixels));
    fFontDialogFont.font = chosen;
    // The button belongs to the dialog, so its colour must be read before the dialog goes out of
    // scope.
    if (color)
        fFontDialogFont.color = color->Color();
    fTarget.SetOverlayFont(fFontDialogFont);
}

// QDialog would close as rejected on Escape. Accepting the event without passing it on keeps the
// dialog open, while other keys go on, so Enter still presses the default button.
void TfrmSettings::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Only index 0 means transparent; no choice at all (-1) counts as opaque.
void TfrmSettings::EXIFBackgroundClick()
{
    fTarget.SetOverlayTransparent(ExifBackgroundIndex() == 0);
}

// checkedId gives -1 when no button is checked.
int TfrmSettings::ExifBackgroundIndex() const
{
    return EXIFBackgroundItems->checkedId();
}

// Takes any stored number: 7 is pulled to 1 and -5 to -1, so button() below is asked only for an
// id that exists. Updating the overlay is left to the caller.
void TfrmSettings::SetExifBackgroundIndex(int index)
{
    index = std::clamp(index, -1, 1);
    if (index >= 0) {
        EXIFBackgroundItems->button(index)->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked; let go of it for a moment.
    EXIFBackgroundItems->setExclusive(false);
    // While the group was exclusive, unchecking its checked button would have no effect.
    // Exclusiveness returns right after the loop, so the next choice is again a single one.
    for (QAbstractButton* button : EXIFBackgroundItems->buttons())
        button->setChecked(false);
    EXIFBackgroundItems->setExclusive(true);
}

bool TfrmSettings::AutoLoop() const
{
    return cbAutoLoop->isChecked();
}
bool TfrmSettings::AutoRotate() const
{
    return cbAutoRotate->isChecked();
}
bool TfrmSettings::AutoFit() const
{
    return cbAutoFit->isChecked();
}
// May be -1, after a stored index outside the list, so a caller must test it before using it as a
// position.
int TfrmSettings::TransitionIndex() const
{
    return cbTransition->currentIndex();
}
int TfrmSettings::TransitionCount() const
{
    return cbTransition->count();
}

}  // namespace moravel
