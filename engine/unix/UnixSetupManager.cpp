#include "engine/unix/UnixSetupManager.h"

#include "config/InstallData.h"
#include "engine/ZipTool.h"
#include "engine/unix/RootSteps.h"
#include "engine/unix/RootUnpack.h"
#include "translation/Translation.h"

#include "startup/Log.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

QString CUnixSetupManager::unpackProgram;

CUnixSetupManager::CUnixSetupManager()
{
    // The root shell lasts as long as the run.
    connect(this, &CSetupManager::done, &m_rootShell, &CRootShell::CloseRootSession);
}

// m_rootShell ends the root shell and wipes the password as it goes.
CUnixSetupManager::~CUnixSetupManager() = default;

QString CUnixSetupManager::RecordPath() const
{
    return recordDir + OemFolderName + QStringLiteral(".log");
}

bool CUnixSetupManager::PasswordGate()
{
    if (AskPassword())
        return true;
    FinishWithOutcome(SetupOutcome::WrongPassword);
    return false;
}

void CUnixSetupManager::Finish(bool ok)
{
    if (!IsRunning())
        return;
    // Each step only while all before it succeeded and nobody cancelled:
    // whatever follows would only be undone.
    const auto goOn = [this] { return !stepFailed && !CancelRequested(); };
    if (ok && goOn()) {
        emit message(Translate(731));
        if (journaled && goOn()) {
            RetireEarlier();
            // In the order they arrived: a later package's file replaces an
            // earlier one's of the same name, as when they were unpacked in
            // place.
            // In the shared folders a user's file stays: the release's goes
            // beside it, its name marked with the brand and release.
            const QString label = repositoryRelease ? OemFolderName + QLatin1Char(' ') + QString::number(repositoryRelease)
                                                    : OemFolderName;
            QString merge;
            for (const QString &stage : qAsConst(m_mergeStages))
                merge += QStringLiteral("merge ") + Q(stage) + QLatin1Char(' ') + Q(installDir) + QLatin1Char(' ')
                    + Q(SharedFolders().join(QLatin1Char(','))) + QLatin1Char(' ') + Q(label) + QLatin1Char(' ');
            if (goOn() && !merge.isEmpty() && !PlaceAsRoot(merge.trimmed()))
                StepFailed(QStringLiteral("the packages could not be put in place"));
        }
        if (InstallSoftware && goOn()) {
            PrepareApplications();
            PostInstall();
        }
        if (InstallDrivers && Placed(QStringLiteral("Drivers.zip")) && goOn())
            RunDriverInstaller();
    }
    if (InstallSoftware)
        AddPlaced(installDir + QStringLiteral("/Versions.ini"));
    // Where a successful run leaves the copy of its log.
    if (ok && !stepFailed)
        AddPlaced(installDir + QStringLiteral("/Setup.log"));
    CSetupManager::Finish(ok && !stepFailed);
}

QString CUnixSetupManager::RetireOperationsOf(const QString &script)
{
    QString operations;
    for (const QString &line : script.split(QLatin1Char('\n'))) {
        QString word;
        if (line.startsWith(QLatin1String("sudo rm -f ")))
            word = line.mid(11);
        else if (line.startsWith(QLatin1String("sudo rm -rf ")))
            word = line.mid(12);
        else
            continue;
        // One shell word as Q() and the scripts write it: double-quoted
        // parts (with \ before " $ ` \) and bare ones.
        QString path;
        bool quoted = false;
        for (int i = 0; i < word.size(); ++i) {
            const QChar c = word.at(i);
            if (c == QLatin1Char('"'))
                quoted = !quoted;
            else if (quoted && c == QLatin1Char('\\') && i + 1 < word.size())
                path += word.at(++i);
            else
                path += c;
        }
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QString folder = path.left(slash);
        const QString name = path.mid(slash + 1);
        // Only the last component of the bare part may be a pattern.
        const bool pattern = name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
        if (slash <= 0 || name.isEmpty())
            continue;
        operations += pattern ? QStringLiteral("retire-matching ") + Q(folder) + QLatin1Char(' ') + Q(name)
                              : QStringLiteral("retire ") + Q(path);
        operations += QLatin1Char(' ');
    }
    return operations.trimmed();
}

QString CUnixSetupManager::JournalPath() const
{
    return recordDir + OemFolderName + QStringLiteral(".journal");
}

QString CUnixSetupManager::StagePath() const
{
    return installDir + QStringLiteral("/.zk-stage");
}

namespace {

// The answer of a --root-finish step: its last line. Output of an earlier
// step that outlived its own command (its sudo killed under it) can arrive
// in front of it: such a step holds the journal's lock until it has written
// all it writes, so it never comes after the answer.
QByteArray finishAnswer(const QByteArray &output)
{
    const QByteArray text = output.trimmed();
    return text.mid(text.lastIndexOf('\n') + 1).trimmed();
}

} // namespace

