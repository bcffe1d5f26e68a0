// Simulation of the Windows layer for the other platforms: an in-memory
// registry, files under a directory standing for the drives, processes that
// end at once with a chosen exit code, and shell links saved as small text
// files that name their fields.

#include "engine/win/WinPlatform.h"
#include "winsim/WinSimulation.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

using namespace WinPlatform;
using WinSimulation::KeyAccess;

namespace {

// The name keeps the spelling it was first written with, because lookups go through the folded map
// key. The data holds the raw bytes as the caller gave them, with whatever terminating zeros they
// had.
struct RegValue {
    QString name;
    std::uint32_t type = RegNone;
    QByteArray data;
};

// A parent owns its children through the map, so erasing one entry frees the whole subtree.
// Pointers got from FindNode into that subtree are dead afterwards. The map keys are folded for
// lookup, while the name member keeps the spelling for dumps.
struct RegNode {
    QString name;
    // Each created node gets its own number and the root keeps 0. An open key compares it to
    // notice that its key was deleted and made again under the same path.
    std::uint64_t id = 0;
    std::map<QString, std::unique_ptr<RegNode>> children;   // by case-folded name
    std::map<QString, RegValue> values;                     // by case-folded name
};

// Holds a path and an id, not a node pointer, so deleting the key can leave no dangling pointer
// here. RegistrySetValueBody looks the node up afresh and compares the id.
struct OpenKey {
    QStringList path;   // case-folded, from HKEY_LOCAL_MACHINE
    std::uint64_t id = 0;
};

// A simulated process is over by the time its handle is given out, so the exit code chosen at the
// start is all there is to keep.
struct SimHandle {
    std::uint32_t exitCode = 0;
};

// The path is case-folded and counted from HKEY_LOCAL_MACHINE. A rule covers its key and
// everything below, until a rule with a longer matching path takes over (see AccessOf).
struct AccessRule {
    QStringList path;
    KeyAccess access;
};

// What VerifyFileSigner answers for one file content. The signer is handed out only when the
// result is ErrorSuccess.
struct Signature {
    Status result = ErrorSuccess;
    Signer signer;
};

// Everything the simulation remembers, in the single instance that Sim() makes. No lock guards it,
// so calls from several threads at once would race on it.
struct State {
    RegNode machine;
    std::uint64_t nextNodeId = 1;
    QString registryFile;
    std::map<RegKey, OpenKey> keys;
    // Grows by 4 for each key handed out and is not rewound by Reset, so a key left over from
    // before a Reset cannot match a newer one.
    RegKey nextKey = 0x100;
    std::map<Handle, SimHandle> handles;
    // Process handles and held folders draw from this one counter, so a value stands in at most
    // one of the two maps.
    Handle nextHandle = 0x1000;
    QString root;
    std::vector<AccessRule> access;
    bool elevationAccepted = true;
    // Keyed by the bytes and not by the path, so a copied or renamed file keeps its signature and
    // a file changed by one byte loses it.
    std::map<QByteArray, Signature> signatures;   // by file content
    Status defaultTrust = TrustENoSignature;
    std::map<QString, std::vector<AccessEntry>> folderRights;   // by FileKey
    std::function<void(const WinSimulation::Call&)> afterCall;
    // Set while the afterCall hook runs, so that simulated calls made by the hook itself are
    // recorded without entering the hook again.
    bool inAfterCall = false;
    std::map<QString, std::uint32_t> exitCodes;
    std::vector<WinSimulation::Call> calls;
    std::map<QString, Trustee> owners;   // by FileKey; others: CurrentUser
    // Counts attempts, starting at 1: a change that is refused or fails by injection uses up its
    // number too.
    int changes = 0;
    // The number of the change that is to fail; 0 turns injection off.
    int failAt = 0;
    bool failFromThenOn = false;
    Status failStatus = ErrorSuccess;
    std::function<void(int)> afterChange;
    // Files are marked by identity, so the mark follows a file through a rename and holds
    // whichever spelling of the path is used. InUse, Denied and OpenElsewhere look it up with the
    // identity of the link itself when the path is a link.
    std::set<std::pair<std::uint64_t, std::uint64_t>> inUse;   // device and inode of files in use
    std::set<std::pair<std::uint64_t, std::uint64_t>> denied;  // objects whose access list denies the administrators
    // The path is the one the file had when HoldOpen marked it. HandleBelow checks that the same
    // file still lies there before it relies on the path.
    std::map<std::pair<std::uint64_t, std::uint64_t>, QString> heldOpen;   // files open elsewhere, with their path
    struct Held {
        QString local;
        std::pair<std::uint64_t, std::uint64_t> id;
    };
    std::map<Handle, Held> heldFolders;   // HoldFolder, by handle
};

// Declared early because Sim() loads the registry while it builds the state, and the loader needs
// helpers that come later.
void LoadRegistry(State& s);

// Builds the state on first use and never deletes it, so it stays usable while other static
// objects are destroyed. The two environment variables are read only then; later changes go
// through SetRoot and SetRegistryFile.
State& Sim()
{
    static State* state = nullptr;
    if (!state) {
        // The pointer must be set before LoadRegistry runs: that goes through CreateNodes, which
        // calls Sim() again and has to get this same object instead of starting a second one.
        state = new State;
        state->machine.name = QStringLiteral("HKEY_LOCAL_MACHINE");
        QString root = qEnvironmentVariable("SETUP_WIN_SIM_ROOT");
        if (root.isEmpty())
            root = QDir::tempPath() + QStringLiteral("/SetupWinSim");
        state->root = QDir::cleanPath(QDir(root).absolutePath());
        // Drive letters are folders directly under the root, so "C:\App" lies at root/C/App. C is
        // made at once so that paths on it have an existing parent.
        QDir().mkpath(state->root + QStringLiteral("/C"));
        state->registryFile = qEnvironmentVariable("SETUP_WIN_SIM_REGISTRY");
        LoadRegistry(*state);
    }
    return *state;
}

QString FromW(const std::wstring& s) { return QString::fromStdWString(s); }
std::wstring ToW(const QString& s) { return s.toStdWString(); }
// The one form in which registry names, file keys and verbs are compared. Stored keys and lookups
// must both pass through it, or entries are not found.
QString Fold(const QString& s) { return s.toCaseFolded(); }

// Counts a change about to be made: the injected fault, or ErrorSuccess.
Status BeginChange()
{
    State& s = Sim();
    // The number is taken before the change is tried, so the count runs on even when the change
    // then fails.
    const int number = ++s.changes;
    // With failAt 3 and failFromThenOn false only the third change fails; with true the third and
    // all later ones do. The callers test the result as a condition, so a failStatus of
    // ErrorSuccess would inject nothing.
    if (s.failAt > 0 && (number == s.failAt || (s.failFromThenOn && number > s.failAt)))
        return s.failStatus;
    return ErrorSuccess;
}

// After a change that was made (rc == ErrorSuccess): the test's hook.
Status EndChange(Status rc)
{
    State& s = Sim();
    if (rc == ErrorSuccess && s.afterChange) {
        // Runs a copy, so that the hook may replace or clear itself through SetAfterChange or
        // Reset without destroying the function being run. There is no guard against re-entry as
        // in Record: a counted change made inside the hook calls it again.
        const auto hook = s.afterChange;
        hook(s.changes);
    }
    return rc;
}

// ---- Registry tree

QString RootName(RegRoot root)
{
    return root == RegRoot::ClassesRoot ? QStringLiteral("HKEY_CLASSES_ROOT")
                                        : QStringLiteral("HKEY_LOCAL_MACHINE");
}

bool ValidRoot(RegRoot root)
{
    return root == RegRoot::LocalMachine || root == RegRoot::ClassesRoot;
}

// Splits a key path below root into components from HKEY_LOCAL_MACHINE
// (HKEY_CLASSES_ROOT is its SOFTWARE\Classes). Only backslashes separate.
Status SplitKey(RegRoot root, const std::wstring& subKey, QStringList* parts)
{
    if (!ValidRoot(root))
        return ErrorInvalidHandle;
    const QString key = FromW(subKey);
    // Only a leading backslash is refused. Doubled and trailing ones vanish in the split below, so
    // "SOFTWARE\\App\" written with an extra separator still has two parts. An empty key below
    // HKEY_LOCAL_MACHINE gives an empty list, which means the hive itself.
    if (key.startsWith(QLatin1Char('\\')))
        return ErrorBadPathname;
    parts->clear();
    // Both roots end in one tree: ".txt\shell" under HKEY_CLASSES_ROOT becomes SOFTWARE, Classes,
    // .txt, shell and is the same node as the one reached through HKEY_LOCAL_MACHINE.
    if (root == RegRoot::ClassesRoot)
        *parts << QStringLiteral("SOFTWARE") << QStringLiteral("Classes");
    *parts += key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return ErrorSuccess;
}

QStringList Folded(const QStringList& parts)
{
    QStringList folded;
    for (const QString& p : parts)
        folded << Fold(p);
    return folded;
}

// Walks down by folded names and gives null as soon as a part is missing; an empty list gives the
// root. The pointer is good only until the node or a key above it is deleted.
RegNode* FindNode(const QStringList& parts)
{
    RegNode* node = &Sim().machine;
    for (const QString& part : parts) {
        auto it = node->children.find(Fold(part));
        if (it == node->children.end())
            return nullptr;
        node = it->second.get();
    }
    return node;
}

// The rule with the longest path that is a prefix of the key decides, and a key without one is
// Full. With SOFTWARE denied and SOFTWARE\App set to Full, SOFTWARE\App\Sub is Full and
// SOFTWARE\Other is denied.
KeyAccess AccessOf(const QStringList& parts)
{
    const QStringList folded = Folded(parts);
    KeyAccess result = KeyAccess::Full;
    int best = -1;
    for (const AccessRule& rule : Sim().access) {
        // The -1 start lets a rule with an empty path, one for the whole hive, win over no rule.
        // Two matching rules of equal length cannot occur, because SetKeyAccess keeps one rule for
        // each path.
        if (rule.path.size() > folded.size() || rule.path.size() <= best)
            continue;
        if (folded.mid(0, rule.path.size()) == rule.path) {
            best = rule.path.size();
            result = rule.access;
        }
    }
    return result;
}

bool IsStringType(std::uint32_t type)
{
    return type == RegSz || type == RegExpandSz || type == RegMultiSz;
}

// Takes off every trailing zero, not just one, while zeros inside the text stay. An odd last byte
// is ignored because only whole units are counted.
QString Utf16ToString(const QByteArray& data)
{
    int units = data.size() / 2;
    const auto* p = reinterpret_cast<const ushort*>(data.constData());
    while (units > 0 && p[units - 1] == 0)
        --units;
    return QString::fromUtf16(p, units);
}

// Adds one terminating zero unit, as registry strings are stored: "ab" gives 6 bytes and an empty
// text gives 2.
QByteArray StringToUtf16(const QString& text)
{
    QByteArray data(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    data.append(2, '\0');
    return data;
}

// The filter bit RegistryGetValue compares with the caller's flags. A type not listed here has no
// bit, so it is delivered only to a caller that asks for RrfRtAny.
std::uint32_t TypeFlag(std::uint32_t type)
{
    switch (type) {
    case RegNone: return 0x01;
    case RegSz: return 0x02;
    case RegExpandSz: return 0x04;
    case RegBinary: return 0x08;
    case RegDword: return 0x10;
    case RegMultiSz: return 0x20;
    case RegQword: return 0x40;
    default: return 0;
    }
}

// ---- Registry export text (dump and persistence)

QString QuoteRegString(const QString& s)
{
    // Only backslash and quote are escaped, which ParseQuoted undoes. Line breaks would split the
    // entry in the file, so IsPlainString keeps string data that has them away from this form.
    QString out = QStringLiteral("\"");
    for (QChar c : s) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out + QLatin1Char('"');
}

// True only when the quoted form gives back exactly the same bytes: a RegSz of whole units with
// one terminating zero, no zero inside and no line break. Everything else is written as hex, since
// for example an unterminated string would come back with a terminator added.
bool IsPlainString(const RegValue& v)
{
    if (v.type != RegSz || v.data.size() < 2 || v.data.size() % 2 != 0)
        return false;
    const auto* p = reinterpret_cast<const ushort*>(v.data.constData());
    const int units = v.data.size() / 2;
    if (p[units - 1] != 0)
        return false;
    for (int i = 0; i < units - 1; ++i) {
        if (p[i] == 0 || p[i] == '\n' || p[i] == '\r')
            return false;
    }
    return true;
}

QString ValueText(const RegValue& v)
{
    if (IsPlainString(v))
        return QuoteRegString(Utf16ToString(v.data));
    // A RegDword that is not 4 bytes long falls through to the hex form, so its odd length
    // survives. The value 1 is written as dword:00000001.
    if (v.type == RegDword && v.data.size() == 4) {
        quint32 n = 0;
        std::memcpy(&n, v.data.constData(), 4);
        return QStringLiteral("dword:%1").arg(n, 8, 16, QLatin1Char('0'));
    }
    // RegBinary is plain "hex:"; other types carry their number in hex, so an expandable string
    // "A" becomes hex(2):41,00,00,00. ParseValueData needs that number to restore the type.
    QString text = v.type == RegBinary ? QStringLiteral("hex:")
                                       : QStringLiteral("hex(%1):").arg(v.type, 0, 16);
    QStringList bytes;
    for (char b : v.data)
        bytes << QStringLiteral("%1").arg(uchar(b), 2, 16, QLatin1Char('0'));
    return text + bytes.join(QLatin1Char(','));
}

// Writes the key before its children. A key without values still gets its header line, which is
// how empty keys survive saving. The maps are sorted by folded name, so the text does not depend
// on the order of creation.
void DumpNode(const RegNode& node, const QString& path, QString& out)
{
    out += QLatin1Char('[') + path + QStringLiteral("]\n");
    for (const auto& entry : node.values) {
        const RegValue& v = entry.second;
        out += (v.name.isEmpty() ? QStringLiteral("@") : QuoteRegString(v.name)) + QLatin1Char('=')
            + ValueText(v) + QLatin1Char('\n');
    }
    for (const auto& child : node.children)
        DumpNode(*child.second, path + QLatin1Char('\\') + child.second->name, out);
}

// Rewrites the whole file after a change to the tree and does nothing when no file is set. Code
// that alters nodes has to call it, or the change lives only in this process.
void SaveRegistry()
{
    State& s = Sim();
    if (s.registryFile.isEmpty())
        return;
    QString text = QStringLiteral("Windows Registry Editor Version 5.00\n\n");
    for (const auto& child : s.machine.children)
        DumpNode(*child.second, s.machine.name + QLatin1Char('\\') + child.second->name, text);
    // QSaveFile puts the new text in place only at commit, so a process reading the registry file
    // finds the old text or the new one and not a half-written mix.
    QSaveFile file(s.registryFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.toUtf8());
        file.commit();
    }
}

// Makes the keys that are missing along the path and sets *created if there was at least one. An
// existing key keeps its id and its spelling. It checks no access rules and saves nothing, which
// is left to the caller.
RegNode* CreateNodes(const QStringList& parts, bool* created)
{
    State& s = Sim();
    RegNode* node = &s.machine;
    *created = false;
    for (const QString& part : parts) {
        // The lookup inserts an empty pointer for a missing part, and the block below fills it at
        // once, so no empty child stays in the tree.
        auto& slot = node->children[Fold(part)];
        if (!slot) {
            slot = std::make_unique<RegNode>();
            slot->name = part;
            slot->id = s.nextNodeId++;
            *created = true;
        }
        node = slot.get();
    }
    return node;
}

// Reads a quoted name or string starting at text[*pos] == '"'.
bool ParseQuoted(const QString& text, int* pos, QString* result)
{
    // On success *pos stands just past the closing quote: for "a\"b"= the result is a"b and *pos
    // is 6, the place of the equals sign. Without a closing quote it returns false and leaves *pos
    // alone.
    result->clear();
    int i = *pos + 1;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == QLatin1Char('"')) {
            *pos = i + 1;
            return true;
        }
        // The character after a backslash is taken as it is, which covers both escapes that
        // QuoteRegString writes. A backslash at the very end of the text stands for itself.
        if (c == QLatin1Char('\\') && i + 1 < text.size())
            ++i;
        *result += text[i];
        ++i;
    }
    return false;
}

