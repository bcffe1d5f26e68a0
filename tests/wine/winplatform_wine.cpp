// The table of tests/WinPlatformCases.cpp against the real Windows layer
// (engine/win/WinPlatform_win.cpp), built with the MinGW-w64 compiler and run
// under Wine (tests/wine/run-wine-tests.sh).
//
//   winplatform_wine cases [NAME...]   runs the cases (all, or those whose
//                                      names start with a NAME); exit code 0
//                                      when all passed
//   winplatform_wine trust CODE FILE   checks FILE's signature; exit code 0
//                                      when the result is CODE (hexadecimal)
//   winplatform_wine link FILE...      reads each shell link through the layer
//                                      (ReadShellLink) and prints one line
//                                      each: the file, target, working
//                                      folder, icon file and icon index,
//                                      separated by tabs (UTF-8); exit code 0
//                                      when every one could be read
//   winplatform_wine NUMBER            exits with NUMBER (the program that
//                                      the process cases start)
//   winplatform_wine wait              runs for two minutes (a program in
//                                      use until the case ends it)

#include "WinPlatformCases.h"

#include <windows.h>
#include <winioctl.h>
#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

using namespace WinPlatform;
using namespace WinPlatformCases;

namespace {

// A null module handle asks for the path of the running executable. The returned length leaves out
// the terminating zero, so it sizes the string directly, and a failed call (length 0) gives an
// empty path.
std::wstring OwnPath()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

std::string Narrow(const std::wstring& text)
{
    return Checker::Text(text);
}

// The buffer starts at the largest size a SID can have, so one call is enough. The call writes the
// real size back and the vector is cut to it; an empty vector means that the SID could not be
// made.
std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type)
{
    DWORD size = SECURITY_MAX_SID_SIZE;
    std::vector<BYTE> sid(size);
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size))
        return {};
    sid.resize(size);
    return sid;
}

std::vector<BYTE> UserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    // This first call has no buffer and is expected to fail; it is made for the needed size, which
    // it leaves in size.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size ? size : 1);
    std::vector<BYTE> sid;
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        const BYTE* begin = static_cast<const BYTE*>(user);
        // User.Sid points into buffer, which goes away with this function, so the SID's bytes are
        // copied into a vector of their own.
        sid.assign(begin, begin + GetLengthSid(user));
    }
    CloseHandle(token);
    return sid;
}

// TrusteeName of a SID, or its text.
std::wstring SidName(PSID sid)
{
    // The order of the tests matters, as the first match wins: a process that runs as the system
    // account gets the name of CurrentUser for that SID, not the name of System.
    const std::vector<BYTE> user = UserSid();
    const std::vector<BYTE> admins = WellKnownSid(WinBuiltinAdministratorsSid);
    const std::vector<BYTE> users = WellKnownSid(WinBuiltinUsersSid);
    const std::vector<BYTE> system = WellKnownSid(WinLocalSystemSid);
    if (!user.empty() && EqualSid(sid, const_cast<BYTE*>(user.data())))
        return TrusteeName(Trustee::CurrentUser);
    if (EqualSid(sid, const_cast<BYTE*>(admins.data())))
        return TrusteeName(Trustee::Administrators);
    if (EqualSid(sid, const_cast<BYTE*>(users.data())))
        return TrusteeName(Trustee::Users);
    if (EqualSid(sid, const_cast<BYTE*>(system.data())))
        return TrusteeName(Trustee::System);
    // The text is copied into name before LocalFree gives back the buffer that the conversion
    // allocated. When the conversion fails, text is still null, which LocalFree accepts, and the
    // name is "?".
    LPWSTR text = nullptr;
    const std::wstring name = ConvertSidToStringSidW(sid, &text) ? text : L"?";
    LocalFree(text);
    return name;
}

// Gives an empty string for a variable that is unset, empty or too long. For a value that does not
// fit, the call returns the size it needs with the terminating zero, so 4095 characters are the
// longest value returned here, while one of 4096 reports 4097 and counts as missing.
std::wstring Environment(const wchar_t* name)
{
    wchar_t value[4096];
    const DWORD length = GetEnvironmentVariableW(name, value, 4096);
    return length > 0 && length < 4096 ? std::wstring(value, length) : std::wstring();
}

