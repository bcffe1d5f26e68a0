#include "wizard/Setup.h"

#include "config/InstallData.h"
#include "config/SetupConfig.h"
#include "download/DlProgressBarWnd.h"
#include "engine/SetupManager.h"
#include "translation/Translation.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const int TileSize = 32;
const int FolderTile = 14;

// An extra of the installation: its box, whether the brand offers it and the
// choice the engine reads.
struct Extra
{
    QCheckBox *Setup::*box;
    bool *offered;
    bool *choice;
};

const Extra Extras[] = {
    {&Setup::manualsBox, &HasManuals, &InstallManuals},
    {&Setup::profilesBox, &HasProfiles, &InstallProfiles},
    {&Setup::driversBox, &HasDrivers, &InstallDrivers},
    {&Setup::midiBox, &HasMidi, &InstallMidi},
};

QBoxLayout *withMargins(QBoxLayout *layout, int margin, int spacing)
{
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

QPushButton *fixedHeightButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFixedHeight(32);
    // The application style sheet replaces the style's button frame; room
    // around the text keeps long translations readable.
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 12px; min-width: 56px; }"));
    return button;
}

// A brand's display name as the text of a button or check box, which would
// take a single "&" for a shortcut marker.
QString buttonText(const QString &text)
{
    QString escaped = text;
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

const QString Setup::CopyrightText = QStringLiteral("\u00A9 2026 Veltraxon. All rights reserved.");

Setup::Setup(CSetupManager *manager, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , engine(manager)
{
    setWindowTitle(QStringLiteral("Install Tool"));
    InitLanguage();
    LoadIcons();
    AttachEngine();
    CreateProgressWindow();
    CreateChoiceWidgets();
    CreateDirectoryWidgets();
    CreateLanguageWidgets();
    messageLabel = new QLabel(this);
    messageLabel->setAlignment(Qt::AlignCenter);
    CreateButtons();
    LayOut();
    closeButton->setFocus();
    SetInitialChecks();
    ApplyInstallConfig(false);
    inConfigChange = false;
}

Setup::~Setup()
{
    if (busy)
        QApplication::restoreOverrideCursor();
    delete engine;
}

std::array<QCheckBox *, 6> Setup::AppBoxes() const
{
    static_assert(AppCount == 6, "one box per application");
    return {playerBox, proBox, pro2Box, korvexBox, skydomeBox, threeDBox};
}

int Setup::LanguageForLocale(QLocale::Language language)
{
    switch (language) {
    case QLocale::Chinese: return 11;
    case QLocale::Dutch: return 3;
    case QLocale::French: return 1;
    case QLocale::German: return 2;
    case QLocale::Italian: return 5;
    case QLocale::Japanese: return 14;
    case QLocale::Korean: return 13;
    case QLocale::Spanish: return 4;
    default: return 0;
    }
}

int Setup::FlagTile(int language)
{
    static const int tiles[LanguageCount] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 10, 10, 11, 12};
    return language >= 0 && language < LanguageCount ? tiles[language] : -1;
}

void Setup::InitLanguage()
{
    LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));
    SetLanguage(LanguageForLocale(QLocale::system().language()));
}

void Setup::LoadIcons()
{
    const QPixmap strip(QStringLiteral(":/Setup/Images/Icons_32x32.png"));
    for (int y = 0; y + TileSize <= strip.height(); y += TileSize)
        for (int x = 0; x + TileSize <= strip.width(); x += TileSize)
            icons << strip.copy(x, y, TileSize, TileSize);
}

void Setup::AttachEngine()
{
    engine->parentWidget = this;
    engine->downloader.parentWidget = this;
    connect(engine, &CSetupManager::show, this, &Setup::Show);
    connect(engine, &CSetupManager::hide, this, &Setup::Hide);
    connect(engine, &CSetupManager::done, this, &Setup::Done);
    connect(engine, &CSetupManager::message, this, &Setup::ShowMessage);
}

void Setup::CreateProgressWindow()
{
    progressWnd = new CDlProgressBarWnd(this);
    progressWnd->progressBar->setStyleSheet(
        QStringLiteral("QProgressBar { border: 2px solid grey; border-radius: 5px; text-align: center; } "
                       "QProgressBar::chunk { background-color: %1; width: 20px; }")
            .arg(BarColor.name()));
    engine->downloader.progressWnd = progressWnd;
    engine->downloader.showProgress = false;
}

