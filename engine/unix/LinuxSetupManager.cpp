#include "engine/unix/LinuxSetupManager.h"

#include "branding/OemBrand.h"
#include "config/InstallData.h"
#include "engine/unix/RootSteps.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

// The applications with a launcher and a menu entry, in the order every
// step visits them.
struct LinuxApp
{
    const char *key;         // application key of the installation data
    QString *chosen;
    const char *package;     // in "Lin/" on the server
    const char *desktopFile;
    const char *launcher;    // also its name in /usr/bin
    const char *program;     // program file in the installation directory
    const char *iconFile;    // also its name in the brand folder on the server
};

const LinuxApp LinuxApps[] = {
    {"Player", &ChosenPlayer, "Player.zip", "/player.desktop", "/Player.sh", "Player", "/Player.ico"},
    {"Pro", &ChosenPro, "Pro.zip", "/pro.desktop", "/Pro.sh", "Pro", "/Pro.ico"},
    {"Pro2", &ChosenPro2, "Pro2.zip", "/pro2.desktop", "/Pro2.sh", "Pro2", "/Pro2.ico"},
    {"Korvex", &ChosenKorvex, "KORVEX.zip", "/korvex.desktop", "/Korvex.sh", "KORVEX", "/Korvex.ico"},
    {"Skydome", &ChosenSkydome, "SkyDome.zip", "/skydome.desktop", "/SkyDome.sh", "SkyDome", "/SkyDome.ico"},
};

bool isPro2(const LinuxApp &app) { return qstrcmp(app.key, "Pro2") == 0; }
bool isSkyDome(const LinuxApp &app) { return qstrcmp(app.key, "Skydome") == 0; }

// A Desktop Entry string value: backslash and control characters escaped.
QString desktopValue(const QString &value)
{
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': escaped += QStringLiteral("\\\\"); break;
        case '\n': escaped += QStringLiteral("\\n"); break;
        case '\t': escaped += QStringLiteral("\\t"); break;
        case '\r': escaped += QStringLiteral("\\r"); break;
        default: escaped += c;
        }
    }
    return escaped;
}

// The Exec value starting one program: the plain path, or the path quoted as
// the Desktop Entry rules require when it holds a reserved character.
QString execValue(const QString &program)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (const QChar c : program)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString arg = program;
    arg.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (needsQuotes) {
        QString quoted = QStringLiteral("\"");
        for (const QChar c : qAsConst(arg)) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        arg = quoted + QLatin1Char('"');
    }
    return desktopValue(arg);
}

const LinuxApp *findLinuxApp(const QString &key)
{
    for (const LinuxApp &app : LinuxApps)
        if (key == QLatin1String(app.key))
            return &app;
    return nullptr;
}

} // namespace

CLinuxSetupManager::CLinuxSetupManager()
{
    installDir = QStringLiteral("/usr/local/bin/") + OemFolderName;
}

void CLinuxSetupManager::Install()
{
    if (!BeginInstall())
        return;

    const QString base = ServerBaseUrl + QStringLiteral("Lin/");
    if (InstallSoftware) {
        QueuePackage(base + QStringLiteral("Qt.zip"));
        for (const LinuxApp &app : LinuxApps) {
            if (app.chosen->isEmpty())
                continue;
            const QString key = QLatin1String(app.key);
            QueuePackage(base + QLatin1String(app.package), key);
            QueuePackage(ServerBaseUrl + QStringLiteral("OEM/") + OemStem + QLatin1String(app.iconFile), key);
        }
        if (!Chosen3D.isEmpty()) {
            QueuePackage(base + QStringLiteral("3D.zip"), QStringLiteral("3D"));
            QueuePackage(base + QStringLiteral("3D_Data.zip"), QStringLiteral("3D"));
        }
        QueuePackage(base + QStringLiteral("Setup.zip"));
    }
    if (InstallDrivers)
        QueuePackage(base + QStringLiteral("Drivers.zip"));
    StartDownloads();
}

