// The installation's transaction: every change journaled before it is made,
// undone in reverse on failure, completed or undone after a crash. The
// update below is run against the real file system (as the test's user),
// with a fault, or a crash, at every change it makes.

#include "engine/transaction/Transaction.h"
#include "engine/unix/RootFileSystem.h"

#include "TestSupport.h"
#include "TreeSnapshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

QStringList snapshot(const QString &root)
{
    return treeSnapshot(root);
}

// The real file system, with one fault or a crash injected: the change
// numbered `failAt` fails (and the rest go on), or from `dieAt` on nothing
// happens any more, as when the process is killed.
class FaultyFileSystem : public CRootFileSystem
{
public:
    int failAt = -1;
    int dieAt = -1;
    int changes = 0;

    bool Change()
    {
        const int now = changes++;
        return now != failAt && (dieAt < 0 || now < dieAt);
    }
    bool Dead() const { return dieAt >= 0 && changes > dieAt; }

    Presence Identity(const QString &path, QByteArray *id) override
    {
        return Dead() ? Presence::Unknown : CRootFileSystem::Identity(path, id);
    }
    bool List(const QString &folder, QList<QPair<QString, bool>> *entries) override
    {
        return !Dead() && CRootFileSystem::List(folder, entries);
    }
    bool Rename(const QString &from, const QString &to) override
    {
        return Change() && CRootFileSystem::Rename(from, to);
    }
    bool Exchange(const QString &a, const QString &b) override
    {
        return Change() && CRootFileSystem::Exchange(a, b);
    }
    bool RemoveTree(const QString &path) override { return Change() && CRootFileSystem::RemoveTree(path); }
    bool MakeFolder(const QString &path, int mode) override
    {
        return Change() && CRootFileSystem::MakeFolder(path, mode);
    }
    bool RemoveEmptyFolder(const QString &path) override
    {
        return Change() && CRootFileSystem::RemoveEmptyFolder(path);
    }
    bool AppendDurably(const QString &journal, const QByteArray &line) override
    {
        return Change() && CRootFileSystem::AppendDurably(journal, line);
    }
    bool RemoveJournal(const QString &journal) override { return Change() && CRootFileSystem::RemoveJournal(journal); }

    // Objects that stand for another user's (the test's user owns them all).
    QStringList others;
    bool failExchange = false;
    bool OwnedByOthers(const QString &path) override { return others.contains(path); }
    bool RemoveOwn(const QString &path, bool *kept) override
    {
        // What is below an object of another user's stays, with the folders
        // that lead to it.
        *kept = false;
        for (const QString &other : qAsConst(others))
            if (other == path || other.startsWith(path + QLatin1Char('/')))
                *kept = true;
        if (!*kept)
            return RemoveTree(path);
        QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        QStringList own;
        while (it.hasNext()) {
            const QString entry = it.next();
            bool keep = false;
            for (const QString &other : qAsConst(others))
                keep = keep || other == entry || other.startsWith(entry + QLatin1Char('/')) || entry.startsWith(other + QLatin1Char('/'));
            if (!keep)
                own << entry;
        }
        for (const QString &entry : qAsConst(own))
            CRootFileSystem::RemoveTree(entry);
        return true;
    }
};

// The file system with every exchange refused: an undo that cannot be made.
class NoExchangeFileSystem : public CRootFileSystem
{
public:
    bool Exchange(const QString &, const QString &) override { return false; }
};

} // namespace

class TestTransaction : public QObject
{
    Q_OBJECT

    QScopedPointer<QTemporaryDir> work;
    QString root;    // stands for "/": the installation and the system folders
    QString app;     // the installation folder
    QString journal;

