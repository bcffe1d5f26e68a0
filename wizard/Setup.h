#pragma once

#include <QDialog>
#include <QList>
#include <QLocale>
#include <QPixmap>
#include <QString>

#include <array>

class CDlProgressBarWnd;
class CSetupManager;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The installer's main window: a three-page wizard (installation kind and
// choices, installation directory, progress) that writes the user's choices
// into the installation data and drives the engine, which it owns.
class Setup : public QDialog
{
    Q_OBJECT

public:
    Setup(CSetupManager *manager, QWidget *parent);
    ~Setup() override;

    int step = 0;
    bool inConfigChange = true;
    bool busy = false;
    QList<QPixmap> icons;
    CSetupManager *engine = nullptr;

    QGroupBox *configPage = nullptr;
    QRadioButton *defaultRadio = nullptr;
    QRadioButton *customRadio = nullptr;
    QRadioButton *uninstallRadio = nullptr;
    QCheckBox *playerBox = nullptr;
    QCheckBox *proBox = nullptr;
    QCheckBox *pro2Box = nullptr;
    QCheckBox *korvexBox = nullptr;
    QCheckBox *skydomeBox = nullptr;
    QCheckBox *threeDBox = nullptr;
    QCheckBox *deviceToolBox = nullptr;
    QLabel *defaultsLabel = nullptr;
    QCheckBox *manualsBox = nullptr;
    QCheckBox *profilesBox = nullptr;
    QCheckBox *driversBox = nullptr;
    QCheckBox *midiBox = nullptr;
    QPushButton *languageFlagButton = nullptr;
    QComboBox *languageCombo = nullptr;
    QLabel *logoLabel = nullptr;

    QGroupBox *directoryPage = nullptr;
    QLabel *directoryLabel = nullptr;
    QPushButton *browseButton = nullptr;
    QLineEdit *directoryEdit = nullptr;
    QLineEdit *folderEdit = nullptr;

    QGroupBox *progressPage = nullptr;
    QLabel *messageLabel = nullptr;
    CDlProgressBarWnd *progressWnd = nullptr;

    QPushButton *previousButton = nullptr;
    QPushButton *nextButton = nullptr;
    QPushButton *closeButton = nullptr;
    QLabel *copyrightLabel = nullptr; // only when the brand shows it

    // The check boxes of the six applications, in the order of Apps.
    std::array<QCheckBox *, 6> AppBoxes() const;

    // The heading, one line per default application and the closing hint.
    static QString DefaultsText();
    // The language chosen for a system locale's language.
    static int LanguageForLocale(QLocale::Language language);
    // The icon tile that shows a language's flag, or -1.
    static int FlagTile(int language);
    static const QString CopyrightText;

    void ApplyInstallConfig(bool custom);
    void ApplyInstallDir();
    void UpdateLanguageFlag(int index);
    void RetranslateTexts();
    void ShowConfigPage();
    void ShowDirectoryPage();
    void ShowProgressPage();
    void SetBusy();

public slots:
    void Browse();
    void OnLanguageChanged(int index);
    void OnInstallConfigChanged();
    void Show();
    void Hide();
    void Done();
    void Previous();
    void Next();
    void Close();
    void ShowMessage(const QString &str);

    // Escape and every other reject of the dialog close the wizard the way
    // its Close button does.
    void reject() override;

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Asks the user for an existing directory; empty when cancelled.
    virtual QString ChooseDirectory(const QString &start);

private:
    void InitLanguage();
    void LoadIcons();
    void AttachEngine();
    void CreateProgressWindow();
    void CreateChoiceWidgets();
    void CreateDirectoryWidgets();
    void CreateLanguageWidgets();
    void CreateButtons();
    void LayOut();
    QGroupBox *LayOutConfigPage();
    QGroupBox *LayOutDirectoryPage();
    QGroupBox *LayOutProgressPage();
    void SetInitialChecks();
    void WriteDefaultChoices();
    void WriteCustomChoices();

    bool restylePending = false;
    // Closed during a run that could not end at once: the window is hidden
    // and closes when the engine reports the run's end.
    bool closePending = false;
};