QString Setup::DefaultsText()
{
    QString text = QLatin1Char('\n') + Translate(860) + QStringLiteral(" :\n\n");
    for (const AppData &app : Apps) {
        // A default the brand does not offer has no name to list.
        if (*app.isDefault && !app.name->isEmpty())
            text += QStringLiteral("- ") + *app.name + QLatin1Char('\n');
    }
    return text + QLatin1Char('\n') + Translate(861) + QLatin1Char('.');
}

void Setup::CreateChoiceWidgets()
{
    defaultsLabel = new QLabel(DefaultsText(), this);
    logoLabel = new QLabel(this);
    logoLabel->setPixmap(CSetupConfig::LoadLogo(OemLogoPath));

    defaultRadio = new QRadioButton(Translate(758), this);
    customRadio = new QRadioButton(Translate(759), this);
    uninstallRadio = new QRadioButton(Translate(730), this);
    for (QRadioButton *radio : {defaultRadio, customRadio, uninstallRadio})
        connect(radio, &QRadioButton::released, this, &Setup::OnInstallConfigChanged);
    defaultRadio->setChecked(true);

    QCheckBox **boxes[] = {&playerBox, &proBox, &pro2Box, &korvexBox, &skydomeBox, &threeDBox};
    for (int i = 0; i < AppCount; ++i)
        *boxes[i] = new QCheckBox(buttonText(*Apps[i].name), this);
    deviceToolBox = new QCheckBox(buttonText(NameDeviceTool), this);
    manualsBox = new QCheckBox(Translate(734), this);
    profilesBox = new QCheckBox(Translate(728), this);
    driversBox = new QCheckBox(Translate(733), this);
    midiBox = new QCheckBox(QStringLiteral("LoopBe1 (Virtual MIDI Driver)"), this);
}

void Setup::CreateDirectoryWidgets()
{
    directoryLabel = new QLabel(Translate(732) + QStringLiteral(" :"), this);

    browseButton = new QPushButton(this);
    browseButton->setIcon(QIcon(icons.value(FolderTile)));
    browseButton->setFlat(true);
    browseButton->setFixedSize(TileSize, TileSize);
    browseButton->setIconSize(QSize(TileSize, TileSize));
    // Enter in the folder field must not open the directory chooser.
    browseButton->setAutoDefault(false);
    connect(browseButton, &QPushButton::pressed, this, &Setup::Browse);

    directoryEdit = new QLineEdit(engine->InstallParentDir(), this);
    directoryEdit->setFixedHeight(32);
    directoryEdit->setEnabled(false);

    folderEdit = new QLineEdit(engine->InstallFolderName(), this);
    folderEdit->setFixedSize(200, 32);
}

void Setup::CreateLanguageWidgets()
{
    languageFlagButton = new QPushButton(this);
    languageFlagButton->setFlat(true);
    languageFlagButton->setFixedSize(24, 24);
    languageFlagButton->setIconSize(QSize(24, 24));
    languageFlagButton->setAutoDefault(false);
    UpdateLanguageFlag(GetLanguage());

    languageCombo = new QComboBox(this);
    languageCombo->setFixedWidth(160);
    for (int i = 0; i < LanguageCount; ++i)
        languageCombo->addItem(LanguageName(i));
    languageCombo->setCurrentIndex(GetLanguage());
    // Connected only now, so that the first selection is not reported.
    connect(languageCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &Setup::OnLanguageChanged);
}

void Setup::CreateButtons()
{
    previousButton = fixedHeightButton(Translate(404), this);
    connect(previousButton, &QPushButton::released, this, &Setup::Previous);
    previousButton->hide();
    nextButton = fixedHeightButton(Translate(3), this);
    connect(nextButton, &QPushButton::released, this, &Setup::Next);
    // Enter outside the buttons (in the folder field, on a choice) is Next.
    nextButton->setDefault(true);
    closeButton = fixedHeightButton(Translate(10), this);
    connect(closeButton, &QPushButton::released, this, &Setup::Close);
}