    // Release A: programs, data, a folder the update replaces, the users'
    // profiles, a launcher link and a menu entry outside the folder, and
    // the record.
    void installA()
    {
        work.reset(new QTemporaryDir);
        root = work->path();
        app = root + QStringLiteral("/opt/Oem");
        journal = root + QStringLiteral("/usr/local/Oem.journal");
        QVERIFY(writeFile(app + "/Player", "player A"));
        QVERIFY(writeFile(app + "/Readme.txt", "readme A"));
        QVERIFY(writeFile(app + "/Notes.txt", "only in A"));
        QVERIFY(writeFile(app + "/System/Colours.txt", "colours A"));
        QVERIFY(writeFile(app + "/System/Old.txt", "gone in B"));
        QVERIFY(writeFile(app + "/Profiles/alice.zkp", "alice"));
        QVERIFY(writeFile(app + "/Versions.ini", "Player=1"));
        QVERIFY(writeFile(root + "/usr/share/applications/player.desktop", "entry A"));
        QVERIFY(QDir().mkpath(root + "/usr/bin"));
        QVERIFY(QDir().mkpath(root + "/usr/share/doc"));
        QVERIFY(QFile::link(app + "/Player", root + "/usr/bin/Player"));
        QVERIFY(writeFile(root + "/usr/local/Oem.log", "Path=/opt/Oem"));
    }

    static bool swapNew(CTransaction &tx, const QString &target, const std::function<bool(const QString &)> &make)
    {
        const QString staged = CTransaction::FreshName(target, "new");
        return tx.Swap(staged, target, [&] { return make(staged); });
    }

    // The update to release B, as the engine's root steps make it: staged,
    // the earlier files put aside, then merged and swapped in.
    bool updateToB(CTransactionFileSystem &fs)
    {
        CTransaction tx(fs, journal);
        const QString stage = app + QStringLiteral("/.zk-stage");
        if (!tx.Open() || !tx.Scratch(stage))
            return false;
        // What the packages unpack to.
        const bool staged = writeFile(stage + "/Player", "player B") && writeFile(stage + "/Readme.txt", "readme B")
            && writeFile(stage + "/System/Colours.txt", "colours B") && writeFile(stage + "/Profiles/Generic/Dimmer.zkp", "dimmer")
            && writeFile(stage + "/3D_Data/Models/Stage.obj", "stage") && writeFile(stage + "/Versions.ini", "Player=2");
        const auto file = [](const QByteArray &data) { return [data](const QString &path) { return writeFile(path, data); }; };
        const auto link = [](const QString &text) { return [text](const QString &path) { return QFile::link(text, path); }; };
        const bool ok = staged && tx.Retire(app + "/System") && tx.Retire(app + "/Readme.txt") && tx.Retire(app + "/Notes.txt")
            && tx.Merge(stage, app) && tx.MakeFolder(root + "/usr/share/doc/Oem", 0755)
            && swapNew(tx, root + "/usr/share/doc/Oem/Manuals", link(app + "/Manuals"))
            && swapNew(tx, root + "/usr/share/applications/player.desktop", file("entry B"))
            && swapNew(tx, root + "/usr/bin/Player", link(app + "/Player.sh"))
            && swapNew(tx, root + "/usr/local/Oem.log", file("Path=/opt/Oem\nRelease=2"));
        if (!ok)
            qDebug("update stopped: %s", qPrintable(tx.Error()));
        return ok;
    }

    // Runs the update and, when it got through, its commit.
    bool updateAndCommit(CTransactionFileSystem &fs)
    {
        return updateToB(fs) && CTransaction::Commit(fs, journal);
    }

    // How many changes a clean update makes, and what release B looks like.
    int changesOfUpdate(QStringList *b)
    {
        installA();
        FaultyFileSystem fs;
        [&] { QVERIFY(updateAndCommit(fs)); }();
        *b = snapshot(root);
        return fs.changes;
    }

private slots:
    void initTestCase();
    void faultAtEveryChange();
    void crashAtEveryChange();
    void crashWhileRollingBack();
    void journalCutShort();
    void sharedFolders_data();
    void sharedFolders();
    void undoKeepsUsersFiles();
    void failedUndoKeepsStage();
    void runIdentity();
};