bool CUnixSetupManager::CompleteChanges(bool keep)
{
    if (!journaled)
        return keep;
    // The list of placed paths, the record and the release are the last
    // changes of the run: they describe it only once all else is in place.
    if (keep && !WritePlacedList()) {
        StepFailed(QStringLiteral("cannot write the list of placed files ") + PlacedListPath());
        keep = false;
    }
    if (keep && !PlaceAsRoot(QStringLiteral("file 644 ") + Q(tempDir + QStringLiteral("/zkinstall.log")) + QLatin1Char(' ')
                             + Q(RecordPath()))) {
        StepFailed(QStringLiteral("cannot write the installation record ") + RecordPath());
        keep = false;
    }
    if (keep && !WriteAcceptedRelease()) {
        StepFailed(QStringLiteral("cannot write the accepted release ") + ReleasePath());
        keep = false;
    }
    return FinishJournal(keep);
}

bool CUnixSetupManager::FinishJournal(bool keep)
{
    const QString finish = RootStep(RootFinishOption) + QLatin1Char(' ') + Q(JournalPath());
    // Completing or undoing is this run's own.
    const QString own = QLatin1Char(' ') + m_runToken;
    int status = -1;
    if (keep) {
        RunCommand(finish + QStringLiteral(" commit") + own, &status);
        if (status == 0) {
            journaled = false;
            qCInfo(lcSetup, "installation complete: the earlier files were removed");
            return true;
        }
        // The commit step may have died after it wrote its mark: then the
        // run is complete, and undoing is no longer possible. Whichever the
        // journal says is done.
        const QByteArray said = finishAnswer(RunCommand(finish + QStringLiteral(" recover"), &status));
        if (status == 0 && (said == "completed" || said == "no journal")) {
            journaled = false;
            qCInfo(lcSetup, "installation complete: the earlier files were removed");
            return true;
        }
        qCWarning(lcSetup, "the commit step failed; the journal's recovery said \"%s\" (exit status %d)", said.constData(),
                  status);
        StepFailed(QStringLiteral("the installation could not be completed"));
    } else {
        RunCommand(finish + QStringLiteral(" rollback") + own, &status);
    }
    journaled = false;
    if (status == 0) {
        rollbackReason = QStringLiteral("rolled back: the earlier installation is as it was");
        qCInfo(lcSetup, "rolled back: the earlier installation is as it was");
    } else {
        rollbackReason = QStringLiteral("the rollback did not complete; the earlier files are kept in %1 and the next "
                                        "start goes on with it")
                             .arg(StagePath());
        qCWarning(lcSetup, "the rollback did not complete; the earlier files are kept in %s and the next start goes on "
                  "with it (%s)", qPrintable(StagePath()), qPrintable(JournalPath()));
    }
    return false;
}

bool CUnixSetupManager::InterruptedInstallation() const
{
    return QFileInfo::exists(JournalPath());
}

QString CUnixSetupManager::RecoveryFailure() const
{
    return QStringLiteral("An interrupted installation could not be undone. What it had put aside is kept (in %1 and "
                          "under names beginning with \".zk-\" beside the files it replaced); the next start tries again.")
        .arg(StagePath());
}

bool CUnixSetupManager::RecoverUnfinished()
{
    if (!QFileInfo::exists(JournalPath()))
        return true;
    int status = -1;
    const QByteArray said = finishAnswer(
        RunCommand(RootStep(RootFinishOption) + QLatin1Char(' ') + Q(JournalPath()) + QStringLiteral(" recover"), &status));
    if (status == 0) {
        qCInfo(lcSetup, "an interrupted installation was found and %s", said.constData());
        return true;
    }
    qCWarning(lcSetup, "an interrupted installation could not be recovered (%s)", said.constData());
    return false;
}