// A mount point: an empty folder with the target's NT path as reparse data.
bool MakeJunction(const std::wstring& link, const std::wstring& target)
{
    // The call fails when the name is taken, so from here on the folder is known to be new, and
    // the RemoveDirectoryW below cannot remove one that was there before.
    if (!CreateDirectoryW(link.c_str(), nullptr))
        return false;
    // A folder can be opened as a handle only with FILE_FLAG_BACKUP_SEMANTICS.
    // FILE_FLAG_OPEN_REPARSE_POINT makes the handle stand for the folder itself and not for a
    // place it leads to.
    const HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    std::wstring native = target;
    // A path behind the NT prefix is taken literally, without the usual conversion of slashes, so
    // they have to be backslashes already.
    for (wchar_t& ch : native) {
        if (ch == L'/')
            ch = L'\\';
    }
    // The substitute name is the one the file system follows and needs the NT prefix; the print
    // name is for display and goes without it.
    const std::wstring substitute = L"\\??\\" + native;
    const size_t substituteBytes = substitute.size() * sizeof(wchar_t);
    const size_t printBytes = native.size() * sizeof(wchar_t);
    // Tag, data length, reserved, four offsets and lengths, then both names
    // with their terminating zeros.
    std::vector<BYTE> buffer(8 + 8 + substituteBytes + 2 + printBytes + 2);
    // Writes a 16-bit field with its low byte first: 0x0123 becomes 23 01.
    const auto put16 = [&buffer](size_t at, size_t value) {
        buffer[at] = BYTE(value & 0xFF);
        buffer[at + 1] = BYTE(value >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, 4);
    // The data length leaves out the 8 bytes of tag, length and reserved field. For the target
    // C:\t the names take 16 and 8 bytes, the buffer 8 + 8 + 18 + 10 = 44, and this field holds
    // 36.
    put16(4, buffer.size() - 8);
    put16(8, 0);
    put16(10, substituteBytes);
    // Name offsets count from byte 16, where the names begin, and the lengths leave out the
    // terminating zeros. In the example above the print name has offset 18, which is byte 34 of
    // the buffer.
    put16(12, substituteBytes + 2);
    put16(14, printBytes);
    // No terminating zeros are copied, because the vector was filled with zeros when it was made.
    std::memcpy(buffer.data() + 16, substitute.c_str(), substituteBytes);
    std::memcpy(buffer.data() + 16 + substituteBytes + 2, native.c_str(), printBytes);
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(buffer.size()), nullptr, 0,
                                    &returned, nullptr);
    CloseHandle(handle);
    if (!ok)
        RemoveDirectoryW(link.c_str());
    return ok;
}

// Supplies what the shared cases need from the system: programs, links, access lists, files in
// use. It keeps at most one running program and one open file, so a StartUsing has to be followed
// by StopUsing before the next one. ReadShortcut also needs COM to be initialized on the calling
// thread, which RunCases does.
class WineHost : public Host {
public:
    bool IsWine() const override { return true; }

    void InstallProgram(const std::wstring& path, std::uint32_t) override
    {
        // This program exits with the number it is given.
        CopyFileW(OwnPath().c_str(), path.c_str(), FALSE);
    }