bool CLinuxSetupManager::AppPlaced(const QString &key) const
{
    const LinuxApp *app = findLinuxApp(key);
    if (!app || app->chosen->isEmpty() || ApplicationFailed(key) || !Placed(LastComponent(QLatin1String(app->package))))
        return false;
    // The program itself must have been placed: a package may lack it.
    return placedPaths.contains(installDir + QLatin1Char('/') + QLatin1String(app->program));
}

void CLinuxSetupManager::PrepareApplications()
{
    // Launchers and menu entries only for what arrived.
    for (const LinuxApp &app : LinuxApps) {
        if (!AppPlaced(QLatin1String(app.key)))
            continue;
        WriteDesktopEntry(QLatin1String(app.key));
        WriteLauncher(tempDir + QLatin1String(app.launcher), QLatin1String(app.program));
    }
    if (Placed(QStringLiteral("Setup.zip")))
        WriteLauncher(tempDir + QStringLiteral("/%1.sh").arg(OemSetupName), OemSetupName);
}

void CLinuxSetupManager::Cleanup()
{
    if (!HoldInstallDir())
        return;
    // An installation puts the earlier files aside only once the new ones
    // have all arrived (RetireEarlier); an uninstallation puts them aside
    // now, and they go when it is complete.
    if (!uninstalling)
        return;
    const QString path = tempDir + QStringLiteral("/cleanup.sh");
    RunUninstallCleanup(path, WriteCleanupScript(path));
}

void CLinuxSetupManager::RetireEarlier()
{
    const QString operations = RetireOperations();
    if (!operations.isEmpty() && !PlaceAsRoot(operations))
        StepFailed(QStringLiteral("the earlier files could not be put aside"));
}

void CLinuxSetupManager::PostInstall()
{
    const QString path = tempDir + QStringLiteral("/postinstall.sh");
    WriteAndRun(path, WritePostInstallScript(path));
}

void CLinuxSetupManager::RunDriverInstaller()
{
    const QString path = tempDir + QStringLiteral("/installdrivers.sh");
    WriteAndRun(path, WriteUdevRules() && WriteDriverScript(path));
}

QString CLinuxSetupManager::UdevRulesPath() const
{
    return tempDir + QStringLiteral("/60-%1.rules").arg(OemFolderName);
}

bool CLinuxSetupManager::WriteLauncher(const QString &path, const QString &program)
{
    return WriteText(path, 0755, [&](QTextStream &s) {
        s << "#!/bin/sh"
          << "\n"
          // exec with every argument: the setup program's launcher is how
          // the installation is updated and removed ("--unattended
          // --uninstall"), and an application may be handed a file to open.
          << "\nLD_LIBRARY_PATH=/usr/local/lib/Qt/5.14.2/gcc_64/lib:/usr/local/lib exec " << Q(installDir) << "/"
          << Q(program) << " \"$@\""
          << "\n";
    });
}

bool CLinuxSetupManager::WriteDesktopEntry(const QString &application)
{
    const LinuxApp *app = findLinuxApp(application);
    if (!app)
        return false;
    return WriteText(tempDir + QLatin1String(app->desktopFile), 0644, [&](QTextStream &s) {
        s << "[Desktop Entry]"
          << "\nEncoding=UTF-8"
          << "\nType=Application"
          << "\nTerminal=false"
          << "\nName=" << desktopValue(CleanName(*app->chosen))
          << "\nExec=" << execValue(installDir + QLatin1String(app->launcher))
          << "\nIcon=" << desktopValue(installDir + QLatin1String(app->iconFile))
          // "Other" is no registered category: validators refuse the entry.
          << "\nCategories=GNOME;Application;Graphics;"
          << "\nStartupNotify=true"
          << "\n";
    });
}