bool CUnixSetupManager::BeginInstall()
{
    uninstalling = false;
    m_dirProblem.clear();
    placedPaths.clear();
    placedPackages.clear();
    m_mergeStages.clear();
    m_madeStages.clear();
    m_pendingArchive.clear();
    m_recordFailed = false;
    // An installation that was interrupted (killed, a power cut) is
    // completed or undone before anything else: until then the folder is
    // neither the earlier installation nor the new one.
    const bool unfinished = InterruptedInstallation();
    if (unfinished) {
        if (!PasswordGate())
            return false;
        if (!RecoverUnfinished()) {
            FinishWithOutcome(SetupOutcome::Failed, RecoveryFailure());
            return false;
        }
    }
    const QString problem = CheckInstallDir();
    if (!problem.isEmpty()) {
        FinishWithOutcome(SetupOutcome::Failed, problem);
        return false;
    }
    if (!unfinished && !PasswordGate())
        return false;
    // Each missing folder is made on its own, readable by all whatever the
    // umask (mkdir -p would leave its parents as the umask says).
    QStringList missing;
    for (QString dir = installDir; !dir.isEmpty() && dir != QLatin1String("/") && !QFileInfo(dir).isDir();
         dir = QFileInfo(dir).path())
        missing.prepend(dir);
    CSetupManager::Install();
    if (preparationFailed) {
        StartDownloads(); // ends the run with its failure message
        return false;
    }
    if (m_recordFailed || stepFailed) {
        FinishWithOutcome(SetupOutcome::Failed, m_dirProblem);
        return false;
    }
    // From here on every change is journaled: the folders made, and the
    // folder the packages are staged in.
    BeginJournal();
    QString begin;
    for (const QString &dir : qAsConst(missing)) {
        begin += QStringLiteral("dir 755 ") + Q(dir) + QLatin1Char(' ');
        AddPlaced(dir);
    }
    if (!PlaceAsRoot(begin + QStringLiteral("scratch ") + Q(StagePath()))) {
        CompleteChanges(false);
        FinishWithOutcome(SetupOutcome::Failed);
        return false;
    }
    // Made by root just now, or checked above: the folder must still be one
    // reached without links.
    if (QFileInfo(installDir).canonicalFilePath() != installDir) {
        CompleteChanges(false);
        FinishWithOutcome(SetupOutcome::Failed, QStringLiteral("The installation folder changed while it was prepared."));
        return false;
    }
    AddPlaced(installDir);
    return true;
}

bool CUnixSetupManager::Copy(const QString &from, const QString &to)
{
    // Read with the user's own rights into a private folder; root takes its
    // copy from there, through no link, and writes under a fresh name.
    QTemporaryDir stage(QFileInfo(tempDir).isDir() ? tempDir + QStringLiteral("/copy-XXXXXX")
                                                  : QDir::tempPath() + QStringLiteral("/ZkSetupCopy-XXXXXX"));
    const QString staged = stage.filePath(LastComponent(to));
    if (!stage.isValid() || !QFile::copy(from, staged)) {
        qCDebug(lcSetup, "Cannot read %s", qPrintable(from));
        return false;
    }
    return PlaceAsRoot(QStringLiteral("file 644 ") + Q(staged) + QLatin1Char(' ') + Q(to));
}

bool CUnixSetupManager::PlaceAsRoot(const QString &operations)
{
    int status = -1;
    RunCommand(RootStep(RootPlaceOption) + QLatin1Char(' ') + operations, &status);
    return status == 0;
}

void CUnixSetupManager::MakeDir(const QString &path)
{
    RunCommand(QStringLiteral("sudo mkdir ") + Q(path));
}

void CUnixSetupManager::RemoveDir(const QString &path)
{
    int status = -1;
    RunCommand(QStringLiteral("sudo rm -r ") + Q(path), &status);
    if (status == 0)
        qCInfo(lcSetup, "removed %s", qPrintable(path));
}

void CUnixSetupManager::Move(const QString &from, const QString &to)
{
    // Root's copy under a fresh name, renamed into place: what lands in a
    // system place belongs to root, and nothing is written through a name.
    AddPlaced(to);
    if (PlaceAsRoot(QStringLiteral("file 644 ") + Q(from) + QLatin1Char(' ') + Q(to)))
        QFile::remove(from);
    else
        StepFailed(QStringLiteral("cannot put ") + to + QStringLiteral(" in place"));
}

bool CUnixSetupManager::PlaceFile(const QString &from, const QString &to)
{
    // A package is unpacked straight from the download: the archive itself
    // never lands in the installation folder.
    if (to.endsWith(QStringLiteral(".zip"))) {
        m_pendingArchive = from;
        return true;
    }
    // install, unlike cp, replaces whatever lies at `to` (a link included)
    // instead of writing through it, and gives the copy a fixed mode.
    // Into the package's staging folder, root's own: it goes in place with
    // the rest.
    const bool staging = journaled && to.startsWith(installDir + QLatin1Char('/'));
    const QString stage = staging ? PackageStage() : QString();
    const QString staged = staging ? stage + to.mid(installDir.size()) : to;
    int status = -1;
    if (!staging || !stage.isEmpty())
        RunCommand(QStringLiteral("sudo install -m 644 ") + Q(from) + QLatin1Char(' ') + Q(staged), &status);
    if (status != 0)
        return false;
    if (staging)
        m_mergeStages.append(stage);
    AddPlaced(to);
    placedPackages.insert(LastComponent(to));
    return true;
}

