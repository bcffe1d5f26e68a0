#pragma once

// What the tests of the Unix engines share: the stand-in sudo, the test
// server, a work folder, the password answerer, and running one
// installation or uninstallation to its end.

#include "HttpTestServer.h"
#include "ScriptCheck.h"
#include "SudoStandIn.h"
#include "TestSupport.h"

#include "engine/SetupManager.h"

#include <QFileInfo>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

template <typename Engine>
class UnixEngineFixture
{
protected:
    HttpTestServer &server = HttpTestServer::shared();
    QTemporaryDir standInDir;
    SudoStandIn sudo;
    QScopedPointer<QTemporaryDir> work;
    QScopedPointer<Engine> engine;
    QScopedPointer<PasswordAnswerer> answerer;
    QString savedBaseUrl;

    // Runs Install() (or Uninstall()) and returns the messages of the run.
    QStringList run(bool uninstall = false)
    {
        QSignalSpy done(engine.data(), &CSetupManager::done);
        QSignalSpy messages(engine.data(), &CSetupManager::message);
        if (uninstall)
            engine->Uninstall();
        else
            engine->Install();
        if (done.isEmpty())
            done.wait(60000);
        QStringList texts;
        for (const QList<QVariant> &args : qAsConst(messages))
            texts << args.at(0).toString();
        [&] { QCOMPARE(done.count(), 1); }();
        return texts;
    }

    // The paths fetched from the server, below its installer folder.
    QStringList requested() const
    {
        QStringList names;
        for (const QString &path : server.requestedPaths())
            names << path.mid(QStringLiteral("/Setup_install/").size());
        return names;
    }

    // Every script the run handed to root is sound shell.
    void checkCapturedScripts()
    {
        for (const QString &name : sudo.capturedScripts()) {
            const QString problem = checkScript(sudo.capturedScript(name));
            QVERIFY2(problem.isEmpty(), qPrintable(name + ": " + problem));
        }
    }

    // Three refused passwords: "Invalid password" and nothing else happens;
    // nothing is fetched, run as root, written or made.
    void checkRefusedPasswords(bool uninstall)
    {
        answerer->expect(QStringList{"a", "b", "c"});
        QCOMPARE(run(uninstall), QStringList{"Invalid password"});
        QCOMPARE(answerer->dialogs, 3);
        QVERIFY(server.requestedPaths().isEmpty());
        QVERIFY(sudo.capturedScripts().isEmpty());
        QCOMPARE(sudo.calls(), QStringList());
        QVERIFY(!QFileInfo::exists(engine->tempDir));
        QVERIFY(!QFileInfo::exists(engine->installDir));
        QVERIFY(!QFileInfo::exists(engine->RecordPath()));
    }
};