    // The file must be a shell link as Windows writes it: a header of 76
    // bytes that names the shell link class, then what the shell link
    // object reads from it.
    bool ReadShortcut(const std::wstring& path, std::wstring* target, std::wstring* icon) override
    {
        static const unsigned char header[] = {0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0, 0, 0, 0, 0,
                                               0xC0, 0, 0, 0, 0, 0, 0, 0x46};
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                          nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return false;
        unsigned char start[sizeof header] = {};
        DWORD read = 0;
        const BOOL readOk = ReadFile(handle, start, sizeof start, &read, nullptr);
        CloseHandle(handle);
        // ReadFile also succeeds when it reaches the end of the file early, so the count is
        // compared too: a file shorter than the 20 bytes of header is refused here.
        if (!readOk || read != sizeof start || std::memcmp(start, header, sizeof header) != 0)
            return false;

        IShellLinkW* link = nullptr;
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&link))))
            return false;
        IPersistFile* file = nullptr;
        bool ok = SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)));
        if (ok) {
            ok = SUCCEEDED(file->Load(path.c_str(), STGM_READ));
            file->Release();
        }
        wchar_t buffer[MAX_PATH] = {};
        int index = 0;
        // SLGP_RAWPATH gives the path as it is stored, with environment variables not expanded.
        // The result is compared with S_OK because S_FALSE, which SUCCEEDED would let through,
        // means that the link holds no path.
        if (ok)
            ok = link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH) == S_OK;
        if (ok)
            *target = buffer;
        // The same buffer now takes the icon path, which is why the target had to be copied out
        // first.
        if (ok)
            ok = SUCCEEDED(link->GetIconLocation(buffer, MAX_PATH, &index));
        // Path and index are joined in the form of a shortcut's IconLocation, for example
        // "app.ico,0".
        if (ok)
            *icon = std::wstring(buffer) + L',' + std::to_wstring(index);
        link->Release();
        return ok;
    }

    bool ReadFolderOwner(const std::wstring& folder, std::wstring* name) override
    {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        // The security functions take a pointer to writable text, so the path is copied into a
        // vector and given its terminating zero by hand.
        std::vector<wchar_t> path(folder.begin(), folder.end());
        path.push_back(L'\0');
        if (GetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                  nullptr, &descriptor)
            != ERROR_SUCCESS)
            return false;
        *name = SidName(owner);
        // owner points into the descriptor, so it must not be freed before SidName has read the
        // SID.
        LocalFree(descriptor);
        return true;
    }

    // Made as Windows makes them, and then looked at: Wine's
    // CreateSymbolicLink reports success without making a link.
    bool MakeLink(const std::wstring& link, const std::wstring& target, bool folder) override
    {
        const bool made = folder ? MakeJunction(link, target)
                                 : CreateSymbolicLinkW(link.c_str(), target.c_str(), 0x2 /* unprivileged */) != 0;
        // INVALID_FILE_ATTRIBUTES has all bits set, the reparse bit among them, so a missing link
        // would pass the bit test if that value were not ruled out first.
        const DWORD attributes = GetFileAttributesW(link.c_str());
        return made && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }

    // run-wine-tests.sh signs a copy of this program and names it and its
    // certificate in the environment.
    bool InstallSignedProgram(const std::wstring& path, Signer* signer) override
    {
        const std::wstring file = Environment(L"WINCASES_SIGNED");
        const std::wstring name = Environment(L"WINCASES_SIGNER_NAME");
        const std::wstring sha256 = Environment(L"WINCASES_SIGNER_SHA256");
        // signer is filled only after the copy has succeeded; if a variable is missing or the copy
        // fails, it stays as the caller passed it.
        if (file.empty() || name.empty() || sha256.empty() || !CopyFileW(file.c_str(), path.c_str(), FALSE))
            return false;
        signer->name = name;
        signer->sha256.assign(sha256.begin(), sha256.end());
        return true;
    }

    // The program runs ("wait") until it is ended here: its image is mapped.
    bool StartUsing(const std::wstring& path) override
    {
        // The quotes keep a path with spaces together as the first argument, so that "wait"
        // arrives as argv[1]. The string is a variable because CreateProcessW may write to the
        // command line it is given.
        std::wstring line = L"\"" + path + L"\" wait";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info = {};
        if (!CreateProcessW(path.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                            &startup, &info))
            return false;
        CloseHandle(info.hThread);
        // The handle is stored before the check, so StopUsing can still close it when the program
        // has ended early and this returns false. A timeout after half a second is the good
        // result: the process is still running.
        m_running = info.hProcess;
        // Running once it has waited for nothing.
        return WaitForSingleObject(m_running, 500) == WAIT_TIMEOUT;
    }

    void StopUsing(const std::wstring&) override
    {
        if (!m_running)
            return;
        TerminateProcess(m_running, 0);
        // TerminateProcess returns before the process is gone. The wait of up to 10 seconds gives
        // it time to end and let go of its file, which the case may want to change next.
        WaitForSingleObject(m_running, 10000);
        CloseHandle(m_running);
        m_running = nullptr;
    }

    // Builds one text from the access list: a name=mask pair for each entry, then whether entries
    // pass to what lies below, then whether the parent's entries apply. One full-access entry
    // could read "NAME=001F01FF, inherited by files and folders, not from the parent".
    bool ReadFolderAccess(const std::wstring& folder, std::wstring* description) override
    {
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        std::vector<wchar_t> name(folder.begin(), folder.end());
        name.push_back(L'\0');
        if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor)
            != ERROR_SUCCESS)
            return false;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(descriptor, &control, &revision);

        std::wstring entries;
        // Starts as true only if there is an entry at all, and one entry that does not pass to
        // both files and folders clears it. An absent or empty list is therefore described as "not
        // inherited".
        bool inheritedBelow = dacl && dacl->AceCount > 0;
        for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            if (!GetAce(dacl, i, &ace))
                continue;
            const ACE_HEADER* header = static_cast<ACE_HEADER*>(ace);
            std::wstring who;
            DWORD mask = 0;
            if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
                ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
                mask = allowed->Mask;
                // SidStart is the first part of a SID stored inside the entry, so its address
                // serves as the pointer to the whole SID.
                who = SidName(&allowed->SidStart);
            } else {
                // Other entry types show their type number and keep the mask 0; a deny entry, type
                // 1, reads "type1=00000000".
                who = L"type" + std::to_wstring(header->AceType);
            }
            const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
            // Both inherit flags must be set and INHERIT_ONLY_ACE must not be, as such an entry
            // does not apply to the folder itself. Flags 0x03 pass, and so do 0x13, where the
            // extra bit marks an entry that came from the parent; 0x02 and 0x0B do not.
            if ((header->AceFlags & (inherit | INHERIT_ONLY_ACE)) != inherit)
                inheritedBelow = false;
            wchar_t rights[16];
            std::swprintf(rights, 16, L"%08X", static_cast<unsigned>(mask));
            if (!entries.empty())
                entries += L' ';
            entries += who + L'=' + rights;
        }
        // dacl and its entries lie inside the descriptor, so it can be freed only after the loop.
        LocalFree(descriptor);
        // The same form as DescribeAccess.
        *description = entries + (inheritedBelow ? L", inherited by files and folders" : L", not inherited")
            + ((control & SE_DACL_PROTECTED) ? L", not from the parent" : L", also from the parent");
        return true;
    }

    bool HoldOpen(const std::wstring& path) override
    {
        LetGo(path);
        // Share mode 0 makes other attempts to open the file fail until LetGo closes this handle.
        // The earlier handle is closed first, since there is room for one.
        m_open = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        return m_open != INVALID_HANDLE_VALUE;
    }

    // Closes whatever HoldOpen has open, whichever path is named, and does nothing when no file is
    // held.
    void LetGo(const std::wstring&) override
    {
        if (m_open != INVALID_HANDLE_VALUE)
            CloseHandle(m_open);
        m_open = INVALID_HANDLE_VALUE;
    }

    bool DenyAdministrators(const std::wstring& path) override
    {
        const std::vector<BYTE> admins = WellKnownSid(WinBuiltinAdministratorsSid);
        if (admins.empty())
            return false;
        EXPLICIT_ACCESSW deny = {};
        deny.grfAccessPermissions = GENERIC_ALL;
        deny.grfAccessMode = DENY_ACCESS;
        deny.grfInheritance = NO_INHERITANCE;
        deny.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        deny.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
        // With TRUSTEE_IS_SID this field carries a pointer to the SID and not a name. admins must
        // therefore stay alive until SetEntriesInAclW has built the list.
        deny.Trustee.ptstrName = reinterpret_cast<LPWSTR>(const_cast<BYTE*>(admins.data()));
        PACL acl = nullptr;
        // With no old list to merge into, the result holds the deny entry alone. Set below as a
        // protected list, it replaces the entries of the file and keeps the parent's out, so no
        // entry is left that grants access.
        if (SetEntriesInAclW(1, &deny, nullptr, &acl) != ERROR_SUCCESS)
            return false;
        std::vector<wchar_t> name(path.begin(), path.end());
        name.push_back(L'\0');
        const DWORD rc = SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                               nullptr, nullptr, acl, nullptr);
        LocalFree(acl);
        return rc == ERROR_SUCCESS;
    }

