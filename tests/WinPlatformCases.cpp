/*
 * Builds the table of named cases that test the WinPlatform layer, from registry values to
 * signatures, and hands it out through Cases(). A case receives a Host, which prepares what the
 * layer itself does not offer (programs, links, files held open, a second reader), and a Checker,
 * which collects failures without stopping the case. Tables of rows become one case per row; the
 * other cases are single functions. The cases share one folder and one set of registry keys and
 * clear their part before using it, so they must run one after the other. Where Wine behaves
 * differently from Windows, the expected value is chosen through host.IsWine().
 */
#include "WinPlatformCases.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

using namespace WinPlatform;
namespace fs = std::filesystem;

namespace WinPlatformCases {

// ---- Helpers

std::string Utf16(const std::wstring& text, bool terminated)
{
    // Gives the bytes as the registry stores them, low byte first whatever the machine: L"ab"
    // becomes 61 00 62 00, and 00 00 follows when `terminated` is set.
    std::string bytes;
    const auto append = [&bytes](unsigned long unit) {
        bytes += char(unit & 0xFF);
        bytes += char((unit >> 8) & 0xFF);
    };
    for (const wchar_t c : text) {
        const unsigned long code = static_cast<unsigned long>(c);
        if (code > 0xFFFF) {   // wchar_t holds UTF-32 outside Windows
            // Splits the code into a surrogate pair. For U+1F600 the rest is 0xF600: its upper
            // part 0x3D gives D83D, its lower ten bits 0x200 give DE00. With a 16-bit wchar_t the
            // pair is already in the text and passes through the other branch unit by unit.
            append(0xD800 + ((code - 0x10000) >> 10));
            append(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            append(code);
        }
    }
    // The ending zero is one UTF-16 unit, so two bytes; an empty text with it is exactly 00 00,
    // not nothing.
    if (terminated)
        bytes.append(2, '\0');
    return bytes;
}

// These names are compared with what the host's own readers of owners and access lists return, so
// both sides must keep the same spelling.
std::wstring TrusteeName(Trustee trustee)
{
    switch (trustee) {
    case Trustee::CurrentUser:
        return L"CurrentUser";
    case Trustee::Administrators:
        return L"Administrators";
    case Trustee::Users:
        return L"Users";
    case Trustee::System:
        return L"System";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default label, so
    // a compiler that checks switches can point out an enumerator added later.
    return L"?";
}

// Puts an access list into one line that can be compared as text. One Administrators entry with
// rights 0x001F01FF, both flags set, gives "Administrators=001F01FF, inherited by files and
// folders, not from the parent". Entries keep their order, so two lists with the same entries in
// another order count as different.
std::wstring DescribeAccess(const std::vector<AccessEntry>& entries, bool inheritedBelow, bool protectedFromParent)
{
    std::wstring text;
    for (const AccessEntry& entry : entries) {
        wchar_t rights[16];
        // Always eight digits, padded with zeros, so that the text matches the fixed strings
        // expected under Wine.
        std::swprintf(rights, 16, L"%08X", static_cast<unsigned>(entry.rights));
        if (!text.empty())
            text += L' ';
        text += TrusteeName(entry.trustee) + L'=' + rights;
    }
    text += inheritedBelow ? L", inherited by files and folders" : L", not inherited";
    text += protectedFromParent ? L", not from the parent" : L", also from the parent";
    return text;
}

// Notes a failure and returns, so the case carries on with its next step. A step that makes no
// sense after a failure needs its own guard in the case, as the process handle has in
// ElevatedStart.
void Checker::Check(bool ok, const std::string& what, int line)
{
    // Only failures are kept: an empty list means that no check has failed.
    if (!ok)
        m_failures.push_back("line " + std::to_string(line) + ": " + what);
}

// Shows a number both ways, since status codes are known by either: 5 becomes "5 (0x00000005)".
// The longest result, 20 decimal and 16 hexadecimal digits, takes 42 characters with its ending
// zero and fits the buffer.
std::string Checker::Number(unsigned long long value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%llu (0x%08llX)", value, value);
    return text;
}

std::string Checker::Text(const std::wstring& value)
{
    std::string text = "\"";
    for (const wchar_t c : value) {
        if (c >= 0x20 && c < 0x7F) {
            text += char(c);
        } else {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            text += escaped;
        }
    }
    return text + "\"";
}

// Shows raw bytes, for values that need not be text: the two bytes of "ab" become [61 62], no
// bytes at all become [].
std::string Checker::Text(const std::string& bytes)
{
    std::string text = "[";
    for (const char c : bytes) {
        char hex[4];
        // Without the cast a byte such as FF would be negative where char is signed and would be
        // widened to FFFFFFFF, too long for the four characters here.
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
        // More than the opening bracket means that a byte came before, so the blank goes only
        // between bytes.
        if (text.size() > 1)
            text += ' ';
        text += hex;
    }
    return text + "]";
}

namespace {

// The folder below which the file cases work. Several cases also spell it out with backslashes, or
// in other letter case, to test that the layer takes those forms too; a change here has to be made
// in those texts as well.
const std::wstring Base = L"C:/WinCases";
// The key below which most registry values are written. NamesAreCaseInsensitive repeats it as a
// literal in other letter case, which has to follow a change here.
const std::wstring TestKey = L"SOFTWARE\\WinCases";

// Leads from a Windows path to the place std::filesystem can work with, so files can be prepared
// and looked at without the layer's file functions that are being tested.
fs::path Local(const std::wstring& windowsPath)
{
    return fs::path(LocalPath(windowsPath));
}

// An empty folder, made afresh.
void FreshFolder(const std::wstring& windowsPath)
{
    std::error_code error;
    // The overloads with an error code do not throw, and a folder that is not there yet is no
    // error for remove_all, so a first run and a repeated one start alike.
    fs::remove_all(Local(windowsPath), error);
    // Makes the folders above as well, so a case may ask for a nested one such as
    // Held/Desktop/Inner in a single call.
    fs::create_directories(Local(windowsPath), error);
}

// Makes the folders on the way to the file, so a case can write Sub/Deeper/b.txt without preparing
// Sub. A file already there is replaced.
void WriteFile(const std::wstring& windowsPath, const std::string& bytes)
{
    std::error_code error;
    fs::create_directories(Local(windowsPath).parent_path(), error);
    // Binary, since text mode on Windows would turn "\n" into two bytes and the content read back
    // would no longer be what was written.
    std::ofstream file(Local(windowsPath), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), std::streamsize(bytes.size()));
}

// The file's content, "<missing>" when it cannot be read.
std::string ReadFile(const std::wstring& windowsPath)
{
    std::error_code error;
    // A folder counts as missing too; the copy row whose target is a directory expects that.
    // Without this check, opening a folder as a stream succeeds on some systems and would read as
    // an empty file.
    if (!fs::is_regular_file(Local(windowsPath), error))
        return "<missing>";
    std::ifstream file(Local(windowsPath), std::ios::binary);
    if (!file)
        return "<missing>";
    // The stream buffer iterators take every byte; formatted reading would skip white space.
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Run first by the registry cases, so that values left by a run that broke off cannot satisfy or
// spoil a check, and again at their end. The results are ignored because the keys are often not
// there.
void ClearRegistry()
{
    RegistryDeleteTree(RegRoot::LocalMachine, TestKey);
    // These keys lie outside TestKey and are therefore named one by one. A case that writes below
    // another class name has to add it here.
    for (const wchar_t* key : {L"SOFTWARE\\Classes\\WinCases.zk2", L"SOFTWARE\\Classes\\WinCases.zk3",
                               L"SOFTWARE\\Classes\\WinCases.zk2x"})
        RegistryDeleteTree(RegRoot::LocalMachine, key);
}

// Creates or opens the key, writes one value and closes the handle again; the first step that
// fails gives the result.
Status SetValue(RegRoot root, const std::wstring& key, const std::wstring& name, std::uint32_t type,
                const std::string& data)
{
    RegKey handle = 0;
    const Status rc = RegistryCreateKey(root, key, &handle, nullptr);
    if (rc != ErrorSuccess)
        return rc;
    // The size counts bytes, not characters. The status is kept so that the handle is closed after
    // a failed write too.
    const Status set = RegistrySetValue(handle, name, type, data.data(), std::uint32_t(data.size()));
    RegistryCloseKey(handle);
    return set;
}

Status SetText(RegRoot root, const std::wstring& key, const std::wstring& name, const std::wstring& text)
{
    // Utf16 adds the ending zero here, so a text of n characters up to U+FFFF is stored as 2n + 2
    // bytes; BufferLimit counts on that.
    return SetValue(root, key, name, RegSz, Utf16(text));
}

// Reads a value as the engine does: into a 1000-byte buffer.
Status GetValue(RegRoot root, const std::wstring& key, const std::wstring& name, std::uint32_t* type,
                std::string* data, std::uint32_t flags = RrfRtAny)
{
    char buffer[1000];
    std::uint32_t size = sizeof buffer;
    // `size` goes in as the room in the buffer and comes out as the length of the value. The
    // string is built from that length, so zero bytes inside a value survive. On failure `data` is
    // emptied, so a caller reusing its variable does not compare the result of an earlier read.
    const Status rc = RegistryGetValue(root, key, name, flags, type, buffer, &size);
    *data = rc == ErrorSuccess ? std::string(buffer, size) : std::string();
    return rc;
}

void SetEnvironment(const char* name, const char* value)
{
#ifdef _WIN32
    _putenv_s(name, value);
#else
    // The 1 replaces a value already set, as _putenv_s does. The two differ for an empty value:
    // _putenv_s removes the variable, setenv keeps it as empty.
    setenv(name, value, 1);
#endif
}

// ---- Registry

struct RoundTrip {
    const char* name;
    // The type and the bytes written; the reading side has its own two fields because the layer
    // may change both.
    std::uint32_t type;
    std::string stored;
    std::uint32_t flags;
    // The type reported on reading. It differs from the stored one when an expandable string is
    // read expanded: RegExpandSz goes in, RegSz comes out.
    std::uint32_t readType;
    // The exact bytes expected back, the ending zero included.
    std::string read;
};

std::vector<RoundTrip> RoundTrips()
{
    // The length is given because the value contains zero bytes; without it the string would end
    // after 2A. Low byte first, this is the number 42.
    const std::string dword("\x2a\x00\x00\x00", 4);
    const std::string qword("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    // Each string has its own zero and one more zero closes the list: 8 + 8 + 2 = 18 bytes.
    const std::string multi = Utf16(L"one", true) + Utf16(L"two", true) + std::string(2, '\0');
    // Three rows read back something other than what a plain copy would give, or could: "ab"
    // stored as 4 bytes comes back as 6, with a zero added; the expandable string stays as written
    // with RrfNoExpand; without that flag the known variable is replaced, while the unknown
    // WINCASES_NONE stays in the text, percent signs included.
    return {
        {"string", RegSz, Utf16(L"C:/Oem"), RrfRtAny, RegSz, Utf16(L"C:/Oem")},
        {"empty string", RegSz, Utf16(L""), RrfRtAny, RegSz, Utf16(L"")},
        {"non-ASCII string", RegSz, Utf16(L"C:/\u00dchren \u20ac"), RrfRtAny, RegSz, Utf16(L"C:/\u00dchren \u20ac")},
        {"string stored without zero gets one", RegSz, Utf16(L"ab", false), RrfRtAny, RegSz, Utf16(L"ab")},
        {"dword", RegDword, dword, RrfRtAny, RegDword, dword},
        {"qword", RegQword, qword, RrfRtAny, RegQword, qword},
        {"binary", RegBinary, std::string("\x01\x00\xff", 3), RrfRtAny, RegBinary, std::string("\x01\x00\xff", 3)},
        {"multi-string", RegMultiSz, multi, RrfRtAny, RegMultiSz, multi},
        {"expandable, not expanded", RegExpandSz, Utf16(L"%WINCASES_VAR%\\x"), RrfRtAny | RrfNoExpand, RegExpandSz,
         Utf16(L"%WINCASES_VAR%\\x")},
        {"expandable, expanded as string", RegExpandSz, Utf16(L"%WINCASES_VAR%\\x%WINCASES_NONE%"), RrfRtAny, RegSz,
         Utf16(L"C:\\Here\\x%WINCASES_NONE%")},
    };
}

void RegistryRoundTrip(const RoundTrip& row, Checker& c)
{
    ClearRegistry();
    // Set before the value is read, as the expansion takes place on reading; the expected
    // C:\Here\x depends on it.
    SetEnvironment("WINCASES_VAR", "C:\\Here");
    CASE_EQ(c, SetValue(RegRoot::LocalMachine, TestKey, L"v", row.type, row.stored), ErrorSuccess);
    // Starts as a type that no row expects, so a read that leaves it untouched is noticed.
    std::uint32_t type = RegNone;
    std::string data;
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, TestKey, L"v", &type, &data, row.flags), ErrorSuccess);
    CASE_EQ(c, type, row.readType);
    CASE_EQ(c, data, row.read);
    // The size alone, as asked for before reading into a buffer of that size.
    std::uint32_t size = 0;
    CASE_EQ(c, RegistryGetValue(RegRoot::LocalMachine, TestKey, L"v", row.flags, nullptr, nullptr, &size),
            ErrorSuccess);
    // At least, not exactly: the answer has to be enough for the read that follows. For "ab"
    // stored without its zero it must be 6 or more, although only 4 bytes are stored.
    CASE_CHECK(c, size >= row.read.size());
    ClearRegistry();
}

// The way back from Utf16 for comparing texts. It stops at the first zero unit and ignores an odd
// last byte. Surrogate pairs are not joined, so with a 32-bit wchar_t it returns the original text
// only for characters up to U+FFFF.
std::wstring FromUtf16z(const std::string& data)
{
    std::wstring text;
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        // The casts keep bytes from 80 upwards from being taken as negative: DC 00 must give 00DC,
        // and a sign carried along would fill the upper byte with ones.
        const wchar_t unit = wchar_t(static_cast<unsigned char>(data[i]) | (static_cast<unsigned char>(data[i + 1]) << 8));
        if (unit == 0)
            break;
        text += unit;
    }
    return text;
}

// An empty name stands for the key's default value. It is asked for before and after being
// written, with a named value beside it, so that neither can be mistaken for the other.
void DefaultValueAndNamedValues(Checker& c)
{
    ClearRegistry();
    const std::wstring key = TestKey + L"\\Oem";
    std::uint32_t type = RegNone;
    std::string data;
    CASE_EQ(c, SetText(RegRoot::LocalMachine, key, L"Named", L"n"), ErrorSuccess);
    // A named value is no default value.
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, key, L"", &type, &data), ErrorFileNotFound);
    CASE_EQ(c, SetText(RegRoot::LocalMachine, key, L"", L"C:/Oem"), ErrorSuccess);
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, key, L"", &type, &data), ErrorSuccess);
    CASE_EQ(c, FromUtf16z(data), std::wstring(L"C:/Oem"));
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, key, L"Named", &type, &data), ErrorSuccess);
    CASE_EQ(c, FromUtf16z(data), std::wstring(L"n"));
    // A type outside the requested ones.
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, key, L"", &type, &data, RrfRtRegDword), ErrorUnsupportedType);
    // The same value with a fitting type asked for, which shows that the refusal before came from
    // the type and not from the value.
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, key, L"", &type, &data, RrfRtRegSz), ErrorSuccess);
    ClearRegistry();
}

