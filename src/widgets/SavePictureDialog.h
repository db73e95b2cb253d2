#pragma once
// The Save As dialog: Qt's file dialog (its own widget, not the desktop's,
// so that it can carry the extra button) with a list of types built from the
// writers this build has, TIFF first, and an "Options..." button that edits
// the save options of the format the typed name's extension names.
//
// TSavePictureTypes holds the rules (type list, names, the extension of a
// name typed without one) and is tested without any window;
// TSavePictureDialog is the thin layer over QFileDialog.
#include "imaging/PictureWriters.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QFileDialog;
class QPushButton;
class QWidget;

namespace moravel {

class TPictureIO;

// The default name Save As offers for the picture named `currentFileName`:
// the name up to, not including, its first ".", followed by ".tif". When
// that leaves nothing before ".tif" (no name, as for the title picture, a
// name without any ".", or one that starts with a "."), "Untitled.tif".
QString DefaultSaveName(const QString& currentFileName);

class TSavePictureTypes {
public:
    // The types of the formats this build can write, TIFF first.
    TSavePictureTypes();
    explicit TSavePictureTypes(std::vector<TWriterFormat> formats);

    const std::vector<TWriterFormat>& Formats() const { return fFormats; }
    // One name filter per type, "TIFF (*.tif *.fax *.g3f *.g3n *.tiff)".
    QStringList NameFilters() const;
    // The type index of a name filter; -1 for one not in the list.
    int TypeOfFilter(const QString& filter) const;

    // The name in the name box after the user picks type `type`: cut at its
    // first "." and given the type's first extension. An empty name stays
    // empty.
    QString NameForType(const QString& name, int type) const;
    // The path the dialog returns for `path` confirmed with type `type`
    // selected: unchanged when its file name has an extension, else with
    // the type's first extension appended.
    QString CompletedPath(const QString& path, int type) const;

    // The format whose options the extra button edits for the typed name:
    // the one its extension names, when that format has options.
    static std::optional<TWriterFormat> OptionsFormatFor(const QString& name);

private:
    std::vector<TWriterFormat> fFormats;
};

class TSavePictureDialog {
public:
    TSavePictureDialog();
    ~TSavePictureDialog();
    TSavePictureDialog(const TSavePictureDialog&) = delete;
    TSavePictureDialog& operator=(const TSavePictureDialog&) = delete;

    void SetTitle(const QString& title) { fTitle = title; }
    // The file name: before Execute the name offered (it may carry no
    // folder); after a confirmed Execute the chosen full path.
    void SetFileName(const QString& name) { fFileName = name; }
    const QString& FileName() const { return fFileName; }
    // The image I/O whose writers' options the extra button edits; set before
    // every Execute.
    void SetAttachedPictureIO(TPictureIO* pictureIO) { fAttachedPictureIO = pictureIO; }

    // Edits the options of a format; true when the user confirmed. The
    // default is EditWriterOptions; tests put a recorder here.
    using TOptionsEditor = std::function<bool(QWidget* parent, TWriterFormat, TWriterOptions&)>;
    void SetOptionsEditor(TOptionsEditor editor) { fEditOptions = std::move(editor); }

    // Runs the dialog modally; true when the user confirmed a name.
    bool Execute(QWidget* parent = nullptr);

    // Execute in two halves, for tests that drive the dialog without running
    // it modally: Open builds the dialog (the type selected when it last
    // closed, the name, the options saved for a cancel); Close takes the
    // dialog's result (QDialog::Accepted or Rejected), restores the options
    // on a cancel and remembers the selected type.
    QFileDialog& Open(QWidget* parent = nullptr);
    bool Close(int result);

    // The open dialog's extra button (null when none is open).
    QPushButton* OptionsButton() const { return fOptionsButton; }
    // The type selected now, or when the dialog last closed.
    int SelectedType() const { return fSelectedType; }

private:
    void NameEdited(const QString& name);
    void TypeSelected(const QString& filter);
    void EditOptions();

    TSavePictureTypes fTypes;
    QString fTitle = QStringLiteral("Save As...");
    QString fFileName;
    TPictureIO* fAttachedPictureIO = nullptr;
    TOptionsEditor fEditOptions;
    int fSelectedType = 0;
    std::unique_ptr<QFileDialog> fDialog;
    QPushButton* fOptionsButton = nullptr;
    TWriterOptions fOptionsBefore;
};

// The options of one format as a small form: a spin box for each number, a
// combo box for each choice. OK writes them into the options it was given.
bool EditWriterOptions(QWidget* parent, TWriterFormat format, TWriterOptions& options);

// EditWriterOptions in two halves, for tests: the form filled from
// `options`, and the values read back from it.
std::unique_ptr<QDialog> CreateWriterOptionsDialog(QWidget* parent, TWriterFormat format,
                                                   const TWriterOptions& options);
void ReadWriterOptions(const QDialog& dialog, TWriterFormat format, TWriterOptions& options);

}  // namespace moravel
