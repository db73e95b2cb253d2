#pragma once
#include <QDialog>

namespace moravel {

// The "File Associations" window: created with the others, never shown.
class TfrmAssociations : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAssociations(QWidget* parent = nullptr) : QDialog(parent)
    {
        setWindowTitle(QStringLiteral("File Associations"));
    }
};

}  // namespace moravel