// Reads the three forms that ValueText writes: quoted string, dword and hex. The data must stand
// on one line. On false, value may be partly filled and the caller drops it.
bool ParseValueData(const QString& text, RegValue* value)
{
    if (text.startsWith(QLatin1Char('"'))) {
        int pos = 0;
        QString s;
        if (!ParseQuoted(text, &pos, &s))
            return false;
        value->type = RegSz;
        value->data = StringToUtf16(s);
        return true;
    }
    if (text.startsWith(QLatin1String("dword:"))) {
        bool ok = false;
        const quint32 n = text.mid(6).toUInt(&ok, 16);
        value->type = RegDword;
        value->data = QByteArray(reinterpret_cast<const char*>(&n), 4);
        return ok;
    }
    if (!text.startsWith(QLatin1String("hex")))
        return false;
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    value->type = RegBinary;
    // For "hex(2):41,00" the colon is at 6, so one character from position 4 is the type, "2",
    // again in hex.
    if (text.at(3) == QLatin1Char('(')) {
        bool ok = false;
        value->type = text.mid(4, colon - 5).toUInt(&ok, 16);
        if (!ok)
            return false;
    }
    value->data.clear();
    // Empty pieces are skipped, so "hex:" with nothing after it is a value of zero bytes.
    for (const QString& b : text.mid(colon + 1).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        value->data.append(char(b.trimmed().toUInt(&ok, 16)));
        if (!ok)
            return false;
    }
    return true;
}

// Empties the tree first, so a file that is not set or cannot be read leaves an empty registry and
// not the former one.
void LoadRegistry(State& s)
{
    s.machine.children.clear();
    s.machine.values.clear();
    if (s.registryFile.isEmpty())
        return;
    QFile file(s.registryFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QString prefix = s.machine.name + QLatin1Char('\\');
    // Null before the first header and inside sections outside HKEY_LOCAL_MACHINE. Value lines are
    // skipped then, which also passes over the title line of the file.
    RegNode* node = nullptr;
    for (QString line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        // Value lines begin with a quote or "@", so a line in square brackets can only be a key
        // header.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString path = line.mid(1, line.size() - 2);
            bool created = false;
            node = path.startsWith(prefix, Qt::CaseInsensitive)
                ? CreateNodes(path.mid(prefix.size()).split(QLatin1Char('\\'), Qt::SkipEmptyParts),
                              &created)
                : nullptr;
            continue;
        }
        if (!node || line.isEmpty())
            continue;
        RegValue value;
        int pos = 0;
        // "@" is the value without a name. Its name stays empty, which is what DumpNode writes as
        // "@" again.
        if (line.startsWith(QLatin1Char('@'))) {
            pos = 1;
        } else if (!line.startsWith(QLatin1Char('"')) || !ParseQuoted(line, &pos, &value.name)) {
            continue;
        }
        if (pos >= line.size() || line[pos] != QLatin1Char('='))
            continue;
        // A value that cannot be read is left out by itself; the lines after it still go to the
        // same key.
        if (ParseValueData(line.mid(pos + 1), &value))
            node->values[Fold(value.name)] = value;
    }
}

// ---- Files and processes

QString LocalQ(const QString& path)
{
    return FromW(LocalPath(ToW(path)));
}

QString FileKey(const std::wstring& path)
{
    // The key under which rights, owners and exit codes are kept. "C:\App", "c:/app/" and
    // "C:\app\." all give the same one. The file need not exist, and links are not resolved.
    return Fold(QDir::cleanPath(QFileInfo(LocalQ(FromW(path))).absoluteFilePath()));
}