private:
    // The two "nothing held" values differ because the calls behind them do: a process handle is
    // null when absent, while CreateFileW reports failure with INVALID_HANDLE_VALUE.
    HANDLE m_running = nullptr;
    HANDLE m_open = INVALID_HANDLE_VALUE;
};

// Names start at argv[2], after the program and the word "cases". The search at position 0 is a
// test for the beginning: "Ab" selects "AbC" but not "CAb". Letter case counts.
bool Selected(const std::string& name, int argc, char** argv)
{
    if (argc <= 2)
        return true;
    for (int i = 2; i < argc; ++i)
        if (name.rfind(argv[i], 0) == 0)
            return true;
    return false;
}

int RunCases(int argc, char** argv)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // One host serves all the cases, so what a case leaves running or open is still there for the
    // next; the Checker is new for each.
    WineHost host;
    int failed = 0;
    int run = 0;
    for (const Case& entry : Cases()) {
        if (!Selected(entry.name, argc, argv))
            continue;
        ++run;
        Checker checker;
        entry.run(host, checker);
        if (checker.Failures().empty()) {
            std::printf("PASS   : %s\n", entry.name.c_str());
        } else {
            ++failed;
            std::printf("FAIL!  : %s\n", entry.name.c_str());
            for (const std::string& failure : checker.Failures())
                std::printf("         %s\n", failure.c_str());
        }
        // Flushed after each case, so the results so far are not lost in the buffer if a later
        // case brings the program down.
        std::fflush(stdout);
    }
    std::printf("Totals: %d passed, %d failed\n", run - failed, failed);
    CoUninitialize();
    // A run in which no name matched counts as failed, so a mistyped name does not look like
    // success.
    return failed == 0 && run > 0 ? 0 : 1;
}