QString CUnixSetupManager::PackageStage()
{
    // Each package has a folder of its own in the stage: only the packages
    // that arrived whole are merged, never what a broken one left.
    const QString stage = StagePath() + QLatin1Char('/') + QString::number(downloadIndex + 1);
    if (m_madeStages.contains(stage))
        return stage;
    int status = -1;
    RunCommand(QStringLiteral("sudo mkdir -m 700 ") + Q(stage), &status);
    if (status != 0)
        return QString();
    m_madeStages.insert(stage);
    return stage;
}

bool CUnixSetupManager::Unzip(const QString &archive)
{
    Announce(740, archive);
    const QString source = m_pendingArchive.isEmpty() ? archive : m_pendingArchive;
    m_pendingArchive.clear();
    const QString target = UnzipDestination(archive);
    // The installation folder's packages are staged until all have arrived.
    const QString destination = journaled && target == installDir ? PackageStage() : target;
    bool ok = false;
    // A failure of this computer rather than of the package: no room, or
    // the unpacking was killed (any status but its own 0 or 1).
    bool localFailure = false;
    if (destination.isEmpty()) {
        localFailure = true;
    } else if (!CZipTool::FitsFreeSpace(source, destination)) {
        // Declares more than its destination can hold: not unpacked at all.
        localFailure = CZipTool::DeclaredUnpackedSize(source) >= 0;
    } else if (destination == tempDir) {
        // The private temporary folder: unpacked as the user; root takes
        // what it needs from there in the platform's scripts.
        ok = ExtractInBackground(source, destination);
    } else {
        // Root unpacks with the program's own extraction, which creates and
        // follows no link and sets every mode; it lists what it placed.
        const QString program = UnpackProgram();
        int status = -1;
        int percent = 0;
        const QByteArray output = RunCommand(
            Q(program) + QLatin1Char(' ') + QLatin1String(RootUnpackOption) + QLatin1Char(' ') + Q(source) + QLatin1Char(' ')
                + Q(destination),
            &status, [this, &percent](const QByteArray &line) {
                if (ParseUnpackProgress(line, &percent))
                    ReportUnpackProgress(percent);
            });
        // The placed paths are absolute; the progress lines are not paths.
        for (const QByteArray &line : output.split('\n'))
            if (line.startsWith('/')) {
                const QString path = QFile::decodeName(line);
                AddPlaced(destination != target && path.startsWith(destination + QLatin1Char('/'))
                              ? target + path.mid(destination.size())
                              : path);
            }
        ok = status == 0;
        localFailure = status != 0 && status != 1;
    }
    // Freeing a package of a gigabyte takes the file system a while.
    CZipTool::InBackground([&source] { return QFile::remove(source); });
    if (ok)
        placedPackages.insert(LastComponent(archive));
    if (ok && destination != target)
        m_mergeStages.append(destination);
    else if (localFailure && destination != target)
        // A broken package counts as missing; this would leave an update
        // without a package it needs (its earlier files put aside) or merge
        // what a killed unpacking left (a file cut short): the run fails and
        // rolls back instead.
        StepFailed(QStringLiteral("cannot unpack %1 into %2").arg(LastComponent(archive), destination));
    return ok;
}

namespace {

// Whether no user other than root and the current one can change the file
// or swap it for another: it and every folder above it are theirs, no folder
// is open to others unless sticky, and the file is open to nobody else.
bool onlyOursToChange(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)
        || (st.st_uid != 0 && st.st_uid != ::getuid()) || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return false;
    return CUnixSetupManager::FolderPathProblem(QFileInfo(path).path()).isEmpty();
}

} // namespace

QString CUnixSetupManager::UnpackProgram()
{
    const QString program = unpackProgram.isEmpty() ? QCoreApplication::applicationFilePath() : unpackProgram;
    const QString real = QFileInfo(program).canonicalFilePath();
    // The installed copy (the launcher, a double-click in the folder) lies
    // in the folder the run puts aside, replaces or removes: its root steps
    // would find another program, or none, at that name.
    const auto inside = [&real](const QString &folder) {
        const QString canonical = folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath();
        return !canonical.isEmpty() && real.startsWith(canonical + QLatin1Char('/'));
    };
    const bool inInstallation = inside(installDir) || inside(previousInstallDir);
    if (!real.isEmpty() && !inInstallation && onlyOursToChange(real))
        return real;
    // Started from a place others may change, or from the installation:
    // root runs a private copy.
    if (!QFileInfo(tempDir).isDir())
        CreateTempDir();
    const QString copy = tempDir + QStringLiteral("/unpack");
    if (!QFileInfo::exists(copy)) {
        QFile source(real);
        QFile target;
        if (!source.open(QIODevice::ReadOnly) || !OpenNewFile(target, copy, 0700)
            || target.write(source.readAll()) != source.size())
            qCDebug(lcSetup, "Cannot copy %s to %s", qPrintable(real), qPrintable(copy));
    }
    return copy;
}