// Called once the outcome is known, so the hook sees the files as the call left them and the
// result in the record.
void Record(const WinSimulation::Call& call)
{
    State& s = Sim();
    s.calls.push_back(call);
    if (s.afterCall && !s.inAfterCall) {
        s.inAfterCall = true;
        s.afterCall(call);
        s.inAfterCall = false;
    }
}

// The bytes of a file, empty when it cannot be read.
std::string Content(const QString& localPath)
{
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// A missing file as Windows tells it: the path, or a folder above it.
Status MissingStatus(const QString& localPath)
{
    // When C:\a exists, a missing C:\a\b gives ErrorFileNotFound; when C:\a is missing too, or is
    // a file, it gives ErrorPathNotFound.
    return QFileInfo(QFileInfo(localPath).absolutePath()).isDir() ? ErrorFileNotFound : ErrorPathNotFound;
}

// Whether anything, a dangling link too, lies at localPath.
bool Occupied(const QString& localPath)
{
    // exists() follows links and is false for a dangling one, so the second test is what finds it.
    // Without it a new file could be placed over such a link unnoticed.
    return QFileInfo(localPath).exists() || QFileInfo(localPath).isSymLink();
}

// The file at localPath itself as the simulation tells files apart: device
// and inode, which stay with it across renames.
bool HostIdentity(const QString& localPath, std::pair<std::uint64_t, std::uint64_t>* id)
{
    struct stat st;
    // lstat does not follow a link, so a mark on a file does not apply to links that point to it.
    if (::lstat(QFile::encodeName(localPath).constData(), &st) != 0)
        return false;
    *id = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
    return true;
}

// Whether a test marked the file at localPath in use (SetInUse).
bool InUse(const QString& localPath)
{
    std::pair<std::uint64_t, std::uint64_t> id;
    // The test for an empty set comes first and saves a file system call in the common case where
    // nothing is marked. A path with nothing at it is not in use.
    return !Sim().inUse.empty() && HostIdentity(localPath, &id) && Sim().inUse.count(id) > 0;
}

// Whether the access list of the object at localPath denies the
// administrators (DenyAdministrators).
bool Denied(const QString& localPath)
{
    std::pair<std::uint64_t, std::uint64_t> id;
    return !Sim().denied.empty() && HostIdentity(localPath, &id) && Sim().denied.count(id) > 0;
}

// Whether the folder that would hold localPath denies the administrators:
// nothing can be made in it.
bool DeniedParent(const QString& localPath)
{
    return Denied(QFileInfo(localPath).absolutePath());
}

// Whether another program holds the file at localPath open (HoldOpen).
bool OpenElsewhere(const QString& localPath)
{
    std::pair<std::uint64_t, std::uint64_t> id;
    return !Sim().heldOpen.empty() && HostIdentity(localPath, &id) && Sim().heldOpen.count(id) > 0;
}

// Whether the folder at localPath is held through HoldFolder.
bool HeldHere(const QString& localPath)
{
    std::pair<std::uint64_t, std::uint64_t> id;
    if (Sim().heldFolders.empty() || !HostIdentity(localPath, &id))
        return false;
    // The map is ordered by handle, so the folder is searched by identity. The same folder can be
    // held several times and stays held until the last handle is released.
    for (const auto& held : Sim().heldFolders) {
        if (held.second.id == id)
            return true;
    }
    return false;
}

// Whether a handle is open below the folder at localPath (a file open
// elsewhere, a held folder): then Windows does not rename the folder.
bool HandleBelow(const QString& localPath)
{
    // The trailing slash keeps App2 from counting as part of App. It also leaves out the folder
    // itself, which is why RenameNoReplace asks HeldHere separately.
    const QString prefix = QDir::cleanPath(QFileInfo(localPath).absoluteFilePath()) + QLatin1Char('/');
    const auto below = [&prefix](const QString& path, const std::pair<std::uint64_t, std::uint64_t>& id) {
        std::pair<std::uint64_t, std::uint64_t> now;
        // The identity is read again because the path was noted earlier: a file that has since
        // moved away or been replaced no longer blocks the rename.
        return path.startsWith(prefix) && HostIdentity(path, &now) && now == id;
    };
    for (const auto& open : Sim().heldOpen) {
        if (below(open.second, open.first))
            return true;
    }
    for (const auto& held : Sim().heldFolders) {
        if (below(held.second.local, held.second.id))
            return true;
    }
    return false;
}

// Removes what lies at localPath without following links: a link goes as
// the link. A file in use stays, as a running program's image does, and so
// does one that another program holds open; a folder whose access list
// denies the administrators is not even listed.
Status RemoveLocal(const QString& localPath)
{
    // isFile() and isDir() follow links, so each test below that is about a real file or folder
    // asks isSymLink() first. A link to a folder is therefore removed as a link and its target is
    // not entered.
    const QFileInfo info(localPath);
    if (Denied(localPath))
        return ErrorAccessDenied;
    if (!info.isSymLink() && info.isFile() && OpenElsewhere(localPath))
        return ErrorSharingViolation;
    if (!info.isSymLink() && info.isFile() && InUse(localPath))
        return ErrorAccessDenied;
    if (info.isSymLink() || info.isFile())
        return QFile::remove(localPath) ? ErrorSuccess : ErrorAccessDenied;
    if (!info.isDir())
        return MissingStatus(localPath);
    // A failure does not stop the work: the rest is still removed and the first error is returned.
    // With entries a, b and c and b in use, a and c go, b and the folder stay, and the result is
    // ErrorAccessDenied.
    Status first = ErrorSuccess;
    // Hidden brings in names that start with a dot and System brings in dangling links. An entry
    // missed here would make the rmdir below fail.
    const QStringList entries =
        QDir(localPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const Status rc = RemoveLocal(localPath + QLatin1Char('/') + entry);
        if (first == ErrorSuccess)
            first = rc;
    }
    // Reached after the contents are gone, so a held folder ends up empty but present.
    if (first == ErrorSuccess && HeldHere(localPath))
        return ErrorSharingViolation;
    if (!QDir().rmdir(localPath) && first == ErrorSuccess)
        first = ErrorDirNotEmpty;
    return first;
}

// The handle is never 0, since the counter starts at 0x1000, so callers can use 0 for "no
// process". The entry lives until CloseProcessHandle erases it.
Handle NewHandle(std::uint32_t exitCode)
{
    State& s = Sim();
    const Handle h = s.nextHandle;
    s.nextHandle += 4;
    s.handles[h] = SimHandle{exitCode};
    return h;
}

// Builds the same key as FileKey, but from a path that is already local. A program for which
// SetExitCode was not called ends with 0.
std::uint32_t ExitCodeFor(const QString& localPath)
{
    const auto& codes = Sim().exitCodes;
    auto it = codes.find(Fold(QDir::cleanPath(QFileInfo(localPath).absoluteFilePath())));
    return it == codes.end() ? 0 : it->second;
}

// %NAME% references replaced as ExpandEnvironmentStrings does; unknown names
// stay as they are.
QString ExpandEnvironmentReferences(const QString& text)
{
    QString result;
    int i = 0;
    while (i < text.size()) {
        const int start = text.indexOf(QLatin1Char('%'), i);
        const int end = start < 0 ? -1 : text.indexOf(QLatin1Char('%'), start + 1);
        // Without a second percent sign there is no reference left, so the rest is copied
        // unchanged.
        if (end < 0) {
            result += text.mid(i);
            break;
        }
        result += text.mid(i, start - i);
        const QByteArray name = text.mid(start + 1, end - start - 1).toLocal8Bit();
        if (!name.isEmpty() && qEnvironmentVariableIsSet(name.constData())) {
            result += qEnvironmentVariable(name.constData());
            i = end + 1;
        } else {
            // Only the part before the closing percent sign is copied, because that sign may open
            // the next reference. In "100%done %HOME%" the name "done " is unknown, and the scan
            // goes on at the second sign and still expands HOME.
            result += text.mid(start, end - start);
            i = end;
        }
    }
    return result;
}

// A simulated shell link: a text file of "Name=value" lines under a header
// line, each value percent-encoded where it holds "%" or a line break.
const char ShellLinkHeader[] = "[ShellLink]";
constexpr Status EFail = 0x80004005u;   // what loading a file that is no shell link gives

QByteArray LinkField(const std::wstring& value)
{
    // The list names the ASCII punctuation that stays readable; "%" is left out of it so that it
    // is escaped and decoding is unambiguous. Line breaks and the bytes of non-ASCII letters are
    // escaped too: é becomes %C3%A9.
    return QString::fromStdWString(value).toUtf8().toPercentEncoding(QByteArray(" !\"#$&'()*+,-./:;<=>?@[\\]^_`{|}~"));
}

std::wstring LinkValue(const QByteArray& field)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(field)).toStdWString();
}

}  // namespace