int CheckTrust(const char* code, const char* file)
{
    // Base 16 takes the code with or without a leading 0x: "10" and "0x10" are both 16.
    const Status expected = static_cast<Status>(std::strtoul(code, nullptr, 16));
    const std::string path(file);
    const Status result = VerifyFileTrust(std::wstring(path.begin(), path.end()));
    std::printf("%s: 0x%08X (%s), expected 0x%08X\n", file, static_cast<unsigned>(result),
                Narrow(SystemMessage(result)).c_str(), static_cast<unsigned>(expected));
    return result == expected ? 0 : 1;
}

std::string Utf8(const std::wstring& text)
{
    // A length of zero is an error for WideCharToMultiByte, so empty text is answered here.
    if (text.empty())
        return std::string();
    // The first call only measures. As the length is passed explicitly, no terminating zero is
    // counted or written, and the string has exactly the size of the bytes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size_t(size > 0 ? size : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), &bytes[0], size, nullptr, nullptr);
    return bytes;
}

// The names come as the command line's UTF-16 (the ANSI argv would lose
// what the code page cannot hold).
int ReadLinks()
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 2;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int failed = 0;
    for (int i = 2; i < argc; ++i) {
        WinPlatform::ShellLink link;
        const Status rc = ReadShellLink(argv[i], &link);
        // An unreadable link gets its own line and is counted, and the loop goes on, so the
        // remaining links are still printed.
        if (rc != ErrorSuccess) {
            std::printf("%s\tcannot be read: 0x%08X\n", Utf8(argv[i]).c_str(), static_cast<unsigned>(rc));
            ++failed;
            continue;
        }
        std::printf("%s\t%s\t%s\t%s\t%d\n", Utf8(argv[i]).c_str(), Utf8(link.target).c_str(),
                    Utf8(link.workingDirectory).c_str(), Utf8(link.iconPath).c_str(), link.iconIndex);
    }
    CoUninitialize();
    LocalFree(argv);
    // No file at all gives 1, as an unreadable link does; 2 is kept for a command line that could
    // not be split.
    return failed == 0 && argc > 2 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "link")
        return ReadLinks();
    if (argc >= 2 && std::string(argv[1]) == "cases")
        return RunCases(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "trust")
        return CheckTrust(argv[2], argv[3]);
    // The first character alone decides, and atoi reads up to the first that is not a digit, so
    // "7x" exits with 7.
    if (argc == 2 && argv[1][0] >= '0' && argv[1][0] <= '9')
        return std::atoi(argv[1]);
    if (argc == 2 && std::string(argv[1]) == "wait") {
        Sleep(120000);   // ended by the case long before
        return 0;
    }
    std::fprintf(stderr, "usage: winplatform_wine cases [NAME...] | trust CODE FILE | link FILE... | wait | NUMBER\n");
    return 2;
}
