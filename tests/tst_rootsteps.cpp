// The program's own root steps (--root-place, --root-remove), run here as
// the test's user: what another user could have put at a name is replaced
// or refused, never written through, and nothing is reached through a link;
// a step ends with its parent.

#include "ScriptCheck.h"
#include "TestSupport.h"

#include "engine/unix/RootFileSystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

class TestRootSteps : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> work;
    QString errors;

    QString path(const QString &name) const { return work->filePath(name); }

    // Runs the step with `arguments` (<work> stands for the work folder).
    int step(const QStringList &arguments)
    {
        QStringList args;
        for (const QString &argument : arguments)
            args << QString(argument).replace(QStringLiteral("<work>"), work->path());
        QProcess program;
        program.start(QStringLiteral(SETUP_BINARY), args);
        if (!program.waitForFinished(60000))
            return -1;
        errors = QString::fromLocal8Bit(program.readAllStandardError());
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }

private slots:
    void init()
    {
        work.reset(new QTemporaryDir);
        QVERIFY(work->isValid());
        // What the operations take and where they put it; "victim" is what
        // a planted link points at.
        QVERIFY(QDir().mkpath(path("temp/Qt/lib/plugins")));
        QVERIFY(QDir().mkpath(path("install")));
        QVERIFY(QDir().mkpath(path("victim")));
        QVERIFY(writeFile(path("temp/Player.sh"), "#!/bin/sh\nexit 0\n", 0600));
        QVERIFY(writeFile(path("temp/Qt/lib/libcore.so.5"), "lib", 0777));
        QVERIFY(writeFile(path("temp/Qt/lib/plugins/readme"), "text", 0666));
        QVERIFY(::chmod(QFile::encodeName(path("temp/Qt/lib")).constData(), 0777) == 0);
        QVERIFY(writeFile(path("victim/Player.sh"), "keep", 0644));
    }

    // Each operation against what may already be at its target: the
    // installation's own earlier file or link is replaced; a folder where a
    // file goes, a link on the way or a link to elsewhere as the source is
    // refused, and the victim's file stays as it was.
    void place_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<QStringList>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("result"); // what the target then is
        const QStringList file{"file", "755", "<work>/temp/Player.sh", "<work>/install/Player.sh"};
        const QStringList link{"link", "<work>/install/Player.sh", "<work>/install/usr-bin-Player.sh"};
        QTest::newRow("file, nothing there") << "" << file << 0 << "file 755";
        QTest::newRow("file over an older file") << "file" << file << 0 << "file 755";
        QTest::newRow("file over a link") << "link" << file << 0 << "file 755";
        QTest::newRow("file where a folder is") << "folder" << file << 1 << "folder";
        QTest::newRow("file into a folder reached by a link")
            << "" << QStringList{"file", "644", "<work>/temp/Player.sh", "<work>/linked/Player.sh"} << 1 << "";
        QTest::newRow("file from a link") << ""
                                          << QStringList{"file", "644", "<work>/temp/link", "<work>/install/Player.sh"}
                                          << 1 << "absent";
        QTest::newRow("link over an older link") << "older link" << link << 0 << "link";
        QTest::newRow("link where a folder is") << "folder at link" << link << 1 << "folder";
    }

    void place()
    {
        QFETCH(QString, planted);
        QFETCH(QStringList, operation);
        QFETCH(int, status);
        QFETCH(QString, result);
        QVERIFY(QFile::link(path("victim"), path("linked")));
        QVERIFY(QFile::link(path("victim/Player.sh"), path("temp/link")));
        const QString target = QString(operation.last()).replace(QStringLiteral("<work>"), work->path());
        if (planted == QLatin1String("file"))
            QVERIFY(writeFile(target, "older", 0644));
        else if (planted == QLatin1String("link") || planted == QLatin1String("older link"))
            QVERIFY(QFile::link(path("victim/Player.sh"), target));
        else if (planted.startsWith(QLatin1String("folder")))
            QVERIFY(QDir().mkpath(target));

        QCOMPARE(step(QStringList{"--root-place"} + operation), status);
        QCOMPARE(readFile(path("victim/Player.sh")), QByteArray("keep"));
        QVERIFY(QDir(path("victim")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries) == QStringList{"Player.sh"});
        const QFileInfo info(target);
        if (result == QLatin1String("file 755")) {
            QVERIFY(info.isFile() && !info.isSymLink());
            QCOMPARE(unixMode(target), 0755);
            QCOMPARE(readFile(target), readFile(path("temp/Player.sh")));
        } else if (result == QLatin1String("link")) {
            QCOMPARE(info.symLinkTarget(), path("install/Player.sh"));
        } else if (result == QLatin1String("folder")) {
            QVERIFY(info.isDir() && QDir(target).isEmpty());
        } else if (result == QLatin1String("absent")) {
            QVERIFY(!info.exists() && !info.isSymLink());
        }
        // No fresh file is left behind.
        QCOMPARE(QDir(path("install")).entryList({QStringLiteral(".zk-*")}, QDir::AllEntries | QDir::Hidden), QStringList());
    }

    // A tree (the Qt libraries) gets fixed modes, whatever the source had,
    // and replaces the older one whole.
    void tree()
    {
        QVERIFY(QDir().mkpath(path("install/Qt/old")));
        QVERIFY(writeFile(path("install/Qt/old/stale.so"), "old", 0644));
        QCOMPARE(step({"--root-place", "tree", "<work>/temp/Qt", "<work>/install/Qt"}), 0);
        QCOMPARE(unixMode(path("install/Qt")), 0755);
        QCOMPARE(unixMode(path("install/Qt/lib")), 0755);
        QCOMPARE(unixMode(path("install/Qt/lib/plugins")), 0755);
        QCOMPARE(unixMode(path("install/Qt/lib/libcore.so.5")), 0755);
        QCOMPARE(unixMode(path("install/Qt/lib/plugins/readme")), 0644);
        QVERIFY(!QFileInfo::exists(path("install/Qt/old")));
        QCOMPARE(QDir(path("install")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Qt"});

        // A link in the source: nothing is replaced.
        QVERIFY(QFile::link(path("victim/Player.sh"), path("temp/Qt/lib/linked")));
        QCOMPARE(step({"--root-place", "tree", "<work>/temp/Qt", "<work>/install/Qt"}), 1);
        QVERIFY(QFileInfo(path("install/Qt/lib/libcore.so.5")).isFile());
        QVERIFY(!QFileInfo(path("install/Qt/lib/linked")).isSymLink());
        QCOMPARE(QDir(path("install")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"Qt"});
    }

    // A folder taken over gets its mode; one that is reached through a link
    // is refused. A bad command line does nothing at all.
    void ownAndCommandLine()
    {
        QVERIFY(::chmod(QFile::encodeName(path("install")).constData(), 01777) == 0);
        QCOMPARE(step({"--root-place", "own", "755", QString::number(::getuid()), "<work>/install", "Profiles"}), 0);
        QCOMPARE(unixMode(path("install")), 0755);
        QVERIFY(QFile::link(path("install"), path("linked")));
        QCOMPARE(step({"--root-place", "own", "755", "0", "<work>/linked", ""}), 1);

        QCOMPARE(step({"--root-place", "file", "644", "<work>/temp/Player.sh", "<work>/install/a", "file", "9x9",
                       "<work>/temp/Player.sh", "<work>/install/b"}),
                 2);
        QCOMPARE(step({"--root-place", "unknown", "<work>/install/a"}), 2);
        QCOMPARE(step({"--root-place", "link", "<work>/install/a"}), 2);
        QVERIFY(!QFileInfo::exists(path("install/a")));
    }

    // A step whose parent (its sudo) is killed ends with it: it neither goes
    // on changing the installation nor writes into the next step's answer.
    // Here the step waits for the journal's folder, which the test holds.
    // A step of a run whose journal is gone (the run was completed, or
    // undone by a later start) changes nothing, and leaves no lock behind;
    // only the run's first step begins a journal, and a step of another
    // run is refused.
    void runEnded()
    {
        const QStringList place{QStringLiteral("--root-place"), QStringLiteral("--journal"), QStringLiteral("<work>/Setup.journal"),
                                QStringLiteral("--run"), QStringLiteral("run1")};
        const QStringList link{QStringLiteral("link"), QStringLiteral("text"), QStringLiteral("<work>/install/link")};
        QCOMPARE(step(place + link), 1);
        QVERIFY2(errors.contains(QStringLiteral("the run has ended")), qPrintable(errors));
        QVERIFY(!QFileInfo::exists(path("install/link")) && !QFileInfo(path("install/link")).isSymLink());
        QVERIFY(!QFileInfo::exists(path("Setup.journal")) && !QFileInfo::exists(path("Setup.journal.lock")));
        QCOMPARE(step(place + QStringList{QStringLiteral("--begin")} + link), 0);
        QVERIFY(QFileInfo(path("install/link")).isSymLink());
        QStringList other = place;
        other[4] = QStringLiteral("run2");
        QCOMPARE(step(other + QStringList{QStringLiteral("dir"), QStringLiteral("755"), QStringLiteral("<work>/install/New")}), 1);
        QVERIFY2(errors.contains(QStringLiteral("belongs to another run")), qPrintable(errors));
        QVERIFY(!QFileInfo::exists(path("install/New")));
        // Nor may another run complete or undo it.
        QCOMPARE(step({QStringLiteral("--root-finish"), QStringLiteral("<work>/Setup.journal"), QStringLiteral("rollback"),
                       QStringLiteral("run2")}),
                 1);
        QVERIFY(QFileInfo(path("install/link")).isSymLink());
        QCOMPARE(step({QStringLiteral("--root-finish"), QStringLiteral("<work>/Setup.journal"), QStringLiteral("rollback"),
                       QStringLiteral("run1")}),
                 0);
        QVERIFY(!QFileInfo(path("install/link")).isSymLink());
        QVERIFY(!QFileInfo::exists(path("Setup.journal")) && !QFileInfo::exists(path("Setup.journal.lock")));
    }

    // A step that finds the lock held says so while it waits, and goes on
    // once it is free.
    void waitsForTheLock()
    {
        const int lock = ::open(QFile::encodeName(path("Setup.journal.lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0);
        QVERIFY(::flock(lock, LOCK_EX) == 0);
        QProcess finish;
        finish.start(QStringLiteral(SETUP_BINARY), {QStringLiteral("--root-finish"), path("Setup.journal"), QStringLiteral("recover")});
        QVERIFY(finish.waitForReadyRead(10000));
        QVERIFY(finish.readLine().startsWith("waiting for the lock " + QFile::encodeName(path("Setup.journal.lock"))));
        QVERIFY(finish.state() == QProcess::Running);
        ::close(lock);
        QVERIFY(finish.waitForFinished(10000));
        QCOMPARE(finish.exitCode(), 0);
        QCOMPARE(finish.readAllStandardOutput().trimmed(), QByteArray("no journal"));
        // Done, with no journal: its lock went too.
        QVERIFY(!QFileInfo::exists(path("Setup.journal.lock")));
    }

    // A folder far deeper than the open-file limit goes whole: the removal
    // holds one folder open at a time.
    void deepRemoval()
    {
        const int depth = 3000;
        int dir = ::open(QFile::encodeName(work->path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < depth && dir >= 0; ++i) {
            const int next = ::mkdirat(dir, "d", 0755) == 0 ? ::openat(dir, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
            if (i == depth - 1 && next >= 0)
                QVERIFY(::close(::openat(next, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) == 0);
            ::close(dir);
            dir = next;
        }
        QVERIFY(dir >= 0);
        ::close(dir);
        struct rlimit before;
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &before) == 0);
        struct rlimit low = before;
        low.rlim_cur = 64;
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
        CRootFileSystem fs;
        const bool removed = fs.RemoveTree(path("d"));
        ::setrlimit(RLIMIT_NOFILE, &before);
        QVERIFY(removed);
        QVERIFY(!QFileInfo::exists(path("d")));
    }

    void endsWithItsParent()
    {
#ifndef Q_OS_LINUX
        QSKIP("Linux only");
#endif
        // Anybody may lock the journal's folder: that holds up nothing.
        const int folder = ::open(QFile::encodeName(work->path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        QVERIFY(::flock(folder, LOCK_EX) == 0);
        QProcess free;
        free.start(QStringLiteral(SETUP_BINARY), {QStringLiteral("--root-finish"), path("Setup.journal"), QStringLiteral("recover")});
        QVERIFY(free.waitForFinished(10000));
        QCOMPARE(free.exitCode(), 0);
        QCOMPARE(free.readAllStandardOutput().trimmed(), QByteArray("no journal"));
        ::close(folder);
        // The journal's own lock (the step's user's, 0600) does.
        const int lock = ::open(QFile::encodeName(path("Setup.journal.lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0);
        QVERIFY(::flock(lock, LOCK_EX) == 0);
        QProcess parent;
        parent.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("\"$0\" --root-finish \"$1\" recover & echo $!; wait"),
                                                 QStringLiteral(SETUP_BINARY), path("Setup.journal")});
        QVERIFY(parent.waitForReadyRead(10000));
        const QString proc = QStringLiteral("/proc/") + QString::fromLatin1(parent.readLine().trimmed());
        const auto running = [&] {
            QFile status(proc + QStringLiteral("/status"));
            return status.open(QIODevice::ReadOnly) && !status.readAll().contains("\nState:\tZ");
        };
        const auto waiting = [&] {
            QFile commandLine(proc + QStringLiteral("/cmdline"));
            return commandLine.open(QIODevice::ReadOnly) && commandLine.readAll().contains("--root-finish");
        };
        // Polled in real time, with no event loop: nothing here needs one.
        const auto within = [](int ms, const std::function<bool()> &condition) {
            QElapsedTimer clock;
            clock.start();
            while (!condition()) {
                if (clock.elapsed() > ms)
                    return false;
                QThread::msleep(10);
            }
            return true;
        };
        QVERIFY(within(10000, waiting));
        QThread::msleep(300); // past its start, waiting for the lock
        QVERIFY(running());
        parent.kill();
        QVERIFY(parent.waitForFinished(10000));
        QVERIFY(within(10000, [&] { return !running(); }));
        ::close(lock);
    }
};

QTEST_GUILESS_MAIN(TestRootSteps)
#include "tst_rootsteps.moc"