QGroupBox *Setup::LayOutConfigPage()
{
    auto *page = new QGroupBox(this);

    auto *radioRow = withMargins(new QHBoxLayout, 0, 20);
    radioRow->addWidget(defaultRadio);
    radioRow->addWidget(customRadio);
    radioRow->addWidget(uninstallRadio);
    radioRow->addStretch();

    // The applications in the order of the brand's INI file; a box that no
    // name placed there (never offered) goes last, hidden.
    auto *appList = withMargins(new QVBoxLayout, 10, 10);
    const auto boxes = AppBoxes();
    bool placed[AppCount] = {};
    for (const QString &name : qAsConst(ProductNames)) {
        for (int i = 0; i < AppCount; ++i) {
            if (!placed[i] && !name.isEmpty() && *Apps[i].name == name) {
                appList->addWidget(boxes[i]);
                placed[i] = true;
                break;
            }
        }
    }
    for (int i = 0; i < AppCount; ++i)
        if (!placed[i])
            appList->addWidget(boxes[i]);
    appList->addStretch();

    auto *extraList = withMargins(new QVBoxLayout, 10, 10);
    for (QCheckBox *box : {deviceToolBox, manualsBox, profilesBox, driversBox, midiBox})
        extraList->addWidget(box);
    extraList->addStretch();

    auto *choiceRow = new QHBoxLayout;
    choiceRow->setContentsMargins(20, 0, 20, 10);
    choiceRow->setSpacing(10);
    choiceRow->addLayout(appList);
    choiceRow->addLayout(extraList);

    auto *languageRow = withMargins(new QHBoxLayout, 0, 10);
    languageRow->addStretch();
    languageRow->addWidget(languageFlagButton);
    languageRow->addWidget(languageCombo);
    languageRow->addStretch();

    auto *left = withMargins(new QVBoxLayout, 0, 10);
    left->addLayout(radioRow);
    left->addWidget(defaultsLabel);
    left->addLayout(choiceRow);
    left->addStretch();
    left->addLayout(languageRow);

    auto *logoColumn = new QVBoxLayout;
    logoColumn->setContentsMargins(0, 0, 0, 0);
    logoColumn->addStretch();
    logoColumn->addWidget(logoLabel);
    logoColumn->addStretch();

    auto *layout = withMargins(new QHBoxLayout(page), 10, 10);
    layout->addLayout(left);
    layout->addStretch();
    layout->addLayout(logoColumn);
    return page;
}

QGroupBox *Setup::LayOutDirectoryPage()
{
    auto *page = new QGroupBox(this);
    auto *row = withMargins(new QHBoxLayout, 0, 10);
    row->addWidget(browseButton);
    row->addWidget(directoryEdit, 1);
    row->addWidget(folderEdit);

    auto *layout = withMargins(new QVBoxLayout(page), 10, 10);
    layout->addWidget(directoryLabel);
    layout->addLayout(row);
    layout->addStretch();
    return page;
}

QGroupBox *Setup::LayOutProgressPage()
{
    auto *page = new QGroupBox(this);
    auto *layout = withMargins(new QVBoxLayout(page), 10, 10);
    layout->addWidget(messageLabel, 1);
    layout->addWidget(progressWnd);
    return page;
}

void Setup::LayOut()
{
    configPage = LayOutConfigPage();
    directoryPage = LayOutDirectoryPage();
    progressPage = LayOutProgressPage();

    auto *bottomRow = withMargins(new QHBoxLayout, 0, 10);
    if (ShowCopyRight) {
        // The brand's line comes from the server: shown as it is, never as
        // rich text (no links, no pictures).
        copyrightLabel = new QLabel(OemCopyRightText.isEmpty() ? CopyrightText : OemCopyRightText, this);
        copyrightLabel->setTextFormat(Qt::PlainText);
        bottomRow->addStretch();
        bottomRow->addWidget(copyrightLabel);
    }
    bottomRow->addStretch();
    bottomRow->addWidget(previousButton);
    bottomRow->addWidget(nextButton);
    bottomRow->addWidget(closeButton);

    auto *layout = withMargins(new QVBoxLayout(this), 10, 10);
    layout->addWidget(configPage, 1);
    layout->addWidget(directoryPage, 1);
    layout->addWidget(progressPage, 1);
    layout->addLayout(bottomRow);
    directoryPage->hide();
    progressPage->hide();
}

