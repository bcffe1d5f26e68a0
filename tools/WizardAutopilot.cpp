/*
 * Drives the visible Setup wizard from a repeating timer, with no one at the keyboard, and records
 * pictures, a layout report and the texts it meets. Each tick of Poll() looks at what is on
 * screen, handles an open dialog first, and otherwise moves a stage from the choice page through
 * the directory page to the running installation. Clicks are queued through Press(), so a tick
 * returns before their effect and a later tick sees the result. The engine's signals only store
 * messages and set a flag, which Poll() picks up. Failures go through GiveUp(), after which Poll()
 * does nothing but close windows and end the program.
 */
#include "WizardAutopilot.h"

#include "engine/SetupManager.h"
#include "translation/Translation.h"
#include "wizard/PwdDlg.h"
#include "wizard/Setup.h"

#include <QApplication>
#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QtMath>

WizardAutopilot::WizardAutopilot(QObject *parent)
    : QObject(parent)
{
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, &WizardAutopilot::Poll);
}

void WizardAutopilot::start()
{
    clock.start();
    timer.start();
}

void WizardAutopilot::Poll()
{
    // Checked before everything else, since a nested event loop can be open when the failure is
    // set. The timer keeps running, so each tick closes one more modal window and asks again for
    // exit code 99.
    if (!failure.isEmpty()) {
        // Unwind whatever is open until the program's event loop returns.
        if (QWidget *modal = QApplication::activeModalWidget())
            modal->close();
        if (wizard)
            wizard->close();
        QCoreApplication::exit(99);
        return;
    }
    // The clock is started in start() and not restarted by progress here, so timeoutMs limits the
    // run as a whole.
    if (clock.elapsed() > timeoutMs) {
        GiveUp(QStringLiteral("nothing happened for %1 s").arg(timeoutMs / 1000));
        return;
    }
    QWidget *modal = QApplication::activeModalWidget();
    if (qobject_cast<CPwdDlg *>(modal)) {
        // The click on the answered dialog is still queued when the next tick comes; without this
        // test the password would be typed a second time.
        if (modal != answered)
            AnswerPassword(modal);
        return;
    }
    // A message box ends the run at whatever stage it appears.
    if (qobject_cast<QMessageBox *>(modal)) {
        ConfirmBox(modal);
        return;
    }
    if (!wizard) {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *found = qobject_cast<Setup *>(widget)) {
                if (found->isVisible())
                    Attach(found);
            }
        }
        if (!wizard)
            return;
    }

    switch (stage) {
    case Stage::WaitWizard:
    case Stage::ChoicePage:
        if (!wizard->configPage->isVisible())
            return;
        // Negative means not yet measured. The value is the time from start() to the first tick
        // that finds the page visible.
        if (firstPageMs < 0)
            firstPageMs = clock.elapsed();
        if (stopAtFirstPage) {
            // The stage is set and the timer stopped before the signal and the close, so nothing
            // these start can bring Poll() back into this stage.
            stage = Stage::Finished;
            timer.stop();
            emit ended();
            wizard->close();
            return;
        }
        Shoot(QStringLiteral("1-choices"));
        Report(QStringLiteral("1-choices"));
        stage = Stage::DirectoryPage;
        Press(wizard->nextButton);
        break;
    case Stage::DirectoryPage: {
        if (!wizard->directoryPage->isVisible())
            return;
        QString dir = wizard->directoryEdit->text();
        // "C:/Oem" and folder "App" give "C:/Oem/App", while "C:/" gets no second slash.
        if (!dir.endsWith(QLatin1Char('/')))
            dir += QLatin1Char('/');
        directoryPath = dir + wizard->folderEdit->text();
        Shoot(QStringLiteral("2-directory"));
        Report(QStringLiteral("2-directory"));
        if (stopAtDirectoryPage) {
            stage = Stage::Finished;
            timer.stop();
            emit ended();
            Press(wizard->closeButton);
            return;
        }
        stage = Stage::Running;
        Press(wizard->nextButton);
        break;
    }
    case Stage::Running:
        // Finish() is called from a tick, not from within the engine's done signal.
        if (runDone)
            Finish();
        break;
    case Stage::Finished:
        break;
    }
}

void WizardAutopilot::Attach(Setup *found)
{
    wizard = found;
    stage = Stage::ChoicePage;
    connect(wizard->engine, &CSetupManager::message, this, &WizardAutopilot::OnEngineMessage);
    connect(wizard->engine, &CSetupManager::done, this, [this] { runDone = true; });
}

void WizardAutopilot::OnEngineMessage(const QString &text)
{
    messages << text;
    // One picture in the middle of the run, when the first package is in.
    // (Over loopback a download ends before its progress is ever drawn.)
    if (!runningShot && text.startsWith(Translate(740))) {
        // Set first, so that later messages with the same beginning take no further picture.
        runningShot = true;
        Shoot(QStringLiteral("4-installing"));
    }
}

