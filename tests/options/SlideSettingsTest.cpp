// The Options dialog on the offscreen platform, against a recording viewer:
// its design, loading the stored values (defaults, clamping, the present
// test, where an error stops loading), applying them, "OK" storing all
// twelve, and the font dialog.
#include "options/SlideSettings.h"

#include "FakeViewer.h"
#include "SettingsHome.h"
#include "common/Random.h"
#include "common/TransitionTypes.h"
#include "transitions/Effects.h"
#include "widgets/ColorButton.h"
#include "widgets/ErrorReport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace moravel {

// GoogleTest finds this function through the namespace of its argument, so it has to stand in
// moravel beside TViewerSettings. Otherwise a failed comparison would print raw bytes.
void PrintTo(const TViewerSettings& s, std::ostream* os)
{
    *os << "{autoLoop " << s.autoLoop << ", autoRotate " << s.autoRotate << ", random "
        << s.randomTransitions << ", autoFit " << s.autoFit << "}";
}

}  // namespace moravel

using namespace moravel;
using moravel::test::TFakeViewer;
using moravel::test::TSettingsHome;

namespace {

using TValues = std::map<std::string, std::string>;

TValues StoredValues(const QString& path)
{
    // Reads through QSettings and not through the store, so what the dialog wrote is checked by an
    // independent reader. A missing file gives an empty map.
    TValues values;
    const QSettings settings(path, QSettings::IniFormat);
    for (const QString& key : settings.allKeys())
        values[key.toStdString()] = settings.value(key).toString().toStdString();
    return values;
}

// Runs `answer` on the modal dialog of type D once it is up.
template <typename D>
void AnswerModal(std::function<void(D&)> answer)
{
    // Opening a modal dialog blocks the caller until it closes, so a test calls this first. The
    // zero timer fires once an event loop runs, which is the dialog's own. `answer` is captured by
    // value because this function has returned by then.
    QTimer::singleShot(0, [answer] {
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!dialog) {
            // The cast gives null both when no modal window is up and when it is of another type.
            // In either case another zero timer is set, and the attempt is repeated until the
            // right dialog appears.
            AnswerModal<D>(answer);
            return;
        }
        answer(*dialog);
    });
}

class SlideSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Error reports are collected in fErrors, in order, so a test can check their exact texts.
        // A report of another kind fails the test at once.
        SetMessageRecorder([this](TMessageKind kind, const QString& text) {
            EXPECT_EQ(kind, TMessageKind::Error);
            fErrors.push_back(text.toStdString());
        });
    }
    // The recorder holds a pointer to this fixture, so it has to be taken out before the fixture
    // is destroyed.
    void TearDown() override { SetMessageRecorder({}); }

    // A settings file holding `lines` (INI "name=value" lines).
    void WriteSettings(const std::vector<std::string>& lines)
    {
        // Replaces the whole file. With no lines it holds just the section header, which gives a
        // start without any stored value.
        QByteArray content = "[General]\n";
        for (const std::string& line : lines)
            content += QByteArray::fromStdString(line) + "\n";
        fHome.Write(content);
    }
    // The form gets the fixture's viewer by reference and loads the settings in its constructor,
    // so WriteSettings has to come before it. Tests keep the form in a local variable, which ends
    // before the viewer does.
    std::unique_ptr<TfrmSettings> Create() { return std::make_unique<TfrmSettings>(fViewer); }

    // Being the first member, it redirects the settings path before the rest of the fixture exists
    // and restores it after the rest is gone.
    TSettingsHome fHome;
    TFakeViewer fViewer;
    std::vector<std::string> fErrors;
};

TEST_F(SlideSettingsTest, FormHasItsCaptionSizeFontAndPlace)
{
    const auto form = Create();
    EXPECT_EQ(form->windowTitle(), "Options");
    EXPECT_EQ(form->size(), QSize(339, 272));
    // Equal minimum and maximum sizes make the window fixed; the size alone would still let the
    // user resize it.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    // CustomizeWindowHint turns off the title bar buttons Qt would add by itself, so the three
    // checks below hold only together with it.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(form->font().family(), "MS Sans Serif");
    EXPECT_EQ(form->font().pixelSize(), 11);
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    // The centre of a rectangle is rounded to whole pixels, and the width of 339 is odd, so one
    // pixel of difference is allowed.
    EXPECT_LE((form->geometry().center() - desktop.center()).manhattanLength(), 1);

    EXPECT_EQ(form->btnOK->text(), "OK");
    EXPECT_EQ(form->btnOK->geometry(), QRect(136, 232, 75, 25));
    EXPECT_EQ(form->PC1->geometry(), QRect(0, 0, 337, 217));
    ASSERT_EQ(form->PC1->count(), 4);
    const char* const tabs[] = {"Screen", "EXIF", "Slide Show", ""};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(form->PC1->tabText(i), tabs[i]);
    EXPECT_EQ(form->PC1->currentIndex(), 0);
    // The fourth page has an empty title and no controls, yet it counts as a tab.
    EXPECT_TRUE(form->TabSheet4->children().isEmpty());

    form->show();
    // Before show() every child reports itself as not visible, so this check says something only
    // after it. The box is hidden but keeps its place, text and state.
    EXPECT_FALSE(form->cbAutoFit->isVisible());
    EXPECT_FALSE(form->cbAutoFit->isChecked());
    EXPECT_FALSE(form->AutoFit());
    EXPECT_EQ(form->cbAutoFit->pos(), QPoint(240, 224));
    EXPECT_EQ(form->cbAutoFit->text(), "Auto Fit");
    // Only "OK" closes it: there is no cancel button for Esc.
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_TRUE(form->isVisible());
    // The last page shown is kept for the next showing.
    form->PC1->setCurrentIndex(2);
    form->hide();
    form->show();
    EXPECT_EQ(form->PC1->currentIndex(), 2);
}

