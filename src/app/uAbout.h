#pragma once
#include <QDialog>

class QFrame;
class QLabel;

namespace moravel {

// The About window: product icon, name and version, and an OK button.
class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    // Places the window in the middle of the screen before it shows, not over
    // its parent as a dialog otherwise stands.
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;

public:
    QFrame* Panel1 = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;

private:
    void CentreOnScreen();
};

}  // namespace moravel
