/*
 * Exercises the WinPlatform calls against the simulated Windows behind them: registry, path
 * mapping, signature check and elevated start, file copy, shell notification and shell links. A
 * test makes a call, compares the returned status, then looks at what WinSimulation stored or
 * recorded, or at the files on the local disk. The simulation's state is shared by all tests, so
 * its root folder is set once at the start, and the state and drive C are cleared before each test
 * and data row. SimHost lets a list of cases defined elsewhere run against the same simulation, by
 * preparing files for them and reading results back from the simulation's files and call records.
 */
#include "WinPlatformCases.h"
#include "engine/win/WinPlatform.h"
#include "winsim/WinSimulation.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

using namespace WinPlatform;
using WinSimulation::CallKind;
using WinSimulation::KeyAccess;

namespace {

std::wstring W(const QString& s) { return s.toStdWString(); }
QString Q(const std::wstring& s) { return QString::fromStdWString(s); }

// Registry text is passed as raw bytes: two per UTF-16 unit, plus a two-byte terminator that
// counts towards the size. "n" therefore becomes 4 bytes.
QByteArray Utf16z(const QString& text)
{
    QByteArray data(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return data.append(2, '\0');
}

// Reverses Utf16z. The last unit is dropped as the terminator, so 4 bytes are 2 units and give 1
// character; the data must end with a terminator.
QString FromUtf16z(const QByteArray& data)
{
    return QString::fromUtf16(reinterpret_cast<const ushort*>(data.constData()), data.size() / 2 - 1);
}

// Creates the key, or opens it if it exists, writes one value and closes the handle again, so a
// call leaves no open key behind. The status is that of the first step that failed.
Status SetValue(RegRoot root, const QString& key, const QString& name, std::uint32_t type,
                const QByteArray& data)
{
    RegKey handle = 0;
    const Status rc = RegistryCreateKey(root, W(key), &handle, nullptr);
    if (rc != ErrorSuccess)
        return rc;
    // The status is kept until after the close, so the handle is released even when the write is
    // refused.
    const Status set = RegistrySetValue(handle, W(name), type, data.constData(), std::uint32_t(data.size()));
    RegistryCloseKey(handle);
    return set;
}

Status SetText(RegRoot root, const QString& key, const QString& name, const QString& text)
{
    return SetValue(root, key, name, RegSz, Utf16z(text));
}

// Reads a value as the engine does: any type, into a 1000-byte buffer.
Status GetValue(RegRoot root, const QString& key, const QString& name, std::uint32_t* type,
                QByteArray* data, std::uint32_t flags = RrfRtAny)
{
    char buffer[1000];
    std::uint32_t size = sizeof buffer;
    // size goes in as the buffer's capacity and comes back as the number of bytes read, which
    // becomes the length of data. On failure data is emptied, so a test can't compare leftovers
    // from an earlier read.
    const Status rc = RegistryGetValue(root, W(key), W(name), flags, type, buffer, &size);
    *data = rc == ErrorSuccess ? QByteArray(buffer, int(size)) : QByteArray();
    return rc;
}

// A file that can't be opened yields the text "<missing>", so a test can expect either content or
// absence with one string comparison. A directory gives the same result.
QString ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

void WriteFile(const QString& path, const QByteArray& data)
{
    // Parent folders are made here, so tests can write to a path on the freshly emptied drive
    // without preparing it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failure here marks the test as failed but returns only from this helper; the calling test
    // carries on. The macro's plain return is also why the helper has to return void.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Maps a Windows path to its place on the local disk. Direct file access through Qt needs this,
// while the WinPlatform calls take the Windows path itself.
QString Local(const QString& windowsPath) { return Q(LocalPath(W(windowsPath))); }

// The simulation's side of the shared cases (WinPlatformCases.h).
class SimHost : public WinPlatformCases::Host {
public:
    void InstallProgram(const std::wstring& path, std::uint32_t exitCode) override
    {
        // The content is only a marker. The exit code is registered with the simulation under the
        // Windows path and is not part of the file.
        WriteFile(Local(Q(path)), "MZ");
        WinSimulation::SetExitCode(path, exitCode);
    }

    // The simulation's shell link: a header line, then "Name=value" lines
    // (values percent-encoded).
    bool ReadShortcut(const std::wstring& path, std::wstring* target, std::wstring* icon) override
    {
        QFile file(Local(Q(path)));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Anything without this header is reported as not being a link, and the outputs are left
        // untouched.
        if (lines.value(0) != "[ShellLink]")
            return false;
        QMap<QByteArray, QString> fields;
        for (const QByteArray& line : lines.mid(1)) {
            // The first equals sign separates name and value, so a value may contain more of them.
            const int equals = line.indexOf('=');
            // Skips lines with no name, including the empty piece that split leaves after a final
            // newline.
            if (equals > 0)
                fields[line.left(equals)] = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(equals + 1)));
        }
        *target = W(fields.value("Target"));
        *icon = W(fields.value("IconLocation") + QLatin1Char(',') + fields.value("IconIndex"));
        // Icon file and index are joined by a comma, so index 7 ends the text with ",7". Absent
        // fields read as empty strings and do not make the call fail.
        return true;
    }

    // Whether a recorded call set the owner and access list of path: made
    // for it, or a reclaimed tree it lies in.
    static bool Covers(const WinSimulation::Call& call, const std::wstring& path)
    {
        // Both paths are compared in local form, so slash direction and the case of the drive
        // letter make no difference.
        const QString file = Local(Q(call.file));
        const QString local = Local(Q(path));
        // Failed calls changed nothing and don't count. The slash added to the prefix keeps a
        // reclaim of C:/Oem from covering C:/Oem2, while C:/Oem/Sub is covered.
        return call.result == ErrorSuccess
               && (file == local || (call.kind == CallKind::Reclaim && local.startsWith(file + QLatin1Char('/'))));
    }

    // The list last given to the folder (the simulation only records it).
    bool ReadFolderAccess(const std::wstring& folder, std::wstring* description) override
    {
        // The loop doesn't stop at a match: later calls overwrite the description, so the last one
        // that covers the folder wins. With no match the result is false and the output is
        // unchanged.
        bool found = false;
        for (const auto& call : WinSimulation::Calls()) {
            if ((call.kind == CallKind::FolderAccess || call.kind == CallKind::FolderCreate
                 || call.kind == CallKind::Reclaim)
                && Covers(call, folder)) {
                *description = WinPlatformCases::DescribeAccess(call.access, true, true);
                found = true;
            }
        }
        return found;
    }

    // Walks the calls as ReadFolderAccess does, but looks for owner changes in place of access
    // changes. Creating a folder and reclaiming a tree set both, so those two kinds appear in both
    // methods.
    bool ReadFolderOwner(const std::wstring& folder, std::wstring* owner) override
    {
        bool found = false;
        for (const auto& call : WinSimulation::Calls()) {
            if ((call.kind == CallKind::FolderOwner || call.kind == CallKind::FolderCreate
                 || call.kind == CallKind::Reclaim)
                && Covers(call, folder)) {
                *owner = WinPlatformCases::TrusteeName(call.owner);
                found = true;
            }
        }
        return found;
    }

    // The simulation's junctions and symbolic links are the host's links.
    bool MakeLink(const std::wstring& link, const std::wstring& target, bool) override
    {
        // Qt takes the existing target first and the new link second, the reverse of this method's
        // parameters. The last parameter is ignored, since one kind of local link serves for both.
        return QFile::link(Local(Q(target)), Local(Q(link)));
    }

    bool InstallSignedProgram(const std::wstring& path, Signer* signer) override
    {
        // The signature is registered for this content, not for the path, so the written and
        // registered bytes must be identical. They differ from the plain "MZ" of InstallProgram,
        // which keeps those programs from sharing this signature.
        const QByteArray content("MZ signed by the case signer");
        WriteFile(Local(Q(path)), content);
        *signer = Signer{L"Setup case signer", std::string(64, 'C')};
        WinSimulation::SetSignature(content.toStdString(), ErrorSuccess, *signer);
        return true;
    }

    // The next four come in pairs that set and clear one state for a path. A case that starts
    // using a file or holds it open has to end that itself through the matching call.
    bool StartUsing(const std::wstring& path) override { return WinSimulation::SetInUse(path, true); }
    void StopUsing(const std::wstring& path) override { WinSimulation::SetInUse(path, false); }
    bool HoldOpen(const std::wstring& path) override { return WinSimulation::HoldOpen(path, true); }
    void LetGo(const std::wstring& path) override { WinSimulation::HoldOpen(path, false); }
    bool DenyAdministrators(const std::wstring& path) override { return WinSimulation::DenyAdministrators(path); }
};

}  // namespace