bool CLinuxSetupManager::WriteUdevRules()
{
    return WriteText(UdevRulesPath(), 0644, [&](QTextStream &s) {
        // udev takes everything between the braces as the attribute name, so
        // they hold no blanks.
        s << "SUBSYSTEM == \"usb\", ACTION == \"add\", ATTR{idVendor} == \"0403\", ATTR{idProduct} == \"9320\", "
             "GROUP = \"plugdev\", MODE = \"0666\""
          << "\nSUBSYSTEM == \"usb\", ACTION == \"add\", ATTR{idVendor} == \"0403\", ATTR{idProduct} == \"9321\", "
             "GROUP = \"plugdev\", MODE = \"0666\""
          << "\nSUBSYSTEM == \"usb\", ACTION == \"add\", ATTR{idVendor} == \"0483\", ATTR{idProduct} == \"a1df\", "
             "GROUP = \"plugdev\", MODE = \"0666\""
          << "\n";
    });
}

bool CLinuxSetupManager::WriteCleanupScript(const QString &path)
{
    // Any line that fails ends the script with its status; removing what is
    // not there is no failure (-f).
    return WriteScript(path, [&](QTextStream &s) {
        const QString QD = Q(installDir);
        s << "#!/bin/sh"
          << "\nset -e"
          << "\n";
        // An installation replaces the libraries, programs and launchers in
        // place (no name is free meanwhile, and what does not arrive keeps
        // working); only the uninstallation removes them here.
        if (InstallSoftware && uninstalling)
            s << "\nsudo rm -rf /usr/local/lib/Qt";
        if (InstallSoftware) {
            for (const char *pattern : {"/*.aeb", "/*.ini", "/*.txt", "/*.eff", "/*.cfg"})
                s << "\nsudo rm -f " << QD << pattern;
            s << "\n";
            s << "\nsudo rm -rf " << QD << "/System"
              << "\nsudo rm -rf " << QD << "/Tools";
            for (const LinuxApp &app : LinuxApps) {
                if (app.chosen->isEmpty() || !uninstalling)
                    continue;
                s << "\nsudo rm -f /usr/bin" << app.launcher;
                s << "\nsudo rm -f " << QD << "/" << app.program;
                if (!isPro2(app))
                    s << "\nsudo rm -f " << QD << app.launcher;
                s << "\nsudo rm -f /usr/share/applications" << app.desktopFile;
            }
            if (!Chosen3D.isEmpty() && uninstalling)
                s << "\nsudo rm -f " << QD << "/3D";
            if (!Chosen3D.isEmpty())
                s << "\nsudo rm -rf " << QD << "/3D_Data";
            if (uninstalling)
                s << "\nsudo rm -f " << QD << "/" << Q(OemSetupName)
                  << "\nsudo rm -f " << QD << "/" << Q(OemSetupName + QStringLiteral(".sh"));
            s << "\n";
        }
        if (InstallManuals)
            s << "\nsudo rm -rf " << QD << "/Manuals"
              << "\n";
        // The driver libraries this installation placed, by name: others
        // of those names in /usr/local/lib belong to other software.
        if (InstallDrivers) {
            s << "\n# FTDI drivers";
            for (const QString &library : PlacedBefore(QStringLiteral("/usr/local/lib"), {QStringLiteral("libftd2xx.")}))
                s << "\nsudo rm -f " << Q(library);
            s << "\n"
              << "\n# Lib USB drivers";
            for (const QString &library : PlacedBefore(QStringLiteral("/usr/local/lib"), {QStringLiteral("libusb-0.1.")}))
                s << "\nsudo rm -f " << Q(library);
            s << "\n";
        }
        s << "\nexit 0";
    });
}