namespace WinPlatform {

// ---- Registry

Status RegistryGetValue(RegRoot root, const std::wstring& subKey, const std::wstring& valueName,
                        std::uint32_t flags, std::uint32_t* type, void* data, std::uint32_t* dataSize)
{
    if ((flags & RrfRtAny) == 0 || (data && !dataSize))
        return ErrorInvalidParameter;
    // Asking for expandable strings only needs RrfNoExpand (they would come back as RegSz).
    if ((flags & TypeFlag(RegExpandSz)) && !(flags & RrfNoExpand) && (flags & RrfRtAny) != RrfRtAny)
        return ErrorInvalidParameter;
    QStringList parts;
    if (const Status rc = SplitKey(root, subKey, &parts))
        return rc;
    const RegNode* node = FindNode(parts);
    // A missing key is reported before a denied one, so a caller learns of a denial only for a key
    // that exists.
    if (!node)
        return ErrorFileNotFound;
    if (AccessOf(parts) == KeyAccess::Denied)
        return ErrorAccessDenied;
    auto it = node->values.find(Fold(FromW(valueName)));
    if (it == node->values.end())
        return ErrorFileNotFound;

    std::uint32_t valueType = it->second.type;
    // A copy, so that expanding and terminating below change what the caller gets and not what is
    // stored.
    QByteArray bytes = it->second.data;
    if (valueType == RegExpandSz && !(flags & RrfNoExpand)) {
        bytes = StringToUtf16(ExpandEnvironmentReferences(Utf16ToString(bytes)));
        valueType = RegSz;
    }
    // Callers can rely on a terminating zero even if none was stored: the bytes 61 00 come back as
    // 61 00 00 00. An odd byte count is first filled up to a whole unit.
    if (IsStringType(valueType)) {
        if (bytes.size() % 2)
            bytes.append('\0');
        if (bytes.size() < 2 || bytes.at(bytes.size() - 1) || bytes.at(bytes.size() - 2))
            bytes.append(2, '\0');
    }
    // Tested after the expansion: an expandable string read without RrfNoExpand counts as RegSz
    // here and fails a filter that does not allow RegSz.
    if ((flags & RrfRtAny) != RrfRtAny && !(flags & TypeFlag(valueType)))
        return ErrorUnsupportedType;

    if (type)
        *type = valueType;
    const auto size = std::uint32_t(bytes.size());
    // Without a buffer the call is a question for the size. RemoveAtRestart and RemovalsAtRestart
    // ask this way first and then call again with enough room.
    if (!data) {
        if (dataSize)
            *dataSize = size;
        return ErrorSuccess;
    }
    // The needed size goes back to the caller with ErrorMoreData and nothing is copied into the
    // buffer. The type has already been set by then.
    if (*dataSize < size) {
        *dataSize = size;
        return ErrorMoreData;
    }
    std::memcpy(data, bytes.constData(), size);
    *dataSize = size;
    return ErrorSuccess;
}

// The part without the change count, so that RemoveAtRestart can use it within a change of its
// own. It opens an existing key as well as making a new one, and both need Full access.
static Status RegistryCreateKeyBody(RegRoot root, const std::wstring& subKey, RegKey* key,
                         std::uint32_t* disposition)
{
    if (!key)
        return ErrorInvalidParameter;
    QStringList parts;
    if (const Status rc = SplitKey(root, subKey, &parts))
        return rc;
    if (AccessOf(parts) != KeyAccess::Full)
        return ErrorAccessDenied;
    bool created = false;
    RegNode* node = CreateNodes(parts, &created);
    State& s = Sim();
    *key = s.nextKey;
    s.nextKey += 4;
    s.keys[*key] = OpenKey{Folded(parts), node->id};
    if (disposition)
        *disposition = created ? RegCreatedNewKey : RegOpenedExistingKey;
    // Opening a key that was already there changes nothing, so the file is not rewritten.
    if (created)
        SaveRegistry();
    return ErrorSuccess;
}

// Checks no access rule, since RegistryCreateKeyBody did that when it gave out the key. The key
// handle must still be open.
static Status RegistrySetValueBody(RegKey key, const std::wstring& valueName, std::uint32_t type,
                        const void* data, std::uint32_t dataSize)
{
    auto it = Sim().keys.find(key);
    if (it == Sim().keys.end())
        return ErrorInvalidHandle;
    RegNode* node = FindNode(it->second.path);
    // A key deleted and made again under the same name has another id, so the old handle gets
    // ErrorKeyDeleted and does not write into the new key.
    if (!node || node->id != it->second.id)
        return ErrorKeyDeleted;
    // A null pointer with size 0 is allowed and stores an empty value.
    if (!data && dataSize)
        return ErrorInvalidParameter;
    const QString name = FromW(valueName);
    auto found = node->values.find(Fold(name));
    // A new value takes the caller's spelling of the name; an existing one keeps its own and only
    // type and data change.
    if (found == node->values.end())
        found = node->values.emplace(Fold(name), RegValue{name, RegNone, QByteArray()}).first;
    found->second.type = type;
    found->second.data = QByteArray(static_cast<const char*>(data), int(dataSize));
    SaveRegistry();
    return ErrorSuccess;
}

// Closing the same key twice gives ErrorInvalidHandle the second time.
Status RegistryCloseKey(RegKey key)
{
    return Sim().keys.erase(key) ? ErrorSuccess : ErrorInvalidHandle;
}

static Status RegistryDeleteTreeBody(RegRoot root, const std::wstring& subKey)
{
    QStringList parts;
    if (const Status rc = SplitKey(root, subKey, &parts))
        return rc;
    // SplitKey puts SOFTWARE and Classes in front for HKEY_CLASSES_ROOT, so there two parts
    // already mean the whole hive. Past this test the list is not empty, which the uses of last()
    // below need.
    if (parts.size() <= (root == RegRoot::ClassesRoot ? 2 : 0))
        return ErrorAccessDenied;   // a whole hive
    RegNode* parent = FindNode(parts.mid(0, parts.size() - 1));
    if (!parent || !parent->children.count(Fold(parts.last())))
        return ErrorFileNotFound;
    if (AccessOf(parts) != KeyAccess::Full)
        return ErrorAccessDenied;
    // Frees the key with all its subkeys and values. Handles open on them stay in the table until
    // closed, and writing through them gives ErrorKeyDeleted.
    parent->children.erase(Fold(parts.last()));
    SaveRegistry();
    return ErrorSuccess;
}

// ---- Shell and processes

void ShellChangeNotify(std::uint32_t eventId, std::uint32_t flags)
{
    // Has no effect of its own: the call is only put on the record.
    WinSimulation::Call call;
    call.kind = WinSimulation::CallKind::ChangeNotify;
    call.eventId = eventId;
    call.flags = flags;
    Record(call);
}

Status ShellExecuteProcess(const std::wstring& verb, const std::wstring& file,
                           const std::wstring& parameters, Handle* process)
{
    WinSimulation::Call call;
    call.kind = WinSimulation::CallKind::ShellExecute;
    call.verb = verb;
    call.file = file;
    call.arguments = parameters;
    // The first condition that applies sets the result; when none does, the program counts as
    // started. Refused elevation matters only for the verb "runas", in any case of letters.
    const QFileInfo info(LocalQ(FromW(file)));
    if (!process)
        call.result = ErrorInvalidParameter;
    else if (!info.isFile())
        call.result = ErrorFileNotFound;
    else if (Fold(FromW(verb)) == QLatin1String("runas") && !Sim().elevationAccepted)
        call.result = ErrorCancelled;
    if (call.result == ErrorSuccess) {
        // The bytes are taken at the start, so the record shows what was run even if the file is
        // changed or deleted later.
        call.content = Content(info.filePath());
        call.exitCode = ExitCodeFor(info.filePath());
        *process = NewHandle(call.exitCode);
    } else if (process) {
        *process = 0;
    }
    Record(call);
    return call.result;
}

std::wstring CommonProgramsFolder()
{
    // Windows always has it.
    const std::wstring folder = L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
    // Done on every call, so the folder is there too after SetRoot has pointed the drives
    // somewhere else.
    QDir().mkpath(LocalQ(FromW(folder)));
    return folder;
}

static Status CreateShellLinkBody(const std::wstring& path, const ShellLink& link)
{
    WinSimulation::Call call;
    call.kind = WinSimulation::CallKind::ShellLink;
    call.file = path;
    call.link = link;
    const QString local = LocalQ(FromW(path));
    const QFileInfo info(local);
    // Nothing is written unless the folder exists and neither it nor the link file is denied. A
    // file open elsewhere is told apart by ErrorSharingViolation.
    if (!QFileInfo(info.absolutePath()).isDir()) {
        call.result = ErrorPathNotFound;
    } else if (info.isDir() || info.isSymLink() || Denied(local) || DeniedParent(local)) {
        call.result = ErrorAccessDenied;
    } else if (OpenElsewhere(local)) {
        call.result = ErrorSharingViolation;
    } else {
        // The field names here and in ReadShellLink must match, because a name that the reader
        // does not know is passed over without an error.
        QByteArray text = QByteArray(ShellLinkHeader) + '\n';
        text += "Target=" + LinkField(link.target) + '\n';
        text += "WorkingDirectory=" + LinkField(link.workingDirectory) + '\n';
        text += "IconLocation=" + LinkField(link.iconPath) + '\n';
        text += "IconIndex=" + QByteArray::number(link.iconIndex) + '\n';
        text += "Description=" + LinkField(link.description) + '\n';
        // The old link is replaced only at commit, so a save that fails before that leaves it as
        // it was.
        QSaveFile file(local);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
            call.result = ErrorAccessDenied;
    }
    Record(call);
    return call.result;
}

Status ReadShellLink(const std::wstring& path, ShellLink* link)
{
    if (!link)
        return ErrorInvalidParameter;
    *link = ShellLink();
    const QString local = LocalQ(FromW(path));
    const QFileInfo info(local);
    if (!Occupied(local))
        return MissingStatus(local);
    if (info.isDir() || Denied(local))
        return ErrorAccessDenied;
    if (OpenElsewhere(local))
        return ErrorSharingViolation;
    const QList<QByteArray> lines = QByteArray::fromStdString(Content(local)).split('\n');
    // The whole first line must equal the header. A file with other content, an empty one
    // included, gives EFail, and *link stays at its defaults.
    if (lines.value(0) != ShellLinkHeader)
        return EFail;
    ShellLink read;
    for (const QByteArray& line : lines) {
        // The first equals sign ends the name. Values may hold more of them, since LinkField
        // leaves that character unescaped.
        const int equals = line.indexOf('=');
        const QByteArray name = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        if (name == "Target")
            read.target = LinkValue(value);
        else if (name == "WorkingDirectory")
            read.workingDirectory = LinkValue(value);
        else if (name == "IconLocation")
            read.iconPath = LinkValue(value);
        else if (name == "IconIndex")
            read.iconIndex = value.toInt();
        else if (name == "Description")
            read.description = LinkValue(value);
    }
    *link = read;
    return ErrorSuccess;
}

// The processes are already over, so the timeout does not matter and the wait cannot run out. A
// handle that is closed or belongs to a held folder gives WaitFailed.
std::uint32_t WaitForProcess(Handle process, std::uint32_t)
{
    return Sim().handles.count(process) ? WaitObject0 : WaitFailed;
}

Status ProcessExitCode(Handle process, std::uint32_t* exitCode)
{
    auto it = Sim().handles.find(process);
    if (it == Sim().handles.end())
        return ErrorInvalidHandle;
    if (!exitCode)
        return ErrorInvalidParameter;
    *exitCode = it->second.exitCode;
    return ErrorSuccess;
}

Status CloseProcessHandle(Handle handle)
{
    return Sim().handles.erase(handle) ? ErrorSuccess : ErrorInvalidHandle;
}

// ---- Files

static Status CopyFileWithFlagsBody(const std::wstring& from, const std::wstring& to, std::uint32_t flags)
{
    WinSimulation::Call call;
    call.kind = WinSimulation::CallKind::CopyFile;
    call.file = from;
    call.destination = to;
    call.flags = flags;
    const QFileInfo source(LocalQ(FromW(from)));
    const QFileInfo target(LocalQ(FromW(to)));
    // The last condition deletes the old target, so it must stay behind every refusal: a refused
    // copy leaves the target untouched. The comparison of canonical paths must come before it too,
    // or copying a file onto itself would delete the source.
    if (!source.exists())
        call.result = ErrorFileNotFound;
    else if (source.isDir() || Denied(source.filePath()))
        call.result = ErrorAccessDenied;
    else if (OpenElsewhere(source.filePath()))
        call.result = ErrorSharingViolation;
    else if (!target.absoluteDir().exists())
        call.result = ErrorPathNotFound;
    else if (target.isDir() || Denied(target.filePath()) || DeniedParent(target.filePath()))
        call.result = ErrorAccessDenied;
    else if (target.exists() && OpenElsewhere(target.filePath()))
        call.result = ErrorSharingViolation;
    else if (target.exists() && source.canonicalFilePath() == target.canonicalFilePath())
        call.result = ErrorSharingViolation;
    else if (target.exists() && (flags & CopyFileFailIfExists))
        call.result = ErrorFileExists;
    else if (target.exists() && InUse(target.filePath()))
        call.result = ErrorSharingViolation;
    else if (target.exists() && !QFile::remove(target.filePath()))
        call.result = ErrorAccessDenied;
    if (call.result == ErrorSuccess) {
        // QFile::copy does not overwrite, which is why an existing target has been removed by now.
        if (QFile::copy(source.filePath(), target.filePath())) {
            // The copy takes over the source's modification time, as CopyFile does on Windows.
            // Setting it needs an open file; if the copy cannot be opened for writing, it keeps
            // its new time and the call still succeeds.
            QFile copy(target.filePath());
            if (copy.open(QIODevice::ReadWrite))
                copy.setFileTime(source.lastModified(), QFileDevice::FileModificationTime);
        } else {
            call.result = ErrorAccessDenied;
        }
    }
    Record(call);
    return call.result;
}

// A junction or symbolic link of the simulated drives is a link of the
// host's file system.
Status FileAttributes(const std::wstring& path, std::uint32_t* attributes)
{
    if (!attributes)
        return ErrorInvalidParameter;
    const QString local = LocalQ(FromW(path));
    const QFileInfo info(local);
    if (!Occupied(local))
        return MissingStatus(local);
    // Asked first because isDir() looks through links. A link to a folder gets both bits, a
    // dangling link or one to a file only the reparse bit. For files, read-only means that the
    // owner's write permission is missing on the host.
    if (info.isSymLink())
        *attributes = FileAttributeReparsePoint | (info.isDir() ? FileAttributeDirectory : 0u);
    else if (info.isDir())
        *attributes = FileAttributeDirectory;
    else
        *attributes = FileAttributeArchive | (info.permissions() & QFileDevice::WriteOwner ? 0u : FileAttributeReadOnly);
    return ErrorSuccess;
}

static Status RemoveTreeBody(const std::wstring& path)
{
    WinSimulation::Call call;
    call.kind = WinSimulation::CallKind::RemoveTree;
    call.file = path;
    const QString local = LocalQ(FromW(path));
    call.result = Occupied(local) ? RemoveLocal(local) : MissingStatus(local);
    // A folder made again under the name starts without the old rights.
    const QString key = FileKey(path);
    auto& rights = Sim().folderRights;
    // Drops what is noted for the path and all below it. The slash in the comparison spares
    // neighbours: removing app leaves the entries of app2.
    for (auto it = rights.begin(); it != rights.end();)
        it = it->first == key || it->first.startsWith(key + QLatin1Char('/')) ? rights.erase(it) : std::next(it);
    auto& owners = Sim().owners;
    for (auto it = owners.begin(); it != owners.end();)
        it = it->first == key || it->first.startsWith(key + QLatin1Char('/')) ? owners.erase(it) : std::next(it);
    Record(call);
    return call.result;
}

std::wstring WindowsFolder()
{
    return L"C:\\Windows";
}

// ---- Access lists

// Recorded, and kept for UserMayChange: the files of the simulated drives
// keep the rights of the host's file system. A missing folder fails as on
// Windows.
static Status SetFolderAccessBody(const std::wstring& folder, const std::vector<AccessEntry>& entries)
{
    WinSimulation::Call call;
    call.kind = WinSimulation::CallKind::FolderAccess;
    call.file = folder;
    call.access = entries;
    // The new list replaces the one noted before for this folder; the two are not merged. Denied
    // folders keep theirs, and only ReclaimTree gets past the denial.
    if (!QFileInfo(LocalQ(FromW(folder))).exists())
        call.result = ErrorFileNotFound;
    else if (Denied(LocalQ(FromW(folder))))
        call.result = ErrorAccessDenied;
    else
        Sim().folderRights[FileKey(folder)] = entries;
    Record(call);
    return call.result;
}

// Recorded only, as the access lists.
static Status SetFolderOwnerBody(const std::wstring& folder, Trustee owner)
{
    WinSimulation::Call call;
    call.kind = WinSimulation::CallKind::FolderOwner;
    call.file = folder;
    call.owner = owner;
    if (!QFileInfo(LocalQ(FromW(folder))).exists())
        call.result = ErrorFileNotFound;
    else if (Denied(LocalQ(FromW(folder))))
        call.result = ErrorAccessDenied;   // taking it takes the privilege: ReclaimTree
    else
        Sim().owners[FileKey(folder)] = owner;
    Record(call);
    return call.result;
}

static Status CreateFolderWithAccessBody(const std::wstring& folder, Trustee owner, const std::vector<AccessEntry>& entries)
{
    WinSimulation::Call call;
    call.kind = WinSimulation::CallKind::FolderCreate;
    call.file = folder;
    call.owner = owner;
    call.access = entries;
    const QString local = LocalQ(FromW(folder));
    // Fails on an existing folder instead of taking it over, so the rights and owner noted below
    // always belong to a folder made by this call. Just one level is made; the parent must exist.
    if (Occupied(local))
        call.result = ErrorAlreadyExists;
    else if (!QFileInfo(QFileInfo(local).absolutePath()).isDir())
        call.result = ErrorPathNotFound;
    else if (DeniedParent(local) || !QDir().mkdir(local))
        call.result = ErrorAccessDenied;
    else {
        Sim().folderRights[FileKey(folder)] = entries;
        Sim().owners[FileKey(folder)] = owner;
    }
    Record(call);
    return call.result;
}

// ---- Errors and trust

std::wstring SystemMessage(Status code)
{
    static const std::map<Status, const char*> texts = {
        {ErrorSuccess, "The operation completed successfully."},
        {ErrorFileNotFound, "The system cannot find the file specified."},
        {ErrorPathNotFound, "The system cannot find the path specified."},
        {ErrorAccessDenied, "Access is denied."},
        {ErrorInvalidHandle, "The handle is invalid."},
        {ErrorSharingViolation,
         "The process cannot access the file because it is being used by another process."},
        {ErrorFileExists, "The file exists."},
        {ErrorInvalidParameter, "The parameter is incorrect."},
        {ErrorBadPathname, "The specified path is invalid."},
        {ErrorMoreData, "More data is available."},
        {ErrorDirNotEmpty, "The directory is not empty."},
        {ErrorAlreadyExists, "Cannot create a file when that file already exists."},
        {ErrorKeyDeleted,
         "Illegal operation attempted on a registry key that has been marked for deletion."},
        {ErrorCancelled, "The operation was canceled by the user."},
        {ErrorUnsupportedType, "Data of this type is not supported."},
        {TrustESubjectNotTrusted, "The subject is not trusted for the specified action."},
        {TrustENoSignature, "No signature was present in the subject."},
        {CertEUntrustedRoot,
         "A certificate chain processed, but terminated in a root certificate which is not "
         "trusted by the trust provider."},
        {TrustEExplicitDistrust, "The certificate was explicitly marked as untrusted by the user."},
        {TrustEBadDigest, "The digital signature of the object did not verify."},
        {TrustENoSignerCert, "The certificate for the signer of the message is invalid or not found."},
    };
    auto it = texts.find(code);
    if (it != texts.end())
        return ToW(QString::fromLatin1(it->second));
    // The number is padded to eight digits: 1460 becomes "Unknown error 0x000005B4".
    return ToW(QStringLiteral("Unknown error 0x%1")
                   .arg(QString::number(code, 16).toUpper().rightJustified(8, QLatin1Char('0'))));
}

Status VerifyFileSigner(const std::wstring& file, Signer* signer)
{
    WinSimulation::Call call;
    call.kind = WinSimulation::CallKind::VerifyTrust;
    call.file = file;
    const QString local = LocalQ(FromW(file));
    if (!signer) {
        call.result = ErrorInvalidParameter;
    } else if (!QFileInfo(local).isFile()) {
        call.result = ErrorFileNotFound;
    } else {
        call.content = Content(local);
        const auto& signatures = Sim().signatures;
        // The bytes of the file decide and not its name. Contents without an entry get
        // defaultTrust and no signer, even if that default is ErrorSuccess.
        auto it = signatures.find(QByteArray::fromStdString(call.content));
        call.result = it == signatures.end() ? Sim().defaultTrust : it->second.result;
        if (it != signatures.end() && call.result == ErrorSuccess)
            call.signer = it->second.signer;
    }
    // Written on failure as well, so the caller cannot go on with a signer from an earlier call.
    if (signer)
        *signer = call.signer;
    Record(call);
    return call.result;
}

Status VerifyFileTrust(const std::wstring& file)
{
    Signer signer;
    return VerifyFileSigner(file, &signer);
}

// Turns a Windows path into the host path below the root: "c:\App\x.txt" becomes root/C/App/x.txt.
// A path without a drive letter only has its backslashes turned. The disk is consulted on each
// call, so the answer can change once files are made or renamed.
std::wstring LocalPath(const std::wstring& path)
{
    QString p = FromW(path);
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (p.size() >= 2 && p[1] == QLatin1Char(':') && p[0].unicode() < 128 && p[0].isLetter()) {
        QString rest = p.mid(2);
        // All separators after the drive go, so "C:x" is taken from the top of the drive like
        // "C:\x".
        while (rest.startsWith(QLatin1Char('/')))
            rest.remove(0, 1);
        // File names on the drives are case-insensitive, as on Windows: a
        // part of the path that names an existing entry in another case is
        // taken as that entry.
        QString local = Sim().root + QLatin1Char('/') + p[0].toUpper();
        const QStringList parts = rest.split(QLatin1Char('/'));
        for (int i = 0; i < parts.size(); ++i) {
            QString part = parts[i];
            // An exact match wins and the folder is searched only when there is none. With
            // "Program Files" on disk, "C:\PROGRAM FILES\New" becomes root/C/Program Files/New.
            // Below a folder that does not exist nothing is found and the parts stay as given.
            if (!part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..")
                && !QFileInfo::exists(local + QLatin1Char('/') + part)) {
                const QStringList entries = QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                  | QDir::NoDotAndDotDot);
                for (const QString& entry : entries) {
                    if (Fold(entry) == Fold(part)) {
                        part = entry;
                        break;
                    }
                }
            }
            // For "C:\" alone nothing is added, so the path is root/C without a trailing slash.
            if (!rest.isEmpty())
                local += QLatin1Char('/') + part;
        }
        return ToW(local);
    }
    return ToW(p);
}