void TestTransaction::initTestCase()
{
    QStringList b;
    const int changes = changesOfUpdate(&b);
    QVERIFY(changes > 20);
    // The swaps were atomic exchanges, not the fallback of three renames.
    QVERIFY(!CRootFileSystem::exchangeFellBack);
    installA();
    QVERIFY(snapshot(root) != b);
    // Release B as it should be: no journal, nothing staged or kept aside.
    for (const QString &line : qAsConst(b))
        QVERIFY2(!line.contains(QLatin1String(".zk-")) && !line.contains(QLatin1String(".journal")), qPrintable(line));
    QVERIFY(b.contains(QStringLiteral("/opt/Oem/Profiles/alice.zkp 100644 ")
                       + QString::fromLatin1(QCryptographicHash::hash("alice", QCryptographicHash::Sha256).toHex()))
            || b.filter(QStringLiteral("/opt/Oem/Profiles/alice.zkp")).size() == 1);
    QVERIFY(b.filter(QStringLiteral("/opt/Oem/System/Old.txt")).isEmpty());
    QVERIFY(b.filter(QStringLiteral("/opt/Oem/Notes.txt")).isEmpty());
}

// A change that fails at any point (a full disk, a refused name): the run
// stops and rolls back, and release A is there exactly as it was.
void TestTransaction::faultAtEveryChange()
{
    QStringList b;
    const int changes = changesOfUpdate(&b);
    for (int k = 0; k < changes; ++k) {
        installA();
        const QStringList a = snapshot(root);
        FaultyFileSystem fs;
        fs.failAt = k;
        fs.SetLeftoverFolder(journal + QStringLiteral(".leftovers"));
        const bool updated = updateToB(fs);
        CRootFileSystem healthy;
        healthy.SetLeftoverFolder(journal + QStringLiteral(".leftovers"));
        bool committed = false;
        if (!updated) {
            QVERIFY2(CTransaction::RollBack(healthy, journal), qPrintable(QString::number(k)));
        } else if (!CTransaction::Commit(fs, journal)) {
            QVERIFY(CTransaction::RollBack(healthy, journal));
        } else {
            // Committed: a leftover that could not go went into the
            // leftovers folder, and the journal went all the same (but
            // when removing it was the change that failed: the next start
            // completes it). The next commit empties the folder.
            QVERIFY(CTransaction::Recover(healthy, journal, &committed));
            QVERIFY(!QFileInfo::exists(journal));
            healthy.EmptyLeftovers();
            committed = true;
        }
        QCOMPARE(snapshot(root), committed ? b : a);
    }
}

// Killed after any number of changes, commit and its clean-up included:
// the next start completes or undoes the journal, and the result is
// exactly A or exactly B.
void TestTransaction::crashAtEveryChange()
{
    QStringList b;
    const int changes = changesOfUpdate(&b);
    int rolledBack = 0;
    int completed = 0;
    for (int k = 0; k <= changes; ++k) {
        installA();
        const QStringList a = snapshot(root);
        FaultyFileSystem fs;
        fs.dieAt = k;
        updateAndCommit(fs);
        CRootFileSystem healthy;
        bool committed = false;
        QVERIFY2(CTransaction::Recover(healthy, journal, &committed), qPrintable(QString::number(k)));
        // Killed after its last change, the run had completed: no journal.
        const bool complete = committed || k == changes;
        QVERIFY2(sameTree(snapshot(root), complete ? b : a), qPrintable(QStringLiteral("killed after %1").arg(k)));
        ++(complete ? completed : rolledBack);
    }
    QVERIFY(rolledBack > 10);
    QVERIFY(completed > 3);
}

// Killed again while the rollback of a failed update runs: the next start
// finishes the rollback.
void TestTransaction::crashWhileRollingBack()
{
    QStringList b;
    const int changes = changesOfUpdate(&b);
    for (const int k : {changes / 4, changes / 3, changes / 2}) {
        for (int m = 0;; ++m) {
            installA();
            const QStringList a = snapshot(root);
            FaultyFileSystem fs;
            fs.failAt = k;
            QVERIFY(!updateToB(fs));
            FaultyFileSystem dying;
            dying.dieAt = m;
            const bool finished = CTransaction::RollBack(dying, journal);
            CRootFileSystem healthy;
            bool committed = true;
            QVERIFY(CTransaction::Recover(healthy, journal, &committed));
            QVERIFY(!committed);
            QVERIFY2(sameTree(snapshot(root), a), qPrintable(QStringLiteral("fault %1, killed after %2").arg(k).arg(m)));
            if (finished)
                break;
        }
    }
}