QString CLinuxSetupManager::RetireOperations() const
{
    // What the clean-up of an uninstallation removes is, in an
    // installation, put aside in the run's transaction and goes only once
    // the new files are in place; and only what a package that arrived
    // replaces: the files of one that did not arrive stay as they were.
    const QString QD = Q(installDir);
    QString retire;
    const auto add = [&](const QString &package, const QString &operation) {
        if (Placed(package))
            retire += operation + QLatin1Char(' ');
    };
    const auto matching = [&](const QString &folder, const char *pattern) {
        return QStringLiteral("retire-matching ") + folder + QStringLiteral(" '") + QLatin1String(pattern) + QLatin1Char('\'');
    };
    if (InstallSoftware) {
        add(QStringLiteral("Firmwares.zip"), matching(QD, "*.aeb"));
        add(QStringLiteral("Firmwares.ini"), matching(QD, "*.ini"));
        for (const char *pattern : {"*.txt", "*.eff"})
            add(QStringLiteral("Common.zip"), matching(QD, pattern));
        add(OemCfgName, matching(QD, "*.cfg"));
        add(QStringLiteral("Common.zip"), QStringLiteral("retire ") + QD + QStringLiteral("/System"));
        add(QStringLiteral("Common.zip"), QStringLiteral("retire ") + QD + QStringLiteral("/Tools"));
        if (!Chosen3D.isEmpty())
            add(QStringLiteral("3D_Data.zip"), QStringLiteral("retire ") + QD + QStringLiteral("/3D_Data"));
    }
    if (InstallManuals)
        add(QStringLiteral("Manuals.zip"), QStringLiteral("retire ") + QD + QStringLiteral("/Manuals"));
    if (InstallDrivers) {
        for (const QString &library : PlacedBefore(QStringLiteral("/usr/local/lib"),
                                                   {QStringLiteral("libftd2xx."), QStringLiteral("libusb-0.1.")}))
            add(QStringLiteral("Drivers.zip"), QStringLiteral("retire ") + Q(library));
    }
    return retire.trimmed();
}

bool CLinuxSetupManager::WritePostInstallScript(const QString &path)
{
    // Everything goes into place through the program's own root step: root's
    // copy under a fresh name, renamed over the old one without following a
    // link, with its mode whatever the umask; a name someone else holds is
    // refused, never written through, and no name is free in between.
    return WriteScript(path, [&](QTextStream &s) {
        const QString QD = Q(installDir);
        const QString QT = Q(tempDir);
        const QString QB = Q(OemFolderName);
        const QString place = QStringLiteral("\nsudo ") + RootStep(RootPlaceOption);
        const QString next = QStringLiteral(" \\\n    ");
        const QString doc = QStringLiteral("/usr/share/doc/") + OemFolderName;

        s << "#!/bin/sh"
          << "\nset -e"
          << "\n";
        if (Placed(QStringLiteral("Qt.zip"))) {
            s << place << next << "tree " << QT << "/Qt /usr/local/lib/Qt"
              << "\n";
            AddPlacedTree(tempDir + QStringLiteral("/Qt"), QStringLiteral("/usr/local/lib/Qt"));
        }
        // Manuals.zip unpacks to <installDir>/Manuals, the folder the clean-up
        // removes.
        s << "\n# Doc" << place << next << "dir 755 /usr/share/doc/" << QB << next << "link " << QD
          << "/Manuals /usr/share/doc/" << QB << "/Manuals"
          << "\n";
        AddPlaced(doc);
        AddPlaced(doc + QStringLiteral("/Manuals"));
        s << "\n# Shortcuts";
        for (const LinuxApp &app : LinuxApps) {
            if (!AppPlaced(QLatin1String(app.key)))
                continue;
            s << place << next << "file 644 " << QT << app.desktopFile << " /usr/share/applications" << app.desktopFile;
            const auto launcher = [&] { s << next << "file 755 " << QT << app.launcher << " " << QD << app.launcher; };
            const auto icon = [&] { s << next << "file 644 " << QT << app.iconFile << " " << QD << app.iconFile; };
            if (isSkyDome(app)) {
                icon();
                launcher();
            } else {
                launcher();
                icon();
            }
            s << next << "link " << QD << app.launcher << " /usr/bin" << app.launcher
              << "\n";
            AddPlaced(QStringLiteral("/usr/share/applications") + QLatin1String(app.desktopFile));
            AddPlaced(installDir + QLatin1String(app.launcher));
            AddPlaced(installDir + QLatin1String(app.iconFile));
            AddPlaced(QStringLiteral("/usr/bin") + QLatin1String(app.launcher));
        }
        QString files;
        if (Placed(QStringLiteral("Setup.zip"))) {
            const QString setupLauncher = Q(OemSetupName + QStringLiteral(".sh"));
            files += next + QStringLiteral("move ") + QD + QStringLiteral("/Setup ") + QD + QLatin1Char('/') + Q(OemSetupName)
                     + next + QStringLiteral("file 755 ") + QT + QLatin1Char('/') + setupLauncher + QLatin1Char(' ') + QD
                     + QLatin1Char('/') + setupLauncher;
            AddPlaced(installDir + QLatin1Char('/') + OemSetupName);
            AddPlaced(installDir + QLatin1Char('/') + OemSetupName + QStringLiteral(".sh"));
        }
        if (Placed(OemCfgName)) {
            files += next + QStringLiteral("file 644 ") + QT + QLatin1Char('/') + OemCfgName + QLatin1Char(' ') + QD
                     + QLatin1Char('/') + OemCfgName;
            AddPlaced(installDir + QLatin1Char('/') + OemCfgName);
        }
        if (Placed(QStringLiteral("Firmwares.ini"))) {
            files += next + QStringLiteral("file 644 ") + QT + QStringLiteral("/Firmwares.ini ") + QD + QStringLiteral("/Firmwares.ini");
            AddPlaced(installDir + QStringLiteral("/Firmwares.ini"));
        }
        if (!files.isEmpty())
            s << place << files << "\n";
        s << "\nexit 0";
    });
}