TEST_F(SlideSettingsTest, ControlsHaveTheirTextsAndPlaces)
{
    const auto form = Create();
    struct Control {
        // `name` is the Qt object name, by which the control is looked up. A null `text` leaves
        // the text unchecked.
        const char* name;
        QRect geometry;  // an empty size: only the place is fixed
        const char* text;
    };
    const Control controls[] = {
        {"Label9", {16, 24, 0, 0}, "Background Color"},
        {"SelColor", {32, 40, 57, 25}, nullptr},
        {"Label8", {184, 40, 0, 0}, "Transition Speed"},
        {"tbTransitionSpeed", {144, 52, 150, 33}, nullptr},
        {"Label7", {176, 96, 0, 0}, "Transition Type"},
        {"cbTransition", {152, 112, 145, 21}, nullptr},
        {"cbAutoRotate", {24, 92, 0, 0}, "Audo Rotate"},
        {"cbAutoLoop", {24, 124, 0, 0}, "Auto Loop"},
        {"Label10", {40, 64, 0, 0}, "EXIF Font Attributes"},
        {"BitBtn1", {32, 84, 105, 25}, "EXIF Font"},
        {"EXIFBackground", {176, 52, 121, 77}, nullptr},
        {"Label6", {120, 40, 0, 0}, "Seconds per image"},
        {"tbImageTime", {88, 64, 150, 33}, nullptr},
        {"Label1", {96, 104, 0, 0}, "2"},
        {"Label2", {128, 104, 0, 0}, "4"},
        {"Label3", {160, 104, 0, 0}, "6"},
        {"Label4", {192, 104, 0, 0}, "8"},
        {"Label5", {224, 104, 0, 0}, "10"},
        {"Label14", {64, 160, 0, 0}, "(Transition settings are on the Screen tab)"},
    };
    for (const Control& c : controls) {
        const auto* widget = form->findChild<QWidget*>(c.name);
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->pos(), c.geometry.topLeft()) << c.name;
        // Labels and check boxes size themselves by their text and font, so for most of them only
        // the position is fixed. Positions are relative to the page that holds the control.
        if (!c.geometry.size().isEmpty()) {
            EXPECT_EQ(widget->size(), c.geometry.size()) << c.name;
        }
        if (c.text) {
            // The text is read through Qt's property system, so labels, check boxes and buttons go
            // through the same line without casts.
            EXPECT_EQ(widget->property("text").toString(), c.text) << c.name;
        }
    }
    // Pages: each control sits on its own page.
    EXPECT_EQ(form->SelColor->parentWidget(), form->TabSheet1);
    EXPECT_EQ(form->BitBtn1->parentWidget(), form->TabSheet2);
    EXPECT_EQ(form->tbImageTime->parentWidget(), form->TabSheet3);

    // The colour button must not be reachable with the Tab key.
    EXPECT_FALSE(form->SelColor->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(form->tbTransitionSpeed->minimum(), 100);
    EXPECT_EQ(form->tbTransitionSpeed->maximum(), 1000);
    EXPECT_EQ(form->tbTransitionSpeed->singleStep(), 1);
    EXPECT_EQ(form->tbTransitionSpeed->tickPosition(), QSlider::NoTicks);
    EXPECT_EQ(form->tbImageTime->minimum(), 2);
    EXPECT_EQ(form->tbImageTime->maximum(), 10);
    EXPECT_EQ(form->tbImageTime->singleStep(), 1);
    EXPECT_EQ(form->tbImageTime->tickPosition(), QSlider::TicksBelow);
    EXPECT_EQ(form->tbImageTime->tickInterval(), 1);
    EXPECT_EQ(form->tbImageTime->toolTip(), "Seconds between images");

    const char* const entries[] = {"None",
                                   "Cross Fade",
                                   "Left To Right",
                                   "Right To Left",
                                   "Clock Sweep",
                                   "Speckled",
                                   "Horizontal Blinds",
                                   "Vertical Blinds",
                                   "Shredded",
                                   "Pixelization",
                                   "Random Transitions"};
    ASSERT_EQ(form->cbTransition->count(), 11);
    // Eleven entries: "None" at 0, the effects at 1 to 9 and "Random Transitions" at 10. The
    // stored TransitionType is this index, so the order cannot change without changing the meaning
    // of existing files.
    EXPECT_EQ(form->TransitionCount(), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(form->cbTransition->itemText(i), entries[i]);

    EXPECT_EQ(form->EXIFBackground->title(), "EXIF Background");
    ASSERT_EQ(form->EXIFBackgroundItems->buttons().size(), 2);
    // The ids 0 and 1 are the numbers stored as EXIFBackground, so they are part of the file
    // format and not just an order on screen.
    EXPECT_EQ(form->EXIFBackgroundItems->button(0)->text(), "Transparent");
    EXPECT_EQ(form->EXIFBackgroundItems->button(1)->text(), "Opaque");
    EXPECT_EQ(form->BitBtn1->font().family(), "MS Sans Serif");
    EXPECT_EQ(form->BitBtn1->font().pixelSize(), 13);
    EXPECT_FALSE(form->BitBtn1->icon().isNull());
}

TEST_F(SlideSettingsTest, TransitionEntriesAreNoneTheNineEffectsAndRandom)
{
    EXPECT_STREQ(TfrmSettings::TransitionCaption(0), "None");
    EXPECT_EQ(TfrmSettings::TransitionCode(0), ttNone);
    for (std::size_t i = 0; i < kEffects.size(); ++i) {
        // Entry 0 is "None", so effect i sits at index i + 1: the first effect of kEffects is
        // entry 1 and the ninth entry 9.
        const int index = static_cast<int>(i) + 1;
        EXPECT_STREQ(TfrmSettings::TransitionCaption(index), kEffects[i].caption) << index;
        EXPECT_EQ(TfrmSettings::TransitionCode(index), kEffects[i].code) << index;
    }
    EXPECT_STREQ(TfrmSettings::TransitionCaption(10), "Random Transitions");
    // Entry 10 has a caption but no code, because it stands for a choice made later. Indexes
    // outside the list, such as -1 for no selection, have neither; they give an empty result and
    // not an error.
    for (const int index : {-1, 10, 11})
        EXPECT_EQ(TfrmSettings::TransitionCode(index), std::nullopt) << index;
    for (const int index : {-1, 11})
        EXPECT_EQ(TfrmSettings::TransitionCaption(index), nullptr) << index;
}

TEST_F(SlideSettingsTest, FirstRunWritesExactlyTheSixDefaultsAndAppliesThem)
{
    // Starting from 0 shows that the seed found later was set while the form was created.
    SetRandSeed(0);
    // The seed is the time in milliseconds, so it has to lie between the readings taken before and
    // after. After midnight the count starts again, and then the later reading is smaller and the
    // range says nothing.
    const std::uint32_t before = MillisecondsSinceMidnight();
    const auto form = Create();
    const std::uint32_t after = MillisecondsSinceMidnight();
    EXPECT_TRUE(fErrors.empty());
    // Loading stores a default for each of these six when it is missing. EXIFBackground and the
    // five font values are not written until "OK", though the dialog has values for them too.
    EXPECT_EQ(StoredValues(fHome.File()),
              (TValues{{"ImageTime", "3"},
                       {"TransitionType", "10"},
                       {"TransitionSpeed", "300"},
                       {"BGColor", "0"},
                       {"AutoLoop", "1"},
                       {"AutoRotate", "1"}}));
    EXPECT_EQ(form->tbImageTime->value(), 3);
    EXPECT_EQ(form->TransitionIndex(), 10);
    EXPECT_TRUE(form->AutoLoop());
    EXPECT_TRUE(form->AutoRotate());
    EXPECT_EQ(form->ExifBackgroundIndex(), 1);

    // The slider counts seconds and the viewer milliseconds: 3 becomes 3000.
    EXPECT_EQ(fViewer.slideInterval, 3000);
    EXPECT_EQ(fViewer.currentTransition, 0);  // random keeps the code in force
    if (before <= after) {                    // not across midnight
        EXPECT_GE(RandSeed(), before);
        EXPECT_LE(RandSeed(), after);
    }
    EXPECT_EQ(fViewer.transitionDuration, 300);
    EXPECT_EQ(fViewer.background, clBlack);
    EXPECT_EQ(fViewer.overlayColor, clBlack);
    EXPECT_EQ(fViewer.overlayTransparent, false);
    // One font handed over in the whole creation; loading must not send the overlay several fonts
    // in a row.
    EXPECT_EQ(fViewer.fontsSet, 1);
    EXPECT_EQ(fViewer.overlayFont.font.family(), "MS Sans Serif");
    // 10 points at 96 pixels per inch are 13.3 pixels, rounded to 13; converted back, that gives
    // the 10 checked on the next line.
    EXPECT_EQ(fViewer.overlayFont.font.pixelSize(), 13);
    EXPECT_EQ(FontPoints(fViewer.overlayFont.font), 10);
    EXPECT_EQ(fViewer.overlayFont.color, clWhite);
    EXPECT_FALSE(fViewer.overlayFont.font.bold());
    EXPECT_FALSE(fViewer.overlayFont.font.italic());
}

TEST_F(SlideSettingsTest, StoredValuesLoadClampedAndOkWritesThemBack)
{
    // One stored line; what the dialog shows for it; what "OK" writes back.
    struct Case {
        std::string line;
        std::function<std::string(const TfrmSettings&)> shown;
        std::string expectedShown;
        std::string name;
        std::string expectedStored;
    };
    const auto imageTime = [](const TfrmSettings& f) {
        return std::to_string(f.tbImageTime->value());
    };
    const auto speed = [](const TfrmSettings& f) {
        return std::to_string(f.tbTransitionSpeed->value());
    };
    const auto transition = [](const TfrmSettings& f) {
        return std::to_string(f.TransitionIndex());
    };
    // Returns a C string, which std::function turns into the std::string that the case expects.
    const auto autoLoop = [](const TfrmSettings& f) { return f.AutoLoop() ? "on" : "off"; };
    const auto background = [](const TfrmSettings& f) {
        return std::to_string(f.ExifBackgroundIndex());
    };
    const auto color = [](const TfrmSettings& f) { return std::to_string(f.SelColor->Color()); };
    // Seconds and speed are clamped to their sliders: 25 gives 10 and 50 gives 100. A transition
    // outside the list becomes -1, no selection. EXIFBackground ends at its last entry above, 7
    // giving 1, and at -1 below. For AutoLoop only 1 is on, but a lone space counts as missing and
    // brings the default. Colours pass unclamped, negative ones included.
    const Case cases[] = {
        {"ImageTime=1", imageTime, "2", "ImageTime", "2"},
        {"ImageTime=25", imageTime, "10", "ImageTime", "10"},
        {"ImageTime=+7", imageTime, "7", "ImageTime", "7"},
        {"TransitionSpeed=50", speed, "100", "TransitionSpeed", "100"},
        {"TransitionSpeed=5000", speed, "1000", "TransitionSpeed", "1000"},
        {"TransitionType=11", transition, "-1", "TransitionType", "-1"},
        {"TransitionType=-4", transition, "-1", "TransitionType", "-1"},
        {"TransitionType=-1", transition, "-1", "TransitionType", "-1"},
        {"TransitionType=6", transition, "6", "TransitionType", "6"},
        {"AutoLoop=0", autoLoop, "off", "AutoLoop", "0"},
        {"AutoLoop=yes", autoLoop, "off", "AutoLoop", "0"},
        {"AutoLoop=2", autoLoop, "off", "AutoLoop", "0"},
        {"AutoLoop=\" \"", autoLoop, "on", "AutoLoop", "1"},
        {"AutoLoop=1", autoLoop, "on", "AutoLoop", "1"},
        {"EXIFBackground=7", background, "1", "EXIFBackground", "1"},
        {"EXIFBackground=-3", background, "-1", "EXIFBackground", "-1"},
        {"EXIFBackground=0", background, "0", "EXIFBackground", "0"},
        {"BGColor=16777215", color, "16777215", "BGColor", "16777215"},
        {"BGColor=-2147483633", color, "-2147483633", "BGColor", "-2147483633"},
    };
    for (const Case& c : cases) {
        TSettingsHome home;
        TFakeViewer viewer;
        {
            QByteArray content = "[General]\n" + QByteArray::fromStdString(c.line) + "\n";
            home.Write(content);
        }
        // The constructor loads and applies, so there is no separate call before the state is
        // checked.
        TfrmSettings form(viewer);
        EXPECT_TRUE(fErrors.empty()) << c.line;
        EXPECT_EQ(c.shown(form), c.expectedShown) << c.line;
        form.btnOKClick();
        const TValues stored = StoredValues(home.File());
        // The file began with one line, and "OK" writes the full set whatever was missing before.
        EXPECT_EQ(stored.size(), 12u) << c.line;
        // at() throws for a missing name, so the count is asked first and a gap shows as "(none)".
        EXPECT_EQ(stored.count(c.name) ? stored.at(c.name) : "(none)", c.expectedStored) << c.line;
        fErrors.clear();
    }
}

TEST_F(SlideSettingsTest, AStoredSpaceCountsAsMissingAndIsOverwrittenAtLoading)
{
    // The file holds a backslash and a t, which the INI syntax reads as a tab. A tab sorts before
    // a space, so like the lone space it does not count as present.
    WriteSettings({"AutoLoop=\" \"", "AutoRotate=\"\\t\"", "ImageTime=5"});
    const auto form = Create();
    EXPECT_TRUE(form->AutoLoop());
    EXPECT_TRUE(form->AutoRotate());
    const TValues stored = StoredValues(fHome.File());
    // Stored without pressing "OK": loading itself replaced the blank by the default 1, while
    // ImageTime, being present, kept its 5.
    EXPECT_EQ(stored.at("AutoLoop"), "1");
    EXPECT_EQ(stored.at("AutoRotate"), "1");
    EXPECT_EQ(stored.at("ImageTime"), "5");
}

TEST_F(SlideSettingsTest, OverlayTransparencyFollowsTheRadioGroup)
{
    struct Case {
        const char* line;
        bool transparent;
    };
    // Only index 0 is transparent. 7 is clamped to 1, -3 becomes -1, and with no stored value the
    // group stays on 1, so those three are opaque like the plain 1.
    for (const Case& c : {Case{"EXIFBackground=0", true},
                          Case{"EXIFBackground=1", false},
                          Case{"EXIFBackground=7", false},
                          Case{"EXIFBackground=-3", false},
                          Case{"Other=1", false}}) {
        TSettingsHome home;
        TFakeViewer viewer;
        home.Write(QByteArray("[General]\n") + c.line + "\n");
        TfrmSettings form(viewer);
        EXPECT_EQ(viewer.overlayTransparent, c.transparent) << c.line;
    }
    const auto form = Create();
    // A click acts on the overlay at once, without ApplySettings or "OK".
    form->EXIFBackgroundItems->button(0)->click();
    EXPECT_EQ(fViewer.overlayTransparent, true);
    form->EXIFBackgroundItems->button(1)->click();
    EXPECT_EQ(fViewer.overlayTransparent, false);
    form->SetExifBackgroundIndex(-1);
    // The handler is called directly because the state -1, with no button checked, cannot be
    // reached by clicking. It has to count as opaque.
    form->EXIFBackgroundClick();
    EXPECT_EQ(fViewer.overlayTransparent, false);
}

TEST_F(SlideSettingsTest, FontValuesLoadIntoTheOverlayFont)
{
    struct Case {
        std::vector<std::string> lines;
        bool bold;
        bool italic;
    };
    // Bold and italic are on only for the text 1. "yes" is off, and so is the blank Fontitalic:
    // for the font flags a missing value means off, not on as for AutoLoop. Each case has exactly
    // two lines, which the messages below rely on.
    const Case cases[] = {
        {{"Fontbold=1", "Fontitalic=1"}, true, true},
        {{"Fontbold=0", "Fontitalic=1"}, false, true},
        {{"Fontbold=1", "Fontitalic=0"}, true, false},
        {{"Fontbold=yes", "Fontitalic=\" \""}, false, false},
    };
    for (const Case& c : cases) {
        TSettingsHome home;
        TFakeViewer viewer;
        QByteArray content = "[General]\nFontname=No Such Face\nFontsize=12\nFontcolor=255\n";
        for (const std::string& line : c.lines)
            content += QByteArray::fromStdString(line) + "\n";
        home.Write(content);
        TfrmSettings form(viewer);
        const QFont& font = viewer.overlayFont.font;
        EXPECT_EQ(font.bold(), c.bold) << c.lines[0];
        EXPECT_EQ(font.italic(), c.italic) << c.lines[1];
        EXPECT_EQ(font.family(), "No Such Face");  // accepted as it is
        EXPECT_EQ(font.pixelSize(), 16);           // 12 points at 96 per inch
        EXPECT_EQ(viewer.overlayFont.color, 255);
        // The font dialog's working copy must equal the font the overlay received, or "OK" would
        // store something other than what is shown.
        EXPECT_EQ(form.FontDialogFont().font, font);

        form.btnOKClick();
        const TValues stored = StoredValues(home.File());
        EXPECT_EQ(stored.at("Fontname"), "No Such Face");
        // The size is kept in points in the file and in pixels in the font: 12 points load as 16
        // pixels and are stored as 12 again.
        EXPECT_EQ(stored.at("Fontsize"), "12");
        EXPECT_EQ(stored.at("Fontcolor"), "255");
        EXPECT_EQ(stored.at("Fontbold"), c.bold ? "1" : "0");
        EXPECT_EQ(stored.at("Fontitalic"), c.italic ? "1" : "0");
    }
    EXPECT_TRUE(fErrors.empty());
}

TEST_F(SlideSettingsTest, FontSizesConvertBetweenPointsAndPixels)
{
    // At 96 pixels per inch a point is 4/3 of a pixel, so no two sizes in points share a pixel
    // size and the way back is exact. For example, 8 points become 11 pixels, which are 8.25
    // points and round to 8. Without this, each load and save could shift the stored size.
    for (int points = 1; points <= 200; ++points) {
        QFont font;
        font.setPixelSize(FontPixelsFromPoints(points));
        EXPECT_EQ(FontPoints(font), points);
    }
    EXPECT_EQ(FontPixelsFromPoints(10), 13);
    EXPECT_EQ(FontPixelsFromPoints(8), 11);
    // The sign is dropped, so -10 gives the same 13 pixels as 10.
    EXPECT_EQ(FontPixelsFromPoints(-10), 13);
    // A hostile size is bounded.
    EXPECT_EQ(FontPixelsFromPoints(2147483647), 1000);
    // The lowest int has no positive counterpart in 32 bits, so simply negating it would overflow.
    // It is written as a subtraction because 2147483648 by itself does not fit an int.
    EXPECT_EQ(FontPixelsFromPoints(-2147483647 - 1), 1000);
}

TEST_F(SlideSettingsTest, ANonNumberStopsLoadingWithOneErrorAndNothingApplied)
{
    // These are valid values, several of them unlike the form's own, such as a speed of 700
    // against 200. One that was loaded after the error would show below.
    const std::vector<std::string> rest = {"TransitionType=3",
                                           "TransitionSpeed=700",
                                           "BGColor=255",
                                           "AutoLoop=0",
                                           "AutoRotate=0",
                                           "EXIFBackground=0",
                                           "Fontname=Other",
                                           "Fontsize=20",
                                           "Fontcolor=0",
                                           "Fontbold=1",
                                           "Fontitalic=1"};
    std::vector<std::string> lines = {"ImageTime=abc"};
    lines.insert(lines.end(), rest.begin(), rest.end());
    WriteSettings(lines);
    const QByteArray old = fHome.Content();
    const auto form = Create();
    // The report quotes the stored text, and there is just one: loading ends at the first bad
    // value and does not collect further ones.
    EXPECT_EQ(fErrors, std::vector<std::string>{"'abc' is not a valid integer value."});
    // Nothing after "ImageTime" was loaded: the design values stay.
    EXPECT_EQ(form->tbImageTime->value(), 4);
    EXPECT_EQ(form->TransitionIndex(), 0);
    EXPECT_EQ(form->cbTransition->currentText(), "None");
    EXPECT_EQ(form->tbTransitionSpeed->value(), 200);
    EXPECT_EQ(form->SelColor->Color(), clBlack);
    EXPECT_FALSE(form->AutoLoop());
    EXPECT_FALSE(form->AutoRotate());
    EXPECT_EQ(form->ExifBackgroundIndex(), 1);
    EXPECT_EQ(form->FontDialogFont().font.family(), "MS Sans Serif");
    EXPECT_EQ(form->FontDialogFont().font.pixelSize(), 13);
    EXPECT_EQ(form->FontDialogFont().color, clWhite);
    // The viewer keeps its start values and its own overlay font.
    EXPECT_EQ(fViewer.slideInterval, 4000);
    EXPECT_EQ(fViewer.currentTransition, 0);
    EXPECT_EQ(fViewer.transitionDuration, 200);
    EXPECT_EQ(fViewer.overlayColor, std::nullopt);
    EXPECT_EQ(fViewer.overlayTransparent, std::nullopt);
    EXPECT_EQ(fViewer.fontsSet, 0);
    // The file is left byte for byte as it was: the bad value is not corrected.
    EXPECT_EQ(fHome.Content(), old);
}

TEST_F(SlideSettingsTest, ErrorsStopLoadingWhereTheyOccur)
{
    struct Case {
        std::vector<std::string> lines;
        std::string error;
        int imageTime;   // what was loaded before the error
        int transition;  // -2: the design value
    };
    // The cases show the loading order: ImageTime, TransitionType, TransitionSpeed, BGColor, then
    // AutoLoop. In the BGColor case the missing TransitionType had already received its default 10
    // when the error came. A number too large for an int fails with the same text as a word, and
    // neither hex digits nor a quoted blank are accepted.
    const Case cases[] = {
        {{"ImageTime=8", "TransitionType=2", "TransitionSpeed=12x", "AutoLoop=1"},
         "'12x' is not a valid integer value.",
         8,
         2},
        {{"ImageTime=8", "TransitionType=99999999999"},
         "'99999999999' is not a valid integer value.",
         8,
         0},
        {{"ImageTime= 5"}, "", 5, 10},  // surrounding blanks are not part of an INI value
        {{"ImageTime=\" 5\""}, "' 5' is not a valid integer value.", 4, 0},
        {{"ImageTime=0x10"}, "'0x10' is not a valid integer value.", 4, 0},
        {{"ImageTime=8", "BGColor=1, 2", "AutoLoop=0"}, "Invalid data type for 'BGColor'", 8, 10},
        {{"ImageTime=@Rect(1 2 3 4)"}, "Invalid data type for 'ImageTime'", 4, 0},
    };
    for (const Case& c : cases) {
        TSettingsHome home;
        TFakeViewer viewer;
        QByteArray content = "[General]\n";
        for (const std::string& line : c.lines)
            content += QByteArray::fromStdString(line) + "\n";
        home.Write(content);
        fErrors.clear();
        TfrmSettings form(viewer);
        if (c.error.empty()) {
            EXPECT_TRUE(fErrors.empty()) << c.lines[0];
            // The single case without an error runs to its end, so the loaded seconds reach the
            // viewer as milliseconds.
            EXPECT_EQ(viewer.slideInterval, c.imageTime * 1000);
        } else {
            EXPECT_EQ(fErrors, std::vector<std::string>{c.error}) << c.lines[0];
            EXPECT_EQ(viewer.slideInterval, 4000) << c.lines[0];  // ApplySettings did not run
            // AutoLoop comes after the failing value in these cases, so it keeps the form's own
            // state, off, even where the file says 1.
            EXPECT_FALSE(form.AutoLoop()) << c.lines[0];
        }
        EXPECT_EQ(form.tbImageTime->value(), c.imageTime) << c.lines[0];
        EXPECT_EQ(form.TransitionIndex(), c.transition) << c.lines[0];
    }
}

TEST_F(SlideSettingsTest, CreationHandsOverWhatLoadingLeftEvenWhenItStopped)
{
    struct Case {
        std::vector<std::string> lines;
        TViewerSettings expected;
        bool error;
    };
    // Flags not named in an initializer are false, so `{}` stands for the state with everything
    // off. Each expectation is what had been loaded up to the error: in the last case the flags
    // come before EXIFBackground and are therefore included.
    const Case cases[] = {
        {{}, {.autoLoop = true, .autoRotate = true, .randomTransitions = true}, false},
        {{"AutoLoop=0", "AutoRotate=1", "TransitionType=3"}, {.autoRotate = true}, false},
        {{"TransitionType=-1", "AutoLoop=1", "AutoRotate=0"}, {.autoLoop = true}, false},
        // Loading stops at the first value: the design state is handed over.
        {{"ImageTime=abc", "AutoLoop=1", "TransitionType=10"}, {}, true},
        // It stops after "Random Transitions" was loaded: that goes over.
        {{"TransitionType=10", "TransitionSpeed=12x", "AutoLoop=1"},
         {.randomTransitions = true},
         true},
        // It stops after the flags, at the overlay's background.
        {{"TransitionType=2", "AutoLoop=1", "AutoRotate=0", "EXIFBackground=x"},
         {.autoLoop = true},
         true},
    };
    for (const Case& c : cases) {
        TSettingsHome home;
        TFakeViewer viewer;
        QByteArray content = "[General]\n";
        for (const std::string& line : c.lines)
            content += QByteArray::fromStdString(line) + "\n";
        home.Write(content);
        fErrors.clear();
        TfrmSettings form(viewer);
        const std::string what = c.lines.empty() ? "no file" : c.lines[0];
        EXPECT_EQ(fErrors.size(), c.error ? 1u : 0u) << what;
        // Exactly one handover for the whole creation. Loading sets several controls whose changes
        // each count as a user action later, so those changes must not reach the viewer one by one
        // here.
        ASSERT_EQ(viewer.handedOver.size(), 1u) << what;
        EXPECT_EQ(viewer.handedOver[0], c.expected) << what;
        // The form's own answer has to match what it handed over, so asking it later gives the
        // same state.
        EXPECT_EQ(form.ViewerSettings(), c.expected) << what;
    }
}

TEST_F(SlideSettingsTest, EachControlThatActsAtOnceHandsOverItsNewValueWithoutOk)
{
    // Starts with both flags off and a plain effect, so that the first step changes exactly one
    // thing.
    WriteSettings({"AutoLoop=0", "AutoRotate=0", "TransitionType=3"});
    const auto form = Create();
    form->show();
    // The one handover of the creation; the steps below are counted from here.
    ASSERT_EQ(fViewer.handedOver.size(), 1u);
    const int slideInterval = fViewer.slideInterval;
    const std::uint8_t transition = fViewer.currentTransition;

    // What the user does; what the viewer holds right after it.
    struct Step {
        const char* what;
        std::function<void(TfrmSettings&)> act;
        TViewerSettings expected;
    };
    // The steps build on each other, each starting from the state the one before left. Choosing
    // entry 9 therefore clears only the random flag and keeps Auto Rotate and Auto Fit.
    const Step steps[] = {
        {"check Auto Loop", [](TfrmSettings& f) { f.cbAutoLoop->click(); }, {.autoLoop = true}},
        {"check Audo Rotate",
         [](TfrmSettings& f) { f.cbAutoRotate->click(); },
         {.autoLoop = true, .autoRotate = true}},
        {"choose Random Transitions",
         [](TfrmSettings& f) { f.cbTransition->setCurrentIndex(10); },
         {.autoLoop = true, .autoRotate = true, .randomTransitions = true}},
        {"uncheck Auto Loop",
         [](TfrmSettings& f) { f.cbAutoLoop->click(); },
         {.autoRotate = true, .randomTransitions = true}},
        {"check the hidden Auto Fit",
         [](TfrmSettings& f) { f.cbAutoFit->setChecked(true); },
         {.autoRotate = true, .randomTransitions = true, .autoFit = true}},
        {"choose Pixelization",
         [](TfrmSettings& f) { f.cbTransition->setCurrentIndex(9); },
         {.autoRotate = true, .autoFit = true}},
        {"choose Random Transitions again",
         [](TfrmSettings& f) { f.cbTransition->setCurrentIndex(10); },
         {.autoRotate = true, .randomTransitions = true, .autoFit = true}},
        {"leave no entry selected",
         [](TfrmSettings& f) { f.cbTransition->setCurrentIndex(-1); },
         {.autoRotate = true, .autoFit = true}},
        {"uncheck Audo Rotate",
         [](TfrmSettings& f) { f.cbAutoRotate->click(); },
         {.autoFit = true}},
    };
    std::size_t count = fViewer.handedOver.size();
    for (const Step& step : steps) {
        step.act(*form);
        // One action, one handover: a control wired twice would give two, and one not wired would
        // give none.
        ASSERT_EQ(fViewer.handedOver.size(), count + 1) << step.what;
        count = fViewer.handedOver.size();
        EXPECT_EQ(fViewer.handedOver.back(), step.expected) << step.what;
        EXPECT_EQ(form->ViewerSettings(), step.expected) << step.what;
    }
    // Only those act at once: the rest waits for "OK".
    EXPECT_EQ(fViewer.slideInterval, slideInterval);
    EXPECT_EQ(fViewer.currentTransition, transition);
    // What "OK" stores agrees with what was handed over.
    form->btnOKClick();
    const TValues stored = StoredValues(fHome.File());
    EXPECT_EQ(stored.at("AutoLoop"), "0");
    EXPECT_EQ(stored.at("AutoRotate"), "0");
    // The last choice left no entry selected, and that is stored as -1.
    EXPECT_EQ(stored.at("TransitionType"), "-1");
    EXPECT_TRUE(fErrors.empty());
}

// The options beyond the twelve: on the Slide Show page, handed over at
// once, stored as "1" or "0", and kept out of the file while never set.
TEST_F(SlideSettingsTest, CollectionOptionsAndAllTypesActAtOnceAndAreStoredOnlyOnceSet)
{
    // Pointers to members let one loop check the three options: `box` picks the check box in the
    // form and `field` the matching flag in what the viewer was given.
    struct Box {
        const char* key;
        QCheckBox* TfrmSettings::*box;
        bool TViewerSettings::*field;
        const char* caption;
    };
    const Box boxes[] = {
        {"Subfolders",
         &TfrmSettings::cbSubfolders,
         &TViewerSettings::subfolders,
         "Include Subfolders"},
        {"Shuffle", &TfrmSettings::cbShuffle, &TViewerSettings::shuffle, "Shuffle"},
        {"AllTypes",
         &TfrmSettings::cbAllTypes,
         &TViewerSettings::allTypes,
         "Show All Picture Types"},
    };
    for (const Box& b : boxes) {
        SCOPED_TRACE(b.key);
        // The fixture's home is shared by the passes, so the file has to be emptied of what the
        // option before stored.
        WriteSettings({});
        {
            // The form lives only in this block. The next one is created after it is gone and so
            // knows the option from the file alone.
            const auto form = Create();
            QCheckBox* box = (*form).*b.box;
            EXPECT_EQ(box->text(), QLatin1String(b.caption));
            EXPECT_EQ(box->parentWidget(), form->TabSheet3);
            EXPECT_FALSE(box->isChecked());
            ASSERT_TRUE(fViewer.viewerSettings.has_value());
            EXPECT_FALSE((*fViewer.viewerSettings).*b.field);
            // Off and never stored: the file holds the twelve only.
            form->btnOKClick();
            // An option still off and without an entry is left out, so "OK" gives the same file as
            // before the option existed for users who never touch it.
            EXPECT_EQ(StoredValues(fHome.File()).count(b.key), 0u);
            box->click();
            // The viewer has the new value before "OK" is pressed; the button below only stores
            // it.
            EXPECT_TRUE((*fViewer.viewerSettings).*b.field);
            form->btnOKClick();
            EXPECT_EQ(StoredValues(fHome.File()).at(b.key), "1");
        }
        {
            // Loaded checked; switched off it is stored as "0" from then on.
            const auto form = Create();
            EXPECT_TRUE(((*form).*b.box)->isChecked());
            EXPECT_TRUE((*fViewer.viewerSettings).*b.field);
            ((*form).*b.box)->click();
            // Switching off also reaches the viewer at once. The "0" is needed in the file here,
            // because leaving the old "1" there would bring the option back at the next start.
            EXPECT_FALSE((*fViewer.viewerSettings).*b.field);
            form->btnOKClick();
            EXPECT_EQ(StoredValues(fHome.File()).at(b.key), "0");
        }
    }
    EXPECT_TRUE(fErrors.empty());
}

TEST_F(SlideSettingsTest, ApplySettingsWritesTheViewer)
{
    const auto form = Create();
    form->tbImageTime->setValue(10);
    form->tbTransitionSpeed->setValue(750);
    form->SelColor->SetColor(0x00FF00);
    // Entries 0 to 9 are the ones with a code. Entry 10 has none and is tried separately below.
    for (int index = 0; index < 10; ++index) {
        form->cbTransition->setCurrentIndex(index);
        form->ApplySettings();
        EXPECT_EQ(fViewer.currentTransition, TfrmSettings::TransitionCode(index)) << index;
    }
    EXPECT_EQ(fViewer.slideInterval, 10000);
    EXPECT_EQ(fViewer.transitionDuration, 750);
    EXPECT_EQ(fViewer.background, 0x00FF00);
    EXPECT_EQ(fViewer.overlayColor, 0x00FF00);

    // Random transitions keep the code in force and seed the generator.
    form->cbTransition->setCurrentIndex(4);
    form->ApplySettings();
    // A known seed, set after the last call for a plain effect. Only applying entry 10 can change
    // it before the check.
    SetRandSeed(7);
    form->cbTransition->setCurrentIndex(10);
    form->ApplySettings();
    EXPECT_EQ(fViewer.currentTransition, ttSweepClockwise);
    EXPECT_NE(RandSeed(), 7u);
    // No entry selected: the code stays, the generator is left alone.
    SetRandSeed(7);
    form->cbTransition->setCurrentIndex(-1);
    // With -1 there is no code to set and no random choice to prepare, so both the transition and
    // the seed must stay.
    form->ApplySettings();
    EXPECT_EQ(fViewer.currentTransition, ttSweepClockwise);
    EXPECT_EQ(RandSeed(), 7u);
}

TEST_F(SlideSettingsTest, OkAppliesStoresAllTwelveAndCloses)
{
    // Entry 4 becomes the transition in force while loading. Deselecting it below must not reset
    // that, which the check after "OK" confirms.
    WriteSettings({"TransitionType=4"});
    const auto form = Create();
    form->show();
    form->tbImageTime->setValue(9);
    form->cbTransition->setCurrentIndex(-1);
    form->tbTransitionSpeed->setValue(450);
    form->SelColor->SetColor(-2147483633);
    form->cbAutoLoop->setChecked(false);
    form->cbAutoRotate->setChecked(true);
    form->SetExifBackgroundIndex(-1);
    // Changes act only through "OK".
    EXPECT_EQ(fViewer.slideInterval, 3000);

    QTest::mouseClick(form->btnOK, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(fViewer.slideInterval, 9000);
    EXPECT_EQ(fViewer.currentTransition, ttSweepClockwise);
    EXPECT_EQ(fViewer.transitionDuration, 450);
    EXPECT_EQ(fViewer.background, -2147483633);
    // The full content is compared, so a value too many would fail as well as one missing. The
    // font entries come from the defaults, since the dialog for them was never opened.
    EXPECT_EQ(StoredValues(fHome.File()),
              (TValues{{"ImageTime", "9"},
                       {"TransitionType", "-1"},
                       {"TransitionSpeed", "450"},
                       {"BGColor", "-2147483633"},
                       {"AutoLoop", "0"},
                       {"AutoRotate", "1"},
                       {"EXIFBackground", "-1"},
                       {"Fontname", "MS Sans Serif"},
                       {"Fontsize", "10"},
                       {"Fontcolor", "16777215"},
                       {"Fontbold", "0"},
                       {"Fontitalic", "0"}}));
    EXPECT_TRUE(fErrors.empty());

    // Loading what "OK" stored gives the same state and writes nothing.
    const QByteArray stored = fHome.Content();
    // A second viewer and form on the same file stand for the next start of the program.
    TFakeViewer again;
    TfrmSettings reloaded(again);
    EXPECT_EQ(reloaded.TransitionIndex(), -1);
    EXPECT_EQ(reloaded.ExifBackgroundIndex(), -1);
    EXPECT_EQ(reloaded.SelColor->Color(), -2147483633);
    // With the stored set complete there is no default to fill in, so loading writes nothing and
    // the bytes stay the same.
    EXPECT_EQ(fHome.Content(), stored);
}

// Makes every write past `bytes` fail (EFBIG), for root too.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes)
    {
        // Ignored before the limit is lowered: the default action of SIGXFSZ would end the test
        // program, while an ignored signal lets the write fail with an error.
        fOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &fOld);
        rlimit limit = fOld;
        // The hard limit is kept, since a process without special rights could not raise it again
        // in the destructor.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit()
    {
        // The limit goes first and the signal second, so the old handling never meets the lowered
        // limit.
        setrlimit(RLIMIT_FSIZE, &fOld);
        std::signal(SIGXFSZ, fOldHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit fOld{};
    void (*fOldHandler)(int) = nullptr;
};

TEST_F(SlideSettingsTest, OkClosesEvenWhenStoringFails)
{
    const auto form = Create();
    // Creation has stored the six defaults, and this is the content that the failed "OK" has to
    // leave alone.
    const QByteArray old = fHome.Content();
    form->show();
    form->tbImageTime->setValue(7);
    {
        // Twelve values need more bytes than the six in the old file, so the new file cannot be
        // completed. The limit covers the click only and is lifted before the checks.
        const TFileSizeLimit limit(static_cast<rlim_t>(old.size()));
        QTest::mouseClick(form->btnOK, Qt::LeftButton);
    }
    // One report for the whole commit, naming ImageTime, although twelve pairs were to be written.
    EXPECT_EQ(fErrors, std::vector<std::string>{"Failed to set data for 'ImageTime'"});
    EXPECT_FALSE(form->isVisible());
    // The failure is reported but not passed on: the form still closes as accepted, and the user
    // is not held in the dialog.
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(fViewer.slideInterval, 7000);  // applied before storing
    EXPECT_EQ(fHome.Content(), old);
}

TEST_F(SlideSettingsTest, WithoutAWritableStoreLoadingAndOkStillWork)
{
    // A plain file where the settings folder should be.
    QFile blocker(fHome.Folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto form = Create();
    // Here the store answers false and does not throw, so loading goes on to the end without a
    // report. Compare the next test, where a write fails with an exception and loading stops.
    EXPECT_TRUE(fErrors.empty());
    // The default is shown and applied although it could not be stored.
    EXPECT_EQ(form->tbImageTime->value(), 3);
    EXPECT_EQ(fViewer.slideInterval, 3000);
    form->btnOKClick();
    EXPECT_TRUE(fErrors.empty());
    EXPECT_TRUE(QFileInfo(fHome.Folder()).isFile());
}

TEST_F(SlideSettingsTest, AValueThatCannotBeStoredStopsLoading)
{
    {
        const TFileSizeLimit limit(0);  // no byte can be written
        const auto form = Create();
        // ImageTime is missing, so loading tries to store its default 3. That first write fails,
        // and the exception ends loading just as a bad value would.
        EXPECT_EQ(fErrors, std::vector<std::string>{"Failed to set data for 'ImageTime'"});
        EXPECT_EQ(form->tbImageTime->value(), 3);  // set before the store failed
        EXPECT_EQ(form->TransitionIndex(), 0);     // not loaded
    }
    // The slider already showed 3, but applying comes after loading, so the viewer keeps its
    // starting 4000.
    EXPECT_EQ(fViewer.slideInterval, 4000);
    EXPECT_EQ(fViewer.fontsSet, 0);
}

TEST_F(SlideSettingsTest, AnUnusableFileIsSetAsideOnceWithOneReportAndAFreshOneStarts)
{
    QByteArray binary;
    // The product is unsigned and wraps around by definition, and its top byte is taken. The bytes
    // look random but are the same in every run.
    for (int i = 0; i < 8192; ++i)
        binary.append(static_cast<char>((i * 2654435761u) >> 24));
    // A file the reader takes (1 MiB) whose one value of control bytes
    // would be written back three times as large: once rewritten, it was
    // refused as too large from then on, and nothing was read or saved.
    QByteArray controls = "[General]\nFontname=";
    // Header, value and line end add up to exactly the limit: 19 bytes of header with the name, 1
    // line end, and the rest control bytes.
    controls += QByteArray(TRegistryStore::kMaxFileSize - controls.size() - 1, '\x01') + "\n";
    ASSERT_EQ(controls.size(), TRegistryStore::kMaxFileSize);
    struct Case {
        const char* what;
        QByteArray content;
        const char* reason;
    };
    // Each way a file can be unusable, with the reason the report must name: content that is no
    // INI text, a size past the limit, and a size that would pass it only when written again.
    const Case cases[] = {
        {"binary", binary, "it is not an INI file"},
        {"garbage", "[[[\n=\n\"\n@Variant(\n", "it is not an INI file"},
        {"a line without a value", "[General]\nImageTime=5\nAutoLoop\n", "it is not an INI file"},
        {"oversized", QByteArray(TRegistryStore::kMaxFileSize + 1, 'x'), "it is larger than 1 MiB"},
        {"control bytes", controls, "saved again it would be larger than 1 MiB"},
    };
    for (const Case& c : cases) {
        TSettingsHome home;
        home.Write(c.content);
        // An older backup gives way.
        {
            QFile old(home.File() + ".bak");
            // The backup name is already taken here, so the move has to replace that file; a plain
            // rename that refuses existing targets would fail.
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("older backup");
        }
        TFakeViewer viewer;
        fErrors.clear();
        TfrmSettings form(viewer);
        const QString file = home.File();
        // The full sentence is compared, both paths included, and it must be the only report. The
        // defaults stored afterwards must not cause another.
        EXPECT_EQ(fErrors,
                  std::vector<std::string>{("The settings file " + file + " could not be used (" +
                                            c.reason + "). It was kept as " + file +
                                            ".bak, and the options start from their defaults.")
                                               .toStdString()})
            << c.what;
        QFile backup(file + ".bak");
        ASSERT_TRUE(backup.open(QIODevice::ReadOnly)) << c.what;
        // The backup holds the unusable file itself, byte for byte, and nothing of the older
        // backup.
        EXPECT_TRUE(backup.readAll() == c.content) << c.what;
        // Loading went on from a fresh file and applied the defaults.
        EXPECT_EQ(StoredValues(file),
                  (TValues{{"ImageTime", "3"},
                           {"TransitionType", "10"},
                           {"TransitionSpeed", "300"},
                           {"BGColor", "0"},
                           {"AutoLoop", "1"},
                           {"AutoRotate", "1"}}))
            << c.what;
        // Unlike a bad single value, a file set aside does not stop loading: the defaults are
        // applied to the viewer in the same creation.
        EXPECT_EQ(viewer.slideInterval, 3000) << c.what;
        EXPECT_EQ(viewer.fontsSet, 1) << c.what;

        // From then on the file is read and saved as any other, silently.
        form.tbImageTime->setValue(8);
        // Saves the full set to the fresh file. The second form then has to read 8 from it, and
        // the count of reports has to stay at one.
        form.btnOKClick();
        TFakeViewer again;
        TfrmSettings next(again);
        EXPECT_EQ(fErrors.size(), 1u) << c.what;
        EXPECT_EQ(next.tbImageTime->value(), 8) << c.what;
        EXPECT_LE(QFileInfo(file).size(), TRegistryStore::kMaxFileSize) << c.what;
    }
}

TEST_F(SlideSettingsTest, WhatIsNoFileIsNeitherSetAsideNorReported)
{
    // A folder or a FIFO where the file should be: nothing is read, written
    // or moved, and the dialog works on its defaults.
    for (const bool fifo : {false, true}) {
        TSettingsHome home;
        // For the FIFO only the folder around it is made; otherwise a folder is created under the
        // file's own name.
        ASSERT_TRUE(QDir().mkpath(fifo ? home.Folder() : home.File()));
        if (fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(home.File()).constData(), 0600), 0);
        }
        TFakeViewer viewer;
        fErrors.clear();
        TfrmSettings form(viewer);
        // Neither thing is an unusable settings file to be moved away. The store just reads
        // nothing and refuses to write, and the dialog treats that like a missing file it cannot
        // create.
        EXPECT_TRUE(fErrors.empty()) << fifo;
        EXPECT_EQ(viewer.slideInterval, 3000) << fifo;
        EXPECT_TRUE(form.AutoLoop()) << fifo;
        form.btnOKClick();
        EXPECT_TRUE(fErrors.empty()) << fifo;
        EXPECT_FALSE(QFileInfo::exists(home.File() + ".bak")) << fifo;
        // What stood there is still of its own kind: a folder in the first pass, no folder in the
        // second.
        EXPECT_EQ(QFileInfo(home.File()).isDir(), !fifo);
    }
}

// Counts the files put in place of `name` in `folder` (created there or
// renamed onto it), from the kernel's notices.
class TReplacements {
public:
    // Watching starts with the constructor, so only changes made after it are counted. The folder
    // has to exist by then. IN_NONBLOCK lets Count stop when no notice is waiting, where it would
    // otherwise block.
    TReplacements(const QString& folder, const QString& name)
        : fFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), fName(QFile::encodeName(name))
    {
        EXPECT_GE(fFd, 0);
        EXPECT_GE(::inotify_add_watch(
                      fFd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO),
                  0);
    }
    ~TReplacements() { ::close(fFd); }
    TReplacements(const TReplacements&) = delete;
    TReplacements& operator=(const TReplacements&) = delete;

    // Takes the waiting notices and adds them to fCount, which is never reset, so a second call
    // returns the total since construction.
    int Count()
    {
        // The kernel writes event records into this buffer, so it is aligned for them. One read
        // can deliver several records of different lengths.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fFd, buffer, sizeof buffer);
            // No more notices: a nonblocking read returns -1 then, and the total is complete.
            if (n <= 0)
                return fCount;
            for (ssize_t at = 0; at < n;) {
                inotify_event event;
                // Copies the fixed part of the record only. The name follows it directly in the
                // buffer and is read from there.
                std::memcpy(&event, buffer + at, sizeof event);
                // The name is padded with zero bytes, so it is compared as a C string and not by
                // `len`. A notice about the folder itself has no name and a `len` of 0. Temporary
                // files have other names and are not counted.
                if (event.len > 0 && fName == buffer + at + sizeof event)
                    ++fCount;
                // `len` includes the padding, so this step lands on the start of the next record.
                at += static_cast<ssize_t>(sizeof event + event.len);
            }
        }
    }

private:
    int fFd;
    QByteArray fName;
    int fCount = 0;
};