// ---- The calls that change something: counted, and failed when a test says so

Status RegistryCreateKey(RegRoot root, const std::wstring& subKey, RegKey* key, std::uint32_t* disposition)
{
    // The pattern of the counted calls: BeginChange takes a number and may return the injected
    // fault before anything is touched, the body does the work, and EndChange runs the hook only
    // on success.
    if (const Status rc = BeginChange())
        return rc;
    return EndChange(RegistryCreateKeyBody(root, subKey, key, disposition));
}

Status RegistrySetValue(RegKey key, const std::wstring& valueName, std::uint32_t type, const void* data,
                        std::uint32_t dataSize)
{
    if (const Status rc = BeginChange())
        return rc;
    return EndChange(RegistrySetValueBody(key, valueName, type, data, dataSize));
}

Status RegistryDeleteTree(RegRoot root, const std::wstring& subKey)
{
    if (const Status rc = BeginChange())
        return rc;
    return EndChange(RegistryDeleteTreeBody(root, subKey));
}

Status RegistryDeleteValue(RegRoot root, const std::wstring& subKey, const std::wstring& valueName)
{
    if (const Status rc = BeginChange())
        return rc;
    QStringList parts;
    if (const Status rc = SplitKey(root, subKey, &parts))
        return rc;
    RegNode* node = FindNode(parts);
    // A refusal here has used up a change number, but the hook does not run, since only EndChange
    // calls it. A missing value is reported before a denied key.
    if (!node || !node->values.count(Fold(FromW(valueName))))
        return ErrorFileNotFound;
    if (AccessOf(parts) != KeyAccess::Full)
        return ErrorAccessDenied;
    node->values.erase(Fold(FromW(valueName)));
    SaveRegistry();
    return EndChange(ErrorSuccess);
}

