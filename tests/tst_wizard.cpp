/*
 * Tests the installer's wizard by clicking through its pages and checking widgets, the global
 * installation data and the calls that reach the engine. A test fills the globals first, then
 * builds the wizard, which takes over a recording engine and reads those globals in its
 * constructor. In the tests with the recording engine a run is a snapshot of the choices plus a
 * queued download start, ended by the test or by a cancel. The cancellation test instead runs the
 * real download sequence against a shared local HTTP server and acts from inside the run's steps.
 * The globals, the override cursor and the server outlive a single test, so they are reset around
 * or within the tests.
 */
#include "HttpTestServer.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "download/DlProgressBarWnd.h"
#include "engine/SetupManager.h"
#include "translation/Translation.h"
#include "wizard/Setup.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// What the engine found in the installation data when a run started.
struct Choices
{
    // An application that is not chosen keeps its place as an empty string, so an index always
    // means the same application: index 1 is the one held in ChosenPro.
    QStringList chosen; // the six applications, then the device tool
    bool software, manuals, profiles, drivers, midi;
};

// Copies the global choice variables by value. The engine takes this copy when a run starts, so a
// test can still compare it after the wizard has changed the globals again.
Choices currentChoices()
{
    Choices c;
    for (const AppData &app : Apps)
        c.chosen << *app.chosen;
    c.chosen << ChosenDeviceTool;
    c.software = InstallSoftware;
    c.manuals = InstallManuals;
    c.profiles = InstallProfiles;
    c.drivers = InstallDrivers;
    c.midi = InstallMidi;
    return c;
}

// Records the runs instead of downloading. A run ends when the test calls
// EndRun(), or at once for an uninstallation when endUninstallAtOnce is set.
// A run keeps a download start queued, so a cancel of the downloader shows.
class RecordingEngine : public CSetupManager
{
public:
    int installs = 0;
    int uninstalls = 0;
    int tempRemovals = 0;
    int cancels = 0;
    // Set to false by tests that have to look at the wizard while an uninstallation is still going
    // on; they then call EndRun() themselves.
    bool endUninstallAtOnce = true;
    Choices choices{};
    // The value of installDir at the start of the run, which shows that the wizard applied its
    // directory fields before calling the engine.
    QString installDirAtRun;

    // The wizard splits this installDir into its two fields, "/opt" and "Veltraxon", so many
    // expected values below depend on it. A cancel that comes from the wizard is counted and ends
    // the run as cancelled; one made by EndRun() is ignored here through `ending`.
    RecordingEngine()
    {
        installDir = QStringLiteral("/opt/Veltraxon");
        QObject::connect(&downloader, &CDownloadManager::canceled, this, [this] {
            if (ending)
                return;
            ++cancels;
            FinishWithOutcome(SetupOutcome::Cancelled);
        });
    }
    void Install() override
    {
        ++installs;
        Begin();
    }
    // With endUninstallAtOnce set, the whole run is over before this call returns, so the wizard
    // gets the end of the run while it is still inside its own call to start it.
    void Uninstall() override
    {
        ++uninstalls;
        Begin();
        if (endUninstallAtOnce)
            EndRun();
    }
    void RemoveTempDir() override { ++tempRemovals; }
    // Ends a run as successful. The queued download start has to be dropped first, and `ending`
    // keeps that internal cancel from being counted in `cancels` or from finishing the run as
    // cancelled before the real outcome is reported.
    void EndRun()
    {
        ending = true;
        downloader.downloadCanceled(); // nothing left queued
        ending = false;
        FinishWithOutcome(SetupOutcome::Succeeded);
    }

private:
    bool ending = false;

    // Takes the snapshot before anything is queued, so it shows the globals exactly as the wizard
    // left them. The URL is a dummy that no test expects an answer from; it gives the downloader
    // something to cancel.
    void Begin()
    {
        choices = currentChoices();
        installDirAtRun = installDir;
        downloader.url = QStringLiteral("http://127.0.0.1:9/never");
        downloader.schedule();
    }
};

// The wizard with a directory chooser that returns what the test set.
class TestSetup : public Setup
{
public:
    using Setup::Setup;
    // What the chooser returns. An empty string stands for a cancelled dialog, as in the
    // "cancelled" row of browse_data().
    QString answer;
    // The directory the chooser was opened at, together with a count of how often it was opened,
    // so a test can also prove that it never opened.
    QString askedAt;
    int asked = 0;

protected:
    QString ChooseDirectory(const QString &start) override
    {
        ++asked;
        askedAt = start;
        return answer;
    }
};

// The engine's own download sequence against the test server, with the
// platform steps that process events (unpacking, the final scripts) calling
// `atStep` while they work: there a test acts as a user whose click is
// handled during that step.
class SteppingEngine : public CSetupManager
{
public:
    // Gets the step's name, such as "unpacking Common.zip" or "scripts". It may be empty, and the
    // steps then pass without calling anything. It must be cleared before the variables it
    // captures go out of scope.
    std::function<void(const QString &)> atStep;
    int tempRemovals = 0;

    SteppingEngine() { installDir = QStringLiteral("/opt/Veltraxon"); }
    // The base class queues its own packages first, so Player.zip comes last, and nothing is
    // fetched before StartDownloads(). ServerBaseUrl is read here, when the run starts, so a test
    // has to point it at the test server before that.
    void Install() override
    {
        CSetupManager::Install();
        QueuePackage(ServerBaseUrl + QStringLiteral("Player.zip"), QStringLiteral("Player"));
        StartDownloads();
    }
    // Reports success without opening the archive. The files served by the test hold just their
    // own name as content, so they could not be unpacked.
    bool Unzip(const QString &archive) override
    {
        step(QStringLiteral("unpacking ") + LastComponent(archive));
        return true;
    }
    // The step is reported only for a run that is still going and has succeeded so far. If the
    // callback cancels, the base class is still called with the `ok` given at the start, and the
    // "scripts" rows check that the run nevertheless ends as failed.
    void Finish(bool ok) override
    {
        if (IsRunning() && ok)
            step(QStringLiteral("scripts"));
        CSetupManager::Finish(ok);
    }
    // QFile::rename() does not overwrite, so a target left by an earlier run has to be removed
    // first. The cancellation test needs this when it runs a second installation into the same
    // folder.
    void Move(const QString &from, const QString &to) override
    {
        QFile::remove(to);
        QFile::rename(from, to);
    }
    // Counts the call and still removes the real folder, because the test checks both the number
    // of removals and that the folder is gone.
    void RemoveTempDir() override
    {
        ++tempRemovals;
        CSetupManager::RemoveTempDir();
    }

private:
    void step(const QString &name)
    {
        if (atStep)
            atStep(name);
    }
};