TEST_F(SlideSettingsTest, OkReplacesTheFileOnceForAllTwelveValues)
{
    const auto form = Create();
    form->tbImageTime->setValue(6);
    form->cbAutoLoop->setChecked(false);
    // Placed after the creation, which writes defaults of its own and makes the folder that is to
    // be watched.
    TReplacements replacements(fHome.Folder(), "Moravel.conf");
    form->btnOKClick();
    // One replacement for twelve values means they went out in one commit, so no reader can meet a
    // file with only some of them changed.
    EXPECT_EQ(replacements.Count(), 1);
    const TValues stored = StoredValues(fHome.File());
    EXPECT_EQ(stored.size(), 12u);
    EXPECT_EQ(stored.at("ImageTime"), "6");
    EXPECT_EQ(stored.at("AutoLoop"), "0");
    EXPECT_TRUE(fErrors.empty());
    // Nothing but the file is left in the folder.
    EXPECT_EQ(QDir(fHome.Folder())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{"Moravel.conf"});
}

TEST_F(SlideSettingsTest, OkRefusesToWriteAFileTheReaderWouldRefuse)
{
    const auto form = Create();
    // The content with the six defaults, taken before the oversized name is put into the viewer's
    // font.
    const QByteArray old = fHome.Content();
    // A face name that is small in memory but escaped three times as large.
    fViewer.overlayFont.font.setFamily(QString(500 * 1024, QChar(1)));
    form->show();
    form->tbImageTime->setValue(9);
    // "OK" takes the face name from the viewer's overlay font. 512000 control characters at three
    // bytes each make 1536000 bytes, past the limit of 1 MiB, so the store must refuse before
    // replacing the file.
    QTest::mouseClick(form->btnOK, Qt::LeftButton);
    // The report names ImageTime although the face name is what makes the file too large: the
    // error stands for the commit as a whole.
    EXPECT_EQ(fErrors, std::vector<std::string>{"Failed to set data for 'ImageTime'"});
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(fHome.Content(), old);
    EXPECT_EQ(fViewer.slideInterval, 9000);  // applied all the same
}