// Qt Test runs the private slots in order of declaration: initTestCase once, init before each test
// function and each of its data rows. A slot ending in _data supplies the rows for the test of the
// same name.
class TestWinPlatform : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void sharedCases_data();
    void sharedCases();

    void defaultValueAndNotFound();
    void classesRootIsSoftwareClasses();
    void namesAreCaseInsensitive();
    void keyHandles();
    void deleteTree();
    void accessRights();
    void registryFile();

    void localPath_data();
    void localPath();

    void elevatedStart_data();
    void elevatedStart();
    void copyFile_data();
    void copyFile();
    void changeNotify();
    void shellLinkIsAChange();

private:
    // The spaces in the folder name make every mapped path contain some, so code that splits paths
    // at spaces shows up. Qt replaces the X's with unique characters and removes the folder when
    // the object is destroyed.
    QTemporaryDir m_root{QDir::tempPath() + QStringLiteral("/win sim XXXXXX")};
};

void TestWinPlatform::initTestCase()
{
    QVERIFY(m_root.isValid());
    WinSimulation::SetRoot(W(m_root.path()));
    // Nothing in the test has made this folder, so the check shows that setting the root creates
    // drive C.
    QVERIFY(QFileInfo(m_root.path() + QStringLiteral("/C")).isDir());
}