void CUnixSetupManager::BeginJournal()
{
    journaled = true;
    m_journalBegun = false;
    m_runToken = QString::number(QRandomGenerator::system()->generate64(), 16)
        + QString::number(QRandomGenerator::system()->generate64(), 16);
}

QString CUnixSetupManager::RootStep(const char *option)
{
    QString step = Q(UnpackProgram()) + QLatin1Char(' ') + QLatin1String(option);
    if (journaled && qstrcmp(option, RootPlaceOption) == 0) {
        step += QStringLiteral(" --journal ") + Q(JournalPath()) + QStringLiteral(" --run ") + m_runToken;
        if (!m_journalBegun)
            step += QStringLiteral(" --begin");
        m_journalBegun = true;
    }
    return step;
}

void CUnixSetupManager::NoteStepLine(const QByteArray &line)
{
    if (line.startsWith("waiting for the lock ")) {
        // The log names the lock; the window says what the run waits for.
        qCInfo(lcSetup, "%s", line.trimmed().constData());
        emit message(QStringLiteral("Waiting for another step of this installation to end…"));
    } else if (line.startsWith("kept ")) {
        qCInfo(lcSetup, "%s", line.trimmed().constData());
    }
}

bool CUnixSetupManager::ExtractInBackground(const QString &archive, const QString &dest)
{
    // Refused entries (links, names outside the folder) make the package
    // incomplete: it is listed as missing.
    return CZipTool::InBackground(
        [&](const CZipTool::Progress &report) {
            CZipTool tool;
            tool.progress = report;
            return tool.ExtractTo(archive, dest) && tool.refusedEntries == 0;
        },
        [this](int percent) { ReportUnpackProgress(percent); });
}

void CUnixSetupManager::AddPlaced(const QString &path)
{
    if (!path.isEmpty() && !placedPaths.contains(path)) {
        placedPaths.append(path);
        qCInfo(lcSetup, "placed %s", qPrintable(path));
    }
}

void CUnixSetupManager::AddPlacedTree(const QString &stagedRoot, const QString &target)
{
    if (!QFileInfo(stagedRoot).isDir())
        return;
    AddPlaced(target);
    QDirIterator it(stagedRoot, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        AddPlaced(target + it.next().mid(stagedRoot.size()));
}

QString CUnixSetupManager::PlacedListPath() const
{
    return recordDir + OemFolderName + QStringLiteral(".files");
}

bool CUnixSetupManager::WritePlacedList()
{
    if (placedPaths.isEmpty())
        return true;
    QStringList all = placedPaths;
    {
        QFile earlier(PlacedListPath());
        if (earlier.open(QIODevice::ReadOnly))
            for (const QByteArray &line : earlier.readAll().split('\n'))
                if (line.startsWith('/'))
                    all << QFile::decodeName(line);
    }
    all << RecordPath() << PlacedListPath();
    all.sort();
    all.removeDuplicates();
    const QString staged = tempDir + QStringLiteral("/placed.files");
    const bool written = WriteText(staged, 0644, [&](QTextStream &s) {
        for (const QString &path : qAsConst(all))
            s << path << '\n';
    });
    const bool placed = written && PlaceAsRoot(QStringLiteral("file 644 ") + Q(staged) + QLatin1Char(' ') + Q(PlacedListPath()));
    QFile::remove(staged);
    return placed;
}

QStringList CUnixSetupManager::PlacedBefore(const QString &folder, const QStringList &prefixes) const
{
    QStringList found;
    QFile list(PlacedListPath());
    if (!list.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray &line : list.readAll().split('\n')) {
        const QString path = QFile::decodeName(line);
        if (!path.startsWith(folder + QLatin1Char('/')) || path.indexOf(QLatin1Char('/'), folder.size() + 1) >= 0)
            continue;
        const QString name = path.mid(folder.size() + 1);
        for (const QString &prefix : prefixes)
            if (name.startsWith(prefix)) {
                found << path;
                break;
            }
    }
    return found;
}

QStringList CUnixSetupManager::UninstallPaths() const
{
    QStringList paths;
    {
        QFile list(PlacedListPath());
        if (list.open(QIODevice::ReadOnly))
            for (const QByteArray &line : list.readAll().split('\n'))
                if (line.startsWith('/'))
                    paths << QFile::decodeName(line);
    }
    // The installation's own files, also where an earlier version did not
    // list them: the log's copy and the version file.
    paths << installDir + QStringLiteral("/Setup.log") << installDir + QStringLiteral("/Versions.ini") << RecordPath()
          << PlacedListPath();
    paths.removeDuplicates();
    // The profiles stay, as the clean-up leaves them: users change them.
    const QString profiles = installDir + QStringLiteral("/Profiles");
    paths.erase(std::remove_if(paths.begin(), paths.end(),
                               [&](const QString &p) { return p == profiles || p.startsWith(profiles + QLatin1Char('/')); }),
                paths.end());
    // Deepest first: a folder is reached after what it held, and stays when
    // it still holds something nobody listed (data the users made).
    std::sort(paths.begin(), paths.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) != b.count(QLatin1Char('/')) ? a.count(QLatin1Char('/')) > b.count(QLatin1Char('/')) : a > b;
    });
    return paths;
}

