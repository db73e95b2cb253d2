#pragma once
#include <QDialog>

class QLabel;

namespace moravel {

// The About window: product icon, name and version, and an OK button.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
};

}  // namespace moravel