// A missing key and a missing value give the same code, so a caller cannot tell them apart by the
// status.
void MissingKeyAndMissingValue(Checker& c)
{
    ClearRegistry();
    std::uint32_t type = RegNone;
    std::string data;
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, TestKey + L"\\Missing", L"", &type, &data), ErrorFileNotFound);
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, TestKey + L"\\Missing", L"v", &type, &data), ErrorFileNotFound);
    // Now the key exists and holds a value, yet neither "v" nor the default value does.
    CASE_EQ(c, SetText(RegRoot::LocalMachine, TestKey, L"other", L"x"), ErrorSuccess);
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, TestKey, L"v", &type, &data), ErrorFileNotFound);
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, TestKey, L"", &type, &data), ErrorFileNotFound);
    ClearRegistry();
}

// ClassesRoot and SOFTWARE\Classes must be two ways to the same keys, so one value is written
// through each and read through the other.
void ClassesRootIsSoftwareClasses(Checker& c)
{
    ClearRegistry();
    CASE_EQ(c, SetText(RegRoot::ClassesRoot, L"WinCases.zk2", L"", L"player.zk2"), ErrorSuccess);
    CASE_EQ(c, SetText(RegRoot::LocalMachine, L"SOFTWARE\\Classes\\WinCases.zk3\\shell", L"", L"x"), ErrorSuccess);
    std::uint32_t type = RegNone;
    std::string data;
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, L"SOFTWARE\\Classes\\WinCases.zk2", L"", &type, &data), ErrorSuccess);
    CASE_EQ(c, FromUtf16z(data), std::wstring(L"player.zk2"));
    CASE_EQ(c, GetValue(RegRoot::ClassesRoot, L"WinCases.zk3\\shell", L"", &type, &data), ErrorSuccess);
    CASE_EQ(c, FromUtf16z(data), std::wstring(L"x"));
    // Deleted through the classes view, gone from the software key.
    CASE_EQ(c, RegistryDeleteTree(RegRoot::ClassesRoot, L"WinCases.zk3"), ErrorSuccess);
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, L"SOFTWARE\\Classes\\WinCases.zk3\\shell", L"", &type, &data),
            ErrorFileNotFound);
    // Deleting the one class must leave the other in place.
    CASE_EQ(c, GetValue(RegRoot::ClassesRoot, L"WinCases.zk2", L"", &type, &data), ErrorSuccess);
    ClearRegistry();
}