Status RegistryKeyExists(RegRoot root, const std::wstring& subKey, bool* exists)
{
    if (!exists)
        return ErrorInvalidParameter;
    QStringList parts;
    if (const Status rc = SplitKey(root, subKey, &parts))
        return rc;
    // Only a denied key is an error; a missing one is a success with *exists false. Nothing is
    // counted as a change.
    if (AccessOf(parts) == KeyAccess::Denied)
        return ErrorAccessDenied;
    *exists = FindNode(parts) != nullptr;
    return ErrorSuccess;
}

// A failed copy is recorded with its fault.
Status CopyFileWithFlags(const std::wstring& from, const std::wstring& to, std::uint32_t flags)
{
    if (const Status rc = BeginChange()) {
        WinSimulation::Call call;
        call.kind = WinSimulation::CallKind::CopyFile;
        call.file = from;
        call.destination = to;
        call.flags = flags;
        call.result = rc;
        Record(call);
        return rc;
    }
    return EndChange(CopyFileWithFlagsBody(from, to, flags));
}

Status RemoveTree(const std::wstring& path)
{
    // An injected fault returns before the body, so it leaves no entry in Calls(), unlike a failed
    // CopyFileWithFlags or CreateShellLink.
    if (const Status rc = BeginChange())
        return rc;
    return EndChange(RemoveTreeBody(path));
}

// A failed save is recorded with its fault.
Status CreateShellLink(const std::wstring& path, const ShellLink& link)
{
    if (const Status rc = BeginChange()) {
        WinSimulation::Call call;
        call.kind = WinSimulation::CallKind::ShellLink;
        call.file = path;
        call.link = link;
        call.result = rc;
        Record(call);
        return rc;
    }
    return EndChange(CreateShellLinkBody(path, link));
}

Status SetFolderAccess(const std::wstring& folder, const std::vector<AccessEntry>& entries)
{
    if (const Status rc = BeginChange())
        return rc;
    return EndChange(SetFolderAccessBody(folder, entries));
}

Status SetFolderOwner(const std::wstring& folder, Trustee owner)
{
    if (const Status rc = BeginChange())
        return rc;
    return EndChange(SetFolderOwnerBody(folder, owner));
}

Status CreateFolderWithAccess(const std::wstring& folder, Trustee owner, const std::vector<AccessEntry>& entries)
{
    if (const Status rc = BeginChange())
        return rc;
    return EndChange(CreateFolderWithAccessBody(folder, owner, entries));
}

std::wstring ProgramDataFolder()
{
    // Only the name is given; unlike ProgramFilesFolder this does not make the folder.
    return L"C:\\ProgramData";
}

std::wstring ProgramFilesFolder()
{
    // Windows always has it.
    const std::wstring folder = L"C:\\Program Files";
    QDir().mkpath(LocalQ(FromW(folder)));
    return folder;
}