void WizardAutopilot::AnswerPassword(QWidget *dialog)
{
    answered = dialog;
    ++passwordPrompts;
    QLineEdit *edit = static_cast<CPwdDlg *>(dialog)->passwordEdit;
    edit->setFocus();
    // The field takes its character from the event's text, so no Shift is needed for capitals: "a"
    // and "A" both send key 0x41 but keep their own text. A character such as "é" is sent with
    // Key_unknown and still arrives.
    for (const QChar c : qAsConst(password)) {
        // Printable ASCII characters have the key code of their upper case.
        const int key = c.unicode() < 0x80 ? c.toUpper().unicode() : int(Qt::Key_unknown);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(edit, &press);
        QCoreApplication::sendEvent(edit, &release);
    }
    // sendEvent() delivers at once, so the field can be compared here. A length limit or validator
    // would show up as a difference. Only the lengths are reported, not the password.
    if (edit->text() != password) {
        GiveUp(QStringLiteral("the password field holds %1 characters after typing %2")
                   .arg(edit->text().size())
                   .arg(password.size()));
        return;
    }
    if (passwordPrompts == 1)
        Shoot(QStringLiteral("3-password"), dialog);
    // Takes the first push button found among the dialog's children, so the order in which the
    // dialog creates its buttons matters.
    auto *ok = dialog->findChild<QPushButton *>();
    if (!ok) {
        GiveUp(QStringLiteral("the password prompt has no button"));
        return;
    }
    Press(ok);
}

void WizardAutopilot::ConfirmBox(QWidget *widget)
{
    auto *box = static_cast<QMessageBox *>(widget);
    boxTitle = box->windowTitle();
    boxText = box->text();
    Shoot(QStringLiteral("message-box"), box);
    // The default button wins; without one the first in the box's list is used.
    QAbstractButton *button = box->defaultButton();
    if (!button && !box->buttons().isEmpty())
        button = box->buttons().constFirst();
    if (!button) {
        GiveUp(QStringLiteral("the message box has no button"));
        return;
    }
    stage = Stage::Finished;
    timer.stop();
    Press(button);
    // Sent before the box closes, because the click is only queued.
    emit ended();
}

void WizardAutopilot::Finish()
{
    finalMessage = wizard->messageLabel->text();
    Shoot(QStringLiteral("5-finished"));
    stage = Stage::Finished;
    timer.stop();
    emit ended();
    // Otherwise the wizard stays open on its last page, with the timer stopped.
    if (closeWhenDone)
        Press(wizard->closeButton);
}

// The button is the timer's context object, so the click is dropped if the button is destroyed
// first. A disabled button ignores the click, and the stage then waits until the timeout.
void WizardAutopilot::Press(QAbstractButton *button)
{
    // Later, from its own timer event: what the button starts may run a
    // nested event loop (the password prompt), in which Poll() must go on.
    QTimer::singleShot(0, button, &QAbstractButton::click);
}

void WizardAutopilot::GiveUp(const QString &why)
{
    failure = why;
    qWarning("Autopilot: %s", qPrintable(why));
    // Poll() unwinds from the next turn on.
    if (!timer.isActive())
        timer.start();
}

void WizardAutopilot::Shoot(const QString &name, QWidget *over)
{
    if (shotsDir.isEmpty())
        return;
    // Before a wizard is attached, the dialog itself is the whole picture.
    QWidget *base = wizard ? static_cast<QWidget *>(wizard) : over;
    if (!base)
        return;
    QPixmap picture = base->grab();
    if (over && over != base) {
        // A dialog as it lies over the wizard.
        const QPixmap top = over->grab();
        QPoint at = base->mapFromGlobal(over->mapToGlobal(QPoint(0, 0)));
        // Keeps the dialog inside the picture: 400 wide at x = 350 over a 600 wide wizard moves to
        // 200. A dialog wider than the wizard starts at 0 and is cut off.
        at.setX(qBound(0, at.x(), qMax(0, base->width() - over->width())));
        at.setY(qBound(0, at.y(), qMax(0, base->height() - over->height())));
        QPainter painter(&picture);
        painter.drawPixmap(at, top);
        // The outline a window manager would draw.
        painter.setPen(QColor(160, 160, 160));
        // drawRect() reaches one pixel beyond the given size, hence the -1 at right and bottom.
        painter.drawRect(QRect(at, over->size()).adjusted(0, 0, -1, -1));
    }
    QDir().mkpath(shotsDir);
    const QString path = QDir(shotsDir).filePath(name + QStringLiteral(".png"));
    if (picture.save(path, "PNG"))
        shots << path;
    else
        qWarning("Autopilot: cannot write %s", qPrintable(path));
}

void WizardAutopilot::Report(const QString &name)
{
    if (reportPath.isEmpty() || !wizard)
        return;
    QStringList lines;
    lines << QStringLiteral("page %1 %2 %3").arg(name).arg(wizard->width()).arg(wizard->height());
    const QList<QWidget *> widgets = wizard->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // Widgets on the wizard's hidden pages count as not visible, so only the current page is
        // measured.
        if (!widget->isVisible())
            continue;
        QString text;
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            if (!label->pixmap(Qt::ReturnByValue).isNull())
                continue;
            text = label->text();
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            text = button->text();
        } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            text = combo->currentText();
        }
        // Also skips widgets of other kinds, whose text was not read.
        if (text.isEmpty())
            continue;
        // A line's height: 1.2 times the font's size in pixels, as text
        // fonts have it (the font's own line spacing would hide a font
        // whose lines are far too high for its size).
        const int lineHeight = qCeil(1.2 * QFontInfo(widget->font()).pixelSize());
        const int limit = 2 * lineHeight * (text.count(QLatin1Char('\n')) + 1);
        if (widget->height() > limit)
            lines << QStringLiteral("tall %1 %2 %3 %4 \"%5\"")
                         .arg(name)
                         .arg(widget->height())
                         .arg(limit)
                         .arg(QString::fromLatin1(widget->metaObject()->className()),
                              text.section(QLatin1Char('\n'), 0, 0, QString::SectionSkipEmpty));
    }
    // Appends, so each page adds its block to what the file already holds.
    QFile file(reportPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        qWarning("Autopilot: cannot write %s", qPrintable(reportPath));
        return;
    }
    file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}