// Finds the edge of the 1000-byte buffer the engine reads into. A text takes two bytes per
// character and two for its zero: 499 characters make 1000 bytes and just fit, 500 make 1002 and
// do not.
void BufferLimit(int length, Status result, Checker& c)
{
    ClearRegistry();
    const std::wstring text(size_t(length), L'd');
    CASE_EQ(c, SetText(RegRoot::LocalMachine, TestKey, L"", text), ErrorSuccess);
    char buffer[1000];
    std::uint32_t size = sizeof buffer;
    std::uint32_t type = RegNone;
    CASE_EQ(c, RegistryGetValue(RegRoot::LocalMachine, TestKey, L"", RrfRtAny, &type, buffer, &size), result);
    CASE_EQ(c, size, std::uint32_t(length * 2 + 2));   // the value's size, also when it did not fit
    // After ErrorMoreData `size` is larger than the buffer, so building a string from both would
    // read beyond its end.
    if (result == ErrorSuccess)
        CASE_EQ(c, FromUtf16z(std::string(buffer, size)), text);
    ClearRegistry();
}

void DeleteTree(Checker& c)
{
    ClearRegistry();
    const std::wstring key = L"SOFTWARE\\Classes\\WinCases.zk2";
    CASE_EQ(c, SetText(RegRoot::LocalMachine, key, L"", L"Player files"), ErrorSuccess);
    CASE_EQ(c, SetText(RegRoot::LocalMachine, key + L"\\shell\\open\\command", L"", L"cmd"), ErrorSuccess);
    // Its name begins with the name of the key to be deleted. A removal that merely compared the
    // beginnings of names would take it along.
    CASE_EQ(c, SetText(RegRoot::LocalMachine, L"SOFTWARE\\Classes\\WinCases.zk2x", L"", L"sibling"), ErrorSuccess);

    // Given in other letter case than it was created with, and with keys still below it: both must
    // be no obstacle.
    CASE_EQ(c, RegistryDeleteTree(RegRoot::LocalMachine, L"SOFTWARE\\Classes\\WINCASES.zk2"), ErrorSuccess);
    std::uint32_t type = RegNone;
    std::string data;
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, key, L"", &type, &data), ErrorFileNotFound);
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, key + L"\\shell\\open\\command", L"", &type, &data),
            ErrorFileNotFound);
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, L"SOFTWARE\\Classes\\WinCases.zk2x", L"", &type, &data), ErrorSuccess);
    // Again, and a key that never was.
    CASE_EQ(c, RegistryDeleteTree(RegRoot::LocalMachine, key), ErrorFileNotFound);
    CASE_EQ(c, RegistryDeleteTree(RegRoot::ClassesRoot, L"WinCases.none\\Below"), ErrorFileNotFound);
    ClearRegistry();
}

// Key names and value names are each written in one letter case and used in another, and every
// time the same entry must be met.
void NamesAreCaseInsensitive(Checker& c)
{
    ClearRegistry();
    std::uint32_t disposition = 0;
    RegKey key = 0;
    CASE_EQ(c, RegistryCreateKey(RegRoot::LocalMachine, TestKey + L"\\Player.ZK2", &key, &disposition), ErrorSuccess);
    CASE_EQ(c, disposition, RegCreatedNewKey);
    const std::string first = Utf16(L"one");
    CASE_EQ(c, RegistrySetValue(key, L"Name", RegSz, first.data(), std::uint32_t(first.size())), ErrorSuccess);
    CASE_EQ(c, RegistryCloseKey(key), ErrorSuccess);

    // The same key in other letters. The disposition tells that it was opened; a second key beside
    // the first would be reported as newly created.
    CASE_EQ(c, RegistryCreateKey(RegRoot::LocalMachine, L"software\\WINCASES\\player.zk2", &key, &disposition),
            ErrorSuccess);
    CASE_EQ(c, disposition, RegOpenedExistingKey);
    const std::string second = Utf16(L"two");
    // Must replace the value "Name" and not add a second one beside it: the read below finds
    // "two".
    CASE_EQ(c, RegistrySetValue(key, L"NAME", RegSz, second.data(), std::uint32_t(second.size())), ErrorSuccess);
    CASE_EQ(c, RegistryCloseKey(key), ErrorSuccess);

    std::uint32_t type = RegNone;
    std::string data;
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, TestKey + L"\\PLAYER.zk2", L"name", &type, &data), ErrorSuccess);
    CASE_EQ(c, FromUtf16z(data), std::wstring(L"two"));
    // A forward slash is part of a key's name, not a separator.
    CASE_EQ(c, SetText(RegRoot::LocalMachine, TestKey + L"/Sub", L"", L"x"), ErrorSuccess);
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, TestKey + L"\\Sub", L"", &type, &data), ErrorFileNotFound);
    CASE_EQ(c, GetValue(RegRoot::LocalMachine, TestKey + L"/Sub", L"", &type, &data), ErrorSuccess);
    ClearRegistry();
}

// A key deleted while it is open: its handle stays dead, even when a key of
// that name comes back.
void DeletedWhileOpen(Checker& c)
{
    ClearRegistry();
    RegKey key = 0;
    CASE_EQ(c, RegistryCreateKey(RegRoot::LocalMachine, TestKey + L"\\Uninstall\\Oem", &key, nullptr), ErrorSuccess);
    // The key above is deleted, not the opened one itself, so the handle has to notice that its
    // key went with the tree.
    CASE_EQ(c, RegistryDeleteTree(RegRoot::LocalMachine, TestKey + L"\\Uninstall"), ErrorSuccess);
    const std::string data = Utf16(L"Oem");
    CASE_EQ(c, RegistrySetValue(key, L"DisplayName", RegSz, data.data(), std::uint32_t(data.size())), ErrorKeyDeleted);
    // Brings back a key of the same name. A handle that merely remembered its path would work
    // again now; the next write shows that it does not.
    CASE_EQ(c, SetText(RegRoot::LocalMachine, TestKey + L"\\Uninstall\\Oem", L"", L"x"), ErrorSuccess);
    CASE_EQ(c, RegistrySetValue(key, L"DisplayName", RegSz, data.data(), std::uint32_t(data.size())), ErrorKeyDeleted);
    // A handle whose key is gone still has to be closed, and closing it succeeds.
    CASE_EQ(c, RegistryCloseKey(key), ErrorSuccess);
    ClearRegistry();
}

// ---- Files