bool CUnixSetupManager::WritePathList(const QString &list, const QStringList &paths)
{
    return WriteText(list, 0644, [&](QTextStream &s) {
        for (const QString &p : paths)
            s << p << '\n';
    });
}

bool CUnixSetupManager::RunUninstallCleanup(const QString &path, bool written)
{
    if (written && !PutAsideForUninstall(path)) {
        StepFailed(QStringLiteral("the installation's files could not be put aside"));
        return false;
    }
    WriteAndRun(path, written);
    return true;
}

bool CUnixSetupManager::PutAsideForUninstall(const QString &cleanupScript)
{
    QString script;
    {
        QFile file(cleanupScript);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        script = QString::fromUtf8(file.readAll());
    }
    m_uninstallPaths = UninstallPaths();
    const QString list = tempDir + QStringLiteral("/retire.files");
    const bool written = WritePathList(list, m_uninstallPaths);
    // From here on the uninstallation is one transaction: it is undone when
    // a later step fails, and completed only at the end.
    BeginJournal();
    // The script's folders first, whole: a listed file in one of them is
    // then no longer at its name (nothing is put aside inside what is put
    // aside later, where the commit would no longer find it).
    const QString operations = RetireOperationsOf(script);
    const bool putAside = written
        && PlaceAsRoot((operations.isEmpty() ? QString() : operations + QLatin1Char(' ')) + QStringLiteral("retire-listed ") + Q(list));
    QFile::remove(list);
    return putAside;
}

bool CUnixSetupManager::RemovePlacedPaths(const QStringList &paths)
{
    // Root removes them with the program's own step, which follows no link:
    // a listed folder that another user replaced by a link since leads
    // nowhere.
    const QString list = tempDir + QStringLiteral("/uninstall.files");
    const bool written = WritePathList(list, paths);
    int status = -1;
    if (written) {
        const QByteArray removed = RunCommand(RootStep(RootRemoveOption) + QLatin1Char(' ') + Q(list), &status);
        for (const QByteArray &line : removed.split('\n'))
            if (!line.isEmpty())
                qCInfo(lcSetup, "removed %s", line.constData());
    }
    QFile::remove(list);
    return status == 0;
}

namespace {

// On macOS /Applications may be written by the group admin, whose members
// may become root anyway: that group counts as root's there. Anywhere else
// a folder that its group may write is open to others.
bool rootsGroup(gid_t gid)
{
#ifdef Q_OS_MACOS
    const struct group *admin = ::getgrnam("admin");
    return admin && admin->gr_gid == gid;
#else
    Q_UNUSED(gid);
    return false;
#endif
}

} // namespace

QString CUnixSetupManager::FolderPathProblem(const QString &path)
{
    // As OpenSSH's StrictModes: from "/" down, every folder that exists is
    // a real folder reached without a link, belongs to root or this user,
    // and is writable by neither group nor others unless sticky (as /tmp:
    // nobody may rename or remove there what another user owns).
    if (!path.startsWith(QLatin1Char('/')))
        return QStringLiteral("The installation folder must be an absolute path.");
    QString current;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (int i = -1; i < parts.size(); ++i) {
        current = i < 0 ? QStringLiteral("/") : (current.size() > 1 ? current : QString()) + QLatin1Char('/') + parts.at(i);
        const bool itself = i == parts.size() - 1;
        struct stat st;
        if (::lstat(QFile::encodeName(current).constData(), &st) != 0) {
            if (errno == ENOENT)
                break;
            return QStringLiteral("The installation folder cannot be checked: %1.").arg(current);
        }
        if (S_ISLNK(st.st_mode))
            return QStringLiteral("The installation folder goes through a link: %1.").arg(current);
        if (!S_ISDIR(st.st_mode))
            return QStringLiteral("%1 is not a folder.").arg(current);
        if (st.st_uid != 0 && st.st_uid != ::getuid())
            return itself ? QStringLiteral("The installation folder %1 belongs to another user.").arg(current)
                          : QStringLiteral("The installation folder lies in %1, which belongs to another user.").arg(current);
        const bool groupMay = (st.st_mode & S_IWGRP) && !rootsGroup(st.st_gid);
        if ((groupMay || (st.st_mode & S_IWOTH)) && !(st.st_mode & S_ISVTX))
            return itself ? QStringLiteral("The installation folder %1 may be changed by other users.").arg(current)
                          : QStringLiteral("The installation folder lies in %1, which other users may change.").arg(current);
    }
    return QString();
}

