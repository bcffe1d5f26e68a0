// CWinSetupManager: an installation as one transaction. The journal and the
// record of the registry values a run replaces, the swap at the end of the
// downloads, the undoing of a failed run and the recovery of one that was
// cut short.

#include "engine/win/WinSetupManager.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "startup/Log.h"

#include <QFileInfo>

using namespace WinPlatform;

namespace {

QString Native(QString path)
{
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString ErrorText(Status code)
{
    return QString::fromStdWString(SystemMessage(code));
}

const char RecordHeader[] = "setup-registry 1";

QString RootName(RegRoot root)
{
    return root == RegRoot::ClassesRoot ? QStringLiteral("HKCR") : QStringLiteral("HKLM");
}

RegRoot RootOf(const QString &name)
{
    return name == QLatin1String("HKCR") ? RegRoot::ClassesRoot : RegRoot::LocalMachine;
}

// The record's lines, each as its decoded fields; a last line without its
// line end was cut short and never acted on.
QList<QStringList> ParseRecord(const QByteArray &text, bool *valid)
{
    QList<QStringList> records;
    const QList<QByteArray> lines = text.split('\n');
    *valid = !lines.isEmpty() && lines.first() == RecordHeader;
    if (!*valid)
        return records;
    for (int i = 1; i < lines.size() - 1; ++i) {
        QStringList fields;
        for (const QByteArray &field : lines.at(i).split(' '))
            fields << (field == "%" ? QString() : QString::fromUtf8(QByteArray::fromPercentEncoding(field)));
        records << fields;
    }
    return records;
}

bool IsCommitted(const QByteArray &journal)
{
    bool valid = false;
    const QList<QStringList> records = CTransaction::Parse(journal, &valid);
    for (const QStringList &record : records) {
        if (record.value(0) == QLatin1String("commit"))
            return valid;
    }
    return false;
}

} // namespace

QString CWinSetupManager::JournalFolder()
{
    const QString programs = QString::fromStdWString(ProgramFilesFolder());
    return programs.isEmpty() ? QString() : programs + QLatin1Char('\\') + OemFolderName + QStringLiteral(" Setup");
}

QString CWinSetupManager::EarlierJournalFolder()
{
    const QString data = QString::fromStdWString(ProgramDataFolder());
    return data.isEmpty() ? QString() : data + QLatin1Char('\\') + OemFolderName + QStringLiteral(" Setup");
}

QString CWinSetupManager::JournalPath()
{
    return JournalIn(JournalFolder());
}

QString CWinSetupManager::RegistryRecordPath()
{
    return RecordIn(JournalFolder());
}

QString CWinSetupManager::JournalIn(const QString &folder)
{
    return folder + QStringLiteral("\\Setup.journal");
}

QString CWinSetupManager::RecordIn(const QString &folder)
{
    return folder + QStringLiteral("\\Registry.record");
}

namespace {

// Who may read and change the journal's folder and what is in it.
const std::vector<AccessEntry> &JournalAccess()
{
    static const std::vector<AccessEntry> entries = {
        {Trustee::Administrators, FileAllAccess},
        {Trustee::System, FileAllAccess},
    };
    return entries;
}

// Whether the folder is one that only an administrator can have made: a
// folder itself (no junction or link) that the administrators own. No
// other user can give the administrators a folder of hers.
bool MadeByAdministrators(const QString &folder)
{
    std::uint32_t attributes = 0;
    bool owned = false;
    return FileAttributes(folder.toStdWString(), &attributes) == ErrorSuccess
           && (attributes & (FileAttributeDirectory | FileAttributeReparsePoint)) == FileAttributeDirectory
           && IsOwnedBy(folder.toStdWString(), Trustee::Administrators, &owned) == ErrorSuccess && owned;
}

} // namespace

// The folder lies where only the administrators may make folders (the
// programs folder), so no other user can have made it first. Should one be
// there that the administrators do not own all the same, it is taken back
// (owner and access list of everything in it, whatever its lists said),
// removed unread and made anew.
bool CWinSetupManager::PrepareJournalFolder(QString *problem)
{
    const QString folder = JournalFolder();
    if (folder.isEmpty()) {
        *problem = QStringLiteral("The folder for the installation's journal is not known.");
        return false;
    }
    // What a commit cannot remove because it is in use goes there (the
    // folder's rights pass on to it).
    transactionFs.SetLeftoverFolder(folder + QStringLiteral("\\Leftovers"));
    Status rc = CreateFolderWithAccess(folder.toStdWString(), Trustee::Administrators, JournalAccess());
    if (rc == ErrorAlreadyExists) {
        if (MadeByAdministrators(folder))
            return true;
        qCInfo(lcSetup, "%s was not made by this installer: it is taken back and removed, its content unread",
               qUtf8Printable(folder));
        const Status reclaimed = ReclaimTree(folder.toStdWString(), JournalAccess());
        if (reclaimed != ErrorSuccess)
            qCInfo(lcSetup, "%s cannot be taken back wholly: %s", qUtf8Printable(folder),
                   qUtf8Printable(ErrorText(reclaimed)));
        rc = RemoveTree(folder.toStdWString());
        if (rc == ErrorSuccess)
            rc = CreateFolderWithAccess(folder.toStdWString(), Trustee::Administrators, JournalAccess());
    }
    if (rc != ErrorSuccess) {
        *problem = QStringLiteral("The folder of the installation's journal %1 cannot be made (%2).")
                       .arg(folder, ErrorText(rc));
        return false;
    }
    return true;
}

bool CWinSetupManager::OpenTransaction(QString *problem)
{
    transaction.reset();
    if (!PrepareJournalFolder(problem))
        return false;
    transactionFs.SetRollingBack(false);
    transactionFs.AddVolumeOf(installDir);
    transaction.reset(new CTransaction(transactionFs, JournalPath()));
    if (!transaction->Open()) {
        *problem = transaction->Error();
        return false;
    }
    if (uninstalling)
        return true;
    stageDir = CTransaction::FreshName(installDir + QStringLiteral("/stage"), "stage");
    if (!transaction->Scratch(stageDir)) {
        *problem = transaction->Error();
        stageDir.clear();
        return false;
    }
    return true;
}

bool CWinSetupManager::RecoverEarlierRun(QString *problem)
{
    if (!PrepareJournalFolder(problem))
        return false;
    // What was in use at an earlier commit and is not removed yet (no
    // restart since) is tried once more; what is still in use stays.
    transactionFs.RemoveEarlierLeftovers();
    // Earlier releases of this installer kept their journal below
    // ProgramData, where every user may make folders: one the
    // administrators own is theirs (and may hold a run that an update of
    // the installer cut short), anything else is left alone, unread.
    const QString earlier = EarlierJournalFolder();
    std::uint32_t attributes = 0;
    if (!earlier.isEmpty() && FileAttributes(earlier.toStdWString(), &attributes) == ErrorSuccess) {
        if (!MadeByAdministrators(earlier)) {
            qCInfo(lcSetup, "%s was not made by this installer: it is left as it is, its content unread",
                   qUtf8Printable(earlier));
        } else {
            if (!RecoverJournalIn(earlier, problem))
                return false;
            const Status rc = RemoveTree(earlier.toStdWString());
            if (rc == ErrorSuccess)
                qCInfo(lcSetup, "removed %s, the journal folder of an earlier release", qUtf8Printable(earlier));
            else
                qCInfo(lcSetup, "%s, the journal folder of an earlier release, stays for now: %s",
                       qUtf8Printable(earlier), qUtf8Printable(ErrorText(rc)));
        }
    }
    return RecoverJournalIn(JournalFolder(), problem);
}

bool CWinSetupManager::RecoverJournalIn(const QString &folder, QString *problem)
{
    const QString journalPath = JournalIn(folder);
    const QString recordPath = RecordIn(folder);
    QByteArray journal;
    QByteArray record;
    const bool hasJournal = transactionFs.ReadJournal(journalPath, &journal);
    const bool hasRecord = transactionFs.ReadJournal(recordPath, &record);
    if (!hasJournal && !hasRecord)
        return true;
    // The registry record is removed before the files are rolled back and
    // after the journal says "commit": with an unfinished journal its values
    // go back, otherwise the run was complete.
    if (hasRecord) {
        if (hasJournal && !IsCommitted(journal)) {
            if (!RestoreRegistry(record)) {
                *problem = QStringLiteral("The registry values of an interrupted installation cannot be put back.");
                return false;
            }
            qCInfo(lcSetup, "put back the registry values an interrupted installation had changed");
        }
        if (!transactionFs.RemoveJournal(recordPath)) {
            *problem = QStringLiteral("%1 cannot be removed.").arg(recordPath);
            return false;
        }
    }
    if (!hasJournal)
        return true;
    QStringList log;
    bool committed = false;
    transactionFs.SetRollingBack(true);
    const bool recovered = CTransaction::Recover(transactionFs, journalPath, &committed, &log);
    transactionFs.SetRollingBack(false);
    for (const QString &line : qAsConst(log))
        qCInfo(lcSetup, "recovery: %s", qUtf8Printable(line));
    QByteArray left;
    const bool journalLeft = transactionFs.ReadJournal(journalPath, &left);
    if (!recovered || journalLeft) {
        qCInfo(lcSetup, "an interrupted installation could not be %s (journal %s)",
               committed ? "completed" : "undone", qUtf8Printable(journalPath));
        *problem = committed ? QStringLiteral("What an earlier installation left cannot be removed.")
                             : QStringLiteral("An interrupted installation cannot be undone.");
        return false;
    }
    qCInfo(lcSetup, committed ? "an interrupted installation was complete: removed what it replaced (journal %s)"
                              : "an interrupted installation was undone: the earlier one is in place (journal %s)",
           qUtf8Printable(journalPath));
    return true;
}

bool CWinSetupManager::SwapIn(QString *reason)
{
    if (!transaction) {
        *reason = QStringLiteral("no transaction is open");
        return false;
    }
    CTransaction &tx = *transaction;
    const auto cancelled = [this, reason] {
        if (CancelRequested())
            *reason = QStringLiteral("cancelled");
        return CancelRequested();
    };
    const auto failed = [&tx, reason] {
        *reason = tx.Error();
        return false;
    };
    if (cancelled())
        return false;
    for (const QString &target : CleanupTargets()) {
        if (!tx.Retire(target))
            return failed();
        qCInfo(lcSetup, "put aside %s", qUtf8Printable(target));
    }
    if (cancelled())
        return false;
    if (InstallSoftware) {
        // The setup program goes in under the brand's name.
        for (const QString &folder : qAsConst(stagedPackages)) {
            const QString setup = folder + QStringLiteral("/Setup.exe");
            QByteArray id;
            if (transactionFs.Identity(setup, &id) == CTransactionFileSystem::Presence::Present
                && !transactionFs.Rename(setup, folder + QLatin1Char('/') + OemSetupName + QStringLiteral(".exe"))) {
                *reason = QStringLiteral("cannot rename %1").arg(setup);
                return false;
            }
        }
        const QString versions = stageDir + QStringLiteral("/versions");
        if (!transactionFs.MakeFolder(versions, 0700)) {
            *reason = QStringLiteral("cannot make %1").arg(versions);
            return false;
        }
        WriteVersions(WinLocalPath(versions + QStringLiteral("/Versions.ini")));
        if (!QFileInfo(WinLocalPath(versions + QStringLiteral("/Versions.ini"))).isFile()) {
            *reason = QStringLiteral("cannot write the version file");
            return false;
        }
        stagedPackages << versions;
    }
    for (const QString &folder : qAsConst(stagedPackages)) {
        if (!tx.Merge(folder, installDir))
            return failed();
        if (cancelled())
            return false;
    }
    if (InstallSoftware && !PlaceShortcuts(reason))
        return false;
    if (cancelled())
        return false;
    transactionFs.Flush();
    if (!WriteRegistry(reason))
        return false;
    if (cancelled())
        return false;
    QStringList log;
    if (!CTransaction::Commit(transactionFs, JournalPath(), &log)) {
        *reason = QStringLiteral("the journal %1 cannot be completed").arg(JournalPath());
        return false;
    }
    for (const QString &line : qAsConst(log))
        qCInfo(lcSetup, "commit: %s", qUtf8Printable(line));
    // Complete: the earlier registry values are no longer needed. Should
    // this removal not happen, the next start sees the journal complete (or
    // gone) and removes the record without using it.
    transactionFs.RemoveJournal(RegistryRecordPath());
    qCInfo(lcSetup, "the installation is complete");
    return true;
}

// Each shortcut is saved as a shell link in the stage (a folder of the
// installation's own), copied beside its place under a fresh name and
// swapped in. The brand's Start-menu folder is made in the transaction too.
bool CWinSetupManager::PlaceShortcuts(QString *reason)
{
    const QList<Shortcut> shortcuts = Shortcuts(true);
    if (shortcuts.isEmpty())
        return true;
    const QString links = stageDir + QStringLiteral("/links");
    if (!transactionFs.MakeFolder(links, 0700)) {
        *reason = QStringLiteral("cannot make %1").arg(links);
        return false;
    }
    const QString startMenu = StartMenuFolder();
    if (!startMenu.isEmpty() && !transaction->MakeFolder(startMenu, 0755)) {
        *reason = transaction->Error();
        return false;
    }
    int made = 0;
    for (const Shortcut &shortcut : shortcuts) {
        const QString file = links + QStringLiteral("/%1.lnk").arg(++made);
        const Status rc = WriteShortcutFile(shortcut, file);
        if (rc != ErrorSuccess) {
            *reason = QStringLiteral("cannot make the shortcut %1 (%2)").arg(shortcut.link, ErrorText(rc));
            return false;
        }
        // The desktop may have been made a link in place since the run
        // held it: the shortcut is then left out, the installation goes on.
        if (!transactionFs.Reachable(shortcut.link)) {
            qCInfo(lcSetup, "the shortcut %s is not made", qUtf8Printable(shortcut.link));
            continue;
        }
        const QString staged = CTransaction::FreshName(shortcut.link, "new");
        const bool placed = transaction->Swap(staged, shortcut.link, [this, &file, &staged] {
            return transactionFs.Reachable(staged)
                   && CopyFileWithFlags(Native(file).toStdWString(), Native(staged).toStdWString(),
                                        CopyFileFailIfExists)
                          == ErrorSuccess;
        });
        if (!placed) {
            *reason = transaction->Error();
            return false;
        }
        qCInfo(lcSetup, "placed %s -> %s", qUtf8Printable(shortcut.link), qUtf8Printable(shortcut.target));
    }
    return true;
}

bool CWinSetupManager::WriteRegistry(QString *reason)
{
    if (!transactionFs.AppendDurably(RegistryRecordPath(), QByteArray(RecordHeader) + '\n')) {
        *reason = QStringLiteral("cannot write %1").arg(RegistryRecordPath());
        return false;
    }
    recordingRegistry = true;
    registryFailed = false;
    WriteInstallRecord();
    if (InstallSoftware && !registryFailed) {
        RegisterInstallation();
        // For the uninstallation, which finds the folder there.
        const QString startMenu = StartMenuFolder();
        if (!startMenu.isEmpty())
            SetRegistryValue(RegRoot::LocalMachine, InstallRecordKey(), StartMenuValueName(), Native(startMenu));
    }
    recordingRegistry = false;
    if (registryFailed)
        *reason = QStringLiteral("cannot write the registry values of the installation");
    return !registryFailed;
}

// Before a value changes: the key that does not exist yet (highest along its
// path; undone by deleting it), or the value as it is (its type and bytes, or
// "-" for none).
bool CWinSetupManager::RecordEarlierValue(RegRoot root, const QString &key, const QString &valueName)
{
    QStringList fields;
    const QStringList parts = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QString path;
    for (const QString &part : parts) {
        path += (path.isEmpty() ? QString() : QStringLiteral("\\")) + part;
        bool exists = false;
        if (RegistryKeyExists(root, path.toStdWString(), &exists) != ErrorSuccess)
            return false;
        if (!exists) {
            fields = QStringList{QStringLiteral("key"), RootName(root), path};
            break;
        }
    }
    if (fields.isEmpty()) {
        std::uint32_t type = RegNone;
        std::uint32_t size = 0;
        Status rc = RegistryGetValue(root, key.toStdWString(), valueName.toStdWString(), RrfRtAny | RrfNoExpand,
                                     &type, nullptr, &size);
        QByteArray data(int(size), '\0');
        if (rc == ErrorSuccess)
            rc = RegistryGetValue(root, key.toStdWString(), valueName.toStdWString(), RrfRtAny | RrfNoExpand, &type,
                                  data.data(), &size);
        if (rc == ErrorFileNotFound)
            fields = QStringList{QStringLiteral("value"), RootName(root), key, valueName, QStringLiteral("-")};
        else if (rc == ErrorSuccess)
            fields = QStringList{QStringLiteral("value"), RootName(root), key,
                                 valueName,           QString::number(type), QString::fromLatin1(data.left(int(size)).toHex())};
        else
            return false;
    }
    return transactionFs.AppendDurably(RegistryRecordPath(), CTransaction::Format(fields));
}

bool CWinSetupManager::RestoreRegistry(const QByteArray &text)
{
    bool valid = false;
    const QList<QStringList> records = ParseRecord(text, &valid);
    // Cut short in its first line, it holds nothing yet.
    if (!valid)
        return (QByteArray(RecordHeader) + '\n').startsWith(text);
    bool ok = true;
    for (int i = records.size() - 1; i >= 0; --i) {
        const QStringList &record = records.at(i);
        const RegRoot root = RootOf(record.value(1));
        const std::wstring key = record.value(2).toStdWString();
        Status rc = ErrorSuccess;
        if (record.value(0) == QLatin1String("key")) {
            rc = RegistryDeleteTree(root, key);
        } else if (record.value(0) == QLatin1String("value") && record.value(4) == QLatin1String("-")) {
            rc = RegistryDeleteValue(root, key, record.value(3).toStdWString());
        } else if (record.value(0) == QLatin1String("value")) {
            const QByteArray data = QByteArray::fromHex(record.value(5).toLatin1());
            RegKey handle = 0;
            rc = RegistryCreateKey(root, key, &handle, nullptr);
            if (rc == ErrorSuccess) {
                rc = RegistrySetValue(handle, record.value(3).toStdWString(), record.value(4).toUInt(), data.constData(),
                                      std::uint32_t(data.size()));
                RegistryCloseKey(handle);
            }
        }
        if (rc != ErrorSuccess && rc != ErrorFileNotFound) {
            qCInfo(lcSetup, "cannot put back %s: %s", qUtf8Printable(record.value(2)), qUtf8Printable(ErrorText(rc)));
            ok = false;
        }
    }
    return ok;
}

void CWinSetupManager::UndoRun()
{
    transaction.reset();
    stageDir.clear();
    // The registry first: its record goes only once its values are back,
    // and the files only after that, so that a journal without a record
    // always means the registry needs nothing.
    QByteArray record;
    if (transactionFs.ReadJournal(RegistryRecordPath(), &record)) {
        if (!RestoreRegistry(record) || !transactionFs.RemoveJournal(RegistryRecordPath())) {
            qCInfo(lcSetup, "the earlier registry values could not all be put back: the next start tries again");
            return;
        }
        qCInfo(lcSetup, "put back the earlier registry values");
    }
    QStringList log;
    transactionFs.SetRollingBack(true);
    const bool undone = CTransaction::RollBack(transactionFs, JournalPath(), &log);
    transactionFs.SetRollingBack(false);
    for (const QString &line : qAsConst(log))
        qCInfo(lcSetup, "rollback: %s", qUtf8Printable(line));
    if (undone)
        qCInfo(lcSetup, "rolled back: the earlier installation is in place");
    else
        qCInfo(lcSetup, "the rollback is not complete: the next start tries again (journal %s)",
               qUtf8Printable(JournalPath()));
}
