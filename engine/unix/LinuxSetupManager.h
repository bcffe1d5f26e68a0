#pragma once

#include "engine/unix/UnixSetupManager.h"

#include <QString>

// The installation engine on Linux: applications in one directory (by
// default /usr/local/bin/<Brand>), the shared Qt libraries under
// /usr/local/lib/Qt, a launcher, a menu entry and a /usr/bin link per
// application, and the USB driver libraries with their udev rules. All
// privileged work runs in generated scripts as root.
class CLinuxSetupManager : public CUnixSetupManager
{
    Q_OBJECT

public:
    CLinuxSetupManager();

    void Cleanup() override;
    void PostInstall() override;
    void RunDriverInstaller() override;
    void Install() override;

    // The writers return false when the file could not be created.
    // The clean-up of an uninstallation. An installation instead puts
    // aside what the packages that arrived replace (RetireOperations:
    // "--root-place" operations).
    bool WriteCleanupScript(const QString &path);
    QString RetireOperations() const;
    bool WritePostInstallScript(const QString &path);
    bool WriteDriverScript(const QString &path);
    bool WriteLauncher(const QString &path, const QString &program);
    // `application` is one of the keys "Player", "Pro", "Pro2", "Korvex",
    // "Skydome".
    bool WriteDesktopEntry(const QString &application);
    bool WriteUdevRules();
    QString UdevRulesPath() const;

protected:
    // A desktop entry and a launcher per application, and the setup
    // program's launcher.
    void PrepareApplications() override;
    void RetireEarlier() override;

private:
    // The application was chosen and every package of it arrived.
    bool AppPlaced(const QString &key) const;
};