void TestWinPlatform::init()
{
    WinSimulation::Reset();
    // The folder itself is removed along with its content, so it has to be made again. Only drive
    // C is emptied; files directly under the root stay.
    QDir(m_root.path() + QStringLiteral("/C")).removeRecursively();
    QDir().mkpath(m_root.path() + QStringLiteral("/C"));
}

// ---- The cases shared with the real layer under Wine

void TestWinPlatform::sharedCases_data()
{
    QTest::addColumn<int>("index");
    const auto& cases = WinPlatformCases::Cases();
    // Only the index is stored in a row. sharedCases looks the case up again, which relies on
    // Cases() giving the same order every time.
    for (size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name.c_str()) << int(i);
}

void TestWinPlatform::sharedCases()
{
    QFETCH(int, index);
    SimHost host;
    WinPlatformCases::Checker checker;
    WinPlatformCases::Cases()[size_t(index)].run(host, checker);
    // All failures are printed before the check below ends the test, so one run shows everything
    // the case found.
    for (const std::string& failure : checker.Failures())
        qWarning("%s", failure.c_str());
    QVERIFY(checker.Failures().empty());
}

// ---- Registry

void TestWinPlatform::defaultValueAndNotFound()
{
    // An empty value name means the key's default value. A missing key and a missing value give
    // the same status, so both situations are tried before the value is written.
    const QString key = QStringLiteral("SOFTWARE\\Classes\\Oem");
    std::uint32_t type = RegNone;
    QByteArray data;
    QCOMPARE(GetValue(RegRoot::LocalMachine, key, QString(), &type, &data), ErrorFileNotFound);   // no key

    QCOMPARE(SetText(RegRoot::LocalMachine, key, QStringLiteral("Named"), QStringLiteral("n")), ErrorSuccess);
    QCOMPARE(GetValue(RegRoot::LocalMachine, key, QString(), &type, &data), ErrorFileNotFound);   // no value

    QCOMPARE(SetText(RegRoot::LocalMachine, key, QString(), QStringLiteral("C:/Oem")), ErrorSuccess);
    QCOMPARE(GetValue(RegRoot::LocalMachine, key, QString(), &type, &data), ErrorSuccess);
    QCOMPARE(FromUtf16z(data), QStringLiteral("C:/Oem"));
    QCOMPARE(GetValue(RegRoot::LocalMachine, key, QStringLiteral("Named"), &type, &data), ErrorSuccess);
    QCOMPARE(FromUtf16z(data), QStringLiteral("n"));
    // The dump writes the default value as @ and puts it first, although it was set after "Named".
    QCOMPARE(Q(WinSimulation::DumpKey(RegRoot::LocalMachine, W(key))),
             QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Oem]\n@=\"C:/Oem\"\n\"Named\"=\"n\"\n"));

    // A type outside the requested ones.
    QCOMPARE(GetValue(RegRoot::LocalMachine, key, QString(), &type, &data, RrfRtRegDword), ErrorUnsupportedType);
    QCOMPARE(GetValue(RegRoot::LocalMachine, key, QString(), &type, &data, RrfRtRegSz), ErrorSuccess);
}

