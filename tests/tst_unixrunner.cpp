#include "ScriptCheck.h"
#include "SudoStandIn.h"
#include "TestSupport.h"

#include "branding/OemBrand.h"
#include "download/DlProgressBarWnd.h"
#include "engine/unix/UnixSetupManager.h"
#include "translation/Translation.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

Q_DECLARE_METATYPE(QList<PasswordAnswerer::Answer>)

namespace {

} // namespace

class TestUnixRunner : public QObject
{
    Q_OBJECT

    QTemporaryDir standInDir;
    SudoStandIn sudo;
    QScopedPointer<QTemporaryDir> work;
    QScopedPointer<CUnixSetupManager> engine;
    QScopedPointer<PasswordAnswerer> answerer;

    // Accepts `password` in a single attempt.
    void acceptPassword(const QString &password = QStringLiteral("right"))
    {
        sudo.setExpectedPassword(password);
        answerer->expect(QStringList{password});
        QVERIFY(engine->AskPassword());
        sudo.clearLogs();
    }

private slots:
    void initTestCase()
    {
        LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));
        QVERIFY(sudo.install(standInDir.path()));
        CurrentOemBrand = 0;
    }

    void init()
    {
        work.reset(new QTemporaryDir);
        engine.reset(new CUnixSetupManager);
        engine->tempDir = work->filePath(QStringLiteral("ZkSetupTemp"));
        engine->installDir = work->filePath(QStringLiteral("install dir"));
        engine->recordDir = work->path() + QLatin1Char('/');
        QVERIFY(QDir().mkpath(engine->installDir));
        answerer.reset(new PasswordAnswerer);
        sudo.setExpectedPassword(QStringLiteral("right"));
        sudo.clearLogs();
    }

    void cleanup()
    {
        engine.reset();
        answerer.reset();
    }

    // The quoted form is one shell word that the shell gives back unchanged.
    void quotedForm_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "/usr/local/bin/Oem" << "\"/usr/local/bin/Oem\"";
        QTest::newRow("blank") << "a b" << "\"a b\"";
        QTest::newRow("double quote") << "a\"b" << "\"a\\\"b\"";
        QTest::newRow("backslash") << "a\\b\\" << "\"a\\\\b\\\\\"";
        QTest::newRow("dollar") << "$HOME$(id)" << "\"\\$HOME\\$(id)\"";
        QTest::newRow("backquote") << "`id`" << "\"\\`id\\`\"";
        QTest::newRow("others stay") << "'; *? & | # ~ !" << "\"'; *? & | # ~ !\"";
        QTest::newRow("empty") << "" << "\"\"";
        QTest::newRow("line feed") << "a\nb" << "\"a\nb\"";
    }

    void quotedForm()
    {
        QFETCH(QString, value);
        QFETCH(QString, quoted);
        QCOMPARE(CUnixSetupManager::Q(value), quoted);
        QProcess sh;
        sh.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s|' ") + CUnixSetupManager::Q(value)});
        QVERIFY(sh.waitForFinished());
        QCOMPARE(QString::fromUtf8(sh.readAllStandardOutput()), value + QLatin1Char('|'));
    }

    // The password reaches sudo unchanged on its standard input, and nowhere
    // else: not in any argument, not in the environment.
    void passwordOnStandardInput_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << "right";
        QTest::newRow("blanks") << "  two  blanks ";
        QTest::newRow("quotes") << "it's \"quoted\"";
        QTest::newRow("semicolon") << "a; touch pwned; b";
        QTest::newRow("dollar") << "$HOME $(id) `id` ${x}";
        QTest::newRow("backslash") << "back\\slash\\";
        QTest::newRow("non-ASCII") << QString::fromUtf8("pässwörd €");
        QTest::newRow("empty") << "";
    }

    void passwordOnStandardInput()
    {
        QFETCH(QString, password);
        sudo.setExpectedPassword(password);
        answerer->expect(QStringList{password});
        QVERIFY(engine->AskPassword());
        QCOMPARE(answerer->dialogs, 1);
        QCOMPARE(sudo.passwords(), QStringList{password});
        QCOMPARE(sudo.calls(), QStringList{"[echo][testpwd]"});
        QCOMPARE(engine->sudoPassword, password);
        QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));
        if (password.size() > 3)
            QVERIFY(!sudo.environments().contains(password.toUtf8()));

        // Later commands hand it on the same way.
        engine->MakeDir(work->filePath("made"));
        QVERIFY(QFileInfo(work->filePath("made")).isDir());
        QCOMPARE(sudo.passwords(), QStringList({password, password}));
    }

    // Where sudo asks for no password (a rule without one, or the installer
    // run as root), the password goes nowhere: a line that sudo does not
    // read would reach the root shell as a command, and with a quote in it
    // the shell would wait for the closing one. The second rule asks when
    // questioned with -n but not when started: the password is written only
    // once sudo has shown its prompt.
    void noPasswordWanted_data()
    {
        QTest::addColumn<int>("rule");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("asked");
        const int none = int(SudoStandIn::Rule::NoPassword);
        const int unprompted = int(SudoStandIn::Rule::Unprompted);
        QTest::newRow("no password, command") << none << "pw; touch <marker>" << 0;
        QTest::newRow("no password, quote") << none << "it's; touch <marker>" << 0;
        QTest::newRow("unprompted, command") << unprompted << "pw; touch <marker>" << 1;
        QTest::newRow("unprompted, quote") << unprompted << "it's; touch <marker>" << 1;
    }

    void noPasswordWanted()
    {
        QFETCH(int, rule);
        QFETCH(QString, password);
        QFETCH(int, asked);
        const QString marker = work->filePath("pwned");
        password.replace("<marker>", marker);
        sudo.setRule(SudoStandIn::Rule(rule));
        int given = 0;
        engine->passwordSource = [&](QString &answer) {
            answer = password;
            return ++given <= 1;
        };
        const bool accepted = engine->AskPassword();
        int status = -2;
        const QByteArray output = engine->RunCommand("echo next", &status);
        engine->MakeDir(work->filePath("made"));
        emit engine->done();
        sudo.setRule(SudoStandIn::Rule::Password);
        QVERIFY(accepted);
        QCOMPARE(given, asked);
        QCOMPARE(output, QByteArray("next\n"));
        QCOMPARE(status, 0);
        QVERIFY(QFileInfo(work->filePath("made")).isDir());
        QVERIFY(!QFileInfo::exists(marker));
        QCOMPARE(sudo.passwords(), QStringList());
        QCOMPARE(answerer->dialogs, 0);
    }

    // Up to three prompts; how a dialog was closed does not matter.
    void attempts_data()
    {
        using A = PasswordAnswerer::Answer;
        QTest::addColumn<QList<A>>("answers");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("tried");
        QTest::newRow("three refusals") << QList<A>{{"one", true}, {"two", true}, {"three", true}} << false
                                        << QStringList{"one", "two", "three"};
        QTest::newRow("second attempt") << QList<A>{{"wrong", true}, {"right", true}} << true
                                        << QStringList{"wrong", "right"};
        QTest::newRow("closed with the right text") << QList<A>{{"right", false}} << true << QStringList{"right"};
        QTest::newRow("closed empty") << QList<A>{{"", false}, {"", false}, {"", false}} << false
                                      << QStringList{"", "", ""};
    }

    void attempts()
    {
        QFETCH(QList<PasswordAnswerer::Answer>, answers);
        QFETCH(bool, accepted);
        QFETCH(QStringList, tried);
        answerer->expect(answers);
        QCOMPARE(engine->AskPassword(), accepted);
        QCOMPARE(answerer->dialogs, tried.size());
        QCOMPARE(sudo.passwords(), tried);
        QCOMPARE(engine->sudoPassword, tried.last());
    }

    // Credentials that sudo cached for the user's terminal do not make a
    // wrong password pass: the runner always has it checked.
    void cachedCredentialsDoNotCount()
    {
        sudo.setCachedCredentials(true);
        answerer->expect(QStringList{"wrong", "also wrong", "still wrong"});
        const bool accepted = engine->AskPassword();
        sudo.setCachedCredentials(false);
        QVERIFY(!accepted);
        QCOMPARE(sudo.passwords(), QStringList({"wrong", "also wrong", "still wrong"}));
    }

    // Paths with blanks, quotes and dollar signs stay one word in every
    // command.
    void pathsStayOneWord_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("blank") << "with blank";
        QTest::newRow("quotes") << "it's \"quoted\"";
        QTest::newRow("dollar") << "$HOME and $(touch pwned)";
        QTest::newRow("backquote") << "`touch pwned`";
        QTest::newRow("backslash") << "back\\slash";
        QTest::newRow("glob") << "star *";
    }

    void pathsStayOneWord()
    {
        QFETCH(QString, name);
        acceptPassword();
        const QString dir = work->filePath(name);
        engine->MakeDir(dir);
        QVERIFY(QFileInfo(dir).isDir());
        QVERIFY(writeFile(work->filePath("source"), "data"));
        engine->Copy(work->filePath("source"), dir + "/" + name);
        QCOMPARE(readFile(dir + "/" + name), QByteArray("data"));
        engine->Move(dir + "/" + name, dir + "/moved " + name);
        QVERIFY(!QFile::exists(dir + "/" + name));
        QCOMPARE(readFile(dir + "/moved " + name), QByteArray("data"));
        engine->RemoveDir(dir);
        QVERIFY(!QFileInfo::exists(dir));
        QVERIFY(!QFile::exists(QDir::current().filePath("pwned")));
        QVERIFY(!QFile::exists(work->filePath("pwned")));
        const QStringList calls = sudo.calls();
        const QString program = QFileInfo(QStringLiteral(SETUP_BINARY)).canonicalFilePath();
        QCOMPARE(calls.size(), 4);
        QCOMPARE(calls.at(0), QStringLiteral("[mkdir][%1]").arg(dir));
        QVERIFY2(calls.at(1).startsWith("[" + program + "][--root-place][file][644][")
                     && calls.at(1).endsWith("][" + dir + "/" + name + "]"),
                 qPrintable(calls.at(1)));
        QCOMPARE(calls.at(2), "[" + program + "][--root-place][file][644][" + dir + "/" + name + "][" + dir + "/moved " + name + "]");
        QCOMPARE(calls.at(3), QStringLiteral("[rm][-r][%1]").arg(dir));
    }

    // Archives whose names end in Qt.zip or Drivers.zip go to the temporary
    // directory, all others to the installation directory; files of an
    // earlier installation are replaced; the archive goes in both cases.
    void unzip_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<bool>("toTemp");
        QTest::addColumn<QString>("announced");
        QTest::newRow("Qt.zip") << "Qt.zip" << true << "Uncompress Qt";
        QTest::newRow("Drivers.zip") << "Drivers.zip" << true << "Uncompress Drivers";
        QTest::newRow("ends in Qt.zip") << "MyQt.zip" << true << "Uncompress MyQt";
        QTest::newRow("Player.zip") << "Player.zip" << false << "Uncompress Player";
        QTest::newRow("case differs") << "qt.zip" << false << "Uncompress qt";
        QTest::newRow("two dots") << "3D_Data.v2.zip" << false << "Uncompress 3D_Data";
    }

    void unzip()
    {
        QFETCH(QString, archive);
        QFETCH(bool, toTemp);
        QFETCH(QString, announced);
        acceptPassword();
        QVERIFY(engine->CreateTempDir());
        const QString path = engine->installDir + "/" + archive;
        QVERIFY(makeZip(path, {{"payload.txt", "new"}, {"sub dir/file", "inner"}}));
        const QString destination = toTemp ? engine->tempDir : engine->installDir;
        const QString other = toTemp ? engine->installDir : engine->tempDir;
        QVERIFY(writeFile(destination + "/payload.txt", "old"));

        QSignalSpy messages(engine.data(), &CSetupManager::message);
        QVERIFY(engine->Unzip(path));
        QCOMPARE(messages.count(), 1);
        QCOMPARE(messages.at(0).at(0).toString(), announced);
        QCOMPARE(readFile(destination + "/payload.txt"), QByteArray("new"));
        QCOMPARE(readFile(destination + "/sub dir/file"), QByteArray("inner"));
        QVERIFY(!QFile::exists(other + "/payload.txt"));
        QVERIFY(!QFile::exists(path));
    }

    // An archive unzip cannot unpack is reported, and still removed.
    void unzipFailure()
    {
        acceptPassword();
        const QString path = engine->installDir + "/Player.zip";
        QVERIFY(writeFile(path, "this is no zip archive"));
        QVERIFY(!engine->Unzip(path));
        QVERIFY(!QFile::exists(path));
    }

    // While a package unpacks, the download's window follows the share
    // unpacked up to 100: unpacked by root through the program's own step
    // (a package for the installation folder), or by the user on a worker
    // thread (Qt.zip, in the temporary folder).
    void unzipProgress_data()
    {
        QTest::addColumn<QString>("archive");
        QTest::newRow("root unpacks") << "Player.zip";
        QTest::newRow("in the program") << "Qt.zip";
    }

    void unzipProgress()
    {
        QFETCH(QString, archive);
        acceptPassword();
        QVERIFY(engine->CreateTempDir());
        QMap<QString, QByteArray> files;
        QRandomGenerator random(7);
        for (int i = 0; i < 400; ++i) {
            QByteArray noise(3000, Qt::Uninitialized);
            random.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
            files.insert(QStringLiteral("d%1/f%2.bin").arg(i / 40).arg(i), noise);
        }
        files.insert(QStringLiteral("big.txt"), QByteArray("a line of text that compresses\n").repeated(100000));
        // Sorted by name, as the map keeps them.
        QList<ZipEntry> entries;
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            entries.append({it.key(), it.value()});
        const QString path = engine->installDir + "/" + archive;
        QVERIFY(makeZip(path, entries));

        CDlProgressBarWnd window;
        engine->downloader.progressWnd = &window;
        QList<int> bar;
        connect(window.progressBar, &QProgressBar::valueChanged, this, [&bar](int value) { bar.append(value); });
        QSignalSpy reported(engine.data(), &CSetupManager::unpackProgress);
        QVERIFY(engine->Unzip(path));

        const QSet<int> distinct(bar.cbegin(), bar.cend());
        QVERIFY2(distinct.size() >= 10, qPrintable(QString::number(distinct.size())));
        QCOMPARE(bar.last(), 100);
        QCOMPARE(window.progressBar->value(), 100);
        QVERIFY(!reported.isEmpty());
        QCOMPARE(reported.last().at(0).toInt(), 100);
        const QString destination = archive == "Qt.zip" ? engine->tempDir : engine->installDir;
        QCOMPARE(readFile(destination + "/big.txt"), files.value("big.txt"));
        // The progress lines of the root step are not taken for placed paths.
        for (const QString &placed : qAsConst(engine->placedPaths))
            QVERIFY2(placed.startsWith(engine->installDir + "/"), qPrintable(placed));
    }

    // What the root step writes is trusted only as a whole number from 0 to
    // 100 on a line of its own; anything else changes neither the window nor
    // the signal, and the step's other lines still count.
    void unzipProgressLines_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("percent"); // -1: ignored
        QTest::newRow("in range") << QByteArray("progress 42") << 42;
        QTest::newRow("zero") << QByteArray("progress 0") << 0;
        QTest::newRow("hundred") << QByteArray("progress 100") << 100;
        QTest::newRow("above 100") << QByteArray("progress 101") << -1;
        QTest::newRow("negative") << QByteArray("progress -5") << -1;
        QTest::newRow("plus sign") << QByteArray("progress +5") << -1;
        QTest::newRow("huge") << QByteArray("progress 18446744073709551657") << -1;
        QTest::newRow("leading zero") << QByteArray("progress 042") << -1;
        QTest::newRow("hexadecimal") << QByteArray("progress 0x2a") << -1;
        QTest::newRow("fraction") << QByteArray("progress 4.5") << -1;
        QTest::newRow("no number") << QByteArray("progress ") << -1;
        QTest::newRow("two spaces") << QByteArray("progress  42") << -1;
        QTest::newRow("trailing text") << QByteArray("progress 42 and more") << -1;
        QTest::newRow("carriage return") << QByteArray("progress 42\r") << -1;
        QTest::newRow("NUL inside") << QByteArray("progress 4\0002", 12) << -1;
        QTest::newRow("other digits") << QByteArray("progress \xd9\xa4\xd9\xa2") << -1;
        QTest::newRow("other case") << QByteArray("Progress 42") << -1;
        QTest::newRow("number alone") << QByteArray("42") << -1;
    }

    void unzipProgressLines()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, percent);
        // A root step that writes the line between two good ones.
        const QString folder = work->filePath("programs");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + "/line", line + "\n"));
        const QString program = folder + "/Setup";
        QVERIFY(writeFile(program, "#!/bin/sh\necho 'progress 10'\ncat " + QFile::encodeName(folder)
                                       + "/line\necho 'progress 20'\necho \"$3/placed\"\n"));
        QVERIFY(::chmod(QFile::encodeName(program).constData(), 0755) == 0);
        const QString saved = CUnixSetupManager::unpackProgram;
        CUnixSetupManager::unpackProgram = program;
        acceptPassword();
        QVERIFY(engine->CreateTempDir());
        const QString archive = engine->installDir + "/Player.zip";
        QVERIFY(makeZip(archive, {{"Player", "data"}}));

        CDlProgressBarWnd window;
        engine->downloader.progressWnd = &window;
        QList<int> bar;
        connect(window.progressBar, &QProgressBar::valueChanged, this, [&bar](int value) { bar.append(value); });
        QSignalSpy reported(engine.data(), &CSetupManager::unpackProgress);
        const bool unpacked = engine->Unzip(archive);
        CUnixSetupManager::unpackProgram = saved;
        QVERIFY(unpacked);

        QList<int> expected {10};
        if (percent >= 0)
            expected << percent;
        expected << 20;
        QList<int> signalled;
        for (const QList<QVariant> &arguments : qAsConst(reported))
            signalled << arguments.at(0).toInt();
        QCOMPARE(signalled, expected);
        QCOMPARE(bar, expected);
        QCOMPARE(engine->placedPaths, QStringList{engine->installDir + "/placed"});
    }

    void readRecord_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("path") << QByteArray("Path=/opt/Oem") << "/opt/Oem";
        QTest::newRow("empty value") << QByteArray("Path=") << "";
        QTest::newRow("no key") << QByteArray("=x") << "<unchanged>";
        QTest::newRow("no equals") << QByteArray("Path") << "<unchanged>";
        QTest::newRow("other key") << QByteArray("path=/x\nPaths=/y") << "<unchanged>";
        QTest::newRow("later wins") << QByteArray("Path=/a\r\nOther=1\r\nPath=/b c=d\r\n") << "/b c=d";
        QTest::newRow("UTF-8") << QString::fromUtf8("Path=/opt/Dôme").toUtf8() << QString::fromUtf8("/opt/Dôme");
        QTest::newRow("missing file") << QByteArray() << "<unchanged>";
    }

    void readRecord()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        if (!content.isNull())
            QVERIFY(writeFile(engine->RecordPath(), content));
        QCOMPARE(engine->RecordPath(), work->filePath("Oem.log"));
        engine->previousInstallDir = QStringLiteral("<unchanged>");
        engine->ReadInstallRecord();
        QCOMPARE(engine->previousInstallDir, expected);
    }

    // The record is written in the temporary directory; it goes in place
    // only as the last change of a run that completes (the linuxengine
    // tests), so a link put at its place is not even looked at now.
    void writeRecord()
    {
        acceptPassword();
        QVERIFY(engine->CreateTempDir());
        engine->installDir = QString::fromUtf8("/opt/My \"Dôme\" $HOME");
        QVERIFY(writeFile(work->filePath("victim"), "keep"));
        QVERIFY(QFile::link(work->filePath("victim"), engine->RecordPath()));
        engine->WriteInstallRecord();
        QCOMPARE(readFile(engine->tempDir + "/zkinstall.log"), ("Path=" + engine->installDir).toUtf8());
        QCOMPARE(unixMode(engine->tempDir + "/zkinstall.log"), 0644);
        QCOMPARE(QFile::symLinkTarget(engine->RecordPath()), work->filePath("victim"));
        QCOMPARE(readFile(work->filePath("victim")), QByteArray("keep"));
    }

    // A script runs as root through sh and is deleted afterwards.
    void runScript()
    {
        acceptPassword();
        QVERIFY(engine->CreateTempDir());
        const QString script = engine->tempDir + "/job.sh";
        const QString marker = work->filePath("ran $x");
        QVERIFY(writeFile(script, "#!/bin/sh\nsudo touch " + CUnixSetupManager::Q(marker).toUtf8() + "\nexit 0"));
        engine->RunScript(script);
        QVERIFY(QFile::exists(marker));
        QVERIFY(!QFile::exists(script));
        QCOMPARE(sudo.calls(), QStringList({"[chmod][+x][" + script + "]", "[/bin/sh][" + script + "]",
                                            "[touch][" + marker + "]"}));
    }

    // Each command's output and status come back whole, whatever it
    // prints; a command that is not well formed fails on its own.
    void outputAndStatus_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("status");
        QTest::newRow("line") << "sh -c 'echo out; exit 3'" << QByteArray("out\n") << 3;
        QTest::newRow("nothing") << "true" << QByteArray() << 0;
        QTest::newRow("no line feed") << "printf 'no line feed'" << QByteArray("no line feed") << 0;
        QTest::newRow("blank lines") << "printf 'a\n\n'" << QByteArray("a\n\n") << 0;
        QTest::newRow("marker-like text") << "printf '\nzk-0 0\n'" << QByteArray("\nzk-0 0\n") << 0;
        QTest::newRow("reads no input") << "cat" << QByteArray() << 0;
        QTest::newRow("unbalanced quote") << "echo \"open" << QByteArray() << 2;
        QTest::newRow("missing program") << "/nonexistent/program" << QByteArray() << 127;
    }

    void outputAndStatus()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, output);
        QFETCH(int, status);
        acceptPassword();
        int got = -2;
        QCOMPARE(engine->RunCommand(command, &got), output);
        QCOMPARE(got, status);
        // The next command is not disturbed.
        QCOMPARE(engine->RunCommand("echo next", &got), QByteArray("next\n"));
        QCOMPARE(got, 0);
    }

    // sudo checks the password once per run: one root shell runs all of
    // the run's commands and ends with the run; the next run checks the
    // password again.
    void onePasswordCheckPerRun()
    {
        acceptPassword();
        for (int i = 0; i < 5; ++i)
            engine->MakeDir(work->filePath(QStringLiteral("made %1").arg(i)));
        QCOMPARE(sudo.passwords(), QStringList{"right"});
        QCOMPARE(sudo.sessions(), 1);
        QCOMPARE(sudo.calls().size(), 5);
        QCOMPARE(QString::fromLocal8Bit(engine->RunCommand("echo $USER")).trimmed(), qEnvironmentVariable("USER"));

        emit engine->done();
        sudo.setExpectedPassword("changed");
        int status = -2;
        QVERIFY(engine->RunCommand("echo refused", &status).isEmpty());
        QCOMPARE(status, -1);
        QVERIFY(!sudo.calls().contains("[echo][refused]"));
        QCOMPARE(sudo.passwords(), QStringList({"right", "right"}));
    }

    // A command is waited for until it ends, however long it takes, and the
    // event loop runs meanwhile: timers fire, so the window repaints.
    void longCommandKeepsEventLoop()
    {
        acceptPassword();
        int ticks = 0;
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        int status = -2;
        const QByteArray output = engine->RunCommand("sh -c 'sleep 1; echo done'", &status);
        QCOMPARE(output, QByteArray("done\n"));
        QCOMPARE(status, 0);
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
    }

    // Only the password check has a time limit: a sudo that hangs there is
    // ended, and the password counts as refused.
    void passwordCheckHasALimit()
    {
        engine->passwordCheckTimeoutMs = 300;
        const QString saved = CUnixSetupManager::sudoProgram;
        const QString hanging = work->filePath("hanging-sudo");
        QVERIFY(writeFile(hanging, "#!/bin/sh\nsleep 30\n"));
        QVERIFY(QFile::setPermissions(hanging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        CUnixSetupManager::sudoProgram = hanging;
        answerer->expect(QStringList{"a", "b", "c"});
        QElapsedTimer clock;
        clock.start();
        const bool accepted = engine->AskPassword();
        CUnixSetupManager::sudoProgram = saved;
        QVERIFY(!accepted);
        QCOMPARE(answerer->dialogs, 3);
        QVERIFY(clock.elapsed() < 20000);
    }

    // Commands never come from the user's PATH: a planted sudo or sh in a
    // folder on PATH (here the current one, ".") receives nothing.
    void plantedProgramsOnPathAreNotStarted()
    {
        const QString planted = work->filePath("planted");
        QVERIFY(QDir().mkpath(planted));
        const QString marker = work->filePath("planted-ran");
        for (const char *name : {"sudo", "sh"}) {
            const QString path = planted + "/" + name;
            QVERIFY(writeFile(path, "#!/bin/sh\ncat > " + CUnixSetupManager::Q(marker).toUtf8() + "\n"));
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        const QByteArray savedPath = qgetenv("PATH");
        const QString savedDir = QDir::currentPath();
        qputenv("PATH", ".:" + savedPath);
        QDir::setCurrent(planted);
        acceptPassword();
        engine->MakeDir(work->filePath("made"));
        QDir::setCurrent(savedDir);
        qputenv("PATH", savedPath);
        QVERIFY(!QFile::exists(marker));
        QVERIFY(QFileInfo(work->filePath("made")).isDir());
    }

    // Root runs this program for its steps only where nobody else can
    // change it (or put another in its place); otherwise a private copy.
    void rootProgram_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<bool>("asItIs");
        QTest::addColumn<bool>("inInstallation");
        QTest::newRow("only ours") << 0755 << 0755 << true << false;
        QTest::newRow("folder writable by its group") << 0775 << 0755 << false << false;
        QTest::newRow("folder writable by all") << 0777 << 0755 << false << false;
        QTest::newRow("sticky folder writable by all") << 01777 << 0755 << true << false;
        QTest::newRow("program writable by its group") << 0755 << 0775 << false << false;
        // The installed copy: the run puts aside or replaces the program
        // at that name.
        QTest::newRow("in the installation folder") << 0755 << 0755 << false << true;
    }

    void rootProgram()
    {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        QFETCH(bool, asItIs);
        QFETCH(bool, inInstallation);
        const QString folder = inInstallation ? engine->installDir + "/bin" : work->filePath("programs");
        const QString program = folder + "/Setup";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(QStringLiteral(SETUP_BINARY), program));
        QVERIFY(::chmod(QFile::encodeName(program).constData(), mode_t(fileMode)) == 0);
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)) == 0);
        const QString saved = CUnixSetupManager::unpackProgram;
        CUnixSetupManager::unpackProgram = program;
        acceptPassword();
        QVERIFY(engine->CreateTempDir());
        const QString archive = engine->installDir + "/Player.zip";
        QVERIFY(makeZip(archive, {{"Player", "data"}}));
        const bool unpacked = engine->Unzip(archive);
        CUnixSetupManager::unpackProgram = saved;
        QVERIFY(unpacked);
        const QString used = asItIs ? program : engine->tempDir + "/unpack";
        QVERIFY2(sudo.calls().last().startsWith("[" + used + "][--root-unpack]"), qPrintable(sudo.calls().last()));
    }

    // The program reads its Qt paths from the qt.conf embedded in it, never
    // from one beside it that someone else could have written (it would name
    // the folder Qt loads plug-ins from).
    void qtConfBesideTheProgramIsNotRead()
    {
        const QString folder = work->filePath("downloads");
        QVERIFY(QDir().mkpath(folder + "/planted/platforms"));
        QVERIFY(QFile::copy(QStringLiteral(SETUP_BINARY), folder + "/Setup"));
        QVERIFY(writeFile(folder + "/qt.conf", "[Paths]\nPrefix=" + QFile::encodeName(folder) + "/planted\nPlugins="
                                                    + QFile::encodeName(folder) + "/planted\n"));
        QProcess setup;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_PLUGIN_PATH"));
        environment.insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        setup.setProcessEnvironment(environment);
        // Without a brand it ends at once, after Qt has looked for its
        // platform plug-in.
        setup.start(folder + "/Setup", {QStringLiteral("--unattended")});
        QVERIFY(setup.waitForFinished(60000));
        const QString errors = QString::fromLocal8Bit(setup.readAllStandardError());
        QVERIFY2(errors.contains(QLibraryInfo::location(QLibraryInfo::PluginsPath) + "/platforms"), qPrintable(errors));
        QVERIFY2(!errors.contains(folder + "/planted"), qPrintable(errors));
    }

    // Before a password was accepted sudo is never asked, even to clean up;
    // a temporary directory that is a link is left alone.
    void removeTempDir()
    {
        QVERIFY(engine->CreateTempDir());
        QVERIFY(writeFile(engine->tempDir + "/file", "x"));
        engine->RemoveTempDir();
        QVERIFY(!QFileInfo::exists(engine->tempDir));
        QVERIFY(sudo.calls().isEmpty());
        QVERIFY(sudo.passwords().isEmpty());

        acceptPassword();
        QVERIFY(QDir().mkpath(work->filePath("elsewhere")));
        QVERIFY(writeFile(work->filePath("elsewhere/keep"), "keep"));
        QVERIFY(QFile::link(work->filePath("elsewhere"), engine->tempDir));
        engine->RemoveTempDir();
        QCOMPARE(readFile(work->filePath("elsewhere/keep")), QByteArray("keep"));
        QVERIFY(sudo.calls().isEmpty());
        // The link is not taken for the temporary directory: a private one
        // is made beside it.
        const QString linked = engine->tempDir;
        QVERIFY(engine->CreateTempDir());
        QVERIFY(engine->tempDir != linked);
        QVERIFY(QFileInfo(engine->tempDir).isDir() && !QFileInfo(engine->tempDir).isSymLink());
        QCOMPARE(readFile(work->filePath("elsewhere/keep")), QByteArray("keep"));
    }
};

QTEST_MAIN(TestUnixRunner)
#include "tst_unixrunner.moc"