struct CopyRow {
    const char* name;
    std::wstring from;
    std::wstring to;
    std::uint32_t flags;
    // The status expected from the copy, to be read together with `target`: a refused copy must
    // also leave behind what was there.
    Status result;
    std::string target;   // content of "to" afterwards
};

std::vector<CopyRow> CopyRows()
{
    const std::wstring dir = Base + L"/Copy";
    // In the refused rows "old" must still be in place, so nothing may be emptied before the copy
    // is known to work. The last row names the source itself with other slashes and letters; going
    // by the spelling alone would miss that and could destroy the file. ReadFile shows the
    // directory of the row before it as "<missing>".
    return {
        {"new file", dir + L"/src.txt", L"C:\\WinCases\\Copy\\dst.txt", 0, ErrorSuccess, "source"},
        {"replacing", dir + L"/src.txt", dir + L"/old.txt", 0, ErrorSuccess, "source"},
        {"not replacing", dir + L"/src.txt", dir + L"/old.txt", CopyFileFailIfExists, ErrorFileExists, "old"},
        {"missing source", dir + L"/none.txt", dir + L"/old.txt", 0, ErrorFileNotFound, "old"},
        {"missing target directory", dir + L"/src.txt", dir + L"/Nowhere/dst.txt", 0, ErrorPathNotFound,
         "<missing>"},
        {"target is a directory", dir + L"/src.txt", dir + L"/dir", 0, ErrorAccessDenied, "<missing>"},
        {"onto itself", dir + L"/src.txt", L"c:\\WinCases\\Copy\\SRC.txt", 0, ErrorSharingViolation, "source"},
    };
}

// Builds the folder anew for each row, so a row does not depend on what the rows before it
// replaced.
void CopyFile(const CopyRow& row, Checker& c)
{
    const std::wstring dir = Base + L"/Copy";
    FreshFolder(dir);
    WriteFile(dir + L"/src.txt", "source");
    WriteFile(dir + L"/old.txt", "old");
    std::error_code error;
    fs::create_directories(Local(dir + L"/dir"), error);

    CASE_EQ(c, CopyFileWithFlags(row.from, row.to, row.flags), row.result);
    CASE_EQ(c, ReadFile(row.to), row.target);
    // Checked in all rows: whatever happens to the target, the source stays as it was.
    CASE_EQ(c, ReadFile(dir + L"/src.txt"), std::string("source"));
}

// ---- Processes

void ElevatedStart(Host& host, Checker& c)
{
    const std::wstring dir = Base + L"/Drivers";
    FreshFolder(dir);
    // The blanks in the name show that the path is passed on whole and not cut at the first blank.
    const std::wstring file = dir + L"/usb dmx drivers.exe";
    host.InstallProgram(file, 3);

    Handle process = 0;
    CASE_EQ(c, ShellExecuteProcess(L"runas", file, L"3", &process), ErrorSuccess);
    CASE_CHECK(c, process != 0);
    // A failed check does not end the case, so waiting on a handle that was never given has to be
    // avoided here.
    if (process) {
        CASE_EQ(c, WaitForProcess(process, 60000), WaitObject0);
        // Differs from the expected 3, so a call that reports success without storing a code is
        // noticed.
        std::uint32_t code = 99;
        CASE_EQ(c, WinPlatform::ProcessExitCode(process, &code), ErrorSuccess);
        CASE_EQ(c, code, 3u);
        CASE_EQ(c, CloseProcessHandle(process), ErrorSuccess);
    }
    CASE_EQ(c, ShellExecuteProcess(L"runas", dir + L"/missing.exe", L"", &process), ErrorFileNotFound);
    // The variable still held the handle closed above, so zero here proves that a failed start
    // clears it.
    CASE_EQ(c, process, Handle(0));
}

// ---- Messages

struct MessageRow {
    // The code is also what the case is named after, as the texts depend on the host.
    Status code;
    std::wstring text;       // Windows' text
    std::wstring wineText;   // Wine's, where it has another
};

// An empty second text means that Wine says the same as Windows. The last row is a number without
// a message: 123456 is 0x1E240 and must appear in the fallback text padded to eight digits.
std::vector<MessageRow> MessageRows()
{
    return {
        {ErrorSuccess, L"The operation completed successfully.", L"Success."},
        {ErrorFileNotFound, L"The system cannot find the file specified.", L"File not found."},
        {ErrorPathNotFound, L"The system cannot find the path specified.", L"Path not found."},
        {ErrorAccessDenied, L"Access is denied.", L"Access denied."},
        {ErrorFileExists, L"The file exists.", L"File exists."},
        {ErrorMoreData, L"More data is available.", L"More data available."},
        {ErrorCancelled, L"The operation was canceled by the user.", L"Operation canceled by user."},
        {TrustENoSignature, L"No signature was present in the subject.", L"No Signature found in file."},
        {TrustEBadDigest, L"The digital signature of the object did not verify.", L"Unknown error 0x80096010"},
        {Status(123456), L"Unknown error 0x0001E240", L""},
    };
}

// ---- Shell links

struct ShellLinkRow {
    const char* name;
    std::wstring file;   // the link's name in its folder
    ShellLink link;
};

// The fields of a link come in the order target, working folder, icon file, icon number,
// description. The rows cover an icon number other than 0, names with accents and blanks, and
// empty fields, which must come back empty and not filled in.
std::vector<ShellLinkRow> ShellLinkRows()
{
    const std::wstring dir = L"C:\\WinCases\\Oem Dir\\";
    return {
        {"the engine's fields", L"Player.lnk", {dir + L"Player.exe", L"C:\\WinCases\\Oem Dir", dir + L"Player.exe", 11, L"Player"}},
        {"non-ASCII names, blanks", L"Lumenor D\u00f4me C\u00e9leste.lnk",
         {dir + L"Sky-Dome 2.exe", L"C:\\WinCases\\Oem Dir", dir + L"Sky-Dome 2.exe", 1, L"Lumenor D\u00f4me C\u00e9leste"}},
        {"no icon, no description", L"Pro.lnk", {dir + L"Pro.exe", L"C:\\WinCases", L"", 0, L""}},
    };
}

// Saved through the layer, read back through it and by the host's own
// reader; saved again over it, the new fields replace the old ones.
void ShellLinkRoundTrip(const ShellLinkRow& row, Host& host, Checker& c)
{
    const std::wstring dir = Base + L"/Oem Dir";
    FreshFolder(dir);
    host.InstallProgram(row.link.target, 0);
    const std::wstring path = L"C:\\WinCases\\Oem Dir\\" + row.file;

    CASE_EQ(c, CreateShellLink(path, row.link), ErrorSuccess);
    ShellLink read;
    CASE_EQ(c, ReadShellLink(path, &read), ErrorSuccess);
    CASE_EQ(c, read.target, row.link.target);
    CASE_EQ(c, read.workingDirectory, row.link.workingDirectory);
    CASE_EQ(c, read.iconPath, row.link.iconPath);
    CASE_EQ(c, read.iconIndex, row.link.iconIndex);
    CASE_EQ(c, read.description, row.link.description);
    std::wstring target;
    std::wstring icon;
    CASE_CHECK(c, host.ReadShortcut(path, &target, &icon));
    CASE_EQ(c, target, row.link.target);
    // The host's reader gives the icon as one text, "path,number". For the row without an icon
    // that is ",0".
    CASE_EQ(c, icon, row.link.iconPath + L',' + std::to_wstring(row.link.iconIndex));

    // A copy, so working folder and description stay the same while target and icon change; saving
    // it under the same path must replace the earlier link.
    ShellLink other = row.link;
    other.target = L"C:\\WinCases\\Oem Dir\\Other.exe";
    other.iconPath = other.target;
    other.iconIndex = 3;
    host.InstallProgram(other.target, 0);
    CASE_EQ(c, CreateShellLink(path, other), ErrorSuccess);
    CASE_EQ(c, ReadShellLink(path, &read), ErrorSuccess);
    CASE_EQ(c, read.target, other.target);
    CASE_EQ(c, read.iconIndex, 3);
}