namespace {

// ReclaimTree below the change count: each object, links as themselves.
void ReclaimLocal(const QString& localPath, const std::vector<AccessEntry>& entries)
{
    State& s = Sim();
    std::pair<std::uint64_t, std::uint64_t> id;
    // The denial is lifted from each object as it is reached, so later calls on it no longer get
    // ErrorAccessDenied.
    if (HostIdentity(localPath, &id))
        s.denied.erase(id);
    const QString key = Fold(QDir::cleanPath(QFileInfo(localPath).absoluteFilePath()));
    s.owners[key] = Trustee::Administrators;
    s.folderRights[key] = entries;
    const QFileInfo info(localPath);
    // The owner and rights of a link itself are noted above, but its target is not entered, so
    // nothing outside the tree changes hands.
    if (info.isSymLink() || !info.isDir())
        return;
    const QStringList names =
        QDir(localPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        ReclaimLocal(localPath + QLatin1Char('/') + name, entries);
}

}  // namespace

Status ReclaimTree(const std::wstring& path, const std::vector<AccessEntry>& entries)
{
    // The whole tree is one change in the count, however many objects it has.
    if (const Status rc = BeginChange())
        return rc;
    WinSimulation::Call call;
    call.kind = WinSimulation::CallKind::Reclaim;
    call.file = path;
    call.owner = Trustee::Administrators;
    call.access = entries;
    const QString local = LocalQ(FromW(path));
    if (Occupied(local))
        ReclaimLocal(local, entries);
    else
        call.result = MissingStatus(local);
    Record(call);
    return EndChange(call.result);
}

// The host's own resolution of the folders above path stands for the
// system's final path; the folder itself is taken as it is, a link too.
Status HoldFolder(const std::wstring& path, Handle* held, FileIdentity* identity, std::wstring* realPath)
{
    if (!held || !identity || !realPath)
        return ErrorInvalidParameter;
    *held = 0;
    WinSimulation::Call call;
    call.kind = WinSimulation::CallKind::HoldFolder;
    call.file = path;
    const QString local = LocalQ(FromW(path));
    const QFileInfo info(local);
    std::pair<std::uint64_t, std::uint64_t> id;
    // The order matters: IdentifyFile comes last in the chain, so identity is filled only for a
    // folder or link that passed the other tests. Holding is not counted as a change.
    if (!Occupied(local))
        call.result = MissingStatus(local);
    else if (!info.isSymLink() && !info.isDir())
        call.result = ErrorDirectory;
    else if (Denied(local))
        call.result = ErrorAccessDenied;
    else if (!HostIdentity(local, &id) || IdentifyFile(path, identity) != ErrorSuccess)
        call.result = ErrorAccessDenied;
    if (call.result == ErrorSuccess) {
        // IdentifyFile does not follow links and reports only the reparse bit, so the folder bit
        // of a link to a folder is added here, as FileAttributes gives it.
        if (info.isSymLink() && info.isDir())
            identity->attributes |= FileAttributeDirectory;
        // Links are resolved in the folders above, and the last name is put back as it is. The
        // root is made canonical too, since it may itself lie behind a link and the comparison
        // would then fail.
        QString real = QFileInfo(info.absolutePath()).canonicalFilePath() + QLatin1Char('/') + info.fileName();
        const QString drives = QFileInfo(Sim().root).canonicalFilePath() + QLatin1Char('/');
        if (real.startsWith(drives) && real.size() > drives.size()) {
            const QString rest = real.mid(drives.size());
            // Turns the part below the root back into a drive path: C/App/Sub has its slash at 1
            // and gives C:\App\Sub, and C alone gives C:\. A path that leads out of the root stays
            // a host path with backslashes.
            const int slash = rest.indexOf(QLatin1Char('/'));
            real = rest.left(slash < 0 ? rest.size() : slash) + QLatin1Char(':')
                   + (slash < 0 ? QStringLiteral("\\") : rest.mid(slash));
        }
        *realPath = ToW(real.replace(QLatin1Char('/'), QLatin1Char('\\')));
        State& s = Sim();
        *held = s.nextHandle;
        s.nextHandle += 4;
        // HeldHere uses the identity and HandleBelow also the path, so both are kept until
        // ReleaseFolder.
        s.heldFolders[*held] = State::Held{QDir::cleanPath(info.absoluteFilePath()), id};
    }
    Record(call);
    return call.result;
}

Status ReleaseFolder(Handle held)
{
    return Sim().heldFolders.erase(held) ? ErrorSuccess : ErrorInvalidHandle;
}

// The host's device and inode: they stay with a file across renames, as the
// volume serial number and file index do.
Status IdentifyFile(const std::wstring& path, FileIdentity* identity)
{
    if (!identity)
        return ErrorInvalidParameter;
    const QString local = LocalQ(FromW(path));
    struct stat st;
    if (::lstat(QFile::encodeName(local).constData(), &st) != 0)
        return MissingStatus(local);
    identity->volume = std::uint32_t(st.st_dev);
    identity->index = std::uint64_t(st.st_ino);
    identity->attributes = S_ISLNK(st.st_mode) ? FileAttributeReparsePoint
                           : S_ISDIR(st.st_mode) ? FileAttributeDirectory
                                                 : FileAttributeArchive;
    return ErrorSuccess;
}

Status RenameNoReplace(const std::wstring& from, const std::wstring& to)
{
    if (const Status rc = BeginChange())
        return rc;
    const QString source = LocalQ(FromW(from));
    const QString target = LocalQ(FromW(to));
    if (!Occupied(source))
        return MissingStatus(source);
    // This test is what keeps an existing target: rename() on the host would replace a file there
    // without a word.
    if (Occupied(target))
        return ErrorAlreadyExists;
    if (!QFileInfo(QFileInfo(target).absolutePath()).isDir())
        return ErrorPathNotFound;
    if (Denied(source) || DeniedParent(target))
        return ErrorAccessDenied;
    // Files marked by SetInUse are not refused here: a file in use cannot be deleted or
    // overwritten but may be renamed, and the mark goes with it.
    if (OpenElsewhere(source) || HeldHere(source))
        return ErrorSharingViolation;
    // An open handle below blocks only a real folder; renaming a link to it moves nothing that is
    // open.
    if (!QFileInfo(source).isSymLink() && QFileInfo(source).isDir() && HandleBelow(source))
        return ErrorAccessDenied;
    // Each drive letter stands for a volume of its own.
    const auto drive = [](const std::wstring& path) {
        // Gives a null character for a path without a drive letter, and then the volumes are not
        // compared. C: and c: are the same volume, C: and D: are not, although both are folders of
        // one host disk.
        return path.size() >= 2 && path[1] == L':' ? QChar(path[0]).toUpper() : QChar();
    };
    if (!drive(from).isNull() && !drive(to).isNull() && drive(from) != drive(to))
        return ErrorNotSameDevice;
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
        return ErrorAccessDenied;
    return EndChange(ErrorSuccess);
}

Status ListFolder(const std::wstring& folder, std::vector<FolderEntry>* entries)
{
    if (!entries)
        return ErrorInvalidParameter;
    entries->clear();
    const QString local = LocalQ(FromW(folder));
    const QFileInfo info(local);
    if (!Occupied(local))
        return MissingStatus(local);
    if (info.isSymLink() || !info.isDir())
        return ErrorPathNotFound;   // FindFirstFile of "link\\*" on Windows enters the link; never asked here
    if (Denied(local))
        return ErrorAccessDenied;
    // Sorted by name, so callers see the same order on each run. The two extra filters bring in
    // dot names and dangling links.
    const QFileInfoList found =
        QDir(local).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : found) {
        // The bits follow FileAttributes, except that read-only is not reported.
        std::uint32_t attributes = entry.isSymLink() ? FileAttributeReparsePoint : 0u;
        if (entry.isDir())
            attributes |= FileAttributeDirectory;
        else if (!entry.isSymLink())
            attributes |= FileAttributeArchive;
        entries->push_back(FolderEntry{ToW(entry.fileName()), attributes});
    }
    return ErrorSuccess;
}

Status MakeFolder(const std::wstring& folder)
{
    if (const Status rc = BeginChange())
        return rc;
    const QString local = LocalQ(FromW(folder));
    if (Occupied(local))
        return ErrorAlreadyExists;
    if (!QFileInfo(QFileInfo(local).absolutePath()).isDir())
        return ErrorPathNotFound;
    if (DeniedParent(local))
        return ErrorAccessDenied;
    // EndChange passes a failure through unchanged and calls the hook only if the folder was made.
    return EndChange(QDir().mkdir(local) ? ErrorSuccess : ErrorAccessDenied);
}

Status RemoveEmptyFolder(const std::wstring& folder)
{
    if (const Status rc = BeginChange())
        return rc;
    const QString local = LocalQ(FromW(folder));
    const QFileInfo info(local);
    if (!Occupied(local))
        return MissingStatus(local);
    if (Denied(local))
        return ErrorAccessDenied;
    // Removes the link itself and leaves its target alone, so it works for links to folders that
    // are not empty.
    if (info.isSymLink())
        return EndChange(QFile::remove(local) ? ErrorSuccess : ErrorAccessDenied);
    if (!info.isDir())
        return ErrorDirectory;
    if (HeldHere(local))
        return ErrorSharingViolation;
    // Dot files and dangling links count as contents, just as they would make rmdir fail.
    if (!QDir(local).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        return ErrorDirNotEmpty;
    return EndChange(QDir().rmdir(local) ? ErrorSuccess : ErrorAccessDenied);
}

Status AppendToFile(const std::wstring& file, const std::string& bytes)
{
    if (const Status rc = BeginChange())
        return rc;
    const QString local = LocalQ(FromW(file));
    const QFileInfo info(local);
    if (info.isSymLink() || info.isDir())
        return ErrorAccessDenied;
    if (!QFileInfo(info.absolutePath()).isDir())
        return ErrorPathNotFound;
    // The parent's denial matters only when the file has to be made; an existing file can be
    // extended in a denied folder.
    if (Denied(local) || (!info.exists() && DeniedParent(local)))
        return ErrorAccessDenied;
    if (InUse(local) || OpenElsewhere(local))
        return ErrorSharingViolation;
    QFile out(local);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Append))
        return ErrorAccessDenied;
    // QFile buffers its writes, so the flush is needed for a write that did not fit to show up
    // here and not unseen at closing.
    if (out.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !out.flush())
        return ErrorDiskFull;
    return EndChange(ErrorSuccess);
}

Status ReadWholeFile(const std::wstring& file, std::size_t maxSize, std::string* bytes)
{
    if (!bytes)
        return ErrorInvalidParameter;
    bytes->clear();
    const QString local = LocalQ(FromW(file));
    const QFileInfo info(local);
    if (!Occupied(local))
        return MissingStatus(local);
    if (info.isSymLink() || info.isDir() || Denied(local))
        return ErrorAccessDenied;
    if (OpenElsewhere(local))
        return ErrorSharingViolation;
    // Checked before reading, so a file that is too large costs no memory and leaves *bytes empty.
    // A file of exactly maxSize is read.
    if (std::uint64_t(info.size()) > maxSize)
        return ErrorFileTooLarge;
    *bytes = Content(local);
    return ErrorSuccess;
}

// The simulated drives are files of the host: nothing is held back.
Status FlushVolume(const std::wstring&)
{
    return ErrorSuccess;
}

namespace {
// RemoveAtRestart writes this value and RemovalsAtRestart reads it, so the two names are shared
// here.
const wchar_t SessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t PendingValue[] = L"PendingFileRenameOperations";
}  // namespace

// Kept where Windows keeps it: in the (simulated) registry.
Status RemoveAtRestart(const std::wstring& path)
{
    if (const Status rc = BeginChange())
        return rc;
    const QString local = LocalQ(FromW(path));
    if (!Occupied(local))
        return MissingStatus(local);
    std::uint32_t type = RegNone;
    std::uint32_t size = 0;
    QByteArray list;
    // Asks for the size first and then reads. When the value does not exist yet the list stays
    // empty and starts with this entry.
    if (RegistryGetValue(RegRoot::LocalMachine, SessionManagerKey, PendingValue, RrfRtAny | RrfNoExpand, &type,
                         nullptr, &size)
        == ErrorSuccess) {
        list.resize(int(size));
        RegistryGetValue(RegRoot::LocalMachine, SessionManagerKey, PendingValue, RrfRtAny | RrfNoExpand, &type,
                         list.data(), &size);
        list.resize(int(size));
        // New entries have to go before the end of the list, so its last zero unit is taken off
        // and written again behind the new pair.
        if (list.size() >= 2)
            list.chop(2);   // the list's own terminating zero
    }
    const QString name = QStringLiteral("\\\?\?\\") + FromW(path).replace(QLatin1Char('/'), QLatin1Char('\\'));
    // The name, an empty new name (a deletion) and the list's end.
    list += StringToUtf16(name) + QByteArray(4, '\0');
    RegKey key = 0;
    // Uses the bodies and not the public calls, so that noting one path counts as one change, the
    // one taken at the top.
    Status rc = RegistryCreateKeyBody(RegRoot::LocalMachine, SessionManagerKey, &key, nullptr);
    if (rc != ErrorSuccess)
        return rc;
    rc = RegistrySetValueBody(key, PendingValue, RegMultiSz, list.constData(), std::uint32_t(list.size()));
    RegistryCloseKey(key);
    return EndChange(rc);
}

