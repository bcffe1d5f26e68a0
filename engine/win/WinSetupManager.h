#pragma once

#include "engine/SetupManager.h"
#include "engine/ZipTool.h"
#include "engine/win/WinPlatform.h"
#include "engine/win/WinTransactionFs.h"

#include <QScopedPointer>
#include <QSet>

// The Windows engine: unpacks the packages itself, records the installation
// and its document types in the registry, makes shortcuts (shell links) on
// the desktop and in the brand's folder of the Start menu, and runs the
// driver installers elevated. Every system call goes through
// WinPlatform, so the same code runs (against the simulated layer) on the
// other platforms.
//
// An installation is one transaction (CTransaction, journal in
// JournalFolder()): each package is unpacked into a folder of its own in a
// staging folder inside the installation folder. Once the downloads are over,
// what the clean-up names is put aside, the packages are merged into place,
// then the shortcuts, then the registry values (the earlier ones kept in
// RegistryRecordPath() first), and only then the journal says "commit". A
// failure or a cancel before that puts back the earlier registry values and
// files; a run that was cut short is completed or undone by the next one.
class CWinSetupManager : public CSetupManager
{
    Q_OBJECT

public:
    CWinSetupManager();

    CZipTool zipTool;
    // Whose signature a driver installer must carry to be started: the names
    // of signing certificates, or their SHA-256 thumbprints (64 hexadecimal
    // digits). DRIVER_PUBLISHERS at build time; empty: no installer is started.
    QStringList driverPublishers;

    void Finish(bool ok) override;
    bool Unzip(const QString &archive) override;
    void MakeDir(const QString &path) override;
    void RemoveDir(const QString &path) override;
    void Move(const QString &from, const QString &to) override;
    void ReadInstallRecord() override;
    void WriteInstallRecord() override;
    void Cleanup() override;
    void RunDriverInstaller() override;
    void Install() override;
    void Uninstall() override;

    void RunMidiInstaller();
    // Copies file into a fresh folder that only administrators may change,
    // checks that copy's signature and signer (driverPublishers), starts it
    // elevated ("runas") and waits for its end; the folder goes afterwards.
    // False when it was not started.
    bool RunElevatedAndWait(const QString &file, const QString &parameters);
    bool IsDriverPublisher(const WinPlatform::Signer &signer) const;
    // What the clean-up takes away (Windows paths with "/", the shortcuts
    // too): the files and folders the chosen parts bring, except those of an
    // application whose package did not arrive in this run.
    QStringList CleanupTargets() const;
    // Takes the clean-up's targets away now, as a transaction of its own
    // (the uninstallation). False, with the reason in *problem, when it was
    // undone.
    bool RemoveCleanupTargets(QString *problem = nullptr);

    // The folder of the journal and of the registry record: below the
    // programs folder (where only the administrators may make folders), one
    // per brand, that only the administrators and the system may read or
    // change (the journal names what to rename and remove, and is carried
    // out with the installer's rights). Empty when the system does not name
    // the programs folder.
    static QString JournalFolder();
    static QString JournalPath();
    static QString RegistryRecordPath();
    // Where earlier releases kept it: the same name below ProgramData.
    static QString EarlierJournalFolder();
    // At the start of a run: completes or undoes what a run that was cut
    // short left (also one of an earlier release, from its journal folder,
    // which then goes). False, with the reason, when that could not be done:
    // the run must then change nothing.
    bool RecoverEarlierRun(QString *problem);
    // Gives the installation directory its own access list (SetFolderAccess).
    void ProtectInstallDir();
    // Why installDir cannot be used, empty when it can: it goes through a
    // junction or symbolic link, or it holds files and is not the folder the
    // install record names (this brand's earlier installation).
    QString CheckInstallDir() const;

    // Registry and shell integration (WinIntegration.cpp).
    void SetRegistryValue(WinPlatform::RegRoot root, const QString &key, const QString &valueName,
                          const QString &text);
    void DeleteRegistryKey(WinPlatform::RegRoot root, const QString &key);
    void RegisterFileType(WinPlatform::RegRoot root, const QString &dirWithBackslash,
                          const QString &typeName, const QString &executable,
                          const QString &extension, const QString &description, int iconIndex);
    void UnregisterFileType(WinPlatform::RegRoot root, const QString &typeName,
                            const QString &executable, const QString &extension);
    void RegisterInstallation();
    void UnregisterInstallation();
    static int BrandIconIndex();