void ShellLinkFailures(Host& host, Checker& c)
{
    const std::wstring dir = Base + L"/Links";
    FreshFolder(dir);
    host.InstallProgram(dir + L"/Player.exe", 0);
    const ShellLink link = {L"C:\\WinCases\\Links\\Player.exe", L"C:\\WinCases\\Links", L"", 0, L""};
    CASE_EQ(c, CreateShellLink(L"C:\\WinCases\\Links\\Missing\\Player.lnk", link), ErrorPathNotFound);
    // The failed save must not have made the missing folder on its way.
    std::uint32_t attributes = 0;
    CASE_EQ(c, FileAttributes(dir + L"/Missing", &attributes), ErrorFileNotFound);

    ShellLink read;
    // Filled in beforehand so that the check below can tell a cleared result from one that was
    // left alone.
    read.target = L"stale";
    CASE_EQ(c, ReadShellLink(L"C:\\WinCases\\Links\\None.lnk", &read), ErrorFileNotFound);
    CASE_CHECK(c, read.target.empty());
    WriteFile(dir + L"/Text.lnk", "not a shell link\n");
    const Status notLink = ReadShellLink(L"C:\\WinCases\\Links\\Text.lnk", &read);
    // Any failure will do here; which code a file that is no link gives is left open.
    CASE_CHECK(c, notLink != ErrorSuccess);
    CASE_CHECK(c, read.target.empty());
}

// Where the engine puts the brand's Start-menu folder.
void CommonPrograms(Host&, Checker& c)
{
    const std::wstring folder = CommonProgramsFolder();
    const std::wstring ending = L"\\Start Menu\\Programs";
    // The length is compared first: with a shorter folder the subtraction would wrap round to a
    // huge position and compare would throw. Being longer also means that something stands before
    // the ending.
    CASE_CHECK(c, folder.size() > ending.size()
                      && folder.compare(folder.size() - ending.size(), ending.size(), ending) == 0);
    std::uint32_t attributes = 0;
    CASE_EQ(c, FileAttributes(folder, &attributes), ErrorSuccess);
    // Both bits are masked but only the directory bit may be set: a real folder, not a link to
    // one. Other attributes do not matter.
    CASE_EQ(c, attributes & (FileAttributeDirectory | FileAttributeReparsePoint), FileAttributeDirectory);
}

// ---- Access lists

void FolderAccess(Host& host, Checker& c)
{
    const std::wstring dir = Base + L"/Protected";
    FreshFolder(dir);
    // First open to every user, as a folder below C:\ is by inheritance.
    const std::vector<AccessEntry> open = {
        {Trustee::CurrentUser, FileAllAccess},
        {Trustee::Users, FileAllAccess},
    };
    // Gives the folder a known list first, so that the second call has something to take away:
    // Users go from full control to reading and executing.
    CASE_EQ(c, SetFolderAccess(L"C:\\WinCases\\Protected", open), ErrorSuccess);
    std::wstring before;
    CASE_CHECK(c, host.ReadFolderAccess(L"C:\\WinCases\\Protected", &before));

    const std::vector<AccessEntry> entries = {
        {Trustee::CurrentUser, FileAllAccess},
        {Trustee::Administrators, FileAllAccess},
        {Trustee::Users, FileReadAndExecute},
    };
    CASE_EQ(c, SetFolderAccess(L"C:\\WinCases\\Protected", entries), ErrorSuccess);
    std::wstring after;
    CASE_CHECK(c, host.ReadFolderAccess(L"C:\\WinCases\\Protected", &after));
    if (host.IsWine()) {
        // Wine keeps no access list: it turns it into the Unix mode bits and
        // reads those back as SYSTEM and the owner with full control and
        // Everyone with what the "other" bits allow; entries for groups such
        // as Users leave no trace. What can be seen: the installing user keeps
        // full control, and no one else may write.
        CASE_EQ(c, after, std::wstring(L"System=001F01FF CurrentUser=001F01FF S-1-1-0=001200A9, "
                                       L"inherited by files and folders, also from the parent"));
    } else {
        // Both lists are expected as inherited below and cut off from the parent. Had the parent's
        // entries stayed in force, they could grant more than the list given here.
        CASE_EQ(c, before, DescribeAccess(open, true, true));
        CASE_EQ(c, after, DescribeAccess(entries, true, true));
    }
    CASE_EQ(c, SetFolderAccess(L"C:\\WinCases\\Missing", entries), ErrorFileNotFound);
}

void FolderOwner(Host& host, Checker& c)
{
    const std::wstring dir = Base + L"/Owned";
    FreshFolder(dir);
    CASE_EQ(c, SetFolderOwner(L"C:\\WinCases\\Owned", Trustee::Administrators), ErrorSuccess);
    std::wstring owner;
    CASE_CHECK(c, host.ReadFolderOwner(L"C:\\WinCases\\Owned", &owner));
    // Wine keeps no owner either: it shows the Unix owner, the user Wine runs as.
    CASE_EQ(c, owner, TrusteeName(host.IsWine() ? Trustee::CurrentUser : Trustee::Administrators));
    // The layer reports a folder that is not there and does not make it.
    CASE_EQ(c, SetFolderOwner(L"C:\\WinCases\\Missing", Trustee::Administrators), ErrorFileNotFound);
}

// A folder made for the elevated starts: only the administrators and the
// system may change it, from the moment it exists.
void AdministratorsFolder(Host& host, Checker& c)
{
    // Only the folder above is made; creating "Elevated", with owner and access list, is what is
    // being tested.
    FreshFolder(Base + L"/Admin");
    const std::wstring folder = L"C:\\WinCases\\Admin\\Elevated";
    const std::vector<AccessEntry> entries = {
        {Trustee::Administrators, FileAllAccess},
        {Trustee::System, FileAllAccess},
    };
    CASE_EQ(c, CreateFolderWithAccess(folder, Trustee::Administrators, entries), ErrorSuccess);
    std::wstring owner;
    std::wstring access;
    CASE_CHECK(c, host.ReadFolderOwner(folder, &owner));
    CASE_CHECK(c, host.ReadFolderAccess(folder, &access));
    if (host.IsWine()) {
        // As with the other folders, Wine keeps neither: the list becomes the
        // Unix mode bits (0750: no one but the owner may write), read back as
        // SYSTEM and the user Wine runs as.
        CASE_EQ(c, owner, TrusteeName(Trustee::CurrentUser));
        CASE_EQ(c, access, std::wstring(L"System=001F01FF CurrentUser=001F01FF, inherited by files and folders, "
                                        L"also from the parent"));
    } else {
        CASE_EQ(c, owner, TrusteeName(Trustee::Administrators));
        CASE_EQ(c, access, DescribeAccess(entries, true, true));
    }
    // Never a name that exists, a folder's or a file's.
    CASE_EQ(c, CreateFolderWithAccess(folder, Trustee::Administrators, entries), ErrorAlreadyExists);
    WriteFile(Base + L"/Admin/File", "x");
    CASE_EQ(c, CreateFolderWithAccess(Base + L"/Admin/File", Trustee::Administrators, entries), ErrorAlreadyExists);
    // The refused call must not have touched the file of that name.
    CASE_EQ(c, ReadFile(Base + L"/Admin/File"), std::string("x"));
    // Unlike FreshFolder, the layer does not make the folders above.
    CASE_EQ(c, CreateFolderWithAccess(Base + L"/Admin/Missing/Elevated", Trustee::Administrators, entries),
            ErrorPathNotFound);
}

// ---- Removing folders

