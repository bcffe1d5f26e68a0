#pragma once

#include "engine/unix/UnixSetupManager.h"

#include <QString>

// The installation engine on macOS: application bundles in one folder (by
// default /Applications/<Brand>), each branded bundle completed with a
// generated Info.plist, the brand's configuration file and its icon; the
// media and crypto libraries under /usr/local/Cellar with links in
// /usr/local/lib, Finder aliases on the desktop, and the USB driver
// libraries. All privileged work runs in generated scripts as root.
class CMacSetupManager : public CUnixSetupManager
{
    Q_OBJECT

public:
    CMacSetupManager();

    void Cleanup() override;
    void PostInstall() override;
    void RunDriverInstaller() override;
    void Install() override;

    // The writers return false when the file could not be created.
    bool WriteCleanupScript(const QString &path);
    bool WritePostInstallScript(const QString &path);
    bool WriteDriverScript(const QString &path);
    // Writes tempDir/Info.plist for one of the application keys "Player",
    // "Pro", "Pro2", "Korvex", "Skydome".
    bool WriteInfoPlist(const QString &application);
    // Copies tempDir/Info.plist, the brand's configuration file and
    // tempDir/<icon> into the bundle unpacked in tempDir.
    void CompleteBundle(const QString &bundle, bool withPlist, bool withCfg, bool withIcon, const QString &icon);

    // A display name as a file name: cleaned (CleanName); the Finder shows a
    // ":" of a file name as "/", and a "/" cannot be part of one.
    static QString FileName(const QString &displayName);

protected:
    // Info.plist, configuration file and icon into each branded bundle, the
    // configuration file into 3D's.
    void PrepareApplications() override;
    void RetireEarlier() override;

    // The bundles, the library trees and the driver libraries are taken
    // from the temporary directory by the later steps.
    QString UnzipDestination(const QString &archive) const override;
};
