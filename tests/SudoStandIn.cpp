#include "SudoStandIn.h"

#include "engine/unix/UnixSetupManager.h"
#include "wizard/PwdDlg.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {

const char StandInScript[] = R"SH(#!/bin/sh
here=${0%/*}
session=
if [ "$1" = -S ]; then
    shift
    fresh=
    if [ "$1" = -k ]; then fresh=1; shift; fi
    if [ "$1" = -p ]; then session=1; shift 2; fi
    # Credentials cached for the terminal: without -k no password is read.
    if [ -n "$fresh" ] || [ ! -f "$here/cached" ]; then
        pw=
        IFS= read -r pw || true
        printf '%s\n' "$pw" >>"$here/passwords"
        export -p >>"$here/environments"
        expected=
        IFS= read -r expected <"$here/expected" || true
        if [ "$pw" != "$expected" ]; then
            echo "Sorry, try again." >&2
            exit 1
        fi
    fi
fi
case $1 in sudo | /usr/bin/sudo) shift ;; esac
if [ -n "$session" ]; then
    # The runner's root shell: it starts each command through this stand-in.
    for arg in "$@"; do printf '[%s]' "$arg"; done >>"$here/sessions"
    echo >>"$here/sessions"
    exec "$@"
fi
for arg in "$@"; do printf '[%s]' "$arg"; done >>"$here/calls"
echo >>"$here/calls"
if [ -d "$here/capture" ] && { [ "$1" = sh ] || [ "$1" = /bin/sh ]; } && [ $# -eq 2 ]; then
    name=${2##*/}
    cp "$2" "$here/capture/$name"
    rm -rf "$here/capture/$name.dir"
    cp -R "${2%/*}" "$here/capture/$name.dir"
    exit 0
fi
exec "$@"
)SH";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList readLines(const QString &path)
{
    QStringList lines = QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

bool SudoStandIn::install(const QString &directory)
{
    dir = directory;
    QFile file(dir + QStringLiteral("/sudo"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(StandInScript) < 0)
        return false;
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    if (!path.startsWith(QFile::encodeName(dir) + ':'))
        qputenv("PATH", QFile::encodeName(dir) + ':' + path);
    CUnixSetupManager::sudoProgram = dir + QStringLiteral("/sudo");
#ifdef SETUP_BINARY
    CUnixSetupManager::unpackProgram = QStringLiteral(SETUP_BINARY);
#endif
    setExpectedPassword(QString());
    setCachedCredentials(false);
    clearLogs();
    return true;
}

void SudoStandIn::setExpectedPassword(const QString &password)
{
    QFile file(dir + QStringLiteral("/expected"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(password.toUtf8());
}

void SudoStandIn::setCachedCredentials(bool on)
{
    QFile file(dir + QStringLiteral("/cached"));
    if (on)
        file.open(QIODevice::WriteOnly);
    else
        file.remove();
}

void SudoStandIn::setCaptureScripts(bool on)
{
    QDir capture(dir + QStringLiteral("/capture"));
    if (on)
        capture.mkpath(QStringLiteral("."));
    else
        capture.removeRecursively();
}

void SudoStandIn::clearLogs()
{
    for (const char *name : {"passwords", "calls", "environments", "sessions"})
        QFile::remove(dir + QLatin1Char('/') + QLatin1String(name));
    const bool capturing = QFileInfo(dir + QStringLiteral("/capture")).isDir();
    setCaptureScripts(false);
    setCaptureScripts(capturing);
}

QStringList SudoStandIn::passwords() const { return readLines(dir + QStringLiteral("/passwords")); }
QStringList SudoStandIn::calls() const { return readLines(dir + QStringLiteral("/calls")); }
int SudoStandIn::sessions() const { return readLines(dir + QStringLiteral("/sessions")).size(); }
QByteArray SudoStandIn::environments() const { return readFile(dir + QStringLiteral("/environments")); }

QString SudoStandIn::capturedScript(const QString &name) const
{
    return dir + QStringLiteral("/capture/") + name;
}

QString SudoStandIn::capturedFolder(const QString &name) const
{
    return dir + QStringLiteral("/capture/") + name + QStringLiteral(".dir");
}

QStringList SudoStandIn::capturedScripts() const
{
    return QDir(dir + QStringLiteral("/capture")).entryList({QStringLiteral("*.sh")}, QDir::Files, QDir::Name);
}

PasswordAnswerer::PasswordAnswerer()
{
    qApp->installEventFilter(this);
}

PasswordAnswerer::~PasswordAnswerer()
{
    qApp->removeEventFilter(this);
}

void PasswordAnswerer::expect(const QList<Answer> &list)
{
    answers = list;
    dialogs = 0;
}

void PasswordAnswerer::expect(const QStringList &texts)
{
    QList<Answer> list;
    for (const QString &text : texts)
        list << Answer{text, true};
    expect(list);
}

bool PasswordAnswerer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && qobject_cast<CPwdDlg *>(watched))
        QTimer::singleShot(0, this, &PasswordAnswerer::answer);
    return false;
}

void PasswordAnswerer::answer()
{
    auto *dialog = qobject_cast<CPwdDlg *>(QApplication::activeModalWidget());
    if (!dialog)
        return;
    ++dialogs;
    const Answer next = answers.isEmpty() ? Answer{QString(), false} : answers.takeFirst();
    dialog->passwordEdit->setText(next.text);
    if (next.confirm)
        dialog->findChild<QPushButton *>()->click();
    else
        dialog->close();
}
