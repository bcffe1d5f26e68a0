#include "startup/Startup.h"

#include "branding/OemBrand.h"
#include "download/RepositoryManifest.h"
#include "startup/WizardLaunch.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>
#include <QStyle>
#include <QStyleFactory>

void PrepareApplication()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
}

void ApplyStartupStyle(QApplication &app)
{
    Q_UNUSED(app);
    if (QStyle *style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    QApplication::setFont(QFont(QApplication::font().family(), 12, QFont::Normal, false));
}

bool DetectBrand(const QString &executablePath, const QString &executableDir)
{
    if (OemDetectFromCfgIn(executableDir, OemAppSetup))
        return true;
    for (int index = 0; index < OemBrandCount; ++index) {
        if (executablePath.contains(MakeOemSetupName(index), Qt::CaseSensitive)) {
            OemApply(index, OemAppSetup);
            return true;
        }
    }
    return false;
}

void ShowNoBrandBox()
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("ERROR"), QStringLiteral("OEM"), QMessageBox::Ok);
    box.exec();
}

int RunSetup(QApplication &app)
{
    ApplyStartupStyle(app);
    if (!DetectBrand(QCoreApplication::applicationFilePath(), QCoreApplication::applicationDirPath())) {
        ShowNoBrandBox();
        return 0;
    }
    TrustedRepositoryKeys = CompiledRepositoryKeys();
    return LaunchWizard(app);
}