void RemoveTreeKeepsLinkTargets(Host& host, Checker& c)
{
    const std::wstring tree = Base + L"/Tree";
    const std::wstring outside = Base + L"/Outside";
    FreshFolder(tree);
    FreshFolder(outside);
    std::error_code error;
    // Takes away a link left by an earlier run; removing it does not touch the folder it leads to.
    // FreshFolder would not do, as it would put a real folder where MakeLink needs the name free.
    fs::remove(Local(Base + L"/Link"), error);
    WriteFile(outside + L"/keep.txt", "keep");
    WriteFile(outside + L"/Inner/keep.txt", "inner");
    WriteFile(tree + L"/a.txt", "a");
    WriteFile(tree + L"/Sub/Deeper/b.txt", "b");
    WriteFile(tree + L"/Sub/read-only.txt", "r");
    // Without any write permission the file has the read-only attribute, which the check below
    // confirms. Windows refuses to delete such a file, so RemoveTree has to deal with it.
    fs::permissions(Local(tree + L"/Sub/read-only.txt"),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, error);
    std::uint32_t attributes = 0;
    CASE_EQ(c, FileAttributes(tree + L"/Sub", &attributes), ErrorSuccess);
    CASE_EQ(c, attributes & (FileAttributeDirectory | FileAttributeReparsePoint), FileAttributeDirectory);
    CASE_EQ(c, FileAttributes(tree + L"/Sub/read-only.txt", &attributes), ErrorSuccess);
    CASE_EQ(c, attributes & (FileAttributeDirectory | FileAttributeReparsePoint | FileAttributeReadOnly),
            FileAttributeReadOnly);

    // Wine makes no reparse point: FSCTL_SET_REPARSE_POINT fails with
    // ERROR_NOT_SUPPORTED, and CreateSymbolicLink reports success but makes
    // nothing. (A Unix link in its drive looks like a plain file, or in a
    // listing like a folder with FILE_ATTRIBUTE_REPARSE_POINT, and deleting
    // it deletes what it points to.) The links are Windows' and the
    // simulation's part of this case.
    const bool links = host.MakeLink(tree + L"/Junction", outside, true)
        && host.MakeLink(tree + L"/Sub/link.txt", outside + L"/keep.txt", false)
        && host.MakeLink(Base + L"/Link", outside, true);
    // The links must exist everywhere but under Wine. Without this check a host that failed to
    // make them would skip the block below, and the case would pass without having tested any
    // link.
    CASE_EQ(c, links, !host.IsWine());
    if (links) {
        CASE_EQ(c, FileAttributes(tree + L"/Junction", &attributes), ErrorSuccess);
        CASE_EQ(c, attributes & (FileAttributeDirectory | FileAttributeReparsePoint),
                FileAttributeDirectory | FileAttributeReparsePoint);
        // The attributes are those of the link itself: the reparse bit is set, and the directory
        // bit is not, since this one stands for a file.
        CASE_EQ(c, FileAttributes(tree + L"/Sub/link.txt", &attributes), ErrorSuccess);
        CASE_EQ(c, attributes & (FileAttributeDirectory | FileAttributeReparsePoint), FileAttributeReparsePoint);
        // A folder that is itself a link goes as the link.
        CASE_EQ(c, RemoveTree(L"C:\\WinCases\\Link"), ErrorSuccess);
        CASE_EQ(c, FileAttributes(Base + L"/Link", &attributes), ErrorFileNotFound);
        CASE_EQ(c, ReadFile(outside + L"/Inner/keep.txt"), std::string("inner"));
    }
    // The tree still contains the junction and the file link into Outside. Following either would
    // delete one of the two files read below.
    CASE_EQ(c, RemoveTree(L"C:\\WinCases\\Tree"), ErrorSuccess);
    CASE_EQ(c, FileAttributes(tree, &attributes), ErrorFileNotFound);
    CASE_EQ(c, ReadFile(outside + L"/keep.txt"), std::string("keep"));
    CASE_EQ(c, ReadFile(outside + L"/Inner/keep.txt"), std::string("inner"));
    // Now it is gone: a missing last name is "file not found", while a missing folder above it, in
    // the next line, is "path not found".
    CASE_EQ(c, RemoveTree(tree), ErrorFileNotFound);
    CASE_EQ(c, RemoveTree(Base + L"/Nowhere/Tree"), ErrorPathNotFound);
}

// ---- Trees of other users

// Another user's tree whose access lists deny the administrators: the
// ordinary access check cannot remove it; taken back, it can.
void ReclaimDeniedTree(Host& host, Checker& c)
{
    const std::wstring dir = Base + L"/Foreign";
    FreshFolder(dir);
    WriteFile(dir + L"/Sub/journal", "hers");
    WriteFile(dir + L"/a.txt", "a");
    // The file comes before its folder, because a folder that already denies access could bar the
    // way to the file in it.
    const bool denied = host.DenyAdministrators(dir + L"/Sub/journal") && host.DenyAdministrators(dir + L"/Sub");
    CASE_CHECK(c, denied);
    const std::vector<AccessEntry> entries = {
        {Trustee::Administrators, FileAllAccess},
        {Trustee::System, FileAllAccess},
    };
    std::uint32_t attributes = 0;
    // Wine keeps no access list (it takes it for Unix mode bits), and the
    // cases run as the Unix owner: nothing is denied there.
    if (!host.IsWine()) {
        CASE_EQ(c, RemoveTree(dir), ErrorAccessDenied);
        // The denied file must have survived the failed removal. Whether a.txt went is left open.
        CASE_EQ(c, FileAttributes(dir + L"/Sub/journal", &attributes), ErrorSuccess);
    }
    CASE_EQ(c, ReclaimTree(L"C:\\WinCases\\Foreign", entries), ErrorSuccess);
    std::wstring owner;
    std::wstring access;
    // Looks at Sub, not at the folder passed to the call, to show that ReclaimTree goes down into
    // the tree.
    CASE_CHECK(c, host.ReadFolderOwner(L"C:\\WinCases\\Foreign\\Sub", &owner));
    CASE_CHECK(c, host.ReadFolderAccess(L"C:\\WinCases\\Foreign\\Sub", &access));
    if (!host.IsWine()) {
        CASE_EQ(c, owner, TrusteeName(Trustee::Administrators));
        CASE_EQ(c, access, DescribeAccess(entries, true, true));
    }
    CASE_EQ(c, RemoveTree(dir), ErrorSuccess);
    CASE_EQ(c, FileAttributes(dir, &attributes), ErrorFileNotFound);
    CASE_EQ(c, ReclaimTree(dir, entries), ErrorFileNotFound);
    CASE_EQ(c, ReclaimTree(Base + L"/Nowhere/Foreign", entries), ErrorPathNotFound);
}

// A file another program holds open without sharing deletion keeps its
// folder: it is not removed, and Windows renames no folder above it. Its
// owner and access list can be changed all the same.
void FileHeldOpen(Host& host, Checker& c)
{
    const std::wstring dir = Base + L"/Open";
    FreshFolder(dir);
    WriteFile(dir + L"/Sub/open.txt", "open");
    if (!host.HoldOpen(dir + L"/Sub/open.txt")) {
        // The negation of a string literal is always false, so this records a failure. The case
        // then ends, since without the open file the refusals below would not occur.
        CASE_CHECK(c, !"a file held open");
        return;
    }
    const std::vector<AccessEntry> entries = {{Trustee::Administrators, FileAllAccess}};
    CASE_EQ(c, RemoveTree(dir), ErrorSharingViolation);
    std::uint32_t attributes = 0;
    CASE_EQ(c, FileAttributes(dir + L"/Sub/open.txt", &attributes), ErrorSuccess);
    // For the open file itself the answer is a sharing violation; renaming a folder above it is
    // refused as access denied instead.
    CASE_EQ(c, RenameNoReplace(dir + L"/Sub/open.txt", dir + L"/moved.txt"), ErrorSharingViolation);
    // Wine renames the folder (as its Unix system does).
    CASE_EQ(c, RenameNoReplace(dir + L"/Sub", dir + L"/Moved"), host.IsWine() ? ErrorSuccess : ErrorAccessDenied);
    // Puts the folder back under its old name, so that the steps below find the file where they
    // expect it.
    if (host.IsWine())
        RenameNoReplace(dir + L"/Moved", dir + L"/Sub");
    CASE_EQ(c, ReclaimTree(dir, entries), ErrorSuccess);
    // Must come before the last removal, which succeeds only once the file is no longer held.
    host.LetGo(dir + L"/Sub/open.txt");
    CASE_EQ(c, RemoveTree(dir), ErrorSuccess);
}

// ---- Folders held for a run

