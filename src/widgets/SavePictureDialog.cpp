/*
 * Builds and runs a Save As dialog whose file types come from a list of writer formats, and a
 * small form for editing one format's save options. Open fills the dialog and connects its
 * signals, the handlers then keep the name, default suffix and options button in step with the
 * user's changes, and Close turns the result into a stored path and type. Types are passed around
 * as indexes into the format list, which is also the order of the name filters. Option edits go
 * straight into the attached picture I/O while the dialog is open, so Open must take a copy first
 * for Close to restore on a cancel.
 */
#include "widgets/SavePictureDialog.h"

#include "sys/FileNames.h"
#include "widgets/PictureIO.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

namespace moravel {

QString DefaultSaveName(const QString& currentFileName)
{
    // A name without "." has no base before its first "."; nor has the
    // title picture, which has no name. ".tif" alone would be a hidden file.
    const qsizetype dot = currentFileName.indexOf(u'.');
    // Cutting at the first dot turns "scan.v2.png" into "scan.tif", not "scan.v2.tif".
    const QString base = dot < 0 ? QString() : currentFileName.left(dot);
    return (base.isEmpty() ? QStringLiteral("Untitled") : base) + QStringLiteral(".tif");
}

// ---------------------------------------------------------------------------
// TSavePictureTypes

namespace {

// The file-name part of a path.
QString FileNamePart(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole string.
    return path.mid(path.lastIndexOf(u'/') + 1);
}

}  // namespace

TSavePictureTypes::TSavePictureTypes() : TSavePictureTypes(AvailableWriterFormats())
{
}

TSavePictureTypes::TSavePictureTypes(std::vector<TWriterFormat> formats)
    : fFormats(std::move(formats))
{
}

QStringList TSavePictureTypes::NameFilters() const
{
    QStringList filters;
    // One filter is appended per format, in order, so a filter's position is its type index;
    // TypeOfFilter and Open rely on this.
    for (TWriterFormat format : fFormats) {
        QStringList patterns;
        for (const QString& extension : WriterExtensions(format))
            patterns.append(QStringLiteral("*.") + extension);
        filters.append(WriterFormatName(format) + QStringLiteral(" (") + patterns.join(u' ') +
                       u')');
    }
    return filters;
}

int TSavePictureTypes::TypeOfFilter(const QString& filter) const
{
    // The match is on the full filter text, so the string must be exactly as NameFilters builds
    // it.
    return int(NameFilters().indexOf(filter));
}

QString TSavePictureTypes::NameForType(const QString& name, int type) const
{
    if (name.isEmpty() || type < 0 || std::size_t(type) >= fFormats.size())
        return name;
    const qsizetype slash = name.lastIndexOf(u'/');
    // The search starts after the last slash so that a dot in a folder name is not taken for the
    // extension: "/a.b/scan.v2.png" has the base "/a.b/scan".
    const qsizetype dot = name.indexOf(u'.', slash + 1);
    const QString base = dot < 0 ? name : name.left(dot);
    return base + u'.' + WriterExtensions(fFormats[std::size_t(type)]).value(0);
}

QString TSavePictureTypes::CompletedPath(const QString& path, int type) const
{
    // Any dot in the file name counts as an extension, known or not, so "scan.v2" stays as typed.
    // Dots in folders do not count: "/a.b/scan" still gets one.
    if (path.isEmpty() || FileNamePart(path).contains(u'.') || type < 0 ||
        std::size_t(type) >= fFormats.size())
        return path;
    return path + u'.' + WriterExtensions(fFormats[std::size_t(type)]).value(0);
}

std::optional<TWriterFormat> TSavePictureTypes::OptionsFormatFor(const QString& name)
{
    const std::optional<TWriterFormat> format = WriterFormatFor(name);
    if (!format || WriterOptionsOf(*format).empty())
        return std::nullopt;
    return format;
}

// ---------------------------------------------------------------------------
// TSavePictureDialog

TSavePictureDialog::TSavePictureDialog() : fEditOptions(EditWriterOptions)
{
}

// Defined here because the header only forward-declares QFileDialog, and the unique_ptr needs the
// complete type to delete it.
TSavePictureDialog::~TSavePictureDialog() = default;

bool TSavePictureDialog::Execute(QWidget* parent)
{
    return Close(Open(parent).exec());
}

QFileDialog& TSavePictureDialog::Open(QWidget* parent)
{
    fDialog = std::make_unique<QFileDialog>(parent, fTitle);
    fOptionsButton = nullptr;
    QFileDialog& dialog = *fDialog;
    // Qt's own dialog: the desktop's cannot carry the extra button.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = fTypes.NameFilters();
    dialog.setNameFilters(filters);
    // The index is kept from one run to the next; one outside the list falls back to the first
    // type.
    if (fSelectedType < 0 || fSelectedType >= filters.size())
        fSelectedType = 0;
    if (!filters.isEmpty()) {
        dialog.selectNameFilter(filters[fSelectedType]);
        dialog.setDefaultSuffix(
            WriterExtensions(fTypes.Formats()[std::size_t(fSelectedType)]).value(0));
    }
    dialog.selectFile(fFileName);

    fOptionsButton = new QPushButton(QStringLiteral("&Options..."), &dialog);
    fOptionsButton->setObjectName(QStringLiteral("optionsButton"));
    // rowCount() is one past the last row, so the button gets a new row at the bottom, in the last
    // column.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(fOptionsButton, grid->rowCount(), grid->columnCount() - 1);
    else if (dialog.layout())
        dialog.layout()->addWidget(fOptionsButton);
    // The button is the context object of these connections, so they end when the dialog destroys
    // it.
    QObject::connect(
        fOptionsButton, &QPushButton::clicked, fOptionsButton, [this] { EditOptions(); });
    // Every change of type, also one made with the keyboard, which the
    // dialog's filterSelected does not report.
    if (auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        // Connected only after the initial filter and name are set, so opening the dialog does not
        // rewrite the offered name's extension.
        QObject::connect(types, &QComboBox::currentIndexChanged, fOptionsButton, [this, types] {
            TypeSelected(types->currentText());
        });
    } else {
        QObject::connect(&dialog,
                         &QFileDialog::filterSelected,
                         fOptionsButton,
                         [this](const QString& f) { TypeSelected(f); });
    }
    if (auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        QObject::connect(edit, &QLineEdit::textChanged, fOptionsButton, [this](const QString& n) {
            NameEdited(n);
        });
        // The name was filled in before textChanged was connected, so the button's first state has
        // to be set by hand.
        NameEdited(edit->text());
    } else {
        NameEdited(fFileName);
    }

    if (fAttachedPictureIO)
        fOptionsBefore = fAttachedPictureIO->WriterOptions();
    return dialog;
}

bool TSavePictureDialog::Close(int result)
{
    if (!fDialog)
        return false;
    // Read before the dialog is destroyed below. A filter not in the list gives -1 and leaves the
    // remembered type alone.
    const int type = fTypes.TypeOfFilter(fDialog->selectedNameFilter());
    if (type >= 0) {
        fSelectedType = type;
        // The extension a name typed without one is given.
        fDialog->setDefaultSuffix(WriterExtensions(fTypes.Formats()[std::size_t(type)]).value(0));
    }
    const bool confirmed = result == QDialog::Accepted;
    if (confirmed) {
        const QStringList files = fDialog->selectedFiles();
        // Folders whose names are not UTF-8 come back as Qt spells them.
        fFileName = fTypes.CompletedPath(PathFromQtSpelling(files.value(0)), fSelectedType);
    } else if (fAttachedPictureIO) {
        fAttachedPictureIO->WriterOptions() = fOptionsBefore;
    }
    // The button is a child of the dialog and goes with it, so the pointer is cleared first.
    fOptionsButton = nullptr;
    fDialog.reset();
    // Accepting without any selected file leaves an empty name, which counts as not confirmed.
    return confirmed && !fFileName.isEmpty();
}

void TSavePictureDialog::NameEdited(const QString& name)
{
    if (fOptionsButton)
        fOptionsButton->setEnabled(fAttachedPictureIO &&
                                   TSavePictureTypes::OptionsFormatFor(name).has_value());
}

void TSavePictureDialog::TypeSelected(const QString& filter)
{
    const int type = fTypes.TypeOfFilter(filter);
    if (type < 0 || !fDialog)
        return;
    fSelectedType = type;
    fDialog->setDefaultSuffix(WriterExtensions(fTypes.Formats()[std::size_t(type)]).value(0));
    // setText raises textChanged when the name differs, which runs NameEdited and so updates the
    // options button for the new extension.
    if (auto* edit = fDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        edit->setText(fTypes.NameForType(edit->text(), type));
}

void TSavePictureDialog::EditOptions()
{
    if (!fDialog || !fAttachedPictureIO)
        return;
    const auto* edit = fDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // The typed name decides, not the selected type, matching the rule that enables the button.
    const std::optional<TWriterFormat> format =
        TSavePictureTypes::OptionsFormatFor(edit ? edit->text() : fFileName);
    if (!format)
        return;
    // The editor works on a copy, so a cancelled form leaves the picture I/O's options as they
    // were.
    TWriterOptions options = fAttachedPictureIO->WriterOptions();
    if (fEditOptions && fEditOptions(fDialog.get(), *format, options))
        fAttachedPictureIO->WriterOptions() = options;
}

// ---------------------------------------------------------------------------
// The options form.

namespace {

// The object name ties a form field to its option's index; CreateWriterOptionsDialog sets it and
// ReadWriterOptions finds the field by it.
QString FieldName(std::size_t index)
{
    return QStringLiteral("option%1").arg(index);
}

}  // namespace

std::unique_ptr<QDialog> CreateWriterOptionsDialog(QWidget* parent, TWriterFormat format,
                                                   const TWriterOptions& options)
{
    auto dialog = std::make_unique<QDialog>(parent);
    dialog->setWindowTitle(WriterFormatName(format) + QStringLiteral(" Options"));
    auto* form = new QFormLayout(dialog.get());
    const std::vector<TWriterOption> rows = WriterOptionsOf(format);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TWriterOption& row = rows[i];
        // Brings a stored value outside the option's range to the nearest limit, so the form can
        // show it.
        const int value = std::clamp(options.*row.value, row.minimum, row.maximum);
        QWidget* field = nullptr;
        if (!row.choices.empty()) {
            auto* combo = new QComboBox(dialog.get());
            for (const char* choice : row.choices)
                combo->addItem(QString::fromLatin1(choice));
            // Choices stand for consecutive values from the minimum up: with a minimum of 1, value
            // 3 selects index 2, and ReadWriterOptions adds the 1 back.
            combo->setCurrentIndex(value - row.minimum);
            field = combo;
        } else {
            auto* spin = new QSpinBox(dialog.get());
            spin->setRange(row.minimum, row.maximum);
            spin->setValue(value);
            field = spin;
        }
        field->setObjectName(FieldName(i));
        form->addRow(QString::fromLatin1(row.label) + u':', field);
    }
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog.get());
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
    form->addRow(buttons);
    return dialog;
}

// The format must be the one the form was created for, since fields are matched to options by
// index alone. An option whose field is not found keeps its value.
void ReadWriterOptions(const QDialog& dialog, TWriterFormat format, TWriterOptions& options)
{
    const std::vector<TWriterOption> rows = WriterOptionsOf(format);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TWriterOption& row = rows[i];
        if (const auto* combo = dialog.findChild<const QComboBox*>(FieldName(i)))
            options.*row.value = row.minimum + combo->currentIndex();
        else if (const auto* spin = dialog.findChild<const QSpinBox*>(FieldName(i)))
            options.*row.value = spin->value();
    }
}

bool EditWriterOptions(QWidget* parent, TWriterFormat format, TWriterOptions& options)
{
    const std::unique_ptr<QDialog> dialog = CreateWriterOptionsDialog(parent, format, options);
    // On a cancel the caller's options are not touched, because the form holds its own values
    // until they are read back.
    if (dialog->exec() != QDialog::Accepted)
        return false;
    ReadWriterOptions(*dialog, format, options);
    return true;
}

}  // namespace moravel
