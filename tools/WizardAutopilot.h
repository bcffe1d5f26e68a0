#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class QAbstractButton;
class QWidget;
class Setup;

// Walks the installer through a default installation as a person would:
// waits for the wizard, presses Next on the choice page and on the directory
// page, types the password into every password prompt and presses its
// button, waits for the run's end and closes the wizard. A message box shown
// instead of the wizard (no connection, no brand) is read and confirmed.
// Optionally saves a picture of each stage. Runs in the program's own event
// loop, so it is started before RunSetup().
class WizardAutopilot : public QObject
{
    Q_OBJECT

public:
    explicit WizardAutopilot(QObject *parent = nullptr);

    QString password;
    // Folder for the pictures (created if missing); empty: no pictures.
    QString shotsDir;
    int timeoutMs = 120000;
    bool closeWhenDone = true;
    // Closes the wizard as soon as its first page shows (for timing a start).
    bool stopAtFirstPage = false;
    // Closes the wizard on the directory page instead of installing.
    bool stopAtDirectoryPage = false;
    // File for the page report (empty: none): for each page it comes to,
    // "page NAME WIDTH HEIGHT" (the window), then "tall NAME HEIGHT LIMIT
    // CLASS "TEXT"" for each text widget there (label, button, check box,
    // combo box) taller than twice a line's height (1.2 times its font's
    // size in pixels) per line of its text.
    QString reportPath;

    // What it saw.
    QString directoryPath;     // the directory page's folder + name
    QStringList messages;      // every engine message, in order
    QString finalMessage;      // the progress page's text at done()
    int passwordPrompts = 0;
    QString boxTitle, boxText; // a message box shown instead of the wizard
    QStringList shots;         // files written
    QString failure;           // empty unless it gave up
    qint64 firstPageMs = -1;   // from start() to the first page on screen

    void start();
    bool finished() const { return stage == Stage::Finished; }

signals:
    void ended();

private:
    enum class Stage { WaitWizard, ChoicePage, DirectoryPage, Running, Finished };

    void Poll();
    void AnswerPassword(QWidget *dialog);
    void ConfirmBox(QWidget *box);
    void Attach(Setup *wizard);
    void OnEngineMessage(const QString &text);
    void Finish();
    void Press(QAbstractButton *button);
    void GiveUp(const QString &why);
    void Shoot(const QString &name, QWidget *over = nullptr);
    void Report(const QString &name);

    Stage stage = Stage::WaitWizard;
    QPointer<Setup> wizard;
    QPointer<QWidget> answered; // the prompt answered last
    bool runDone = false;
    bool runningShot = false;
    QTimer timer;
    QElapsedTimer clock;
};