Status IsOwnedBy(const std::wstring& path, Trustee trustee, bool* owned)
{
    if (!owned)
        return ErrorInvalidParameter;
    const QString local = LocalQ(FromW(path));
    if (!Occupied(local))
        return MissingStatus(local);
    if (Denied(local))
        return ErrorAccessDenied;
    const auto& owners = Sim().owners;
    // A path without an entry belongs to CurrentUser. The owner of a folder above is not
    // consulted, unlike the rights in UserMayChange.
    const auto it = owners.find(FileKey(path));
    *owned = (it == owners.end() ? Trustee::CurrentUser : it->second) == trustee;
    return ErrorSuccess;
}

}  // namespace WinPlatform

namespace WinSimulation {

// Brings back the starting state for the next test but keeps the root, the registry file and the
// counters for keys, handles and nodes. Files on the simulated drives are not touched.
void Reset()
{
    State& s = Sim();
    s.machine.children.clear();
    s.machine.values.clear();
    s.keys.clear();
    s.handles.clear();
    s.access.clear();
    s.elevationAccepted = true;
    s.signatures.clear();
    s.defaultTrust = TrustENoSignature;
    s.folderRights.clear();
    s.afterCall = nullptr;
    s.exitCodes.clear();
    s.calls.clear();
    s.owners.clear();
    // Numbers for FailChange start at 1 again after this.
    s.changes = 0;
    s.failAt = 0;
    s.failFromThenOn = false;
    s.afterChange = nullptr;
    s.inUse.clear();
    s.denied.clear();
    s.heldOpen.clear();
    s.heldFolders.clear();
    // The emptied registry is written out too, or the next LoadRegistry would bring the old keys
    // back.
    SaveRegistry();
}

// Marks the one object at the path, which must exist; what lies below a folder gets no mark of its
// own. The mark lasts until ReclaimTree or Reset.
bool DenyAdministrators(const std::wstring& path)
{
    std::pair<std::uint64_t, std::uint64_t> id;
    if (!HostIdentity(LocalQ(FromW(path)), &id))
        return false;
    Sim().denied.insert(id);
    return true;
}

// Accepts only an existing plain file and returns false for folders, links and missing paths, in
// which case nothing is marked.
bool HoldOpen(const std::wstring& path, bool open)
{
    std::pair<std::uint64_t, std::uint64_t> id;
    const QString local = LocalQ(FromW(path));
    if (!QFileInfo(local).isFile() || QFileInfo(local).isSymLink() || !HostIdentity(local, &id))
        return false;
    if (open)
        Sim().heldOpen[id] = QDir::cleanPath(QFileInfo(local).absoluteFilePath());
    else
        Sim().heldOpen.erase(id);
    return true;
}

int HeldFolderCount()
{
    return int(Sim().heldFolders.size());
}

// Differs from HoldOpen in what it blocks: a file in use can still be read, copied from and
// renamed, while removing it gives ErrorAccessDenied. An open one gives ErrorSharingViolation for
// all of these.
bool SetInUse(const std::wstring& path, bool inUse)
{
    std::pair<std::uint64_t, std::uint64_t> id;
    const QString local = LocalQ(FromW(path));
    if (!QFileInfo(local).isFile() || QFileInfo(local).isSymLink() || !HostIdentity(local, &id))
        return false;
    if (inUse)
        Sim().inUse.insert(id);
    else
        Sim().inUse.erase(id);
    return true;
}

std::vector<std::wstring> RemovalsAtRestart()
{
    std::vector<std::wstring> paths;
    std::uint32_t type = RegNone;
    std::uint32_t size = 0;
    if (RegistryGetValue(RegRoot::LocalMachine, SessionManagerKey, PendingValue, RrfRtAny | RrfNoExpand, &type,
                         nullptr, &size)
        != ErrorSuccess)
        return paths;
    QByteArray data(int(size), '\0');
    RegistryGetValue(RegRoot::LocalMachine, SessionManagerKey, PendingValue, RrfRtAny | RrfNoExpand, &type,
                     data.data(), &size);
    QStringList strings;
    QString current;
    // Splits at each zero unit, putting the low byte first. One noted file gives three strings:
    // the name, the empty new name and an empty one from the end of the list.
    for (int i = 0; i + 1 < int(size); i += 2) {
        const QChar c(ushort(uchar(data[i]) | (uchar(data[i + 1]) << 8)));
        if (c.isNull()) {
            strings << current;
            current.clear();
        } else {
            current += c;
        }
    }
    // Pairs of a name and its new name; an empty new name is a deletion.
    for (int i = 0; i + 1 < strings.size() && !strings[i].isEmpty(); i += 2) {
        if (strings[i + 1].isEmpty())
            paths.push_back(ToW(strings[i].startsWith(QLatin1String("\\\?\?\\")) ? strings[i].mid(4) : strings[i]));
    }
    return paths;
}

// The number counts from the last Reset and not from this call, so ChangeCount() + 1 fails the
// next change. Passing 0 for at ends the injection.
void FailChange(int at, Status status, bool fromThenOn)
{
    State& s = Sim();
    s.failAt = at;
    s.failStatus = status;
    s.failFromThenOn = fromThenOn;
}

int ChangeCount()
{
    return Sim().changes;
}

void SetAfterChange(std::function<void(int)> hook)
{
    Sim().afterChange = std::move(hook);
}

void SetRoot(const std::wstring& directory)
{
    // Nothing is moved and nothing forgotten: rights, owners and exit codes noted by path still
    // refer to the old root, so the root should be set before them.
    Sim().root = QDir::cleanPath(QDir(FromW(directory)).absolutePath());
    QDir().mkpath(Sim().root + QStringLiteral("/C"));
}

std::wstring Root()
{
    return ToW(Sim().root);
}

void SetRegistryFile(const std::wstring& file)
{
    Sim().registryFile = FromW(file);
    // Open keys belong to the tree that is about to be dropped, so they are closed first. With an
    // empty file name the registry starts empty and is no longer saved.
    Sim().keys.clear();
    LoadRegistry(Sim());
}

std::wstring DumpKey(RegRoot root, const std::wstring& subKey)
{
    QStringList parts;
    if (SplitKey(root, subKey, &parts))
        return std::wstring();
    const RegNode* node = FindNode(parts);
    if (!node)
        return std::wstring();
    // The heading uses the root and spelling the caller asked for, so a key under
    // HKEY_CLASSES_ROOT is shown there and not under SOFTWARE\Classes. Keys below it show their
    // stored names.
    QString path = RootName(root);
    const QStringList shown = FromW(subKey).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (!shown.isEmpty())
        path += QLatin1Char('\\') + shown.join(QLatin1Char('\\'));
    QString out;
    DumpNode(*node, path, out);
    return ToW(out);
}

bool KeyExists(RegRoot root, const std::wstring& subKey)
{
    QStringList parts;
    // Ignores the access rules, so a test can see a key that RegistryKeyExists reports as denied.
    return SplitKey(root, subKey, &parts) == ErrorSuccess && FindNode(parts);
}

void SetKeyAccess(RegRoot root, const std::wstring& subKey, KeyAccess access)
{
    QStringList parts;
    if (SplitKey(root, subKey, &parts))
        return;
    const QStringList folded = Folded(parts);
    auto& rules = Sim().access;
    // An earlier rule for the same key is taken out first, so that the newest one counts. The key
    // need not exist, and the loop must end after the erase because that invalidates the iterator.
    for (auto it = rules.begin(); it != rules.end(); ++it) {
        if (it->path == folded) {
            rules.erase(it);
            break;
        }
    }
    rules.push_back(AccessRule{folded, access});
}

int OpenKeyCount()
{
    // Keys left open on a deleted node count as well, until they are closed.
    return int(Sim().keys.size());
}

int OpenHandleCount()
{
    // Covers process handles only; held folders have HeldFolderCount.
    return int(Sim().handles.size());
}

void SetElevationAccepted(bool accepted)
{
    Sim().elevationAccepted = accepted;
}

void SetSignature(const std::string& content, Status result, const Signer& signer)
{
    Sim().signatures[QByteArray::fromStdString(content)] = Signature{result, signer};
}

void SetDefaultTrust(Status result)
{
    Sim().defaultTrust = result;
}

void SetExitCode(const std::wstring& path, std::uint32_t exitCode)
{
    // The program need not exist yet. The key includes the current root, so a later SetRoot makes
    // the entry miss.
    Sim().exitCodes[FileKey(path)] = exitCode;
}

void SetAfterCall(std::function<void(const Call&)> hook)
{
    Sim().afterCall = std::move(hook);
}

bool UserMayChange(const std::wstring& path)
{
    // Rights that let a holder change a file or put another in its place.
    constexpr std::uint32_t changing = 0x00000002u | 0x00000004u | 0x00000040u | 0x00010000u | 0x00040000u
        | 0x00080000u;   // write, append, delete child, delete, change rights, change owner
    const auto& rights = Sim().folderRights;
    // Climbs from the path to the nearest folder with a noted access list, and that list alone
    // decides. With C:\App open to administrators only, C:\App\bin\x.exe gives false, whatever is
    // noted for C:\.
    QString key = FileKey(path);
    while (!key.isEmpty()) {
        auto it = rights.find(key);
        if (it != rights.end()) {
            for (const AccessEntry& entry : it->second) {
                if ((entry.trustee == Trustee::CurrentUser || entry.trustee == Trustee::Users)
                    && (entry.rights & changing))
                    return true;
            }
            return false;
        }
        const int slash = key.lastIndexOf(QLatin1Char('/'));
        // The climb ends when only the first slash is left. With no list found on the way the
        // answer is true, so a folder counts as open to the user until rights are set.
        key = slash > 0 ? key.left(slash) : QString();
    }
    return true;
}

std::vector<Call> Calls()
{
    // Returns a copy, so a later ClearCalls or further calls do not alter what the caller holds.
    return Sim().calls;
}

void ClearCalls()
{
    Sim().calls.clear();
}

}  // namespace WinSimulation