    // A shortcut of an installation: the link file and the program it starts.
    struct Shortcut {
        QString link;     // on the desktop or in StartMenuFolder(), "/" separated
        QString target;   // the program in installDir
        int iconIndex = 0;
        QString name;     // the application's chosen name (the link's name and tooltip)
    };
    // One shortcut on the user's desktop (unless the run refused it, see
    // HoldDesktop) and one in StartMenuFolder() (when known) for each chosen
    // application that has one and whose name can name a file; with
    // arrivedOnly, not for an application whose package did not arrive.
    QList<Shortcut> Shortcuts(bool arrivedOnly) const;
    // The installing user's desktop ("/" separated), as Qt finds it.
    static QString DesktopFolder();
    // At the start of a run: holds the desktop for the run, or refuses it
    // (said in the log) when a junction or symbolic link leads to it.
    void HoldDesktop();
    // The brand's folder in the all-users Start menu ("/" separated): the
    // one the install record names (StartMenuValueName) in an
    // uninstallation, else <CommonProgramsFolder>\<Brand>; empty when not
    // known.
    QString StartMenuFolder() const;
    static QString StartMenuValueName();
    // Saves the shortcut as a shell link at `file` (through the system's
    // shell link interface).
    WinPlatform::Status WriteShortcutFile(const Shortcut &shortcut, const QString &file) const;

    // The registry values and shortcuts of an installation, as part of its
    // transaction. False, with the reason, when one could not be written.
    bool WriteRegistry(QString *reason);
    bool PlaceShortcuts(QString *reason);

    // The install record's key under HKEY_LOCAL_MACHINE.
    static QString InstallRecordKey();
    // The value of that key that keeps the highest repository release this
    // computer accepted (decimal text), and its reading (0: none).
    static QString ReleaseValueName();
    static quint64 ReadAcceptedRelease();
    // The uninstall entry's key under HKEY_LOCAL_MACHINE.
    static QString UninstallKey();
    // Whether a chosen name can name a file on the desktop.
    static bool IsShortcutName(const QString &name);

protected:
    bool PlaceFile(const QString &from, const QString &to) override;

private:
    // Whether package (a file name such as "Drivers.zip") was downloaded,
    // verified and unpacked in this run; says so on the debug output if not.
    bool PackageArrived(const QString &package) const;
    // A new folder below the Windows folder's Temp that only the
    // administrators and the system may change; empty when none was made.
    QString MakeElevationFolder() const;

    bool PrepareJournalFolder(QString *problem);
    // The journal and the registry record in a journal folder.
    static QString JournalIn(const QString &folder);
    static QString RecordIn(const QString &folder);
    // Completes or undoes the run whose journal (and record) lie in folder.
    bool RecoverJournalIn(const QString &folder, QString *problem);
    // Opens the run's transaction (the journal); false with the reason.
    bool OpenTransaction(QString *problem);
    // Retire, merge, shortcuts, registry and commit: the swap of the run.
    bool SwapIn(QString *reason);
    // Puts back the earlier registry values and files after a failed or
    // cancelled run; what it cannot put back stays for the next start.
    void UndoRun();
    // Keeps the value a run is about to write, in the registry record.
    bool RecordEarlierValue(WinPlatform::RegRoot root, const QString &key, const QString &valueName);
    bool RestoreRegistry(const QByteArray &record);
    // The folder in the stage where a received file goes, for `dest` in
    // the installation folder; dest itself when no run stages.
    QString StagedPath(const QString &dest) const;

    QSet<QString> arrivedPackages;
    CWinTransactionFs transactionFs;
    QScopedPointer<CTransaction> transaction;
    QString stageDir;            // empty when no run stages
    QString lastPackageFolder;   // in stageDir, of the file placed last
    QStringList stagedPackages;  // folders in stageDir to merge, in order
    int packageFolders = 0;
    bool deferInstallRecord = false;
    bool recordingRegistry = false;
    bool registryFailed = false;
    bool finishing = false;
    bool versionsInTransaction = false;
};

// What the Windows engine does for each application when it is chosen.
struct WinApplication
{
    const char *key;         // application key of the version file; null for the device tool
    QString *chosen;         // chosen display name, empty when not chosen
    const char *package;     // under "Win/"
    const char *dataPackage; // a second package, or null
    const char *executable;  // in installDir
    const char *dataDir;     // a directory of its own in installDir, or null
    bool shortcut;           // gets a desktop shortcut
    const char *extension;   // document type, or null
    const char *typeName;
    const char *description;
};
constexpr int WinApplicationCount = 7;
extern const WinApplication WinApplications[WinApplicationCount];

// The file-system path of a path as the engine writes it ("C:/..."): the same
// path on Windows, its place below the simulated drives elsewhere.
QString WinLocalPath(const QString &path);