void Setup::SetInitialChecks()
{
    const auto boxes = AppBoxes();
    for (int i = 0; i < AppCount; ++i) {
        const AppData &app = Apps[i];
        QCheckBox *box = boxes[i];
        if (app.name->isEmpty()) {
            box->hide();
        } else if (!app.serverVersion->isEmpty()) {
            box->setText(buttonText(QStringLiteral("%1 (%2)").arg(*app.name, *app.serverVersion)));
            box->setChecked(*app.installedVersion != *app.serverVersion);
        } else {
            box->setText(buttonText(*app.name));
            box->setChecked(true);
        }
    }
    deviceToolBox->setChecked(true);
    const bool firstInstallation = engine->previousInstallDir.isEmpty();
    for (const Extra &extra : Extras) {
        QCheckBox *box = this->*extra.box;
        if (!*extra.offered)
            box->hide();
        else if (extra.box == &Setup::manualsBox || extra.box == &Setup::profilesBox)
            box->setChecked(true);
        else
            box->setChecked(firstInstallation);
    }
}

void Setup::ApplyInstallConfig(bool custom)
{
    defaultsLabel->setVisible(!custom);
    const auto boxes = AppBoxes();
    for (int i = 0; i < AppCount; ++i)
        if (!Apps[i].name->isEmpty())
            boxes[i]->setVisible(custom);
    deviceToolBox->setVisible(custom);
    for (const Extra &extra : Extras)
        if (*extra.offered)
            (this->*extra.box)->setVisible(custom);
}

void Setup::OnInstallConfigChanged()
{
    if (inConfigChange)
        return;
    inConfigChange = true;
    ApplyInstallConfig(customRadio->isChecked());
    inConfigChange = false;
}

void Setup::ShowConfigPage()
{
    step = 0;
    directoryPage->hide();
    progressPage->hide();
    configPage->show();
    previousButton->hide();
    nextButton->show();
}

void Setup::ShowDirectoryPage()
{
    configPage->hide();
    progressPage->hide();
    directoryPage->show();
    previousButton->show();
    nextButton->show();
}

void Setup::ShowProgressPage()
{
    configPage->hide();
    directoryPage->hide();
    progressPage->show();
    progressWnd->show();
    previousButton->show();
    nextButton->hide();
}

void Setup::SetBusy()
{
    busy = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // One run at a time: a run left running behind Previous keeps Next
    // disabled until it is done.
    nextButton->setEnabled(false);
}

void Setup::WriteDefaultChoices()
{
    InstallSoftware = true;
    // Applications outside the default set are not chosen, whatever an
    // earlier run of this session chose.
    for (const AppData &app : Apps)
        *app.chosen = *app.isDefault ? *app.name : QString();
    ChosenDeviceTool = NameDeviceTool;
    for (const Extra &extra : Extras)
        if (*extra.offered)
            *extra.choice = true;
}

void Setup::WriteCustomChoices()
{
    InstallSoftware = false;
    const auto boxes = AppBoxes();
    for (int i = 0; i < AppCount; ++i) {
        if (boxes[i]->isChecked()) {
            InstallSoftware = true;
            *Apps[i].chosen = *Apps[i].name;
        } else {
            Apps[i].chosen->clear();
        }
    }
    if (deviceToolBox->isChecked()) {
        InstallSoftware = true;
        ChosenDeviceTool = NameDeviceTool;
    } else {
        ChosenDeviceTool.clear();
    }
    for (const Extra &extra : Extras)
        if (*extra.offered)
            *extra.choice = (this->*extra.box)->isChecked();
}