bool CLinuxSetupManager::WriteDriverScript(const QString &path)
{
    const QString rules = QStringLiteral("/etc/udev/rules.d/60-%1.rules").arg(OemFolderName);
    return WriteScript(path, [&](QTextStream &s) {
        const QString QT = Q(tempDir);
        const QString place = QStringLiteral("\nsudo ") + RootStep(RootPlaceOption);
        const QString next = QStringLiteral(" \\\n    ");
        s << "#!/bin/sh"
          << "\nset -e"
          << "\n"
          << place << next << "file 644 " << Q(UdevRulesPath()) << " " << Q(rules);
        AddPlaced(rules);
        const bool ftdi = QFileInfo::exists(tempDir + QStringLiteral("/libftd2xx.so.1.3.6"));
        const bool usb = QFileInfo::exists(tempDir + QStringLiteral("/libusb-0.1.so.4.4.4"));
        if (ftdi)
            s << next << "file 755 " << QT << "/libftd2xx.so.1.3.6 /usr/local/lib/libftd2xx.so.1.3.6";
        if (usb)
            s << next << "file 755 " << QT << "/libusb-0.1.so.4.4.4 /usr/local/lib/libusb-0.1.so.4.4.4";
        s << "\n";
        // Links only to the libraries that are there.
        if (ftdi) {
            s << "\n# FTDI" << place << next << "link /usr/local/lib/libftd2xx.so.1.3.6 /usr/local/lib/libftd2xx.so"
              << "\n";
            AddPlaced(QStringLiteral("/usr/local/lib/libftd2xx.so.1.3.6"));
            AddPlaced(QStringLiteral("/usr/local/lib/libftd2xx.so"));
        }
        if (usb) {
            s << "\n# USB" << place << next << "link /usr/local/lib/libusb-0.1.so.4.4.4 /usr/local/lib/libusb-0.1.so.4"
              << "\n";
            AddPlaced(QStringLiteral("/usr/local/lib/libusb-0.1.so.4.4.4"));
            AddPlaced(QStringLiteral("/usr/local/lib/libusb-0.1.so.4"));
        }
        // The rules are in place whatever happens here; a system without a
        // udev service (or without "service") applies them at the next start,
        // which is no reason to call the installation failed.
        s << "\nservice udev restart || echo \"udev was not restarted: the rules apply from the next start\" >&2"
          << "\n"
          << "\nexit 0";
    });
}
