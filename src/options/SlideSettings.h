#pragma once
// The Options dialog. Its controls are the live settings of the whole run:
// creating it loads the stored values into them and applies them to the
// viewer; "OK" applies them again and stores them. "Auto Loop", "Audo
// Rotate", the choice of "Random Transitions" and the hidden "Auto Fit" box
// act at once: the dialog hands their state to the viewer at its creation and
// whenever one of them changes.
#include "options/RegistryStore.h"
#include "options/SettingsTarget.h"

#include <QDialog>

#include <cstdint>
#include <optional>
#include <stdexcept>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QPushButton;
class QSlider;
class QTabWidget;
class QWidget;

namespace moravel {

class TColorButton;

// A text that is not a decimal integer.
class EConvertError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Optional sign and decimal digits within 32 bits; anything else throws
// EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(const QString& text);

// Milliseconds since midnight of the system clock (UTC), the generator's
// seed when random transitions are applied.
std::uint32_t MillisecondsSinceMidnight();

// Font sizes: the store keeps points, the program pixels (at 96 per inch).
int FontPixelsFromPoints(std::int32_t points);
int FontPoints(const QFont& font);

class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    // The entries of the transition list: the code each stands for; the
    // last entry ("Random Transitions") has none.
    static constexpr int kTransitionCount = 11;
    static const char* TransitionCaption(int index);
    static std::optional<std::uint8_t> TransitionCode(int index);

    // Builds the dialog and runs FormCreate; an error there goes to the
    // standard error report and the dialog is still made.
    explicit TfrmSettings(ISettingsTarget& target, QWidget* parent = nullptr);

    // Loading the stored values, then ApplySettings.
    void FormCreate();
    // Pushes the controls into the viewer.
    void ApplySettings();
    // "OK": ApplySettings, then the twelve values are stored.
    void btnOKClick();
    // "EXIF Font": the font dialog; a confirmed choice becomes the overlay's font.
    void BitBtn1Click();
    // The overlay is transparent for "Transparent", else opaque.
    void EXIFBackgroundClick();

    // The state of the controls that act at once, as the viewer is given it.
    TViewerSettings ViewerSettings() const;

    bool AutoLoop() const;
    bool AutoRotate() const;
    bool AutoFit() const;
    int TransitionIndex() const;  // -1 for no entry
    int TransitionCount() const;

    // The radio group's selection, -1 for none; a set value is clamped to -1 .. 1.
    int ExifBackgroundIndex() const;
    void SetExifBackgroundIndex(int index);

    // The working copy of the overlay font (FontDialog1's font).
    const TOverlayFont& FontDialogFont() const { return fFontDialogFont; }

    QTabWidget* PC1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QWidget* TabSheet3 = nullptr;
    QWidget* TabSheet4 = nullptr;
    QPushButton* btnOK = nullptr;
    QCheckBox* cbAutoFit = nullptr;
    // Slide Show page: the collection options and every picture type.
    QCheckBox* cbSubfolders = nullptr;
    QCheckBox* cbShuffle = nullptr;
    QCheckBox* cbAllTypes = nullptr;
    // "Screen"
    QLabel* Label9 = nullptr;
    TColorButton* SelColor = nullptr;
    QLabel* Label8 = nullptr;
    QSlider* tbTransitionSpeed = nullptr;
    QLabel* Label7 = nullptr;
    QComboBox* cbTransition = nullptr;
    QCheckBox* cbAutoRotate = nullptr;
    QCheckBox* cbAutoLoop = nullptr;
    // "EXIF"
    QLabel* Label10 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QGroupBox* EXIFBackground = nullptr;
    QButtonGroup* EXIFBackgroundItems = nullptr;
    // "Slide Show"
    QLabel* Label6 = nullptr;
    QSlider* tbImageTime = nullptr;
    QLabel* Label14 = nullptr;

protected:
    // The dialog has no cancel button: Esc does not close it.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildScreenPage();
    void BuildExifPage();
    void BuildSlideShowPage();
    void LoadSettings();
    // One value queued and committed at once, as loading writes a default.
    void Store(const QString& name, const QString& text);
    void OkClicked();
    // Gives the viewer the current ViewerSettings().
    void HandOverViewerSettings();

    // One stored value: its name; the text that stands for it when it is
    // missing at loading and is then written (null: the control keeps its
    // design value and nothing is written); how a present text is loaded;
    // the text "OK" stores (the five font values from the overlay's font);
    // what runs after the value, present or not.
    struct TSettingKey {
        const char* name;
        const char* missing;
        void (*load)(TfrmSettings& form, const QString& text);
        QString (*store)(const TfrmSettings& form, const TOverlayFont& overlay);
        void (*loaded)(TfrmSettings& form) = nullptr;
        // An option beyond the twelve: kept out of the file while it is off
        // and was never stored, so a file of the twelve stays as it was.
        bool storedWhenSet = false;
    };
    static constexpr int kSettingKeyCount = 15;
    static const TSettingKey kSettingKeys[kSettingKeyCount];

    ISettingsTarget& fTarget;
    TRegistryStore reg1;
    TOverlayFont fFontDialogFont;
};

}  // namespace moravel
