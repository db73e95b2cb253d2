/*
 * Checks how a suggested name, a file type and a typed extension together decide where and in what
 * format a picture is saved. The early tests feed tables of names to the pure name functions. The
 * fixture tests then take a real dialog through SetFileName, Open, edits to its widgets and Close,
 * without a modal loop. FileName holds the suggestion before that sequence and the full path after
 * an accepted Close, and it is this path that goes to SavePictureFile. The dialog and the view
 * share one set of writer options, so edits made in the dialog affect later saves.
 */
#include "widgets/SavePictureDialog.h"

#include "FixturePattern.h"
#include "widgets/PictureIO.h"
#include "widgets/PictureProc.h"
#include "widgets/PictureView.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace moravel {
namespace {

using fixtures::PatternImage;
using fixtures::PatternKind;

// The cut is at the first dot, not the last, so "holiday.2007.jpg" loses "2007" as well. A name
// with nothing before its first dot, or with no dot, falls back to "Untitled".
TEST(SavePictureDialog, DefaultNameIsTheBaseUpToTheFirstDotAndTif)
{
    const struct {
        const char* current;
        const char* expected;
    } cases[] = {
        {"IMG_0001.JPG", "IMG_0001.tif"},
        {"holiday.2007.jpg", "holiday.tif"},
        {"scan.tif", "scan.tif"},
        // Never ".tif" alone, a hidden file.
        {"no dot at all", "Untitled.tif"},
        {".hidden.png", "Untitled.tif"},
        {"", "Untitled.tif"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DefaultSaveName(QString::fromUtf8(c.current)), QString::fromUtf8(c.expected))
            << c.current;
}

TEST(SavePictureDialog, TypesComeFromTheWritersTiffFirst)
{
    const TSavePictureTypes types;
    const QStringList filters = types.NameFilters();
    // NameFilters and Formats run in parallel: a type number is an index into both, which is why
    // the last filter must map back to size - 1.
    ASSERT_EQ(filters.size(), qsizetype(types.Formats().size()));
    // The order inside the brackets matters as well: the first extension listed is the one given
    // to names, .tif here and .jpg for JPEG.
    EXPECT_EQ(filters.front(), QStringLiteral("TIFF (*.tif *.fax *.g3f *.g3n *.tiff)"));
    EXPECT_TRUE(filters.contains(QStringLiteral("JPEG (*.jpg *.jif *.jpe *.jpeg)")));
    EXPECT_TRUE(filters.contains(QStringLiteral("PostScript (*.ps *.eps)")));
    EXPECT_EQ(types.TypeOfFilter(filters.back()), int(filters.size() - 1));
    // A filter text that is not in the list gives -1, so a caller has to test for it before using
    // the result as an index.
    EXPECT_EQ(types.TypeOfFilter(QStringLiteral("Nothing (*.xyz)")), -1);
    // Only what the given writers offer.
    const TSavePictureTypes two({TWriterFormat::Tiff, TWriterFormat::Png});
    EXPECT_EQ(two.NameFilters(),
              QStringList({"TIFF (*.tif *.fax *.g3f *.g3n *.tiff)", "PNG (*.png)"}));
}

// NameForType replaces whatever follows the first dot, while CompletedPath adds an extension only
// where none was typed. With type 1, "holiday.2007.tif" becomes "holiday.jpg" when the type is
// picked but stays as it is when confirmed. Dots in folder names do not count, as "/pics.d/copy"
// shows, and an empty name stays empty in both.
TEST(SavePictureDialog, PickingATypeAndConfirmingANameWithoutExtension)
{
    const TSavePictureTypes types({TWriterFormat::Tiff, TWriterFormat::Jpeg});
    const struct {
        const char* name;
        int type;
        const char* forType;    // the name after picking the type
        const char* completed;  // the path returned when confirmed as typed
    } cases[] = {
        {"holiday.tif", 1, "holiday.jpg", "holiday.tif"},
        {"holiday.2007.tif", 1, "holiday.jpg", "holiday.2007.tif"},
        {"copy", 1, "copy.jpg", "copy.jpg"},
        {"copy", 0, "copy.tif", "copy.tif"},
        {"/pics.d/copy", 1, "/pics.d/copy.jpg", "/pics.d/copy.jpg"},
        {"copy.png", 0, "copy.tif", "copy.png"},
        {"", 1, "", ""},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(types.NameForType(name, c.type), QString::fromUtf8(c.forType)) << c.name;
        EXPECT_EQ(types.CompletedPath(name, c.type), QString::fromUtf8(c.completed)) << c.name;
    }
}

// The lookup ignores case. An empty result covers both a format without options, such as .bmp, and
// an extension that is unknown or absent.
TEST(SavePictureDialog, OptionsFollowTheTypedExtension)
{
    const struct {
        const char* name;
        std::optional<TWriterFormat> format;
    } cases[] = {
        {"a.tif", TWriterFormat::Tiff},
        {"a.JPG", TWriterFormat::Jpeg},
        {"a.png", TWriterFormat::Png},
        {"a.tga", TWriterFormat::Targa},
        {"a.bmp", std::nullopt},
        {"a.pdf", std::nullopt},
        {"a.xyz", std::nullopt},
        {"a", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TSavePictureTypes::OptionsFormatFor(QString::fromUtf8(c.name)), c.format)
            << c.name;
}

// The dialog driven without running it modally.
class SavePictureDialogWidget : public ::testing::Test {
protected:
    QLineEdit& NameEdit(QFileDialog& dialog)
    {
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so works only in
        // void functions.
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        EXPECT_NE(edit, nullptr);
        return *edit;
    }
    // The filter is matched by its beginning, so callers pass the opening bracket too, as in "JPEG
    // (", to exclude a longer type name that starts with the same word.
    void PickType(QFileDialog& dialog, const QString& startOfFilter)
    {
        auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(combo, nullptr);
        const int index = combo->findText(startOfFilter, Qt::MatchStartsWith);
        ASSERT_GE(index, 0);
        combo->setCurrentIndex(index);
        // Qt does not emit activated for setCurrentIndex, so without this line code listening for
        // a user's choice would not run.
        emit combo->activated(index);  // as a user's pick does
    }

    QTemporaryDir fDir;
    // Declared before the dialog and therefore destroyed after it, since the dialog is given a
    // pointer to this view's image I/O.
    TPictureView fView;
    TSavePictureDialog fSaveDialog;
    std::vector<TWriterFormat> fEdited;
};

TEST_F(SavePictureDialogWidget, TheExtensionDecidesWhateverTypeIsSelected)
{
    ASSERT_TRUE(fDir.isValid());
    fView.AssignPicture(PatternImage(PatternKind::Color));
    fSaveDialog.SetAttachedPictureIO(&fView.IO());
    fSaveDialog.SetFileName(DefaultSaveName(QStringLiteral("IMG_0001.JPG")));
    QFileDialog& dialog = fSaveDialog.Open();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Save As..."));
    EXPECT_TRUE(dialog.selectedNameFilter().startsWith(QStringLiteral("TIFF")));
    EXPECT_EQ(NameEdit(dialog).text(), QStringLiteral("IMG_0001.tif"));
    dialog.setDirectory(fDir.path());
    // TIFF is still the selected type here; only the name says PNG.
    NameEdit(dialog).setText(QStringLiteral("copy.png"));
    ASSERT_TRUE(fSaveDialog.Close(QDialog::Accepted));
    EXPECT_EQ(fSaveDialog.FileName().toStdString(),
              QDir(fDir.path()).filePath(QStringLiteral("copy.png")).toStdString());
    ASSERT_TRUE(fView.IO().SavePictureFile(fSaveDialog.FileName()));
    // Reads the format back from the written file, so a TIFF stored under a .png name would fail.
    EXPECT_EQ(QImageReader(fSaveDialog.FileName()).format(), QByteArray("png"));
}

TEST_F(SavePictureDialogWidget, TheChosenTypeIsRememberedWhileTheNameEndsInTif)
{
    ASSERT_TRUE(fDir.isValid());
    fView.AssignPicture(PatternImage(PatternKind::Color));
    fSaveDialog.SetAttachedPictureIO(&fView.IO());
    fSaveDialog.SetFileName(QStringLiteral("IMG_0001.tif"));
    QFileDialog& first = fSaveDialog.Open();
    first.setDirectory(fDir.path());
    PickType(first, QStringLiteral("JPEG ("));
    EXPECT_EQ(NameEdit(first).text(), QStringLiteral("IMG_0001.jpg"));
    // Dropping the extension leaves the choice to the selected type, so JPEG completes "copy" to
    // "copy.jpg".
    NameEdit(first).setText(QStringLiteral("copy"));
    ASSERT_TRUE(fSaveDialog.Close(QDialog::Accepted));
    EXPECT_EQ(fSaveDialog.FileName().toStdString(),
              QDir(fDir.path()).filePath(QStringLiteral("copy.jpg")).toStdString());
    ASSERT_TRUE(fView.IO().SavePictureFile(fSaveDialog.FileName()));
    EXPECT_EQ(QImageReader(fSaveDialog.FileName()).format(), QByteArray("jpeg"));

    // The next showing starts with JPEG selected and the default name.
    fSaveDialog.SetFileName(DefaultSaveName(QStringLiteral("IMG_0002.JPG")));
    QFileDialog& second = fSaveDialog.Open();
    second.setDirectory(fDir.path());
    EXPECT_TRUE(second.selectedNameFilter().startsWith(QStringLiteral("JPEG (")));
    // The remembered type does not rewrite the suggested name. Confirmed unchanged, it is saved as
    // TIFF although JPEG is selected.
    EXPECT_EQ(NameEdit(second).text(), QStringLiteral("IMG_0002.tif"));
    ASSERT_TRUE(fSaveDialog.Close(QDialog::Accepted));
    ASSERT_TRUE(fView.IO().SavePictureFile(fSaveDialog.FileName()));
    EXPECT_EQ(QImageReader(fSaveDialog.FileName()).format(), QByteArray("tiff"));

    // A cancel also keeps the type it closed with.
    PickType(fSaveDialog.Open(), QStringLiteral("PNG ("));
    EXPECT_FALSE(fSaveDialog.Close(QDialog::Rejected));
    EXPECT_TRUE(fSaveDialog.Open().selectedNameFilter().startsWith(QStringLiteral("PNG (")));
    fSaveDialog.Close(QDialog::Rejected);
}

TEST_F(SavePictureDialogWidget, ExtraButtonEditsTheOptionsOfTheNamedFormat)
{
    fSaveDialog.SetAttachedPictureIO(&fView.IO());
    fSaveDialog.SetOptionsEditor([this](QWidget*, TWriterFormat format, TWriterOptions& options) {
        fEdited.push_back(format);
        options.pngCompression = 1;
        options.jpegQuality = 33;
        return true;
    });
    // A reference to the live options, so edits made through the dialog show up here; the copy
    // below keeps the starting values for comparison.
    TWriterOptions& options = fView.IO().WriterOptions();
    const TWriterOptions before = options;

    fSaveDialog.SetFileName(QStringLiteral("IMG_0001.tif"));
    QFileDialog& dialog = fSaveDialog.Open();
    QPushButton* button = fSaveDialog.OptionsButton();
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());  // TIFF has options
    const struct {
        const char* name;
        // PNG stands last on purpose: the click after the loop needs an enabled button and a name
        // that selects PNG. Plain "copy" disables the button even though a type is selected.
        bool enabled;
    } names[] = {{"copy.bmp", false}, {"copy.xyz", false}, {"copy", false}, {"copy.PNG", true}};
    for (const auto& n : names) {
        NameEdit(dialog).setText(QString::fromUtf8(n.name));
        EXPECT_EQ(button->isEnabled(), n.enabled) << n.name;
    }
    button->click();
    // One click calls the editor once, with the format of the typed name rather than that of the
    // selected type.
    EXPECT_EQ(fEdited, std::vector<TWriterFormat>({TWriterFormat::Png}));
    EXPECT_EQ(options.pngCompression, 1);
    // A cancel restores the options in force before the dialog opened.
    fSaveDialog.Close(QDialog::Rejected);
    EXPECT_EQ(options, before);

    // A confirmed dialog keeps them for the later saves of the run.
    fSaveDialog.SetFileName(QStringLiteral("copy.jpg"));
    fSaveDialog.Open();
    fSaveDialog.OptionsButton()->click();
    EXPECT_EQ(fEdited.back(), TWriterFormat::Jpeg);
    fSaveDialog.Close(QDialog::Accepted);
    EXPECT_EQ(options.jpegQuality, 33);
    // This cancel goes back to the options in force at this opening, which already include the
    // confirmed 33, and not to the original ones.
    fSaveDialog.Open();
    fSaveDialog.Close(QDialog::Rejected);
    EXPECT_EQ(options.jpegQuality, 33);

    // Without an attached image I/O there is nothing to edit.
    TSavePictureDialog detached;
    detached.SetFileName(QStringLiteral("copy.png"));
    detached.Open();
    EXPECT_FALSE(detached.OptionsButton()->isEnabled());
    detached.Close(QDialog::Rejected);
}

TEST(WriterOptionsDialog, ShowsAndReadsBackEveryOptionOfAFormat)
{
    TWriterOptions options;
    options.jpegQuality = 42;
    options.jpegProgressive = 1;
    const std::unique_ptr<QDialog> dialog =
        CreateWriterOptionsDialog(nullptr, TWriterFormat::Jpeg, options);
    // The widgets are looked up by class alone, so this relies on the first spin box being the
    // quality and the first combo box the progressive setting.
    auto* quality = dialog->findChild<QSpinBox*>();
    auto* progressive = dialog->findChild<QComboBox*>();
    ASSERT_NE(quality, nullptr);
    ASSERT_NE(progressive, nullptr);
    EXPECT_EQ(quality->value(), 42);
    EXPECT_EQ(quality->minimum(), 1);
    EXPECT_EQ(quality->maximum(), 100);
    EXPECT_EQ(progressive->currentText(), QStringLiteral("Yes"));
    quality->setValue(75);
    progressive->setCurrentIndex(0);
    // Starts as a copy of the options shown, so that a field the JPEG dialog does not handle can
    // be seen to survive the reading.
    TWriterOptions read = options;
    ReadWriterOptions(*dialog, TWriterFormat::Jpeg, read);
    EXPECT_EQ(read.jpegQuality, 75);
    EXPECT_EQ(read.jpegProgressive, 0);
    EXPECT_EQ(read.pngCompression, options.pngCompression);  // other formats untouched
}

TEST(SavePictureAs, ThePictureIsWrittenAsTheViewHoldsIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TPictureView view;
    const QImage pattern = PatternImage(PatternKind::Color);
    view.AssignPicture(pattern);
    // The view's angle runs counterclockwise and QTransform's clockwise on a y-down image, so 270
    // here equals the 90 used for the expected picture. Width and height change places.
    view.Proc().RotatePicture(270);  // Rotate Clockwise
    const QString path = dir.filePath(QStringLiteral("turned.png"));
    ASSERT_TRUE(view.IO().SavePictureFile(path));
    const QImage back = QImage(path).convertToFormat(QImage::Format_RGB32);
    const QImage expected = pattern.transformed(QTransform().rotate(90));
    ASSERT_EQ(back.size(), QSize(pattern.height(), pattern.width()));
    // PNG is lossless, so an exact comparison is possible. Both sides are converted to RGB32
    // because QImage treats pictures of different formats as unequal.
    EXPECT_EQ(back, expected.convertToFormat(QImage::Format_RGB32));

    // An extension without a writer writes nothing and says nothing.
    EXPECT_FALSE(view.IO().SavePictureFile(dir.filePath(QStringLiteral("copy.xyz"))));
    // Hidden files are listed too, so a leftover temporary file from either save would also be
    // noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"turned.png"}));
}

}  // namespace
}  // namespace moravel