void HeldFolder(Host& host, Checker& c)
{
    const std::wstring dir = Base + L"/Held";
    FreshFolder(dir);
    // Makes Desktop and Inner at once. Inner moves along when Desktop is renamed and is reached
    // later through the link.
    FreshFolder(dir + L"/Desktop/Inner");
    Handle held = 0;
    FileIdentity identity;
    std::wstring real;
    CASE_EQ(c, HoldFolder(L"C:\\WinCases\\Held\\Desktop", &held, &identity, &real), ErrorSuccess);
    CASE_CHECK(c, held != 0);
    CASE_EQ(c, real, std::wstring(L"C:\\WinCases\\Held\\Desktop"));
    CASE_EQ(c, identity.attributes & (FileAttributeDirectory | FileAttributeReparsePoint), FileAttributeDirectory);
    FileIdentity same;
    // Volume and index together name a folder whatever its path, so the held folder can be
    // recognised again by asking for its path.
    CASE_EQ(c, IdentifyFile(dir + L"/Desktop", &same), ErrorSuccess);
    CASE_CHECK(c, same.volume == identity.volume && same.index == identity.index);
    // Held: neither it nor a folder above it can be renamed (Wine renames
    // the folder above), while what is in it can.
    CASE_EQ(c, RenameNoReplace(dir + L"/Desktop", dir + L"/Moved"), ErrorSharingViolation);
    CASE_EQ(c, RenameNoReplace(dir, Base + L"/HeldMoved"), host.IsWine() ? ErrorSuccess : ErrorAccessDenied);
    if (host.IsWine())
        RenameNoReplace(Base + L"/HeldMoved", dir);
    WriteFile(dir + L"/Desktop/a.lnk", "a");
    // Holding the folder must not stop work in it: a file in it can be made, renamed and removed.
    CASE_EQ(c, RenameNoReplace(dir + L"/Desktop/a.lnk", dir + L"/Desktop/b.lnk"), ErrorSuccess);
    CASE_EQ(c, RemoveTree(dir + L"/Desktop/b.lnk"), ErrorSuccess);
    CASE_EQ(c, ReleaseFolder(held), ErrorSuccess);
    // The same rename that was refused above; only the release lies between, so the handle was
    // what prevented it.
    CASE_EQ(c, RenameNoReplace(dir + L"/Desktop", dir + L"/Moved"), ErrorSuccess);

    // The path the system gives: the folder's own spelling.
    CASE_EQ(c, HoldFolder(L"c:\\wincases\\HELD\\moved", &held, &identity, &real), ErrorSuccess);
    CASE_EQ(c, real, std::wstring(L"C:\\WinCases\\Held\\Moved"));
    CASE_EQ(c, ReleaseFolder(held), ErrorSuccess);

    WriteFile(dir + L"/file", "x");
    CASE_EQ(c, HoldFolder(dir + L"/file", &held, &identity, &real), ErrorDirectory);
    // `held` still had the value of the released handle, so zero shows that a failure clears it
    // and nothing can be released twice.
    CASE_EQ(c, held, Handle(0));
    CASE_EQ(c, HoldFolder(dir + L"/Missing", &held, &identity, &real), ErrorFileNotFound);
    CASE_EQ(c, HoldFolder(dir + L"/Missing/Inner", &held, &identity, &real), ErrorPathNotFound);

    // A junction is opened as itself; through one, the system names the
    // folder it leads to. (Wine makes none.)
    if (host.MakeLink(dir + L"/Link", dir + L"/Moved", true)) {
        CASE_EQ(c, HoldFolder(L"C:\\WinCases\\Held\\Link", &held, &identity, &real), ErrorSuccess);
        CASE_EQ(c, identity.attributes & FileAttributeReparsePoint, FileAttributeReparsePoint);
        // Held as itself, the link keeps its own path and carries the reparse bit, by which a
        // caller can recognise it.
        CASE_EQ(c, real, std::wstring(L"C:\\WinCases\\Held\\Link"));
        CASE_EQ(c, ReleaseFolder(held), ErrorSuccess);
        CASE_EQ(c, HoldFolder(L"C:\\WinCases\\Held\\Link\\Inner", &held, &identity, &real), ErrorSuccess);
        CASE_EQ(c, identity.attributes & FileAttributeReparsePoint, 0u);
        // Here the last folder is a real one and has no reparse bit. Only the path gives the link
        // away: asked for Held\Link\Inner, the system answers Held\Moved\Inner.
        CASE_EQ(c, real, std::wstring(L"C:\\WinCases\\Held\\Moved\\Inner"));
        CASE_EQ(c, ReleaseFolder(held), ErrorSuccess);
        CASE_EQ(c, RemoveTree(dir + L"/Link"), ErrorSuccess);
    } else {
        // Failing to make the link is accepted under Wine only; elsewhere it counts as a failure.
        CASE_CHECK(c, host.IsWine());
    }
    CASE_EQ(c, RemoveTree(dir), ErrorSuccess);
}

// ---- Files in use

const std::wstring SessionManager = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

// The system's list of renames at the next restart: pairs of a name and its
// new name (empty: a deletion).
std::vector<std::pair<std::wstring, std::wstring>> PendingRenames()
{
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    std::uint32_t type = RegNone;
    std::uint32_t size = 0;
    // The first call asks for the size alone. A missing value is the normal state when nothing is
    // pending, and gives an empty list.
    if (RegistryGetValue(RegRoot::LocalMachine, SessionManager, L"PendingFileRenameOperations", RrfRtAny | RrfNoExpand,
                         &type, nullptr, &size)
        != ErrorSuccess)
        return pairs;
    std::string data(size, '\0');
    if (RegistryGetValue(RegRoot::LocalMachine, SessionManager, L"PendingFileRenameOperations", RrfRtAny | RrfNoExpand,
                         &type, &data[0], &size)
            != ErrorSuccess
        || type != RegMultiSz)
        return pairs;
    // Begins with one empty string, and each zero starts another, so empty strings inside the list
    // are kept. They matter here: a deletion has an empty second name, and a reader that stopped
    // at the first empty string would lose all the entries after it.
    std::vector<std::wstring> strings(1);
    for (std::uint32_t i = 0; i + 1 < size; i += 2) {
        const wchar_t ch = wchar_t(static_cast<unsigned char>(data[i]) | (static_cast<unsigned char>(data[i + 1]) << 8));
        if (ch)
            strings.back() += ch;
        else
            strings.emplace_back();
    }
    // Takes the strings two by two and stops only at an empty first name. From A, "", B, C and the
    // closing zero come the pairs (A, "") and (B, C).
    for (std::size_t i = 0; i + 1 < strings.size() && !strings[i].empty(); i += 2)
        pairs.emplace_back(strings[i], strings[i + 1]);
    return pairs;
}

// Takes the entries below folder (in the object manager's form) out of the
// list again, so that a restart of the test system leaves this case's files.
void DropPendingRenames(const std::wstring& folder)
{
    std::string data;
    bool dropped = false;
    for (const auto& pair : PendingRenames()) {
        if (pair.first.compare(0, folder.size(), folder) == 0) {
            dropped = true;
            continue;
        }
        // Entries of others are written back as whole pairs; an empty second name becomes a lone
        // zero, as it was.
        data += Utf16(pair.first) + Utf16(pair.second);
    }
    // With nothing of ours in the list, the system's value is not written at all.
    if (!dropped)
        return;
    // When no entry remains, the value itself is deleted, which is how it looks when nothing is
    // pending.
    if (data.empty()) {
        RegistryDeleteValue(RegRoot::LocalMachine, SessionManager, L"PendingFileRenameOperations");
        return;
    }
    // The zero that closes the list, after the one that ends the last name.
    data.append(2, '\0');
    SetValue(RegRoot::LocalMachine, SessionManager, L"PendingFileRenameOperations", RegMultiSz, data);
}