void TestWinPlatform::classesRootIsSoftwareClasses()
{
    // Each entry is written through one root and read back through the other, which shows that
    // both lead to the same stored key rather than to a copy.
    QCOMPARE(SetText(RegRoot::ClassesRoot, QStringLiteral(".zk2"), QString(), QStringLiteral("player.zk2")),
             ErrorSuccess);
    QCOMPARE(SetText(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Classes\\pro.zk3\\shell"), QString(),
                     QStringLiteral("x")),
             ErrorSuccess);

    std::uint32_t type = RegNone;
    QByteArray data;
    QCOMPARE(GetValue(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Classes\\.zk2"), QString(), &type, &data),
             ErrorSuccess);
    QCOMPARE(FromUtf16z(data), QStringLiteral("player.zk2"));
    QCOMPARE(GetValue(RegRoot::ClassesRoot, QStringLiteral("pro.zk3\\shell"), QString(), &type, &data),
             ErrorSuccess);
    QCOMPARE(FromUtf16z(data), QStringLiteral("x"));

    QCOMPARE(RegistryDeleteTree(RegRoot::ClassesRoot, L"pro.zk3"), ErrorSuccess);
    QVERIFY(!WinSimulation::KeyExists(RegRoot::LocalMachine, L"SOFTWARE\\Classes\\pro.zk3"));
    QVERIFY(WinSimulation::KeyExists(RegRoot::LocalMachine, L"SOFTWARE\\Classes\\.zk2"));
    // The heading uses the root that was asked for, although the key is also found under
    // HKEY_LOCAL_MACHINE.
    QCOMPARE(Q(WinSimulation::DumpKey(RegRoot::ClassesRoot, L".zk2")),
             QStringLiteral("[HKEY_CLASSES_ROOT\\.zk2]\n@=\"player.zk2\"\n"));
}

void TestWinPlatform::namesAreCaseInsensitive()
{
    std::uint32_t disposition = 0;
    RegKey key = 0;
    QCOMPARE(RegistryCreateKey(RegRoot::LocalMachine, L"SOFTWARE\\Classes\\Player.ZK2", &key, &disposition),
             ErrorSuccess);
    QCOMPARE(disposition, RegCreatedNewKey);
    const QByteArray first = Utf16z(QStringLiteral("one"));
    QCOMPARE(RegistrySetValue(key, L"Name", RegSz, first.constData(), std::uint32_t(first.size())), ErrorSuccess);
    QCOMPARE(RegistryCloseKey(key), ErrorSuccess);

    // The same key in another spelling has to be opened, not created, which the disposition
    // reports. The value written next likewise replaces "Name" in spite of the different case.
    QCOMPARE(RegistryCreateKey(RegRoot::LocalMachine, L"software\\CLASSES\\player.zk2", &key, &disposition),
             ErrorSuccess);
    QCOMPARE(disposition, RegOpenedExistingKey);
    const QByteArray second = Utf16z(QStringLiteral("two"));
    QCOMPARE(RegistrySetValue(key, L"NAME", RegSz, second.constData(), std::uint32_t(second.size())), ErrorSuccess);
    QCOMPARE(RegistryCloseKey(key), ErrorSuccess);

    std::uint32_t type = RegNone;
    QByteArray data;
    // A third spelling, read through the other root, has to find the second text. In the dump that
    // follows, the heading repeats the path as requested, while the value keeps its first
    // spelling.
    QCOMPARE(GetValue(RegRoot::ClassesRoot, QStringLiteral("PLAYER.zk2"), QStringLiteral("name"), &type, &data),
             ErrorSuccess);
    QCOMPARE(FromUtf16z(data), QStringLiteral("two"));
    // One key and one value, under the names they were created with.
    QCOMPARE(Q(WinSimulation::DumpKey(RegRoot::LocalMachine, L"Software\\Classes\\Player.zk2")),
             QStringLiteral("[HKEY_LOCAL_MACHINE\\Software\\Classes\\Player.zk2]\n\"Name\"=\"two\"\n"));
    // Forward slashes are part of a key's name, not separators.
    QCOMPARE(SetText(RegRoot::LocalMachine, QStringLiteral("SOFTWARE/Oem"), QString(), QStringLiteral("x")),
             ErrorSuccess);
    QVERIFY(!WinSimulation::KeyExists(RegRoot::LocalMachine, L"SOFTWARE\\Oem"));
}

void TestWinPlatform::keyHandles()
{
    RegKey key = 0;
    std::uint32_t disposition = 0;
    QCOMPARE(RegistryCreateKey(RegRoot::LocalMachine,
                               L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Oem", &key,
                               &disposition),
             ErrorSuccess);
    QVERIFY(key != 0);
    QCOMPARE(disposition, RegCreatedNewKey);
    // Only the deepest key was asked for; the ones above it are created on the way and hold no
    // open handle, so the count is 1.
    QVERIFY(WinSimulation::KeyExists(RegRoot::LocalMachine, L"SOFTWARE\\WOW6432Node\\Microsoft"));
    QCOMPARE(WinSimulation::OpenKeyCount(), 1);

    // Deleted while open: the handle stays dead, even when the key comes back.
    QCOMPARE(RegistryDeleteTree(RegRoot::LocalMachine, L"SOFTWARE\\WOW6432Node"), ErrorSuccess);
    const QByteArray data = Utf16z(QStringLiteral("Oem"));
    QCOMPARE(RegistrySetValue(key, L"DisplayName", RegSz, data.constData(), std::uint32_t(data.size())),
             ErrorKeyDeleted);
    // Brings back a key at the same path through a separate handle. The old handle must still
    // report a deleted key, so it can't be tied to the path alone.
    QCOMPARE(SetText(RegRoot::LocalMachine,
                     QStringLiteral("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Oem"),
                     QString(), QStringLiteral("x")),
             ErrorSuccess);
    QCOMPARE(RegistrySetValue(key, L"DisplayName", RegSz, data.constData(), std::uint32_t(data.size())),
             ErrorKeyDeleted);

    // A handle to a deleted key still counts as open and has to be closed. After that its number
    // is invalid, for a second close as well as for a write.
    QCOMPARE(RegistryCloseKey(key), ErrorSuccess);
    QCOMPARE(WinSimulation::OpenKeyCount(), 0);
    QCOMPARE(RegistryCloseKey(key), ErrorInvalidHandle);
    QCOMPARE(RegistrySetValue(key, L"DisplayName", RegSz, data.constData(), std::uint32_t(data.size())),
             ErrorInvalidHandle);
    // A leading backslash is rejected as a bad path and isn't skipped. The line after it passes a
    // root value that is not accepted, which counts as an invalid handle.
    QCOMPARE(RegistryCreateKey(RegRoot::LocalMachine, L"\\SOFTWARE\\X", &key, nullptr), ErrorBadPathname);
    QCOMPARE(RegistryCreateKey(RegRoot(0x80000001u), L"SOFTWARE\\X", &key, nullptr), ErrorInvalidHandle);
}

void TestWinPlatform::deleteTree()
{
    QCOMPARE(SetText(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Classes\\player.zk2"), QString(),
                     QStringLiteral("Player files")),
             ErrorSuccess);
    QCOMPARE(SetText(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Classes\\player.zk2\\shell\\open\\command"),
                     QString(), QStringLiteral("cmd")),
             ErrorSuccess);
    // This name merely starts with the name of the deleted key. It would vanish if the deletion
    // matched by text prefix instead of by whole path parts.
    QCOMPARE(SetText(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Classes\\player.zk2x"), QString(),
                     QStringLiteral("sibling")),
             ErrorSuccess);

    QCOMPARE(RegistryDeleteTree(RegRoot::LocalMachine, L"SOFTWARE\\Classes\\PLAYER.zk2"), ErrorSuccess);
    QVERIFY(!WinSimulation::KeyExists(RegRoot::LocalMachine, L"SOFTWARE\\Classes\\player.zk2"));
    QVERIFY(!WinSimulation::KeyExists(RegRoot::LocalMachine, L"SOFTWARE\\Classes\\player.zk2\\shell\\open"));
    QVERIFY(WinSimulation::KeyExists(RegRoot::LocalMachine, L"SOFTWARE\\Classes\\player.zk2x"));
    QVERIFY(WinSimulation::KeyExists(RegRoot::LocalMachine, L"SOFTWARE\\Classes"));

    QCOMPARE(RegistryDeleteTree(RegRoot::LocalMachine, L"SOFTWARE\\Classes\\player.zk2"), ErrorFileNotFound);
    QCOMPARE(RegistryDeleteTree(RegRoot::ClassesRoot, L"Nothing\\Below"), ErrorFileNotFound);
    // An empty path would mean the root itself, and that deletion is refused.
    QCOMPARE(RegistryDeleteTree(RegRoot::LocalMachine, L""), ErrorAccessDenied);
}

void TestWinPlatform::accessRights()
{
    QCOMPARE(SetText(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Classes\\Oem"), QString(),
                     QStringLiteral("C:/Oem")),
             ErrorSuccess);
    // The rule also holds for the keys below SOFTWARE, and for the same keys reached through
    // ClassesRoot. Reading still works, but even opening the existing Oem key with
    // RegistryCreateKey fails, as that call asks for write access.
    WinSimulation::SetKeyAccess(RegRoot::LocalMachine, L"SOFTWARE", KeyAccess::ReadOnly);

    std::uint32_t type = RegNone;
    QByteArray data;
    QCOMPARE(GetValue(RegRoot::ClassesRoot, QStringLiteral("Oem"), QString(), &type, &data), ErrorSuccess);
    RegKey key = 0;
    QCOMPARE(RegistryCreateKey(RegRoot::ClassesRoot, L"Oem", &key, nullptr), ErrorAccessDenied);
    QCOMPARE(RegistryCreateKey(RegRoot::LocalMachine, L"SOFTWARE\\New", &key, nullptr), ErrorAccessDenied);
    QCOMPARE(RegistryDeleteTree(RegRoot::LocalMachine, L"SOFTWARE\\Classes\\Oem"), ErrorAccessDenied);
    // A refused creation must not leave the key behind.
    QVERIFY(!WinSimulation::KeyExists(RegRoot::LocalMachine, L"SOFTWARE\\New"));

    // A more specific rule wins.
    WinSimulation::SetKeyAccess(RegRoot::ClassesRoot, L"Oem", KeyAccess::Denied);
    QCOMPARE(GetValue(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Classes\\Oem"), QString(), &type, &data),
             ErrorAccessDenied);
    // Names the same key through the other root and in lower case, and so replaces the Denied
    // rule. The new subkey then follows Full from Oem, its nearest rule, not ReadOnly from
    // SOFTWARE.
    WinSimulation::SetKeyAccess(RegRoot::LocalMachine, L"software\\classes\\oem", KeyAccess::Full);
    QCOMPARE(RegistryCreateKey(RegRoot::ClassesRoot, L"Oem\\Sub", &key, nullptr), ErrorSuccess);
    QCOMPARE(RegistryCloseKey(key), ErrorSuccess);
}

void TestWinPlatform::registryFile()
{
    // The values below are chosen for what a text file could lose: quotes and backslashes, a
    // number, an expandable string and a key without values.
    const QString file = m_root.filePath(QStringLiteral("registry.reg"));
    WinSimulation::SetRegistryFile(W(file));
    QCOMPARE(SetText(RegRoot::ClassesRoot, QStringLiteral("Oem"), QString(), QStringLiteral("C:/a \"b\" \\c")),
             ErrorSuccess);
    // The bytes are little-endian, so 07 00 00 00 is the number 7 and is dumped as dword:00000007.
    // The length is given because the data contains zero bytes.
    QCOMPARE(SetValue(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Empty\\Key"), QStringLiteral("n"), RegDword,
                      QByteArray("\x07\x00\x00\x00", 4)),
             ErrorSuccess);
    QCOMPARE(SetValue(RegRoot::LocalMachine, QStringLiteral("SOFTWARE\\Empty\\Key"), QStringLiteral("e"),
                      RegExpandSz, Utf16z("%X%")),
             ErrorSuccess);
    RegKey key = 0;
    // With no values to list, this key can survive the round trip only through its own heading.
    QCOMPARE(RegistryCreateKey(RegRoot::LocalMachine, L"SOFTWARE\\No values", &key, nullptr), ErrorSuccess);
    QCOMPARE(RegistryCloseKey(key), ErrorSuccess);
    const QString before = Q(WinSimulation::DumpKey(RegRoot::LocalMachine, L"SOFTWARE"));
    // The file is read while still in use, so changes must reach it without a closing step. Each
    // quote and backslash in the value is stored with a backslash in front.
    QVERIFY(ReadFile(file).contains(QStringLiteral("@=\"C:/a \\\"b\\\" \\\\c\"")));

    WinSimulation::SetRegistryFile(L"");   // memory only again, starting empty
    QVERIFY(!WinSimulation::KeyExists(RegRoot::LocalMachine, L"SOFTWARE"));
    // Attaching an existing file loads it. The registry was just shown to be empty, so a dump
    // equal to the earlier one can only come from the file.
    WinSimulation::SetRegistryFile(W(file));
    QCOMPARE(Q(WinSimulation::DumpKey(RegRoot::LocalMachine, L"SOFTWARE")), before);
    QVERIFY(before.contains(QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\No values]\n")));
    QVERIFY(before.contains(QStringLiteral("\"n\"=dword:00000007\n")));

    WinSimulation::SetRegistryFile(L"");
}

// ---- Messages and paths

void TestWinPlatform::localPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("local");   // <root> stands for the simulation root
    QTest::newRow("drive path") << "C:/Oem/Player.exe" << "<root>/C/Oem/Player.exe";
    // The drive letter becomes upper case and backslashes become slashes, while the rest keeps its
    // case and the trailing separator stays.
    QTest::newRow("backslashes, lower-case drive") << "c:\\Oem\\Drivers\\" << "<root>/C/Oem/Drivers/";
    QTest::newRow("drive only") << "C:" << "<root>/C";
    QTest::newRow("other drive root") << "D:/" << "<root>/D";
    // A path that is already local passes through unchanged and isn't placed under the root.
    QTest::newRow("local absolute path") << "/tmp/ZkSetupTemp/a.vbs" << "/tmp/ZkSetupTemp/a.vbs";
    QTest::newRow("relative") << "sub\\file.txt" << "sub/file.txt";
}

void TestWinPlatform::localPath()
{
    QFETCH(QString, path);
    QFETCH(QString, local);
    // The root is a new temporary folder on each run, so it can be filled in only here.
    QCOMPARE(Local(path), local.replace(QStringLiteral("<root>"), Q(WinSimulation::Root())));
}

// ---- Processes, files, shell

void TestWinPlatform::elevatedStart_data()
{
    // The first five columns set the scene and the last two are the expected statuses of the
    // signature check and of the start.
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("setTrust");
    QTest::addColumn<Status>("trust");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<uint>("exitCode");
    QTest::addColumn<Status>("trustResult");
    QTest::addColumn<Status>("startResult");

    QTest::newRow("trusted") << true << true << ErrorSuccess << true << 0u << ErrorSuccess << ErrorSuccess;
    QTest::newRow("trusted, exit code 3") << true << true << ErrorSuccess << true << 3u << ErrorSuccess
                                          << ErrorSuccess;
    // The start succeeds here and in the next row: a failed signature check doesn't block it at
    // this level, so callers have to act on the result themselves.
    QTest::newRow("unsigned") << true << false << ErrorSuccess << true << 0u << TrustENoSignature << ErrorSuccess;
    QTest::newRow("bad signature") << true << true << TrustEBadDigest << true << 0u << TrustEBadDigest
                                   << ErrorSuccess;
    QTest::newRow("elevation declined") << true << true << ErrorSuccess << false << 0u << ErrorSuccess
                                        << ErrorCancelled;
    // A signature is registered for the content even in this row, yet both calls must report the
    // missing file.
    QTest::newRow("missing file") << false << true << ErrorSuccess << true << 0u << ErrorFileNotFound
                                  << ErrorFileNotFound;
}

// The driver installer's sequence: signature check, elevated start, wait,
// exit code, handle closed.
void TestWinPlatform::elevatedStart()
{
    QFETCH(bool, exists);
    QFETCH(bool, setTrust);
    QFETCH(Status, trust);
    QFETCH(bool, accept);
    QFETCH(uint, exitCode);
    QFETCH(Status, trustResult);
    QFETCH(Status, startResult);

    const QString file = QStringLiteral("C:/Oem/Drivers/usb dmx drivers.exe");
    if (exists)
        WriteFile(Local(file), "MZ");
    // Registered for the same bytes that were written above. Without this step the content counts
    // as unsigned.
    if (setTrust)
        WinSimulation::SetSignature("MZ", trust);
    WinSimulation::SetElevationAccepted(accept);
    WinSimulation::SetExitCode(W(file), exitCode);

    QCOMPARE(VerifyFileTrust(W(file)), trustResult);
    Handle process = 0;
    QCOMPARE(ShellExecuteProcess(L"runas", W(file), L"/S", &process), startResult);
    // A handle is given out exactly when the start succeeds, so a declined or failed start leaves
    // nothing to wait for or close.
    QCOMPARE(process != 0, startResult == ErrorSuccess);
    if (process) {
        QCOMPARE(WaitForProcess(process, Infinite), WaitObject0);
        // No row uses 99, so the comparison fails if the call doesn't write the exit code.
        std::uint32_t code = 99;
        QCOMPARE(ProcessExitCode(process, &code), ErrorSuccess);
        QCOMPARE(code, std::uint32_t(exitCode));
        QCOMPARE(CloseProcessHandle(process), ErrorSuccess);
    }
    QCOMPARE(WinSimulation::OpenHandleCount(), 0);

    const auto calls = WinSimulation::Calls();
    // Waiting, reading the exit code and closing the handle are not recorded. The two recorded
    // calls keep the path as it was passed, not its local form.
    QCOMPARE(calls.size(), size_t(2));
    QVERIFY(calls[0].kind == CallKind::VerifyTrust);
    QCOMPARE(Q(calls[0].file), file);
    QCOMPARE(calls[0].result, trustResult);
    QVERIFY(calls[1].kind == CallKind::ShellExecute);
    QCOMPARE(Q(calls[1].verb), QStringLiteral("runas"));
    QCOMPARE(Q(calls[1].file), file);
    QCOMPARE(Q(calls[1].arguments), QStringLiteral("/S"));
    QCOMPARE(calls[1].result, startResult);
}

void TestWinPlatform::copyFile_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<Status>("result");
    QTest::addColumn<QString>("target");   // content of "to" afterwards

    QTest::newRow("new file") << "C:/Oem/src.txt" << "C:\\Oem\\dst.txt" << 0u << ErrorSuccess << "source";
    QTest::newRow("replacing") << "C:/Oem/src.txt" << "C:/Oem/old.txt" << 0u << ErrorSuccess << "source";
    QTest::newRow("not replacing") << "C:/Oem/src.txt" << "C:/Oem/old.txt" << uint(CopyFileFailIfExists)
                                   << ErrorFileExists << "old";
    QTest::newRow("missing source") << "C:/Oem/none.txt" << "C:/Oem/old.txt" << 0u << ErrorFileNotFound << "old";
    // Copying doesn't create missing folders; the target's folder must exist beforehand.
    QTest::newRow("missing target directory") << "C:/Oem/src.txt" << "C:/Nowhere/dst.txt" << 0u
                                              << ErrorPathNotFound << "<missing>";
    // ReadFile can't open a directory, so "<missing>" is the expected text although the path
    // exists.
    QTest::newRow("target is a directory") << "C:/Oem/src.txt" << "C:/Oem/dir" << 0u << ErrorAccessDenied
                                           << "<missing>";
    // Replacing a file by itself must not delete it.
    QTest::newRow("onto itself") << "C:/Oem/src.txt" << "c:\\Oem\\src.txt" << 0u << ErrorSharingViolation
                                 << "source";
}

void TestWinPlatform::copyFile()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(uint, flags);
    QFETCH(Status, result);
    QFETCH(QString, target);

    // The files are prepared directly on the local disk, past the simulated calls, so the copy
    // below stays the only recorded call.
    WriteFile(Local(QStringLiteral("C:/Oem/src.txt")), "source");
    WriteFile(Local(QStringLiteral("C:/Oem/old.txt")), "old");
    QDir().mkpath(Local(QStringLiteral("C:/Oem/dir")));

    QCOMPARE(CopyFileWithFlags(W(from), W(to), flags), result);
    QCOMPARE(ReadFile(Local(to)), target);
    // The source must survive in every row, above all when it is copied onto itself under another
    // spelling.
    QCOMPARE(ReadFile(Local(QStringLiteral("C:/Oem/src.txt"))), QStringLiteral("source"));
    const auto calls = WinSimulation::Calls();
    // The copy is recorded once whether it succeeds or fails, with the destination spelled as the
    // caller gave it.
    QCOMPARE(calls.size(), size_t(1));
    QVERIFY(calls[0].kind == CallKind::CopyFile);
    QCOMPARE(Q(calls[0].destination), to);
}

