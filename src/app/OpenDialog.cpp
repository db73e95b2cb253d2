// The Open dialog "Choose a picture".
#include "SlideMain.h"

#include <QFileDialog>

namespace moravel {

namespace {

const QString kOpenFilter = QStringLiteral("*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.wmf;*"
                                           ".emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;*.dcx;*.crw;*.psd");

}  // namespace

std::unique_ptr<QFileDialog> MakeOpenDialog(QWidget* parent)
{
    auto dialog = std::make_unique<QFileDialog>(parent, QStringLiteral("Choose a picture"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // One entry named by the pattern text, which also filters the listing;
    // the entry shows that name alone, without Qt's pattern list after it.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    // The name is the program's own pattern text; the listing takes every
    // type the decoders read.
    QStringList patterns = kOpenFilter.split(QLatin1Char(';'));
    for (const QString& extension : DecoderExtensions()) {
        const QString pattern = QStringLiteral("*.") + extension;
        if (!patterns.contains(pattern, Qt::CaseInsensitive))
            patterns << pattern;
    }
    dialog->setNameFilter(kOpenFilter + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
                          QLatin1Char(')'));
    return dialog;
}

}  // namespace moravel