// A running program's image cannot be removed but can be renamed; then it
// is removed at the next restart, the system's list naming it once.
void RemoveAtRestartInUse(Host& host, Checker& c)
{
    const std::wstring dir = L"C:\\WinCases\\InUse";
    const std::wstring listed = L"\\\?\?\\" + dir;
    // An entry left by a run that broke off would make the count below two instead of one.
    DropPendingRenames(listed);
    FreshFolder(dir);
    FreshFolder(dir + L"\\Aside");
    host.InstallProgram(dir + L"\\running.exe", 0);
    if (!host.StartUsing(dir + L"\\running.exe")) {
        CASE_CHECK(c, !"a program in use");
        return;
    }
    const std::wstring aside = dir + L"\\Aside\\running.exe.old";
    CASE_EQ(c, RemoveTree(dir + L"\\running.exe"), ErrorAccessDenied);
    // "MZ" are the first two bytes of a Windows program: the refused removal has left the file in
    // place with its beginning intact.
    CASE_EQ(c, ReadFile(dir + L"\\running.exe").substr(0, 2), std::string("MZ"));
    CASE_EQ(c, RenameNoReplace(dir + L"\\running.exe", aside), ErrorSuccess);
    // A new name does not help against the removal: the program is still running from this file.
    CASE_EQ(c, RemoveTree(aside), ErrorAccessDenied);
    CASE_EQ(c, RemoveAtRestart(aside), ErrorSuccess);
    // Neither of the two missing files may enter the list; the count of one below would show it.
    CASE_EQ(c, RemoveAtRestart(dir + L"\\missing.exe"), ErrorFileNotFound);
    CASE_EQ(c, RemoveAtRestart(dir + L"\\Nowhere\\missing.exe"), ErrorPathNotFound);
    std::vector<std::pair<std::wstring, std::wstring>> ours;
    for (const auto& pair : PendingRenames()) {
        // The list belongs to the whole system and may hold entries of other programs, so only
        // those below this case's folder are counted.
        if (pair.first.compare(0, listed.size(), listed) == 0)
            ours.push_back(pair);
    }
    CASE_EQ(c, ours.size(), std::size_t(1));
    if (!ours.empty()) {
        CASE_EQ(c, ours[0].first, L"\\\?\?\\" + aside);
        // An empty new name means that the file is deleted at the restart, not renamed.
        CASE_EQ(c, ours[0].second, std::wstring());
    }
    // By its new name, as the running file was renamed above. After that the ordinary removal
    // works.
    host.StopUsing(aside);
    CASE_EQ(c, RemoveTree(aside), ErrorSuccess);
    // Removing the file did not take its entry out of the list.
    DropPendingRenames(listed);
}

// ---- Signatures

void SignerOfSignedProgram(Host& host, Checker& c)
{
    const std::wstring dir = Base + L"/Signed";
    FreshFolder(dir);
    Signer expected;
    if (!host.InstallSignedProgram(dir + L"/signed.exe", &expected)) {
        CASE_CHECK(c, !"a signed test program");
        return;
    }
    // The test certificate is a root of its own. Windows trusts it only where
    // it is installed (elsewhere CERT_E_UNTRUSTEDROOT, and no signer); Wine
    // does not judge the chain and names the signer all the same; the
    // simulation takes it as trusted.
    Signer signer;
    CASE_EQ(c, VerifyFileSigner(dir + L"/signed.exe", &signer), ErrorSuccess);
    CASE_EQ(c, signer.name, expected.name);
    CASE_EQ(c, signer.sha256, expected.sha256);
    // A SHA-256 has 32 bytes, written as 64 hexadecimal digits. This holds apart from the
    // comparison with the host's own value.
    CASE_EQ(c, signer.sha256.size(), size_t(64));

    // One byte of it changed: no signer (Wine: TRUST_E_BAD_DIGEST).
    std::string bytes = ReadFile(dir + L"/signed.exe");
    // Flipping the lowest bit always gives a different byte, whatever stood there, and leaves the
    // length of the file unchanged.
    bytes[bytes.size() / 4] = char(bytes[bytes.size() / 4] ^ 1);
    WriteFile(dir + L"/changed.exe", bytes);
    CASE_CHECK(c, VerifyFileSigner(dir + L"/changed.exe", &signer) != ErrorSuccess);
    // `signer` still held the good result, so this shows that a failed check clears it and a
    // caller cannot go on with the earlier name.
    CASE_CHECK(c, signer.name.empty() && signer.sha256.empty());

    host.InstallProgram(dir + L"/unsigned.exe", 0);
    // Filled again, so that the unsigned file has something to clear as well.
    signer = expected;
    CASE_EQ(c, VerifyFileSigner(dir + L"/unsigned.exe", &signer), TrustENoSignature);
    CASE_CHECK(c, signer.name.empty() && signer.sha256.empty());
}

// Puts the cases in the order in which they are listed. Functions that need the host go in
// directly; those that take only a Checker, or also a row, are wrapped in a lambda of the common
// form.
std::vector<Case> MakeCases()
{
    std::vector<Case> cases;
    // The rows live only as long as this loop, so the lambdas capture `row` by value; a reference
    // would dangle by the time the case runs. The same goes for the other tables below.
    for (const RoundTrip& row : RoundTrips())
        cases.push_back({std::string("registry round trip: ") + row.name,
                         [row](Host&, Checker& c) { RegistryRoundTrip(row, c); }});
    cases.push_back({"default value against named values", [](Host&, Checker& c) { DefaultValueAndNamedValues(c); }});
    cases.push_back({"missing key against missing value", [](Host&, Checker& c) { MissingKeyAndMissingValue(c); }});
    cases.push_back({"classes view against the software key",
                     [](Host&, Checker& c) { ClassesRootIsSoftwareClasses(c); }});
    // 998, 1000, 1002 and 4002 bytes with the ending zero: two values that fit the 1000-byte
    // buffer, the second one exactly, and two that do not.
    const struct {
        int length;
        Status result;
    } limits[] = {{498, ErrorSuccess}, {499, ErrorSuccess}, {500, ErrorMoreData}, {2000, ErrorMoreData}};
    for (const auto& limit : limits)
        cases.push_back({"buffer limit: " + std::to_string(limit.length) + " characters",
                         [limit](Host&, Checker& c) { BufferLimit(limit.length, limit.result, c); }});
    cases.push_back({"delete tree", [](Host&, Checker& c) { DeleteTree(c); }});
    cases.push_back({"names are case-insensitive", [](Host&, Checker& c) { NamesAreCaseInsensitive(c); }});
    cases.push_back({"key deleted while open", [](Host&, Checker& c) { DeletedWhileOpen(c); }});
    for (const CopyRow& row : CopyRows())
        cases.push_back({std::string("copy file: ") + row.name, [row](Host&, Checker& c) { CopyFile(row, c); }});
    cases.push_back({"elevated start", ElevatedStart});
    for (const MessageRow& row : MessageRows()) {
        char name[64];
        std::snprintf(name, sizeof name, "system message: 0x%08X", static_cast<unsigned>(row.code));
        cases.push_back({name, [row](Host& host, Checker& c) {
                             // Which text is right is decided when the case runs, because only
                             // then is there a host to ask.
                             CASE_EQ(c, SystemMessage(row.code),
                                     host.IsWine() && !row.wineText.empty() ? row.wineText : row.text);
                         }});
    }
    for (const ShellLinkRow& row : ShellLinkRows())
        cases.push_back({std::string("shell link: ") + row.name,
                         [row](Host& host, Checker& c) { ShellLinkRoundTrip(row, host, c); }});
    cases.push_back({"shell link: missing folder, missing file, not a link", ShellLinkFailures});
    cases.push_back({"all users' Start menu programs folder", CommonPrograms});
    cases.push_back({"folder access list", FolderAccess});
    cases.push_back({"folder owner", FolderOwner});
    cases.push_back({"folder made for administrators only", AdministratorsFolder});
    cases.push_back({"remove tree: links removed, their targets kept", RemoveTreeKeepsLinkTargets});
    cases.push_back({"remove at restart: a program in use", RemoveAtRestartInUse});
    cases.push_back({"reclaim a tree whose access lists deny the administrators", ReclaimDeniedTree});
    cases.push_back({"a file held open elsewhere", FileHeldOpen});
    cases.push_back({"a folder held for a run", HeldFolder});
    cases.push_back({"signer of a signed program", SignerOfSignedProgram});
    return cases;
}

}  // namespace

// The table is built at the first call and lives until the program ends, so references to its
// cases stay valid. It uses constants of this file such as Base, so it must not be called while
// another file's static objects are being set up.
const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = MakeCases();
    return cases;
}

}  // namespace WinPlatformCases
