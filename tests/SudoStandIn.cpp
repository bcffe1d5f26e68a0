/*
 * Writes a shell script that plays sudo and steers it through files beside it, and answers the
 * password dialogs that open meanwhile. Setters create, fill or remove those files, the script
 * looks at them anew at each call and appends to its logs, and the getters read the results back,
 * so the folder is the state the two sides share. install() comes first, because the other methods
 * build their paths from `dir`. PasswordAnswerer works apart from this: it watches the application
 * for dialogs and takes its answers from a queue.
 */
#include "SudoStandIn.h"
#include "TestSupport.h"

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

// The options are consumed first, then come the password check, the log and the command itself. A
// call without -S or -n passes the check whatever the flag files say. With none of them present,
// "sudo -n id" exits with 1 before anything is logged, while "sudo -S id" reads a line, adds it to
// passwords, and reaches calls as "[id]" only if the line matches. With only cached present, -S
// reads a password only together with -k. A captured script is copied before its fail- marker is
// checked, so a failing one can still be inspected.
const char StandInScript[] = R"SH(#!/bin/sh
here=${0%/*}
ask= fresh= nonint= prompt=
while :; do
    case $1 in
    -S) ask=1 && shift ;;
    -k) fresh=1 && shift ;;
    -n) nonint=1 && shift ;;
    -p) prompt=$2 && shift 2 ;;
    *) break ;;
    esac
done
# Whether this sudo wants a password: not under a rule without one, and not
# without -k when the user's credentials are cached.
wants=1
if [ -f "$here/nopasswd" ] || { [ -z "$fresh" ] && [ -f "$here/cached" ]; }; then wants=; fi
if [ -n "$nonint" ] && [ -n "$wants" ]; then
    echo "sudo: a password is required" >&2
    exit 1
fi
# "unprompted": -n says a password is needed, yet -S reads none (the rule
# changed in between).
if [ -n "$ask" ] && [ -n "$wants" ] && [ ! -f "$here/unprompted" ]; then
    printf '%s' "${prompt:-[sudo] password: }" >&2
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
case $1 in sudo | /usr/bin/sudo) shift ;; esac
if [ -n "$ask$nonint" ] && [ "$2" = -c ] && case $3 in *"; exec "*" -s") true ;; *) false ;; esac; then
    # The runner's root shell: it starts each command through this stand-in.
    for arg in "$@"; do printf '[%s]' "$arg"; done >>"$here/sessions"
    echo >>"$here/sessions"
    exec "$@"
fi
for arg in "$@"; do printf '[%s]' "$arg"; done >>"$here/calls"
echo >>"$here/calls"
# A command with the argument in "failing-command" fails as on a full disk.
if [ -f "$here/failing-command" ]; then
    IFS= read -r failing <"$here/failing-command" || true
    for arg in "$@"; do
        if [ "$arg" = "$failing" ]; then
            echo "$failing: No space left on device" >&2
            exit 1
        fi
    done
fi
if [ -d "$here/capture" ] && { [ "$1" = sh ] || [ "$1" = /bin/sh ]; } && [ $# -eq 2 ]; then
    name=${2##*/}
    cp "$2" "$here/capture/$name"
    rm -rf "$here/capture/$name.dir"
    cp -R "${2%/*}" "$here/capture/$name.dir"
    [ ! -e "$here/fail-$name" ] || exit 1
    exit 0
fi
exec "$@"
)SH";

QStringList readLines(const QString &path)
{
    QStringList lines = QString::fromUtf8(readFile(path, QByteArray())).split(QLatin1Char('\n'));
    // An absent or empty file splits into one empty string, and a final newline leaves one too;
    // dropping it makes the size the number of logged lines. A single empty password, logged as a
    // bare newline, still counts as one.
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
    // Skipped when `dir` already leads, so repeating the install does not lengthen PATH.
    if (!path.startsWith(QFile::encodeName(dir) + ':'))
        qputenv("PATH", QFile::encodeName(dir) + ':' + path);
    CUnixSetupManager::sudoProgram = dir + QStringLiteral("/sudo");
#ifdef SETUP_BINARY
    CUnixSetupManager::unpackProgram = QStringLiteral(SETUP_BINARY);
#endif
    // Clears what an earlier install in the same folder may have left; capture mode stays as it
    // was.
    setExpectedPassword(QString());
    setCachedCredentials(false);
    setRule(Rule::Password);
    setFailingScript(QString());
    setFailingCommand(QString());
    clearLogs();
    return true;
}

void SudoStandIn::setExpectedPassword(const QString &password)
{
    // No line end is written: the script's read still fills its variable at end of file, and an
    // empty file expects an empty password.
    QFile file(dir + QStringLiteral("/expected"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(password.toUtf8());
}

namespace {

void setFlag(const QString &path, bool on)
{
    QFile file(path);
    if (on)
        file.open(QIODevice::WriteOnly);
    else
        file.remove();
}

} // namespace

void SudoStandIn::setCachedCredentials(bool on)
{
    setFlag(dir + QStringLiteral("/cached"), on);
}

void SudoStandIn::setRule(Rule rule)
{
    // Both flags are set each time, so one rule replaces the other.
    setFlag(dir + QStringLiteral("/nopasswd"), rule == Rule::NoPassword);
    setFlag(dir + QStringLiteral("/unprompted"), rule == Rule::Unprompted);
}

void SudoStandIn::setCaptureScripts(bool on)
{
    QDir capture(dir + QStringLiteral("/capture"));
    if (on)
        capture.mkpath(QStringLiteral("."));
    else
        capture.removeRecursively();
}

void SudoStandIn::setFailingCommand(const QString &argument)
{
    QFile file(dir + QStringLiteral("/failing-command"));
    if (argument.isEmpty())
        file.remove();
    else if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(argument.toUtf8() + '\n');
}

void SudoStandIn::setFailingScript(const QString &name)
{
    // At most one marker is kept at a time. The pattern does not match failing-command, which has
    // no hyphen after "fail".
    for (const QString &old : QDir(dir).entryList({QStringLiteral("fail-*")}, QDir::Files))
        QFile::remove(dir + QLatin1Char('/') + old);
    if (!name.isEmpty())
        setFlag(dir + QStringLiteral("/fail-") + name, true);
}

void SudoStandIn::clearLogs()
{
    for (const char *name : {"passwords", "calls", "environments", "sessions"})
        QFile::remove(dir + QLatin1Char('/') + QLatin1String(name));
    // The folder's existence is the mode itself, so it is read before the folder is removed and
    // made again empty.
    const bool capturing = QFileInfo(dir + QStringLiteral("/capture")).isDir();
    setCaptureScripts(false);
    setCaptureScripts(capturing);
}

QStringList SudoStandIn::passwords() const { return readLines(dir + QStringLiteral("/passwords")); }
QStringList SudoStandIn::calls() const { return readLines(dir + QStringLiteral("/calls")); }
int SudoStandIn::sessions() const { return readLines(dir + QStringLiteral("/sessions")).size(); }
QByteArray SudoStandIn::environments() const { return readFile(dir + QStringLiteral("/environments"), QByteArray()); }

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
    // The dialog is only being shown here; the zero timer puts the answer off until an event loop
    // runs again, and returning false lets the event through.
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
    // A dialog without a prepared answer still counts in `dialogs`: with one answer and two
    // dialogs, it ends at 2.
    const Answer next = answers.isEmpty() ? Answer{QString(), false} : answers.takeFirst();
    dialog->passwordEdit->setText(next.text);
    if (next.confirm)
        dialog->findChild<QPushButton *>()->click();
    else
        dialog->close();
}