// The text a button shows for `text`: "&&" is a plain "&", a single "&"
// marks the next character as the shortcut and is not shown.
QString shownText(const QString &text)
{
    // On a "&" the index moves on first and the character after it is copied as it is. "A&&&&B"
    // gives "A&&B", "&Next" gives "Next", and a single "&" at the very end ends the loop without
    // adding anything.
    QString shown;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && ++i >= text.size())
            break;
        shown += text.at(i);
    }
    return shown;
}

// Brings an icon to the 32 by 32 size of the wizard's tiles and to one fixed pixel format, so that
// QCOMPARE on two images compares their pixels and does not fail just because the formats differ.
QImage iconImage(const QIcon &icon)
{
    return icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row, with init() before and cleanup() after each row.
// The helpers above the slots are not run as tests.
class TestWizard : public QObject
{
    Q_OBJECT

    RecordingEngine *engine = nullptr; // owned by the wizard
    // Deleting the wizard deletes the engine too, so `engine` must not be used after this has been
    // reset.
    std::unique_ptr<TestSetup> wizard;

    // Builds the wizard on a RecordingEngine. The globals a test needs must be set before this
    // call. The language is forced afterwards, because the constructor has already chosen one and
    // written its texts; texts, flag and combo box are therefore each brought back to English by
    // hand.
    void make()
    {
        engine = new RecordingEngine;
        wizard.reset(new TestSetup(engine, nullptr));
        // English, whatever the system's language.
        SetLanguage(0);
        wizard->RetranslateTexts();
        wizard->UpdateLanguageFlag(0);
        // Without the blocker, setting the index would run the wizard's language change handler in
        // the middle of the setup.
        const QSignalBlocker blocker(wizard->languageCombo);
        wizard->languageCombo->setCurrentIndex(0);
    }

    // Stops a run the test left going so that its queued start never fires.
    void stopRun()
    {
        // Returns at once when a test built no RecordingEngine, as cancelAtEachStep() does, or has
        // already destroyed the wizard.
        if (!engine || !wizard)
            return;
        // Dropping the connections first keeps this cancel from reaching the engine and the
        // wizard, which would otherwise handle the end of a run while the test is being torn down.
        engine->downloader.disconnect();
        engine->downloader.downloadCanceled();
    }

    // Six offered applications; Player, Pro2 and Skydome the default set.
    void offerAll()
    {
        const char *names[] = {"V Player", "V Pro", "V Pro 2", "V Korvex", "V Sky Dome", "V 3D"};
        // The names follow the order of Apps, and there must be at least AppCount of them. The
        // same strings go into ProductNames, because the wizard orders its boxes by matching names
        // against that list.
        for (int i = 0; i < AppCount; ++i) {
            *Apps[i].name = QLatin1String(names[i]);
            ProductNames << QLatin1String(names[i]);
        }
        DefaultPlayer = DefaultPro2 = DefaultSkydome = true;
    }

private slots:
    void initTestCase()
    {
        // The server is shared, so one that is already listening is accepted and is not started a
        // second time.
        HttpTestServer &server = HttpTestServer::shared();
        QVERIFY(server.isListening() || server.start());
    }

    void init()
    {
        // The installation data is global, so values set by the previous test or row would
        // otherwise leak into the next one.
        ResetInstallData();
        CurrentOemBrand = 1; // veltraxon
        SetLanguage(0);
    }

    // Also runs after a failed check, when a run may still be going. The run is stopped while
    // engine and wizard still exist, then the wizard takes the engine with it, and only then is
    // the pointer cleared.
    void cleanup()
    {
        stopRun();
        wizard.reset();
        engine = nullptr;
        // Override cursors form a stack, so they are popped until none is left. A wait cursor from
        // an unfinished run would otherwise spoil the cursor checks of later tests.
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    void construction()
    {
        QTemporaryDir dir;
        QImage logo(40, 20, QImage::Format_RGB32);
        logo.fill(Qt::blue);
        // The logo file and the bar colour have to be in place before make(), since the wizard
        // reads both while it is being built.
        OemLogoPath = dir.filePath("logo.png");
        QVERIFY(logo.save(OemLogoPath));
        // Chosen so that each component is easy to spot in the style sheet checked below: 255,
        // 196, 0 becomes #ffc400.
        BarColor = QColor(255, 196, 0);
        make();

        QCOMPARE(wizard->windowTitle(), QStringLiteral("Install Tool"));
        const Qt::WindowFlags flags = wizard->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & (Qt::WindowContextHelpButtonHint | Qt::WindowMinimizeButtonHint
                           | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(wizard->step, 0);
        QVERIFY(!wizard->busy && !wizard->inConfigChange);
        QCOMPARE(wizard->icons.size(), 20);
        QCOMPARE(wizard->icons.at(14).size(), QSize(32, 32));
        QCOMPARE(iconImage(wizard->browseButton->icon()), wizard->icons.at(14).toImage().convertToFormat(QImage::Format_ARGB32));

        QCOMPARE(engine->parentWidget, wizard.get());
        QCOMPARE(engine->downloader.parentWidget, wizard.get());
        QCOMPARE(engine->downloader.progressWnd, wizard->progressWnd);
        QVERIFY(!engine->downloader.showProgress);
        QCOMPARE(wizard->progressWnd->progressBar->styleSheet(),
                 QStringLiteral("QProgressBar { border: 2px solid grey; border-radius: 5px; text-align: center; } "
                                "QProgressBar::chunk { background-color: #ffc400; width: 20px; }"));
        QCOMPARE(wizard->logoLabel->pixmap(Qt::ReturnByValue).size(), QSize(40, 20));

        QVERIFY(wizard->defaultRadio->isChecked());
        QCOMPARE(wizard->directoryLabel->text(), QStringLiteral("Select installation directory :"));
        // The engine's "/opt/Veltraxon" split at its last slash. The directory field is disabled
        // for typing, as the user changes it through the browse button, while the folder name has
        // its own field.
        QCOMPARE(wizard->directoryEdit->text(), QStringLiteral("/opt"));
        QVERIFY(!wizard->directoryEdit->isEnabled());
        QCOMPARE(wizard->folderEdit->text(), QStringLiteral("Veltraxon"));
        QCOMPARE(wizard->midiBox->text(), QStringLiteral("LoopBe1 (Virtual MIDI Driver)"));
        QCOMPARE(wizard->deviceToolBox->text(), QStringLiteral("Device Tool"));
        QCOMPARE(wizard->languageCombo->count(), LanguageCount);
        QCOMPARE(wizard->languageCombo->itemText(1), LanguageName(1));
        QCOMPARE(wizard->languageCombo->currentIndex(), GetLanguage());

        // The wizard has not been shown yet, so isVisible() would be false for every page.
        // isHidden() tells whether a widget was hidden itself, and works without a window on the
        // screen. Most page checks below rely on this.
        QVERIFY(!wizard->configPage->isHidden());
        QVERIFY(wizard->directoryPage->isHidden() && wizard->progressPage->isHidden());
        QVERIFY(wizard->previousButton->isHidden());
        QVERIFY(!wizard->nextButton->isHidden() && !wizard->closeButton->isHidden());
        QCOMPARE(wizard->focusWidget(), wizard->closeButton);
        QCOMPARE(wizard->nextButton->text(), QStringLiteral("Next"));
        QCOMPARE(wizard->closeButton->height(), 32);

        // ShowCopyRight is set initially: the maker's line.
        QVERIFY(wizard->copyrightLabel);
        QCOMPARE(wizard->copyrightLabel->text(), QStringLiteral("\u00A9 2026 Veltraxon. All rights reserved."));
    }

    // The brand INI's own line replaces the maker's, as plain text.
    void brandCopyrightLine()
    {
        // The markup in the text is there on purpose: a label that detects rich text would swallow
        // the tags, so the check covers the label's text format as well as its text.
        OemCopyRightText = QStringLiteral("\u00A9 2027 <b>Lumenor</b> GmbH");
        make();
        QVERIFY(wizard->copyrightLabel);
        QCOMPARE(wizard->copyrightLabel->text(), OemCopyRightText);
        QCOMPARE(wizard->copyrightLabel->textFormat(), Qt::PlainText);
        OemCopyRightText.clear();
    }

    void noCopyrightLine()
    {
        ShowCopyRight = false;
        make();
        QVERIFY(!wizard->copyrightLabel);
        // Searches every label below the wizard, so the line may not turn up in some other widget
        // either when the member pointer is null.
        for (QLabel *label : wizard->findChildren<QLabel *>())
            QVERIFY(!label->text().contains(QStringLiteral("rights reserved")));
    }

    void languageForLocale_data()
    {
        QTest::addColumn<int>("locale");
        QTest::addColumn<int>("language");
        // The second value is the wizard's own language number, with 0 for English as the
        // fallback. Greek and Russian do have numbers, 10 and 9 in languageFlag_data(), yet a
        // system in those languages starts in English. Chinese gives 11, the simplified form.
        QTest::newRow("Chinese") << int(QLocale::Chinese) << 11;
        QTest::newRow("Dutch") << int(QLocale::Dutch) << 3;
        QTest::newRow("French") << int(QLocale::French) << 1;
        QTest::newRow("German") << int(QLocale::German) << 2;
        QTest::newRow("Italian") << int(QLocale::Italian) << 5;
        QTest::newRow("Japanese") << int(QLocale::Japanese) << 14;
        QTest::newRow("Korean") << int(QLocale::Korean) << 13;
        QTest::newRow("Spanish") << int(QLocale::Spanish) << 4;
        QTest::newRow("Greek, never chosen") << int(QLocale::Greek) << 0;
        QTest::newRow("Russian, never chosen") << int(QLocale::Russian) << 0;
        QTest::newRow("C") << int(QLocale::C) << 0;
    }

    void languageForLocale()
    {
        QFETCH(int, locale);
        QFETCH(int, language);
        QCOMPARE(Setup::LanguageForLocale(QLocale::Language(locale)), language);
    }

    // One application's box from its name and versions.
    void applicationBox_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("installed");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("text");

        // A box is offered when its name is not empty, and starts checked unless the installed
        // version equals the server's: "1.9" against "2.0" is checked, "2.0" against "2.0" is not.
        // Without a server version the text carries no parentheses and the box is checked.
        QTest::newRow("not offered") << "" << "2.0" << "" << false << false << "";
        QTest::newRow("no server version") << "V Pro" << "" << "1.0" << true << true << "V Pro";
        QTest::newRow("not installed") << "V Pro" << "2.0" << "" << true << true << "V Pro (2.0)";
        QTest::newRow("up to date") << "V Pro" << "2.0" << "2.0" << true << false << "V Pro (2.0)";
        QTest::newRow("older installed") << "V Pro" << "2.0" << "1.9" << true << true << "V Pro (2.0)";
    }

    void applicationBox()
    {
        QFETCH(QString, name);
        QFETCH(QString, server);
        QFETCH(QString, installed);
        QFETCH(bool, offered);
        QFETCH(bool, checked);
        QFETCH(QString, text);

        NamePro = name;
        ServerVersionPro = server;
        InstalledVersionPro = installed;
        // An application that is not offered stays out of the brand's product list as well, so the
        // first row has neither a name nor an entry.
        if (!name.isEmpty())
            ProductNames << name;
        make();
        QCheckBox *box = wizard->proBox;
        QVERIFY(box->isHidden()); // default view
        if (offered) {
            QCOMPARE(box->isChecked(), checked);
            QCOMPARE(box->text(), text);
        }
        // The boxes belong to the Custom view. Choosing it swaps the text listing the defaults for
        // the boxes, and choosing Uninstall swaps them back.
        wizard->customRadio->click();
        QCOMPARE(!box->isHidden(), offered);
        QVERIFY(!wizard->deviceToolBox->isHidden());
        QVERIFY(wizard->deviceToolBox->isChecked());
        QVERIFY(wizard->defaultsLabel->isHidden());
        QVERIFY(wizard->korvexBox->isHidden()); // never offered here
        wizard->uninstallRadio->click();
        QVERIFY(box->isHidden());
        QVERIFY(!wizard->defaultsLabel->isHidden());
    }

    // The four extras: shown only when offered; drivers and MIDI start
    // checked only on a first installation.
    void extras_data()
    {
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("installedBefore");
        QTest::addColumn<bool>("driversChecked");

        QTest::newRow("first installation") << true << false << true;
        QTest::newRow("previous installation") << true << true << false;
        QTest::newRow("nothing offered") << false << false << false;
    }

    void extras()
    {
        QFETCH(bool, offered);
        QFETCH(bool, installedBefore);
        QFETCH(bool, driversChecked);

        HasManuals = HasProfiles = HasDrivers = HasMidi = offered;
        // Built by hand and not through make(), because previousInstallDir has to be set before
        // the wizard's constructor looks at it. The language may therefore be the system's, so no
        // texts are compared here.
        engine = new RecordingEngine;
        if (installedBefore)
            engine->previousInstallDir = QStringLiteral("/opt/Veltraxon");
        wizard.reset(new TestSetup(engine, nullptr));
        QCheckBox *boxes[] = {wizard->manualsBox, wizard->profilesBox, wizard->driversBox, wizard->midiBox};
        for (QCheckBox *box : boxes)
            QVERIFY(box->isHidden());
        wizard->customRadio->click();
        for (QCheckBox *box : boxes)
            QCOMPARE(!box->isHidden(), offered);
        // The state of a box that is never shown does not matter, so it is checked only for
        // offered extras.
        if (!offered)
            return;
        QVERIFY(wizard->manualsBox->isChecked() && wizard->profilesBox->isChecked());
        QCOMPARE(wizard->driversBox->isChecked(), driversChecked);
        QCOMPARE(wizard->midiBox->isChecked(), driversChecked);
    }

    void defaultsText()
    {
        offerAll();
        // ProductNames still holds "V 3D" from offerAll(), so this also shows that the list of
        // defaults goes by the application's own name and not by the brand's list.
        Name3D.clear(); // a default the brand does not offer is not listed
        Default3D = true;
        make();
        const QString expected = QStringLiteral("\nSoftware installed by default :\n\n- V Player\n- V Pro 2\n"
                                                "- V Sky Dome\n\nUse CUSTOM for the other software installation.");
        QCOMPARE(Setup::DefaultsText(), expected);
        QCOMPARE(wizard->defaultsLabel->text(), expected);
    }

    // The application boxes follow the order of the brand's INI file.
    void applicationOrder()
    {
        NamePlayer = "L Player";
        NamePro = "L Pro";
        NameSkydome = "L Dome";
        // Puts the dome first, unlike the order of Apps, and adds a name that belongs to no
        // application, which must not disturb the others.
        ProductNames = QStringList{"L Dome", "Unknown", "L Player", "L Pro"};
        make();
        wizard->customRadio->click();
        // The layout gives the boxes their final places only once the window is shown. The
        // positions are then taken in the wizard's coordinates, so they can be compared whatever
        // widget each box lies in.
        wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(wizard.get()));
        const int dome = wizard->skydomeBox->mapTo(wizard.get(), QPoint()).y();
        const int player = wizard->playerBox->mapTo(wizard.get(), QPoint()).y();
        const int pro = wizard->proBox->mapTo(wizard.get(), QPoint()).y();
        QVERIFY2(dome < player && player < pro, qPrintable(QStringLiteral("%1 %2 %3").arg(dome).arg(player).arg(pro)));
    }

    // The three ways through the wizard and the choices each writes.
    void runs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("unchecked"); // boxes the user clears in Custom
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<bool>("software");
        QTest::addColumn<QList<bool>>("extras"); // manuals, profiles, drivers, midi

        const QString dt = QStringLiteral("Device Tool");
        // The seven entries of `chosen` are Player, Pro, Pro 2, Korvex, Sky Dome, 3D and the
        // device tool, with an empty string for what is not installed. A default run takes the
        // default set plus the device tool.
        QTest::newRow("default") << "default" << QStringList()
                                 << QStringList{"V Player", "", "V Pro 2", "", "V Sky Dome", "", dt} << true
                                 << QList<bool>{true, false, true, true};
        // Clearing Pro, Korvex and 3D leaves the default three, and clearing manuals and midi
        // turns the first and last extra to false. Software stays true because applications
        // remain.
        QTest::newRow("custom") << "custom" << QStringList{"pro", "korvex", "3d", "deviceTool", "manuals", "midi"}
                                << QStringList{"V Player", "", "V Pro 2", "", "V Sky Dome", "", ""} << true
                                << QList<bool>{false, false, true, false};
        // The device tool alone still counts as software. In the next row it is cleared too, and
        // software becomes false while the extras, which nobody cleared, are still installed.
        QTest::newRow("custom, only the device tool")
            << "custom" << QStringList{"player", "pro", "pro2", "korvex", "skydome", "3d"}
            << QStringList{"", "", "", "", "", "", dt} << true << QList<bool>{true, false, true, true};
        QTest::newRow("custom, nothing checked")
            << "custom" << QStringList{"player", "pro", "pro2", "korvex", "skydome", "3d", "deviceTool"}
            << QStringList{"", "", "", "", "", "", ""} << false << QList<bool>{true, false, true, true};
        // An uninstallation names every application, whatever the defaults are. The last two
        // columns are not compared for this row.
        QTest::newRow("uninstall") << "uninstall" << QStringList()
                                   << QStringList{"V Player", "V Pro", "V Pro 2", "V Korvex", "V Sky Dome", "V 3D", dt}
                                   << true << QList<bool>{true, false, true, false};
    }

    void runs()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, unchecked);
        QFETCH(QStringList, chosen);
        QFETCH(bool, software);
        QFETCH(QList<bool>, extras);

        offerAll();
        HasProfiles = false;
        HasMidi = true;
        InstallProfiles = false; // not offered: left as it is
        // A previous run of the session chose these.
        ChosenPro = NamePro;
        // The default and Custom rows expect empty entries for these two, so they pass only if the
        // wizard clears what is no longer chosen as well as setting what is.
        Chosen3D = Name3D;
        make();

        if (kind == "custom")
            wizard->customRadio->click();
        if (kind == "uninstall")
            wizard->uninstallRadio->click();
        // Each name used in the `unchecked` column must be a key here, since value() returns a
        // null pointer for a key it does not know.
        QHash<QString, QCheckBox *> boxes{{"player", wizard->playerBox},   {"pro", wizard->proBox},
                                          {"pro2", wizard->pro2Box},       {"korvex", wizard->korvexBox},
                                          {"skydome", wizard->skydomeBox}, {"3d", wizard->threeDBox},
                                          {"deviceTool", wizard->deviceToolBox}, {"manuals", wizard->manualsBox},
                                          {"midi", wizard->midiBox}};
        for (const QString &name : unchecked)
            boxes.value(name)->setChecked(false);

        // Keeps the uninstallation going so that the busy state can be checked in the same way for
        // all rows.
        engine->endUninstallAtOnce = false;
        wizard->nextButton->click();
        // `step` counts how far the user has gone, not which page is shown: step 1 is the progress
        // page of an uninstallation but the directory page of an installation, which reaches its
        // progress page at step 2.
        if (kind == "uninstall") {
            // The directory page is skipped.
            QCOMPARE(wizard->step, 1);
            QCOMPARE(engine->uninstalls, 1);
            QCOMPARE(engine->installs, 0);
        } else {
            QCOMPARE(wizard->step, 1);
            QVERIFY(!wizard->directoryPage->isHidden());
            QVERIFY(wizard->configPage->isHidden() && wizard->progressPage->isHidden());
            QVERIFY(!wizard->previousButton->isHidden() && !wizard->nextButton->isHidden());
            QCOMPARE(engine->installs + engine->uninstalls, 0);
            wizard->nextButton->click();
            QCOMPARE(wizard->step, 2);
            QCOMPARE(engine->installs, 1);
            QCOMPARE(engine->uninstalls, 0);
            QCOMPARE(engine->installDirAtRun, QStringLiteral("/opt/Veltraxon"));
        }
        QVERIFY(!wizard->progressPage->isHidden());
        QVERIFY(wizard->configPage->isHidden() && wizard->directoryPage->isHidden());
        QVERIFY(wizard->nextButton->isHidden() && !wizard->previousButton->isHidden());

        QCOMPARE(engine->choices.chosen, chosen);
        // The engine itself sets the choice flags of an uninstallation.
        if (kind != "uninstall") {
            QCOMPARE(engine->choices.software, software);
            QCOMPARE((QList<bool>{engine->choices.manuals, engine->choices.profiles, engine->choices.drivers,
                                  engine->choices.midi}),
                     extras);
        }
        QVERIFY(wizard->busy);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        QVERIFY(!wizard->progressWnd->isHidden());

        // The end of the run is handled inside this call, so the checks below need no waiting.
        engine->EndRun();
        QVERIFY(!wizard->busy);
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(wizard->progressWnd->isHidden());
        QCOMPARE(wizard->messageLabel->text(), QStringLiteral("Successfull ( %1 ).").arg(engine->installDir));
        QVERIFY(!wizard->progressPage->isHidden());
    }

    void applyInstallDir_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("installDir");

        // Backslashes become slashes, and exactly one slash joins the two parts whether or not the
        // directory ends in one. With an empty folder field "Veltraxon" is used, so "/opt/" gives
        // "/opt/Veltraxon". An empty directory still gives an absolute path, "/Tools".
        QTest::newRow("backslashes") << "C:\\Program Files\\" << "Veltraxon" << "C:/Program Files/Veltraxon";
        QTest::newRow("no trailing slash") << "/opt" << "Tools" << "/opt/Tools";
        QTest::newRow("empty folder field") << "/opt/" << "" << "/opt/Veltraxon";
        QTest::newRow("empty directory field") << "" << "Tools" << "/Tools";
    }

    void applyInstallDir()
    {
        QFETCH(QString, directory);
        QFETCH(QString, folder);
        QFETCH(QString, installDir);
        make();
        // The field is disabled for the user, but setText() still works and stands in for what
        // browsing would write.
        wizard->directoryEdit->setText(directory);
        wizard->folderEdit->setText(folder);
        wizard->ApplyInstallDir();
        QCOMPARE(engine->installDir, installDir);
    }

    void browse_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("installDir");

        // A cancelled chooser leaves the field as it was, without the trailing slash that a chosen
        // directory gets.
        QTest::newRow("cancelled") << "" << "Veltraxon" << "/opt" << "/opt/Veltraxon";
        QTest::newRow("a parent") << "/home/u/Apps" << "Veltraxon" << "/home/u/Apps/" << "/home/u/Apps/Veltraxon";
        // The user picked the target folder itself, so its last component is taken off: the field
        // shows "/home/u/Parent/", and joining it with the folder name gives the picked path again
        // and not ".../Veltraxon/Veltraxon".
        QTest::newRow("the folder itself") << "/home/u/Parent/Veltraxon" << "Veltraxon" << "/home/u/Parent/"
                                           << "/home/u/Parent/Veltraxon";
        QTest::newRow("backslashes") << "C:\\Apps\\Veltraxon" << "Veltraxon" << "C:/Apps/" << "C:/Apps/Veltraxon";
        QTest::newRow("the folder itself at the root") << "/Veltraxon/" << "Veltraxon" << "/" << "/Veltraxon";
        // Only a whole last component is the folder.
        QTest::newRow("name ending like the folder") << "/opt/MyVeltraxon" << "Veltraxon" << "/opt/MyVeltraxon/"
                                                     << "/opt/MyVeltraxon/Veltraxon";
        QTest::newRow("empty folder field") << "/opt/x" << "" << "/opt/x/" << "/opt/x/Veltraxon";
    }

    void browse()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, folder);
        QFETCH(QString, directory);
        QFETCH(QString, installDir);
        make();
        wizard->answer = chosen;
        wizard->folderEdit->setText(folder);
        // The wizard opens the chooser on pressed(), so the signal is emitted directly and no full
        // click is needed.
        emit wizard->browseButton->pressed();
        QCOMPARE(wizard->asked, 1);
        // The chooser starts at the directory field's current value, without the folder name.
        QCOMPARE(wizard->askedAt, QStringLiteral("/opt"));
        QCOMPARE(wizard->directoryEdit->text(), directory);
        wizard->ApplyInstallDir();
        QCOMPARE(engine->installDir, installDir);
    }

    void languageChange()
    {
        offerAll();
        make();
        // Neither a message already shown nor a product name is part of the translated texts.
        // These values are kept to prove that the change of language leaves them alone.
        wizard->messageLabel->setText("message");
        const QString deviceTool = wizard->deviceToolBox->text();
        const QString player = wizard->playerBox->text();

        // Unlike in make(), the combo box is not blocked here, so this runs the wizard's own
        // handler as a choice by the user would.
        wizard->languageCombo->setCurrentIndex(1); // French
        QCOMPARE(GetLanguage(), 1);
        QCOMPARE(wizard->defaultRadio->text(), QStringLiteral("Par défaut"));
        QCOMPARE(wizard->customRadio->text(), QStringLiteral("Personnalisée"));
        QCOMPARE(wizard->uninstallRadio->text(), QStringLiteral("Désinstaller"));
        QCOMPARE(wizard->manualsBox->text(), QStringLiteral("Manuels"));
        QCOMPARE(wizard->profilesBox->text(), QStringLiteral("Profils"));
        QCOMPARE(wizard->driversBox->text(), QStringLiteral("Drivers USB"));
        QCOMPARE(wizard->directoryLabel->text(), QStringLiteral("Sélectionnez le dossier d'installation :"));
        QCOMPARE(wizard->previousButton->text(), QStringLiteral("Précédent"));
        QCOMPARE(wizard->nextButton->text(), QStringLiteral("Suivant"));
        QCOMPARE(wizard->closeButton->text(), QStringLiteral("Fermer"));
        QVERIFY(wizard->defaultsLabel->text().startsWith(QStringLiteral("\nLogiciels installés par défaut :\n\n")));
        QCOMPARE(wizard->defaultsLabel->text(), Setup::DefaultsText());
        QCOMPARE(iconImage(wizard->languageFlagButton->icon()), wizard->icons.at(1).toImage().convertToFormat(QImage::Format_ARGB32));
        // Not re-texted.
        QCOMPARE(wizard->windowTitle(), QStringLiteral("Install Tool"));
        QCOMPARE(wizard->midiBox->text(), QStringLiteral("LoopBe1 (Virtual MIDI Driver)"));
        QCOMPARE(wizard->deviceToolBox->text(), deviceTool);
        QCOMPARE(wizard->playerBox->text(), player);
        QCOMPARE(wizard->messageLabel->text(), QStringLiteral("message"));

        // The current language again: nothing is touched.
        wizard->nextButton->setText("untouched");
        // The marker text would be overwritten by any re-texting. Language 1 is already current,
        // and -1 is the index a combo box reports when nothing is selected; both must return
        // without changing the texts or the language.
        wizard->OnLanguageChanged(1);
        wizard->OnLanguageChanged(-1);
        QCOMPARE(wizard->nextButton->text(), QStringLiteral("untouched"));
        QCOMPARE(GetLanguage(), 1);

        // Back to English: missing cells and all.
        wizard->languageCombo->setCurrentIndex(0);
        QCOMPARE(wizard->nextButton->text(), QStringLiteral("Next"));
        QCOMPARE(wizard->profilesBox->text(), QStringLiteral("Profiles"));
    }

    void languageFlag_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("tile");
        // Up to 9 the rows use the language number as the tile number, but from 10 on the two
        // differ: both Chinese forms share tile 10, Korean and Japanese follow with 11 and 12, and
        // Greek has 13. A number outside the languages falls back to tile 0.
        QTest::newRow("Russian") << 9 << 9;
        QTest::newRow("Greek") << 10 << 13;
        QTest::newRow("Chinese (simplified)") << 11 << 10;
        QTest::newRow("Chinese (traditional)") << 12 << 10;
        QTest::newRow("Korean") << 13 << 11;
        QTest::newRow("Japanese") << 14 << 12;
        QTest::newRow("out of range") << 15 << 0;
    }

    void languageFlag()
    {
        QFETCH(int, language);
        QFETCH(int, tile);
        make();
        // Starts from a known flag, so a row expecting another tile cannot pass on an icon left by
        // the construction.
        wizard->UpdateLanguageFlag(0);
        wizard->UpdateLanguageFlag(language);
        QCOMPARE(iconImage(wizard->languageFlagButton->icon()),
                 wizard->icons.at(tile).toImage().convertToFormat(QImage::Format_ARGB32));
    }

    void previousFromDirectoryPage()
    {
        make();
        wizard->Next();
        wizard->previousButton->click();
        QCOMPARE(wizard->step, 0);
        QVERIFY(!wizard->configPage->isHidden() && wizard->directoryPage->isHidden());
        QVERIFY(wizard->previousButton->isHidden() && !wizard->nextButton->isHidden());
        // No run had started, so going back must not cancel anything.
        QCOMPARE(engine->cancels, 0);
    }

    // Previous cancels an installation, which the engine ends as failed.
    void previousDuringInstallation()
    {
        make();
        wizard->Next();
        wizard->Next();
        QVERIFY(wizard->busy);
        // The whole chain runs inside this click: the wizard cancels the downloader, its signal
        // reaches the engine, the engine ends the run as cancelled, and the wizard leaves its busy
        // state. That is why the results can be checked at once.
        wizard->previousButton->click();
        QCOMPARE(engine->cancels, 1);
        QVERIFY(!wizard->busy);
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(wizard->messageLabel->text(), QStringLiteral("Failed"));
        // Previous goes from step 2 straight to the first page and does not stop at the directory
        // page.
        QCOMPARE(wizard->step, 0);
        QVERIFY(!wizard->configPage->isHidden());
        // A new run may be started.
        QVERIFY(wizard->nextButton->isEnabled());
        wizard->Next();
        wizard->Next();
        QCOMPARE(engine->installs, 2);
    }

    // Previous during an uninstallation goes back without cancelling it; no
    // second run starts before it is done.
    void previousDuringUninstallation()
    {
        make();
        engine->endUninstallAtOnce = false;
        wizard->uninstallRadio->click();
        wizard->Next();
        QVERIFY(wizard->busy);
        QCOMPARE(wizard->step, 1);
        wizard->previousButton->click();
        QCOMPARE(engine->cancels, 0);
        QVERIFY(wizard->busy);
        QVERIFY(!wizard->configPage->isHidden());

        // The button is disabled, but Next() is then called directly as well, since a key press
        // may reach it without the button. The step must stay 0, and the one run counted is the
        // uninstallation.
        QVERIFY(!wizard->nextButton->isEnabled());
        wizard->defaultRadio->click();
        wizard->Next();
        wizard->Next();
        QCOMPARE(wizard->step, 0);
        QCOMPARE(engine->installs + engine->uninstalls, 1);

        engine->EndRun();
        QVERIFY(!wizard->busy);
        QVERIFY(wizard->progressWnd->isHidden());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(wizard->nextButton->isEnabled());
        // The default choice made during the uninstallation is still selected, so Next now leads
        // to the directory page.
        wizard->Next();
        QVERIFY(!wizard->directoryPage->isHidden());
    }

    // Every way of closing cancels the run and removes the temporary folder.
    void close_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("running");
        // Three ways of closing, each idle and with a run going, make six rows.
        for (const char *how : {"Close button", "Escape", "window manager"}) {
            QTest::addRow("%s, idle", how) << how << false;
            QTest::addRow("%s, installing", how) << how << true;
        }
    }

    void close()
    {
        QFETCH(QString, how);
        QFETCH(bool, running);
        make();
        // The window has to exist on the screen: windowHandle() is null before that, and the key
        // press needs a shown widget.
        wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(wizard.get()));
        if (running) {
            wizard->Next();
            wizard->Next();
        }
        if (how == "Escape") {
            // The button does not use Escape itself, so the key goes on to the wizard.
            QTest::keyClick(wizard->closeButton, Qt::Key_Escape);
        } else if (how == "window manager") {
            // What the title bar's close button and the window manager send.
            QCloseEvent event;
            QCoreApplication::sendEvent(wizard->windowHandle(), &event);
        } else {
            wizard->closeButton->click();
        }
        QVERIFY(!wizard->isVisible());
        // One cancel for a run and none when idle, while the temporary folder is removed exactly
        // once in both cases. A second removal or cancel would mean that closing was handled
        // twice.
        QCOMPARE(engine->cancels, running ? 1 : 0);
        QCOMPARE(engine->tempRemovals, 1);
        QVERIFY(!wizard->busy);
    }

    // A cancel at any moment of a run ends it as failed: also where the
    // downloader has nothing to abort (the click is handled while a message
    // is drawn or a platform step works). Previous leaves the wizard ready
    // for a new run; Close closes it once the run has ended.
    void cancelAtEachStep_data()
    {
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("fetched"); // before the run ended

        const QStringList common{"Common.zip"};
        // The order in which the run requests its files. The base engine queues the first six, and
        // SteppingEngine::Install() adds Player.zip at the end.
        const QStringList all{"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/veltraxon/veltraxon.cfg",
                              "Manuals.zip", "Profiles.zip", "Player.zip"};
        for (const char *action : {"Previous", "Close"}) {
            // `at` is either a message of the engine or a step name from SteppingEngine. The
            // message comes before the request, so at "Downloading Common" nothing has been
            // fetched, and at "Downloading Firmwares" only Common.zip has. At "scripts" all seven
            // files have been fetched.
            QTest::addRow("before the first download, %s", action) << "Downloading Common" << action << QStringList();
            QTest::addRow("between downloads, %s", action) << "Downloading Firmwares" << action << common;
            QTest::addRow("during unpacking, %s", action) << "unpacking Common.zip" << action << common;
            QTest::addRow("during the scripts, %s", action) << "scripts" << action << all;
        }
    }

    void cancelAtEachStep()
    {
        QFETCH(QString, at);
        QFETCH(QString, action);
        QFETCH(QStringList, fetched);

        HttpTestServer &server = HttpTestServer::shared();
        // Replies and log may hold entries of an earlier test or row, and the log is compared in
        // full below.
        server.clearReplies();
        server.clearLog();
        const QString savedBaseUrl = ServerBaseUrl;
        ServerBaseUrl = server.url(QStringLiteral("/Setup_install/")).toString();
        const QStringList all{"Common.zip", "Firmwares.zip", "Firmwares.ini", "OEM/veltraxon/veltraxon.cfg",
                              "Manuals.zip", "Profiles.zip", "Player.zip"};
        for (const QString &name : all)
            server.setReply(QStringLiteral("/Setup_install/") + name, HttpTestServer::Reply::file(name.toUtf8()));
        NamePlayer = QStringLiteral("V Player");
        DefaultPlayer = true;
        ServerVersionPlayer = QStringLiteral("2.0");
        LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));

        QTemporaryDir work;
        // The member `engine` stays null in this test, so cleanup() leaves the downloader alone
        // and just deletes the wizard, which owns this engine.
        auto *stepping = new SteppingEngine;
        stepping->tempDir = work.filePath(QStringLiteral("ZkSetupTemp"));
        // Set before the wizard is built, because the wizard splits this path into its two fields
        // and writes it back when a run starts.
        stepping->installDir = work.filePath(QStringLiteral("Veltraxon"));
        QVERIFY(QDir().mkpath(stepping->installDir));
        wizard.reset(new TestSetup(stepping, nullptr));
        // The callbacks below capture local variables by reference, while the engine lives until
        // cleanup(). A failed check returns early, so the guard cuts the connections, clears
        // atStep and restores the URL on every way out.
        const auto restore = qScopeGuard([&] {
            disconnect(stepping, nullptr, this, nullptr);
            stepping->atStep = nullptr;
            ServerBaseUrl = savedBaseUrl;
        });
        SetLanguage(0);
        wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(wizard.get()));

        QStringList messages;
        // -1 means that no run has ended yet. The handler for done() sets it to the number of
        // removals so far, which both ends the wait below and gives the base for the later
        // comparison.
        int removalsAtDone = -1;
        QStringList fetchedAtDone;
        connect(stepping, &CSetupManager::message, this, [&](const QString &text) { messages << text; });
        connect(stepping, &CSetupManager::done, this, [&] {
            removalsAtDone = stepping->tempRemovals;
            for (const QString &path : server.requestedPaths())
                fetchedAtDone << path.mid(QStringLiteral("/Setup_install/").size());
        });
        int acted = 0;
        auto act = [&](const QString &step) {
            // Acts on the first match only: `acted` is 0 then and becomes 1. Any further match
            // would raise it to 2, so the later comparison with 1 proves that the step was
            // reached, and reached once.
            if (step != at || acted++)
                return;
            if (action == "Previous")
                wizard->previousButton->click();
            else
                wizard->closeButton->click();
        };
        stepping->atStep = act;
        // Connected after the recorder, so the message that triggers the action is already in
        // `messages` when the click is handled.
        connect(stepping, &CSetupManager::message, this, act);

        wizard->Next();
        wizard->Next();
        // Waits in the event loop, because the downloads and a click made inside a step finish
        // only as events are processed.
        QTRY_VERIFY_WITH_TIMEOUT(removalsAtDone >= 0, 10000);
        QCOMPARE(acted, 1);
        QCOMPARE(messages.last(), QStringLiteral("Failed"));
        QVERIFY(!messages.join('|').contains(QStringLiteral("Successfull")));
        QCOMPARE(fetchedAtDone, fetched);
        QVERIFY(!QFileInfo::exists(stepping->tempDir));
        // Not recorded as installed: offered again next time.
        QFile versions(stepping->installDir + QStringLiteral("/Versions.ini"));
        // The file has to exist even after a failed run, but must not hold "2.0", the server
        // version set for Player above.
        QVERIFY(versions.open(QIODevice::ReadOnly));
        QVERIFY(!versions.readAll().contains("2.0"));
        QVERIFY(!wizard->busy);
        QVERIFY(!QApplication::overrideCursor());

        if (action == "Close") {
            // Out of sight at once, closed (and cleaned up) after the end.
            QVERIFY(!wizard->isVisible());
            // Closing removes the folder once more after the run's own clean-up, possibly a little
            // later, hence the waiting comparison. A late show() from the engine must not bring
            // the closed wizard back.
            QTRY_COMPARE(stepping->tempRemovals, removalsAtDone + 1);
            emit stepping->show();
            QVERIFY(!wizard->isVisible());
        } else {
            QCOMPARE(wizard->step, 0);
            QVERIFY(!wizard->configPage->isHidden());
            // The cancel belonged to that run: the next one completes.
            messages.clear();
            removalsAtDone = -1;
            stepping->atStep = nullptr;
            // Removes the recorder and the acting callback together, so the recorder alone is
            // connected again. The handler for done() stays, as the wait below depends on it.
            disconnect(stepping, &CSetupManager::message, this, nullptr);
            connect(stepping, &CSetupManager::message, this, [&](const QString &text) { messages << text; });
            wizard->Next();
            wizard->Next();
            QTRY_VERIFY_WITH_TIMEOUT(removalsAtDone >= 0, 10000);
            // Only the start is compared, because the installation directory follows in the text.
            QVERIFY(messages.last().startsWith(QStringLiteral("Successfull")));
        }
    }

    // Enter in the folder field or on a choice goes on, as Next does; it
    // never opens the directory chooser.
    void enterKey_data()
    {
        // Qt reports the main key and the one on the number pad as two different keys, and both
        // have to work.
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }

    void enterKey()
    {
        QFETCH(int, key);
        make();
        wizard->show();
        // Keyboard focus is given only in an active window, so the test waits for activation
        // before it sets the focus.
        wizard->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(wizard.get()));
        wizard->defaultRadio->setFocus();
        QTest::keyClick(wizard->defaultRadio, Qt::Key(key));
        QCOMPARE(wizard->step, 1);
        QVERIFY(!wizard->directoryPage->isHidden());
        wizard->folderEdit->setFocus();
        QTest::keyClick(wizard->folderEdit, Qt::Key(key));
        // A push button acting as the dialog's default would take Enter, so the chooser must not
        // have been asked. The first key press leads from step 0 to 1, the second from 1 to 2,
        // which starts the one installation.
        QCOMPARE(wizard->asked, 0);
        QCOMPARE(wizard->step, 2);
        QCOMPARE(engine->installs, 1);
    }

    // A display name holding "&" is shown as it is, without a shortcut.
    void ampersandInNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("shown");
        QTest::newRow("with a version") << "Light & Sound" << "2.0" << "Light & Sound (2.0)";
        QTest::newRow("no version") << "Light & Sound" << "" << "Light & Sound";
        // Each "&" has to be doubled for the button: the name "A&&B" needs the text "A&&&&B" to be
        // shown as it is.
        QTest::newRow("doubled") << "A&&B" << "" << "A&&B";
        QTest::newRow("last") << "Sound&" << "" << "Sound&";
    }

    void ampersandInNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, version);
        QFETCH(QString, shown);
        NamePro = name;
        ServerVersionPro = version;
        ProductNames << name;
        make();
        QCOMPARE(shownText(wizard->proBox->text()), shown);
        // An undoubled "&" would also give the box a keyboard shortcut, which the text comparison
        // alone does not cover.
        QVERIFY(wizard->proBox->shortcut().isEmpty());
        // The choice written for the engine is the name itself.
        wizard->customRadio->click();
        wizard->Next();
        wizard->Next();
        // Index 1 is the Pro application. The engine must get the raw name, without doubled
        // ampersands or the version in parentheses.
        QCOMPARE(engine->choices.chosen.at(1), name);
    }

    void engineSignals()
    {
        make();
        wizard->show();
        emit engine->hide();
        QVERIFY(!wizard->isVisible());
        emit engine->show();
        QVERIFY(wizard->isVisible());
        emit engine->message(QStringLiteral("Downloading Player"));
        QCOMPARE(wizard->messageLabel->text(), QStringLiteral("Downloading Player"));
        // done() of a run that was never started leaves the cursor alone.
        QApplication::setOverrideCursor(Qt::IBeamCursor);
        emit engine->done();
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::IBeamCursor);
    }

    // The password prompt makes a fixed palette the application's; under the
    // brand's style sheet the wizard's texts must follow it, or they keep the
    // brand's text colour on the new background.
    void applicationPaletteChange()
    {
        // Palette and style sheet belong to the application and outlive the wizard, so the palette
        // is kept here and both are put back at the end.
        const QPalette saved = QApplication::palette();
        QPalette brand(QColor(250, 246, 238));
        brand.setBrush(QPalette::All, QPalette::WindowText, QColor(40, 30, 20));
        QApplication::setPalette(brand);
        qApp->setStyleSheet(QStringLiteral("QPushButton { background: #c82e5a }"));
        make();
        wizard->show();
        QVERIFY(QTest::qWaitForWindowExposed(wizard.get()));
        // Confirms that the brand's colour was in use first; otherwise the change to white below
        // would prove little.
        QCOMPARE(wizard->messageLabel->palette().color(QPalette::WindowText), QColor(40, 30, 20));

        QPalette grey(QColor(50, 50, 50));
        grey.setColor(QPalette::WindowText, Qt::white);
        QApplication::setPalette(grey);
        // Waits, because widgets may take over a new application palette only when events are
        // processed. Once one label has followed, the other is compared directly.
        QTRY_COMPARE(wizard->messageLabel->palette().color(QPalette::WindowText), QColor(Qt::white));
        QCOMPARE(wizard->defaultsLabel->palette().color(QPalette::WindowText), QColor(Qt::white));

        qApp->setStyleSheet(QString());
        QApplication::setPalette(saved);
    }

    void engineDestroyedWithWizard()
    {
        make();
        // A QPointer turns null when its object is destroyed, so it can be tested after the wizard
        // is gone, which the plain pointer cannot.
        QPointer<CSetupManager> watched(engine);
        wizard.reset();
        engine = nullptr;
        QVERIFY(watched.isNull());
    }
};

// Supplies main() with a QApplication, which the widgets need. The include after it brings in the
// meta-object code for the class, which is required because the class with Q_OBJECT is defined in
// a source file.
QTEST_MAIN(TestWizard)
#include "tst_wizard.moc"