void Setup::Next()
{
    if (busy)
        return;
    if (step == 0 || step == 1)
        ++step;
    const int n = step;
    if (n == 1) {
        if (!uninstallRadio->isChecked()) {
            ShowDirectoryPage();
            return;
        }
        ShowProgressPage();
        SetBusy();
        for (const AppData &app : Apps)
            *app.chosen = *app.name;
        ChosenDeviceTool = NameDeviceTool;
        engine->Uninstall();
        return;
    }
    if (n != 2) {
        ShowConfigPage();
        return;
    }
    ShowProgressPage();
    if (defaultRadio->isChecked()) {
        SetBusy();
        WriteDefaultChoices();
    } else if (customRadio->isChecked()) {
        SetBusy();
        WriteCustomChoices();
    } else {
        return;
    }
    ApplyInstallDir();
    engine->Install();
}

void Setup::ApplyInstallDir()
{
    QString dir = directoryEdit->text();
    dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    QString folder = folderEdit->text();
    if (folder.isEmpty())
        folder = OemFolderName;
    engine->SetInstallDir(dir + folder);
}

void Setup::Previous()
{
    if (step == 2 && busy)
        engine->RequestCancel();
    ShowConfigPage();
}

QString Setup::ChooseDirectory(const QString &start)
{
    return QFileDialog::getExistingDirectory(this, QStringLiteral("Select installation directory"), start);
}

void Setup::Browse()
{
    QString dir = ChooseDirectory(engine->InstallParentDir());
    if (dir.isEmpty())
        return;
    dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    // Choosing the installation folder itself selects its parent; only a
    // whole last component counts.
    const QString folder = folderEdit->text();
    if (!folder.isEmpty() && dir.endsWith(QLatin1Char('/') + folder + QLatin1Char('/')))
        dir.chop(folder.size() + 1);
    directoryEdit->setText(dir);
}

void Setup::OnLanguageChanged(int index)
{
    if (index < 0 || index == GetLanguage())
        return;
    SetLanguage(index);
    UpdateLanguageFlag(index);
    RetranslateTexts();
}

void Setup::UpdateLanguageFlag(int index)
{
    const int tile = FlagTile(index);
    if (tile >= 0)
        languageFlagButton->setIcon(QIcon(icons.value(tile)));
}

void Setup::RetranslateTexts()
{
    defaultRadio->setText(Translate(758));
    customRadio->setText(Translate(759));
    uninstallRadio->setText(Translate(730));
    manualsBox->setText(Translate(734));
    profilesBox->setText(Translate(728));
    driversBox->setText(Translate(733));
    directoryLabel->setText(Translate(732) + QStringLiteral(" :"));
    previousButton->setText(Translate(404));
    nextButton->setText(Translate(3));
    closeButton->setText(Translate(10));
    defaultsLabel->setText(DefaultsText());
}

void Setup::Show()
{
    if (!closePending)
        show();
}

void Setup::Hide()
{
    hide();
}

void Setup::Done()
{
    if (busy) {
        busy = false;
        QApplication::restoreOverrideCursor();
    }
    nextButton->setEnabled(true);
    progressWnd->hide();
    // Closed while the run was still working: close now that it has ended,
    // once the engine's call has returned.
    if (closePending)
        QTimer::singleShot(0, this, &Setup::close);
}

void Setup::ShowMessage(const QString &str)
{
    messageLabel->setText(str);
    QCoreApplication::processEvents();
}

void Setup::Close()
{
    close();
}

bool Setup::event(QEvent *event)
{
    // Under an application style sheet, widgets that are already polished
    // keep their text colours when the application palette changes (as the
    // password prompt does): polish them again once the change is through.
    if (event->type() == QEvent::ApplicationPaletteChange && !restylePending && !qApp->styleSheet().isEmpty()) {
        restylePending = true;
        QTimer::singleShot(0, this, [this] {
            restylePending = false;
            qApp->setStyleSheet(qApp->styleSheet());
        });
    }
    return QDialog::event(event);
}

void Setup::reject()
{
    close();
}

void Setup::closeEvent(QCloseEvent *event)
{
    if (busy) {
        engine->RequestCancel();
        if (busy) {
            // The engine is inside a step (the cancel reached it while it
            // processed events) and ends the run at the step's end. Until
            // then the event loop must keep running and the temporary
            // folder stay: go out of sight and close on done().
            closePending = true;
            hide();
            event->ignore();
            return;
        }
    }
    engine->RemoveTempDir();
    event->accept();
}