// A journal that a crash cut short, in its first line or in a record: the
// part that never reached the disk was never done.
void TestTransaction::journalCutShort()
{
    installA();
    const QStringList a = snapshot(root);
    FaultyFileSystem fs;
    fs.dieAt = 12;
    QVERIFY(!updateToB(fs));
    QFile file(journal);
    QVERIFY(file.open(QIODevice::Append));
    file.write("swap 1:2 /opt/Oem/Play");
    file.close();
    CRootFileSystem healthy;
    bool committed = true;
    QVERIFY(CTransaction::Recover(healthy, journal, &committed));
    QCOMPARE(snapshot(root), a);

    QVERIFY(writeFile(journal, "setup-jour"));
    QFile::setPermissions(journal, QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(CTransaction::Recover(healthy, journal, &committed));
    QVERIFY(!QFileInfo::exists(journal));
    QCOMPARE(snapshot(root), a);
}

// Below a shared folder a merge replaces only the changer's own files: a
// user's file of the release's name stays, and the release's copy goes
// beside it, its name marked; elsewhere the release's file replaces.
void TestTransaction::sharedFolders_data()
{
    QTest::addColumn<QString>("existing"); // relative to the installation
    QTest::addColumn<bool>("hers");
    QTest::addColumn<QString>("besideName"); // empty: the release's copy took the name
    QTest::newRow("her file in a shared folder") << "Profiles/Generic/Spot 300.zkp" << true
                                                 << "Profiles/Generic/Spot 300 (Oem 2).zkp";
    QTest::newRow("her file at the shared folder's top") << "Profiles/Spot 300.zkp" << true << "Profiles/Spot 300 (Oem 2).zkp";
    QTest::newRow("root's file in a shared folder") << "Profiles/Generic/Spot 300.zkp" << false << "";
    QTest::newRow("a root's folder where the release has a file") << "Profiles/Generic/Spot 300.zkp/inside" << false
                                                                  << "Profiles/Generic/Spot 300 (Oem 2).zkp";
    QTest::newRow("her file outside the shared folders") << "System/Spot 300.zkp" << true << "";
}

void TestTransaction::sharedFolders()
{
    QFETCH(QString, existing);
    QFETCH(bool, hers);
    QFETCH(QString, besideName);
    installA();
    const bool folderThere = existing.endsWith(QLatin1String("/inside"));
    const QString name = folderThere ? existing.section(QLatin1Char('/'), 0, -2) : existing;
    QVERIFY(writeFile(app + "/" + existing, "hers"));
    const QString stage = app + QStringLiteral("/.zk-stage");
    QVERIFY(writeFile(stage + "/" + name, "release"));
    FaultyFileSystem fs;
    if (hers)
        fs.others << app + "/" + existing;
    CTransaction tx(fs, journal);
    QVERIFY(tx.Open(QStringLiteral("run1")));
    QVERIFY(tx.Merge(stage, app, {QStringLiteral("Profiles")}, QStringLiteral("Oem 2")));
    QVERIFY(CTransaction::Commit(fs, journal));
    QVERIFY(!QFileInfo::exists(journal));
    if (besideName.isEmpty()) {
        QCOMPARE(readFile(app + "/" + name), QByteArray("release"));
        QVERIFY(tx.Notes().isEmpty());
    } else {
        QCOMPARE(readFile(app + "/" + existing), QByteArray("hers"));
        QCOMPARE(readFile(app + "/" + besideName), QByteArray("release"));
        QCOMPARE(tx.Notes().size(), 1);
        QVERIFY(tx.Notes().first().contains(app + "/" + besideName));
    }
    // A second run with the same label replaces its own copy beside hers.
    if (!besideName.isEmpty()) {
        QVERIFY(writeFile(stage + "/" + name, "release again"));
        CTransaction again(fs, journal);
        QVERIFY(again.Open(QStringLiteral("run2")));
        QVERIFY(again.Merge(stage, app, {QStringLiteral("Profiles")}, QStringLiteral("Oem 2")));
        QVERIFY(CTransaction::Commit(fs, journal));
        QCOMPARE(readFile(app + "/" + existing), QByteArray("hers"));
        QCOMPARE(readFile(app + "/" + besideName), QByteArray("release again"));
    }
}

// Killed once a profile folder it adds is in place; a user then saves a
// profile there. Undoing keeps the folder with her file; the run's own
// files go, and all else is release A again.
void TestTransaction::undoKeepsUsersFiles()
{
    installA();
    const QStringList a = snapshot(root);
    const QString stage = app + QStringLiteral("/.zk-stage");
    FaultyFileSystem fs;
    {
        CTransaction tx(fs, journal);
        QVERIFY(tx.Open(QStringLiteral("run1")) && tx.Scratch(stage));
        QVERIFY(writeFile(stage + "/Profiles/Beams/Beam.zkp", "beam"));
        QVERIFY(tx.Merge(stage, app, {QStringLiteral("Profiles")}, QStringLiteral("Oem 2")));
    }
    QCOMPARE(readFile(app + "/Profiles/Beams/Beam.zkp"), QByteArray("beam"));
    QVERIFY(writeFile(app + "/Profiles/Beams/mine.zkp", "mine"));
    fs.others << app + "/Profiles/Beams/mine.zkp";
    QStringList log;
    QVERIFY(CTransaction::RollBack(fs, journal, &log));
    QVERIFY(!QFileInfo::exists(journal));
    QCOMPARE(readFile(app + "/Profiles/Beams/mine.zkp"), QByteArray("mine"));
    QVERIFY(!QFileInfo::exists(app + "/Profiles/Beams/Beam.zkp"));
    QVERIFY2(log.contains(QStringLiteral("kept %1: it holds files of other users").arg(app + "/Profiles/Beams")),
             qPrintable(log.join(QLatin1Char('\n'))));
    QVERIFY(QFile::remove(app + "/Profiles/Beams/mine.zkp") && QDir().rmdir(app + "/Profiles/Beams"));
    QCOMPARE(snapshot(root), a);
}

// An undo that cannot be made (the exchange back refused): the stage where
// the earlier files lie stays, and so does the journal; the next try, once
// the exchange works again, puts back exactly release A.
void TestTransaction::failedUndoKeepsStage()
{
    installA();
    const QStringList a = snapshot(root);
    FaultyFileSystem fs;
    QVERIFY(updateToB(fs));
    QCOMPARE(readFile(app + "/Player"), QByteArray("player B"));
    NoExchangeFileSystem refusing;
    QStringList log;
    QVERIFY(!CTransaction::RollBack(refusing, journal, &log));
    QVERIFY(QFileInfo::exists(journal));
    QVERIFY2(log.contains(QStringLiteral("kept %1: earlier files that could not be put back may lie there")
                              .arg(app + "/.zk-stage")),
             qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(readFile(app + "/.zk-stage/Player"), QByteArray("player A"));
    CRootFileSystem healthy;
    bool committed = true;
    QVERIFY(CTransaction::Recover(healthy, journal, &committed));
    QVERIFY(!committed);
    QVERIFY2(sameTree(snapshot(root), a), qPrintable(snapshot(root).join(QLatin1Char('\n'))));
}

// A journal belongs to the run that began it: a step of another run, or a
// later step of a run whose journal is gone, is refused and writes nothing.
void TestTransaction::runIdentity()
{
    installA();
    CRootFileSystem fs;
    CTransaction later(fs, journal);
    QVERIFY(!later.Open(QStringLiteral("run1"), false));
    QVERIFY(!QFileInfo::exists(journal));
    CTransaction first(fs, journal);
    QVERIFY(first.Open(QStringLiteral("run1"), true));
    CTransaction second(fs, journal);
    QVERIFY(second.Open(QStringLiteral("run1"), false));
    CTransaction other(fs, journal);
    QVERIFY(!other.Open(QStringLiteral("run2"), true));
    QVERIFY(!other.MakeFolder(app + "/New", 0755));
    QVERIFY(!QFileInfo::exists(app + "/New"));
    QVERIFY(CTransaction::RollBack(fs, journal));
    CTransaction afterRecovery(fs, journal);
    QVERIFY(!afterRecovery.Open(QStringLiteral("run1"), false));
    QVERIFY(!QFileInfo::exists(journal));
}

QTEST_GUILESS_MAIN(TestTransaction)
#include "tst_transaction.moc"