bool CUnixSetupManager::HoldInstallDir()
{
    // Checked again right before root first touches the folder: whatever
    // changed since the first check shows here, and from here on nobody but
    // root and this user can change the path. An installation then makes
    // the folder root's own (it holds programs), refused while it holds a
    // file of another user's outside the shared folders.
    m_dirProblem = FolderPathProblem(installDir);
    struct stat st;
    if (m_dirProblem.isEmpty() && !uninstalling && ::lstat(QFile::encodeName(installDir).constData(), &st) == 0
        && !PlaceAsRoot(QStringLiteral("own 755 %1 ").arg(::getuid()) + Q(installDir) + QLatin1Char(' ')
                        + Q(SharedFolders().join(QLatin1Char(' ')))))
        m_dirProblem = QStringLiteral("The installation folder %1 holds files of another user.").arg(installDir);
    if (m_dirProblem.isEmpty())
        return true;
    StepFailed(m_dirProblem);
    return false;
}

QString CUnixSetupManager::CheckInstallDir()
{
    const QString dir = installDir;
    if (!dir.startsWith(QLatin1Char('/')))
        return QStringLiteral("The installation folder must be an absolute path.");
    QStringList parts = dir.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QStringLiteral("The installation folder cannot be the root folder.");
    for (const QString &part : qAsConst(parts))
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return QStringLiteral("The installation folder must not contain \".\" or \"..\".");
    const QString clean = QLatin1Char('/') + parts.join(QLatin1Char('/'));

    const QString unsafe = FolderPathProblem(clean);
    if (!unsafe.isEmpty())
        return unsafe;

    static const char *const systemFolders[] = {
        "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/libx32", "/proc", "/root", "/run", "/sbin",
        "/sys", "/usr/bin", "/usr/lib", "/usr/lib32", "/usr/lib64", "/usr/libexec", "/usr/sbin", "/usr/include",
        "/usr/share", "/usr/local/lib", "/usr/local/share", "/usr/local/sbin", "/usr/local/include", "/usr/local/etc",
        "/var/lib", "/var/log", "/var/cache", "/var/spool", "/var/run", "/System", "/Library", "/private/etc",
        "/private/var", "/Volumes"};
    static const char *const systemTops[] = {"/home", "/opt", "/srv", "/tmp", "/usr", "/usr/local", "/usr/local/bin",
                                             "/var", "/var/tmp", "/media", "/mnt", "/Applications", "/Users", "/private",
                                             "/private/tmp"};
    for (const char *folder : systemFolders) {
        const QString f = QLatin1String(folder);
        if (clean == f || clean.startsWith(f + QLatin1Char('/')))
            return QStringLiteral("The installation folder cannot be a system folder (%1).").arg(f);
    }
    for (const char *folder : systemTops)
        if (clean == QLatin1String(folder))
            return QStringLiteral("The installation folder cannot be a system folder (%1).").arg(clean);
    if (clean == QDir::homePath())
        return QStringLiteral("The installation folder cannot be the home folder itself.");

    // A folder that already holds something must be this brand's earlier
    // installation.
    // The profiles an uninstallation keeps do not make it foreign.
    const QDir existing(clean);
    QStringList entries = existing.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (QFileInfo(clean + QStringLiteral("/Profiles")).isDir() && !QFileInfo(clean + QStringLiteral("/Profiles")).isSymLink())
        entries.removeAll(QStringLiteral("Profiles"));
    if (existing.exists() && !entries.isEmpty()) {
        bool earlier = clean == previousInstallDir;
        QFile list(PlacedListPath());
        if (!earlier && list.open(QIODevice::ReadOnly))
            earlier = list.readAll().split('\n').contains(QFile::encodeName(clean));
        if (!earlier)
            return QStringLiteral("The installation folder already holds files that are not of an earlier installation of %1.")
                .arg(OemFolderName);
    }
    installDir = clean;
    return QString();
}

QString CUnixSetupManager::UnzipDestination(const QString &archive) const
{
    const bool toTemp = archive.endsWith(QStringLiteral("Qt.zip")) || archive.endsWith(QStringLiteral("Drivers.zip"));
    return toTemp ? tempDir : installDir;
}

