#pragma once

#include "engine/SetupManager.h"
#include "engine/ZipTool.h"
#include "engine/win/WinPlatform.h"

#include <QSet>

// The Windows engine: unpacks the packages itself into the installation
// directory, records the installation and its document types in the
// registry, makes desktop shortcuts and runs the driver installers elevated.
// Every system call goes through WinPlatform, so the same code runs (against
// the simulated layer) on the other platforms.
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
    void RemoveLooseFiles(const QString &dir);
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
    void CreateShortcuts();
    void CreateShortcut(const QString &target, const QString &linkDir, const QString &name,
                        int iconIndex);
    static int BrandIconIndex();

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

    QSet<QString> arrivedPackages;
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