TEST_F(SlideSettingsTest, FontDialogChoiceReachesTheOverlayAtOnceAndIsStoredOnOk)
{
    const auto form = Create();
    const int before = fViewer.fontsSet;
    QFont offered;
    // Set up before the click below, because click() returns only when the font dialog has closed.
    AnswerModal<QFontDialog>([&](QFontDialog& dialog) {
        offered = dialog.currentFont();
        QFont chosen(QStringLiteral("Liberation Serif"));
        chosen.setPointSize(14);
        chosen.setBold(true);
        chosen.setUnderline(true);
        dialog.setCurrentFont(chosen);
        // The colour button is not part of Qt's font dialog; the form adds it, and it is found by
        // its object name.
        auto* color = dialog.findChild<TColorButton*>("FontColor");
        ASSERT_NE(color, nullptr);
        EXPECT_EQ(color->Color(), clWhite);
        // Chosen together with the font and taken over by the same accept, so the overlay receives
        // both in one call.
        color->SetColor(0x0000FF);
        dialog.accept();
    });
    form->BitBtn1->click();
    // The dialog offers the working copy's size; its face list decides
    // which installed face stands for "MS Sans Serif".
    EXPECT_EQ(offered.pointSize(), 10);
    // Accepting hands the overlay one new font. The viewer changes at once, while the file has to
    // wait for "OK".
    EXPECT_EQ(fViewer.fontsSet, before + 1);
    EXPECT_EQ(fViewer.overlayFont.font.family(), "Liberation Serif");
    EXPECT_EQ(FontPoints(fViewer.overlayFont.font), 14);
    EXPECT_TRUE(fViewer.overlayFont.font.bold());
    // Underline reaches the overlay, though the twelve stored values have no entry for it.
    EXPECT_TRUE(fViewer.overlayFont.font.underline());
    EXPECT_EQ(fViewer.overlayFont.color, 0x0000FF);
    // Not stored until "OK".
    EXPECT_EQ(StoredValues(fHome.File()).count("Fontname"), 0u);

    // Cancelling changes nothing.
    AnswerModal<QFontDialog>([](QFontDialog& dialog) {
        // A different font is selected before the dialog is rejected, so the check below would
        // show a selection that was taken over too early.
        dialog.setCurrentFont(QFont(QStringLiteral("Liberation Mono")));
        dialog.reject();
    });
    form->BitBtn1->click();
    EXPECT_EQ(fViewer.fontsSet, before + 1);
    EXPECT_EQ(fViewer.overlayFont.font.family(), "Liberation Serif");

    form->btnOKClick();
    const TValues stored = StoredValues(fHome.File());
    // What is stored is the accepted choice, not the cancelled one: 14 points, and the colour
    // 0x0000FF as the decimal text 255.
    EXPECT_EQ(stored.at("Fontname"), "Liberation Serif");
    EXPECT_EQ(stored.at("Fontsize"), "14");
    EXPECT_EQ(stored.at("Fontcolor"), "255");
    EXPECT_EQ(stored.at("Fontbold"), "1");
    EXPECT_EQ(stored.at("Fontitalic"), "0");
    EXPECT_TRUE(fErrors.empty());
}

}  // namespace