void CUnixSetupManager::RemoveTempDir()
{
    CSetupManager::RemoveTempDir();
    const QFileInfo info(tempDir);
    if (info.isSymLink() || !info.isDir() || info.ownerId() != ::getuid())
        return;
    // What root unpacked there needs root to go. sudo is asked only with a
    // password it accepted in this run.
    if (passwordAccepted)
        RunCommand(QStringLiteral("rm -r ") + Q(tempDir));
}

void CUnixSetupManager::ReadInstallRecord()
{
    acceptedRelease = ReadAcceptedRelease();
    QFile file(RecordPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    while (!stream.atEnd()) {
        const QString line = stream.readLine();
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals < 1)
            continue;
        if (line.left(equals) == QLatin1String("Path"))
            previousInstallDir = line.mid(equals + 1);
    }
}

void CUnixSetupManager::WriteInstallRecord()
{
    // Not for a run that has already failed (a folder that cannot be used).
    if (stepFailed)
        return;
    // Written here, then installed as root: the record steers what later
    // runs remove as root, so no ordinary user may own it. It replaces the
    // earlier one only once it is complete.
    // It goes in place as the run's last change (CompleteChanges), so that
    // it never names an installation that is not complete; a record that
    // cannot even be staged ends the run before anything is fetched.
    const QString staged = tempDir + QStringLiteral("/zkinstall.log");
    m_recordFailed = !WriteText(staged, 0644, [&](QTextStream &s) { s << QStringLiteral("Path=") << installDir; });
    if (m_recordFailed)
        qCDebug(lcSetup, "Cannot write the installation record %s", qPrintable(RecordPath()));
}

bool CUnixSetupManager::RunScript(const QString &path)
{
    int made = -1;
    int ran = -1;
    RunCommand(QStringLiteral("sudo chmod +x ") + Q(path), &made);
    // Through sh, so that a temporary location mounted noexec does not matter.
    if (made == 0)
        RunCommand(shProgram + QLatin1Char(' ') + Q(path), &ran);
    QFile::remove(path);
    return ran == 0;
}

void CUnixSetupManager::StepFailed(const QString &what)
{
    stepFailed = true;
    qCDebug(lcSetup, "Failed: %s", qPrintable(what));
}

void CUnixSetupManager::WriteAndRun(const QString &path, bool written)
{
    if (!written)
        StepFailed(QStringLiteral("cannot write ") + path);
    else if (!RunScript(path))
        StepFailed(LastComponent(path));
}

void CUnixSetupManager::Uninstall()
{
    uninstalling = true;
    m_dirProblem.clear();
    m_uninstallPaths.clear();
    if (!AskPassword()) {
        FinishWithOutcome(SetupOutcome::WrongPassword);
        return;
    }
    if (!RecoverUnfinished()) {
        FinishWithOutcome(SetupOutcome::Failed, RecoveryFailure());
        return;
    }
    CSetupManager::Uninstall();
    if (preparationFailed) {
        FinishWithOutcome(SetupOutcome::Failed);
        return;
    }
    // What the clean-up put aside goes now; on a failure it is put back.
    if (journaled && !FinishJournal(!stepFailed) && !stepFailed)
        StepFailed(QStringLiteral("the uninstallation could not be completed"));
    // The folders it emptied, and what it could not put aside.
    if (!stepFailed && !RemovePlacedPaths(m_uninstallPaths.isEmpty() ? UninstallPaths() : m_uninstallPaths))
        StepFailed(QStringLiteral("the listed paths were not all removed"));
    RemoveTempDir();
    if (stepFailed)
        FinishWithOutcome(SetupOutcome::Failed, m_dirProblem);
    else
        FinishWithOutcome(SetupOutcome::Succeeded);
}

bool CUnixSetupManager::OpenNewFile(QFile &file, const QString &path, int mode)
{
    const QByteArray name = QFile::encodeName(path);
    if (::unlink(name.constData()) != 0 && errno != ENOENT) {
        qCDebug(lcSetup, "Cannot replace %s", name.constData());
        return false;
    }
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        qCDebug(lcSetup, "Cannot create %s", name.constData());
        return false;
    }
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0 || !file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        ::unlink(name.constData());
        return false;
    }
    return true;
}

bool CUnixSetupManager::WriteText(const QString &path, int mode, const std::function<void(QTextStream &)> &write)
{
    QFile file;
    if (!OpenNewFile(file, path, mode))
        return false;
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    write(stream);
    stream.flush();
    const bool ok = stream.status() == QTextStream::Ok && file.flush();
    file.close();
    return ok;
}