void TestWinPlatform::changeNotify()
{
    ShellChangeNotify(ShcneAssocChanged, ShcnfIdList);
    const auto calls = WinSimulation::Calls();
    QCOMPARE(calls.size(), size_t(1));
    QVERIFY(calls[0].kind == CallKind::ChangeNotify);
    QCOMPARE(calls[0].eventId, ShcneAssocChanged);
    QCOMPARE(calls[0].flags, ShcnfIdList);
}

// Saving a shell link is a change: recorded with what was saved, and failed
// when a test says so, leaving nothing behind.
void TestWinPlatform::shellLinkIsAChange()
{
    // Made directly on the local disk, so it doesn't count as a change and shift the numbering
    // used below.
    QDir().mkpath(Local(QStringLiteral("C:/Oem")));
    const ShellLink link{L"C:\\Oem\\Pro.exe", L"C:\\Oem", L"C:\\Oem\\Pro.exe", 7, L"Pro"};
    // Changes are counted from 1, so the first link is saved and the second one fails.
    WinSimulation::FailChange(2, ErrorDiskFull);
    QCOMPARE(CreateShellLink(L"C:\\Oem\\Pro.lnk", link), ErrorSuccess);
    QCOMPARE(CreateShellLink(L"C:\\Oem\\Again.lnk", link), ErrorDiskFull);
    QVERIFY(!QFile::exists(Local(QStringLiteral("C:/Oem/Again.lnk"))));
    // The failed attempt counts as a change too, and both attempts appear in the call list with
    // their own status.
    QCOMPARE(WinSimulation::ChangeCount(), 2);

    const auto calls = WinSimulation::Calls();
    QCOMPARE(calls.size(), size_t(2));
    QVERIFY(calls[0].kind == CallKind::ShellLink && calls[1].kind == CallKind::ShellLink);
    QCOMPARE(Q(calls[0].file), QStringLiteral("C:\\Oem\\Pro.lnk"));
    QCOMPARE(Q(calls[0].link.target), QStringLiteral("C:\\Oem\\Pro.exe"));
    QCOMPARE(calls[0].link.iconIndex, 7);
    QCOMPARE(calls[0].result, ErrorSuccess);
    QCOMPARE(calls[1].result, ErrorDiskFull);
}

// Runs the tests without a graphical application, so no display is needed. The include after it is
// required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestWinPlatform)
#include "tst_winplatform.moc"
