// The Windows layer on Windows: thin calls of the system functions.

#include "engine/win/WinPlatform.h"

#ifndef _WIN32_WINNT
// This has to stand before windows.h, which reads it to decide which declarations it offers.
// 0x0601 is Windows 7; a value the build already gives is kept.
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlguid.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cwchar>
#include <utility>
#include <vector>

namespace {

// The cast through LONG extends the sign, as the system's own HKEY constants do: on 64-bit Windows
// LocalMachine, 0x80000002, becomes 0xFFFFFFFF80000002. Without it the upper half would be zero
// and the handle would differ from HKEY_LOCAL_MACHINE.
HKEY RootKey(WinPlatform::RegRoot root)
{
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(root)));
}

// The pointer is the string's own buffer, so it may be used only while name lives and stays
// unchanged. Besides registry value names it serves ShellExecuteProcess, where null stands for the
// default verb or for no parameters.
LPCWSTR NameOrNull(const std::wstring& name)
{
    return name.empty() ? nullptr : name.c_str();
}

}  // namespace

namespace WinPlatform {

// The flags go to RegGetValueW unchanged, since the Rrf constants have the system's values. Both
// outputs are written back on failure too, so that a caller told ErrorMoreData finds the needed
// size in *dataSize and can call again with a larger buffer.
Status RegistryGetValue(RegRoot root, const std::wstring& subKey, const std::wstring& valueName,
                        std::uint32_t flags, std::uint32_t* type, void* data, std::uint32_t* dataSize)
{
    DWORD valueType = REG_NONE;
    // The count goes through a DWORD of its own because that is the type the system writes. When
    // dataSize is null the system gets null as well, which it accepts only if data is null too.
    DWORD size = dataSize ? *dataSize : 0;
    const LSTATUS rc = RegGetValueW(RootKey(root), subKey.c_str(), NameOrNull(valueName), flags,
                                    &valueType, data, dataSize ? &size : nullptr);
    if (type)
        *type = valueType;
    if (dataSize)
        *dataSize = size;
    return static_cast<Status>(rc);
}

// On success the caller owns the key and has to give it to RegistryCloseKey. On failure *key is 0,
// so a stale handle is never left in it, and the disposition is the 0 that how starts with unless
// the system set it.
Status RegistryCreateKey(RegRoot root, const std::wstring& subKey, RegKey* key,
                         std::uint32_t* disposition)
{
    if (!key)
        return ERROR_INVALID_PARAMETER;
    HKEY opened = nullptr;
    DWORD how = 0;
    const LSTATUS rc = RegCreateKeyExW(RootKey(root), subKey.c_str(), 0, nullptr,
                                       REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &opened, &how);
    *key = rc == ERROR_SUCCESS ? reinterpret_cast<RegKey>(opened) : 0;
    if (disposition)
        *disposition = how;
    return static_cast<Status>(rc);
}

// dataSize counts bytes, not characters, and for string types includes the terminating zero: "ab"
// as RegSz is 6 bytes. The key must come from RegistryCreateKey and still be open.
Status RegistrySetValue(RegKey key, const std::wstring& valueName, std::uint32_t type,
                        const void* data, std::uint32_t dataSize)
{
    return static_cast<Status>(RegSetValueExW(reinterpret_cast<HKEY>(key), NameOrNull(valueName), 0,
                                              type, static_cast<const BYTE*>(data), dataSize));
}

Status RegistryCloseKey(RegKey key)
{
    return static_cast<Status>(RegCloseKey(reinterpret_cast<HKEY>(key)));
}

Status RegistryDeleteTree(RegRoot root, const std::wstring& subKey)
{
    return static_cast<Status>(RegDeleteTreeW(RootKey(root), subKey.c_str()));
}

Status RegistryDeleteValue(RegRoot root, const std::wstring& subKey, const std::wstring& valueName)
{
    return static_cast<Status>(RegDeleteKeyValueW(RootKey(root), subKey.c_str(), NameOrNull(valueName)));
}

// A missing key is an answer and not a failure: ErrorSuccess with *exists false. Any other failure
// to open, such as ErrorAccessDenied, is returned with *exists false as well, so the flag means
// something only together with ErrorSuccess.
Status RegistryKeyExists(RegRoot root, const std::wstring& subKey, bool* exists)
{
    if (!exists)
        return ERROR_INVALID_PARAMETER;
    HKEY opened = nullptr;
    const LSTATUS rc = RegOpenKeyExW(RootKey(root), subKey.c_str(), 0, KEY_READ, &opened);
    *exists = rc == ERROR_SUCCESS;
    if (rc == ERROR_SUCCESS) {
        RegCloseKey(opened);
        return ERROR_SUCCESS;
    }
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<Status>(rc);
}

void ShellChangeNotify(std::uint32_t eventId, std::uint32_t flags)
{
    SHChangeNotify(static_cast<LONG>(eventId), flags, nullptr, nullptr);
}

// On success the caller owns the process handle: it can pass it to WaitForProcess and
// ProcessExitCode, and closes it with CloseProcessHandle. The handle may be 0 when the shell
// satisfied the request without starting a process.
Status ShellExecuteProcess(const std::wstring& verb, const std::wstring& file,
                           const std::wstring& parameters, Handle* process)
{
    if (!process)
        return ERROR_INVALID_PARAMETER;
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    // The first flag makes the shell hand over the process handle, without which there would be
    // nothing to wait for. The second keeps the shell from showing its own error box, so that a
    // failure reaches the caller as a code only.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = NameOrNull(verb);
    info.lpFile = file.c_str();
    info.lpParameters = NameOrNull(parameters);
    info.nShow = SW_SHOW;
    const BOOL ok = ShellExecuteExW(&info);
    // The error is taken directly after the call, before another system call can overwrite it.
    const Status rc = ok ? ERROR_SUCCESS : static_cast<Status>(GetLastError());
    *process = ok ? reinterpret_cast<Handle>(info.hProcess) : 0;
    return rc;
}

namespace {

// A shell folder of all users, without a trailing backslash; empty when the
// system does not name it.
std::wstring CommonFolder(int csidl)
{
    // SHGetFolderPathW is given no buffer size and expects room for MAX_PATH characters, so this
    // array may not be made smaller.
    wchar_t buffer[MAX_PATH] = {};
    std::wstring folder;
    if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer)))
        folder = buffer;
    // A folder that is a drive's root comes with its backslash; cutting it here lets callers
    // append a backslash and a name in every case.
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

} // namespace

std::wstring CommonProgramsFolder()
{
    return CommonFolder(CSIDL_COMMON_PROGRAMS);
}

namespace {

// A failure of the Win32 kind as its Win32 code, another HRESULT as it is.
Status FromHresult(HRESULT hr)
{
    // Every success code becomes 0, S_FALSE too, so a caller that wants to tell S_FALSE apart has
    // to look at the HRESULT before converting it.
    if (SUCCEEDED(hr))
        return ERROR_SUCCESS;
    const auto bits = static_cast<std::uint32_t>(hr);
    // The upper half 0x8007 marks a Win32 code wrapped in an HRESULT: 0x80070003 becomes 3,
    // ErrorPathNotFound, while 0x80040154 has another upper half and stays whole. Callers can
    // therefore compare shell failures with the same constants as file failures.
    return (bits & 0xFFFF0000u) == 0x80070000u ? bits & 0xFFFFu : bits;
}

// The calling thread in a COM apartment for as long as it lives: it joins a
// single-threaded one unless it is in one already (the GUI thread is: the
// windows platform plug-in initialises OLE there), and leaves again only
// what it joined itself.
class ComApartment {
public:
    // S_FALSE, for a thread that is in such an apartment already, counts as success and adds to
    // the thread's count, so it needs its CoUninitialize just like S_OK.
    ComApartment() : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    // RPC_E_CHANGED_MODE is a failure code and added nothing to the count. Leaving after it would
    // take away the apartment that other code on this thread set up.
    ~ComApartment()
    {
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }
    // A copy would leave the apartment a second time for a single entry.
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    // RPC_E_CHANGED_MODE: the thread is in a multi-threaded apartment, in
    // which the shell link object works all the same.
    bool Usable() const { return SUCCEEDED(m_result) || m_result == RPC_E_CHANGED_MODE; }
    HRESULT Result() const { return m_result; }

private:
    HRESULT m_result;
};

// A shell link object and its file interface, released with it.
class ShellLinkObject {
public:
    // The result is that of the last step reached, so success means that both interfaces are
    // there. If only the second step fails, m_link is set and m_file is null; callers therefore
    // check Result() before they use Link() or File().
    ShellLinkObject()
    {
        m_result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    reinterpret_cast<void**>(&m_link));
        if (SUCCEEDED(m_result))
            m_result = m_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&m_file));
    }
    // Each pointer is tested by itself because the constructor may have stopped after none or one
    // of them. The objects have to be released while the thread is still in its apartment.
    ~ShellLinkObject()
    {
        if (m_file)
            m_file->Release();
        if (m_link)
            m_link->Release();
    }
    // The pointers are held without an added reference for a copy, so copying would release each
    // interface twice.
    ShellLinkObject(const ShellLinkObject&) = delete;
    ShellLinkObject& operator=(const ShellLinkObject&) = delete;
    HRESULT Result() const { return m_result; }
    IShellLinkW* Link() const { return m_link; }
    IPersistFile* File() const { return m_file; }

private:
    IShellLinkW* m_link = nullptr;
    IPersistFile* m_file = nullptr;
    HRESULT m_result = E_FAIL;
};

}  // namespace

// The link is built in memory and reaches the disk only in the last step, so a refused property
// leaves a file already at path as it was. Each step runs only if the ones before it succeeded,
// which keeps the first failure in hr.
Status CreateShellLink(const std::wstring& path, const ShellLink& link)
{
    const ComApartment apartment;
    if (!apartment.Usable())
        return FromHresult(apartment.Result());
    // Declared after the apartment on purpose: locals are destroyed in reverse order, so the
    // interfaces are released before the thread leaves COM.
    const ShellLinkObject object;
    HRESULT hr = object.Result();
    if (SUCCEEDED(hr))
        hr = object.Link()->SetPath(link.target.c_str());
    if (SUCCEEDED(hr))
        hr = object.Link()->SetWorkingDirectory(link.workingDirectory.c_str());
    // With an empty iconPath no icon location is stored and the shell takes the target's first
    // icon; iconIndex is then ignored.
    if (SUCCEEDED(hr) && !link.iconPath.empty())
        hr = object.Link()->SetIconLocation(link.iconPath.c_str(), link.iconIndex);
    if (SUCCEEDED(hr))
        hr = object.Link()->SetDescription(link.description.c_str());
    // S_FALSE from SetPath: a target the shell refuses (quotes in it).
    if (hr == S_FALSE)
        return ERROR_INVALID_PARAMETER;
    if (SUCCEEDED(hr))
        hr = object.File()->Save(path.c_str(), TRUE);
    return FromHresult(hr);
}

// *link is emptied at the start and filled only when every getter has succeeded, so a failure
// never leaves half a shortcut in it. The values are gathered in a local copy until then.
Status ReadShellLink(const std::wstring& path, ShellLink* link)
{
    if (!link)
        return ERROR_INVALID_PARAMETER;
    *link = ShellLink();
    const ComApartment apartment;
    if (!apartment.Usable())
        return FromHresult(apartment.Result());
    const ShellLinkObject object;
    HRESULT hr = object.Result();
    if (SUCCEEDED(hr))
        hr = object.File()->Load(path.c_str(), STGM_READ);
    // INFOTIPSIZE (1024) is the longest description; paths are MAX_PATH.
    std::vector<wchar_t> buffer(1024 + 1, L'\0');
    // Takes the text up to the first zero. The buffer is one array shared by all getters, which is
    // why each use below empties it first: a getter that writes nothing then gives an empty string
    // and not the text of the getter before it.
    const auto text = [&buffer] { return std::wstring(buffer.data()); };
    ShellLink read;
    if (SUCCEEDED(hr)) {
        // SLGP_RAWPATH gives the path as it was saved, with environment variables such as %windir%
        // left unexpanded.
        hr = object.Link()->GetPath(buffer.data(), MAX_PATH, nullptr, SLGP_RAWPATH);
        read.target = text();
    }
    if (SUCCEEDED(hr)) {
        buffer[0] = L'\0';
        hr = object.Link()->GetWorkingDirectory(buffer.data(), MAX_PATH);
        read.workingDirectory = text();
    }
    if (SUCCEEDED(hr)) {
        buffer[0] = L'\0';
        int index = 0;
        hr = object.Link()->GetIconLocation(buffer.data(), MAX_PATH, &index);
        read.iconPath = text();
        read.iconIndex = index;
    }
    if (SUCCEEDED(hr)) {
        buffer[0] = L'\0';
        // The count passed is 1024 of the 1025 elements, so the last one keeps its zero and text()
        // ends inside the buffer whatever the description's length.
        hr = object.Link()->GetDescription(buffer.data(), int(buffer.size() - 1));
        read.description = text();
    }
    if (FAILED(hr))
        return FromHresult(hr);
    *link = read;
    return ERROR_SUCCESS;
}

// The result is a wait code and not a Status: WaitObject0 once the process has ended, WaitTimeout
// after the given time, WaitFailed for a bad handle. A time of 0 only asks for the present state,
// and Infinite waits without limit.
std::uint32_t WaitForProcess(Handle process, std::uint32_t milliseconds)
{
    return WaitForSingleObject(reinterpret_cast<HANDLE>(process), milliseconds);
}

// For a process that is still running the system succeeds with StillActive (259). A program may
// also end with 259, so wait for the end with WaitForProcess first and read the code afterwards.
// On failure *exitCode is left as it was.
Status ProcessExitCode(Handle process, std::uint32_t* exitCode)
{
    if (!exitCode)
        return ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    if (!GetExitCodeProcess(reinterpret_cast<HANDLE>(process), &code))
        return static_cast<Status>(GetLastError());
    *exitCode = code;
    return ERROR_SUCCESS;
}

Status CloseProcessHandle(Handle handle)
{
    return CloseHandle(reinterpret_cast<HANDLE>(handle)) ? ERROR_SUCCESS
                                                         : static_cast<Status>(GetLastError());
}

// The call returns when the copy is finished; without a progress routine or cancel flag it cannot
// be stopped from outside. The flags reach the system unchanged, so CopyFileFailIfExists must keep
// the system's value 1.
Status CopyFileWithFlags(const std::wstring& from, const std::wstring& to, std::uint32_t flags)
{
    return CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, flags)
        ? ERROR_SUCCESS
        : static_cast<Status>(GetLastError());
}

Status FileAttributes(const std::wstring& path, std::uint32_t* attributes)
{
    if (!attributes)
        return ERROR_INVALID_PARAMETER;
    // GetFileAttributesW has no separate success result: INVALID_FILE_ATTRIBUTES, all bits set, is
    // the failure mark and must not be handed on as attributes.
    const DWORD found = GetFileAttributesW(path.c_str());
    if (found == INVALID_FILE_ATTRIBUTES)
        return static_cast<Status>(GetLastError());
    *attributes = found;
    return ERROR_SUCCESS;
}

// Each entry is opened as itself (a link is not followed) and held without
// sharing deletion while it is looked at and emptied, so that no one can
// put a link in its place meanwhile; it goes when its handle is closed.
static Status RemoveEntry(const std::wstring& path, DWORD listedAttributes);

// Marks the opened object for deletion; it goes when the handle is closed. The mark is refused for
// a read-only object, so in that case alone the attribute is cleared through the same handle and
// the mark tried again. A folder that still has entries is refused too, and that code is returned.
static Status DeleteOnClose(HANDLE handle, DWORD attributes)
{
    FILE_DISPOSITION_INFO disposition = {TRUE};
    if (SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
        return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED || !(attributes & FILE_ATTRIBUTE_READONLY))
        return static_cast<Status>(error);
    FILE_BASIC_INFO basic = {};   // zero times: unchanged
    // Clearing can leave no bit at all, and a 0 in this structure means "leave the attributes
    // alone". So 0x21 (read-only, archive) becomes 0x20, but 0x01 becomes 0 and has to be written
    // as FILE_ATTRIBUTE_NORMAL for the read-only bit to go.
    basic.FileAttributes = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic)
        || !SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
        return static_cast<Status>(GetLastError());
    return ERROR_SUCCESS;
}

// The entries of an opened folder, read through its handle: the folder held,
// not whatever its path names by now.
static Status ListOpened(HANDLE folder, std::vector<std::pair<std::wstring, DWORD>>* entries)
{
    // The vector of 64-bit elements is there for its alignment: 8192 elements of 8 bytes are 65536
    // bytes, and the records in it contain 64-bit fields.
    std::vector<std::uint64_t> buffer(8192);   // 64 KiB, aligned for the records
    for (;;) {
        // Each call goes on where the last one on this handle stopped, so the loop ends with
        // ERROR_NO_MORE_FILES and a handle serves for one listing. After another error the entries
        // read so far stay in *entries, and the callers still work through them.
        if (!GetFileInformationByHandleEx(folder, FileIdBothDirectoryInfo, buffer.data(),
                                          DWORD(buffer.size() * sizeof buffer[0]))) {
            const DWORD error = GetLastError();
            return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : static_cast<Status>(error);
        }
        const BYTE* record = reinterpret_cast<const BYTE*>(buffer.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
            // The name in a record has no terminating zero and its length is in bytes: a length of
            // 6 means 3 characters.
            const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                entries->emplace_back(name, info->FileAttributes);
            if (info->NextEntryOffset == 0)
                break;
            // The offset counts bytes from the start of the present record, hence the BYTE
            // pointer; 0 marks the last record of this buffer, not the end of the folder.
            record += info->NextEntryOffset;
        }
    }
}

// Empties a real folder first and then marks the object itself for deletion, as a folder can only
// go when nothing is left in it. RemoveEntry and this function call each other, one pair for each
// level of the tree, and every level keeps its handle open until its entries are done.
static Status RemoveOpened(const std::wstring& path, HANDLE handle, DWORD listedAttributes)
{
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        return static_cast<Status>(GetLastError());
    // Wine shows a link of its drive as a reparse point in listings only.
    const bool link = ((tag.FileAttributes | listedAttributes) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    Status first = ERROR_SUCCESS;
    // Only a folder that is no link is entered. For a junction or symbolic link the step below
    // deletes the link, and the folder it points to keeps its content.
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link) {
        std::vector<std::pair<std::wstring, DWORD>> entries;
        first = ListOpened(handle, &entries);
        for (const auto& entry : entries) {
            // RemoveEntry closes the entry's handle before it returns, which is what carries out
            // the deletion, so the folder can be empty by the time it is marked itself.
            const Status rc = RemoveEntry(path + L'\\' + entry.first, entry.second);
            if (first == ERROR_SUCCESS)
                first = rc;
        }
    }
    const Status rc = DeleteOnClose(handle, tag.FileAttributes);
    // The earliest failure tells the cause. If a file inside is in use (32), the folder then fails
    // with ErrorDirNotEmpty (145), and 32 is what the caller gets.
    return first != ERROR_SUCCESS ? first : rc;
}

static Status RemoveEntry(const std::wstring& path, DWORD listedAttributes)
{
    // DELETE is needed for the deletion mark, FILE_WRITE_ATTRIBUTES for clearing read-only, and
    // FILE_LIST_DIRECTORY for reading a folder's entries. FILE_FLAG_BACKUP_SEMANTICS is what lets
    // CreateFileW open a folder at all. An object that another program holds without sharing
    // deletion fails here with ErrorSharingViolation.
    const HANDLE handle = CreateFileW(path.c_str(),
                                      DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | FILE_LIST_DIRECTORY
                                          | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return static_cast<Status>(GetLastError());
    const Status rc = RemoveOpened(path, handle, listedAttributes);
    CloseHandle(handle);
    return rc;
}

// The path with backslashes and no trailing one (but a drive's root).
static std::wstring NativeTreePath(const std::wstring& path)
{
    std::wstring native = path;
    for (wchar_t& c : native) {
        if (c == L'/')
            c = L'\\';
    }
    // "C:/a/b/" becomes "C:\a\b", while "C:\" has 3 characters and keeps its backslash, because
    // "C:" alone would name the current folder of that drive. The tree functions append a
    // backslash and a name to the result.
    while (native.size() > 3 && native.back() == L'\\')
        native.pop_back();
    return native;
}

Status RemoveTree(const std::wstring& path)
{
    // No listing has shown the top of the tree, so there are no listed attributes to add; whether
    // it is a link is then read from its handle alone.
    return RemoveEntry(NativeTreePath(path), 0);
}

std::wstring WindowsFolder()
{
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
    // A buffer that is too small makes the call return the size it needs, and a failure returns 0.
    // Both give an empty string here, so the unset buffer is never read.
    std::wstring folder(buffer, length < MAX_PATH ? length : 0);
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

std::wstring ProgramDataFolder()
{
    return CommonFolder(CSIDL_COMMON_APPDATA);
}

std::wstring ProgramFilesFolder()
{
    return CommonFolder(CSIDL_PROGRAM_FILES);
}

// The object at path itself: a link is opened as the link.
static HANDLE OpenItself(const std::wstring& path, DWORD access)
{
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

Status IdentifyFile(const std::wstring& path, FileIdentity* identity)
{
    if (!identity)
        return ERROR_INVALID_PARAMETER;
    const HANDLE handle = OpenItself(path, FILE_READ_ATTRIBUTES);
    if (handle == INVALID_HANDLE_VALUE)
        return static_cast<Status>(GetLastError());
    BY_HANDLE_FILE_INFORMATION info = {};
    const BOOL ok = GetFileInformationByHandle(handle, &info);
    // Read before CloseHandle, which may change the thread's last error. It means something only
    // when ok is false.
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (!ok)
        return static_cast<Status>(error);
    identity->volume = info.dwVolumeSerialNumber;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // A high part of 1 and a low part of 5 give 0x100000005. Two objects are the same only if
    // volume and index both match.
    identity->index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity->attributes = info.dwFileAttributes;
    return ERROR_SUCCESS;
}

Status RenameNoReplace(const std::wstring& from, const std::wstring& to)
{
    // The flags 0 leave out both replacing and copying, so a target on another volume fails with
    // ErrorNotSameDevice and is not quietly turned into a copy.
    return MoveFileExW(from.c_str(), to.c_str(), 0) ? ERROR_SUCCESS : static_cast<Status>(GetLastError());
}

// Works by path, unlike ListOpened, which reads a folder already held open. The order is the file
// system's. After a failure in the middle, *entries holds what was found up to then, so use it
// only with ErrorSuccess.
Status ListFolder(const std::wstring& folder, std::vector<FolderEntry>* entries)
{
    if (!entries)
        return ERROR_INVALID_PARAMETER;
    entries->clear();
    const std::wstring pattern = folder + L"\\*";
    WIN32_FIND_DATAW data = {};
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return static_cast<Status>(GetLastError());
    DWORD error = ERROR_SUCCESS;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            entries->push_back(FolderEntry{name, data.dwFileAttributes});
    } while (FindNextFileW(find, &data));
    // FindNextFileW returns false both at the end and on an error; only this code tells them
    // apart, and it has to be read before FindClose can change it.
    error = GetLastError();
    FindClose(find);
    return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : static_cast<Status>(error);
}

Status MakeFolder(const std::wstring& folder)
{
    // The null security attributes are what lets the new folder inherit from its parent. Only the
    // last name of the path is made.
    return CreateDirectoryW(folder.c_str(), nullptr) ? ERROR_SUCCESS : static_cast<Status>(GetLastError());
}

Status RemoveEmptyFolder(const std::wstring& folder)
{
    return RemoveDirectoryW(folder.c_str()) ? ERROR_SUCCESS : static_cast<Status>(GetLastError());
}

Status AppendToFile(const std::wstring& file, const std::string& bytes)
{
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes the system put every write at the end of the
    // file, so no seek is needed and existing bytes cannot be overwritten. Others may read the
    // file meanwhile but not write to it. With empty bytes the file is still made when missing.
    const HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return static_cast<Status>(GetLastError());
    Status rc = ERROR_SUCCESS;
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    // The check is made on the opened handle and before the first write, so what is checked is
    // what is written to.
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        rc = static_cast<Status>(GetLastError());
    else if (tag.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        rc = ERROR_ACCESS_DENIED;
    std::size_t done = 0;
    while (rc == ERROR_SUCCESS && done < bytes.size()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so long content goes in pieces of at most 256 MiB: 600
        // MiB is written as 256, 256 and 88.
        const DWORD chunk = DWORD(bytes.size() - done > 0x10000000 ? 0x10000000 : bytes.size() - done);
        if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr))
            rc = static_cast<Status>(GetLastError());
        else if (written == 0)
            rc = ERROR_DISK_FULL;
        // Advances by what was really written, as a write may take less than it was given. After a
        // failure the bytes written before it stay in the file, so a reader must be ready for a
        // cut-off last record.
        done += written;
    }
    if (rc == ERROR_SUCCESS && !FlushFileBuffers(handle))
        rc = static_cast<Status>(GetLastError());
    CloseHandle(handle);
    return rc;
}

// The size is checked before any memory is taken, so a huge file costs nothing. A file of exactly
// maxSize bytes is still read. Use *bytes only with ErrorSuccess: after a failed read it holds
// just the part before the failure.
Status ReadWholeFile(const std::wstring& file, std::size_t maxSize, std::string* bytes)
{
    if (!bytes)
        return ERROR_INVALID_PARAMETER;
    bytes->clear();
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return static_cast<Status>(GetLastError());
    Status rc = ERROR_SUCCESS;
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(handle, &size))
        rc = static_cast<Status>(GetLastError());
    else if (std::uint64_t(size.QuadPart) > maxSize)
        rc = ErrorFileTooLarge;
    if (rc == ERROR_SUCCESS) {
        bytes->resize(std::size_t(size.QuadPart));
        std::size_t done = 0;
        while (rc == ERROR_SUCCESS && done < bytes->size()) {
            DWORD read = 0;
            if (!ReadFile(handle, &(*bytes)[done], DWORD(bytes->size() - done), &read, nullptr))
                rc = static_cast<Status>(GetLastError());
            else if (read == 0)
                break;
            done += read;
        }
        // Writing is shared, so the file may have become shorter since its size was taken. The
        // read then gives 0 bytes, the loop stops, and this cuts off the zeros that resize had put
        // at the end. What is added after the size was taken is not read.
        bytes->resize(done);
    }
    CloseHandle(handle);
    return rc;
}

// Goes from the path to its mount point ("C:\a\b" usually gives "C:\"), from there to the volume's
// own name, and opens that as a device. This way it also works for a volume that is mounted in a
// folder and has no drive letter.
Status FlushVolume(const std::wstring& path)
{
    wchar_t mount[MAX_PATH] = {};
    if (!GetVolumePathNameW(path.c_str(), mount, MAX_PATH))
        return static_cast<Status>(GetLastError());
    // A volume name of this form has 49 characters and a terminating zero, so 64 is enough.
    wchar_t volume[64] = {};
    if (!GetVolumeNameForVolumeMountPointW(mount, volume, 64))
        return static_cast<Status>(GetLastError());
    // "\\?\Volume{...}\" names the root folder; without its backslash the
    // volume itself.
    std::wstring device = volume;
    while (!device.empty() && device.back() == L'\\')
        device.pop_back();
    // Flushing needs a handle open for writing, even though nothing is written through it. Reading
    // and writing must be shared, since other programs have files open on the volume.
    const HANDLE handle = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return static_cast<Status>(GetLastError());
    const Status rc = FlushFileBuffers(handle) ? ERROR_SUCCESS : static_cast<Status>(GetLastError());
    CloseHandle(handle);
    return rc;
}

Status RemoveAtRestart(const std::wstring& path)
{
    // The system takes any name without looking: a name that is missing now
    // is told, as for the other calls.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return static_cast<Status>(GetLastError());
    // The system works through its list in the order of the calls, and a folder goes only if it is
    // empty by then: register the files in a folder before the folder itself.
    return MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) ? ERROR_SUCCESS
                                                                          : static_cast<Status>(GetLastError());
}

// The SID of a trustee, in *sid.
static Status TrusteeSid(Trustee trustee, std::vector<BYTE>* sid)
{
    if (trustee == Trustee::CurrentUser) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return static_cast<Status>(GetLastError());
        DWORD size = 0;
        // The first call is meant to fail: it only tells how large the answer is. If it tells
        // nothing, the buffer still gets one byte, and the second call reports the error.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<BYTE> buffer(size ? size : 1);
        const BOOL ok = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
        const DWORD error = GetLastError();
        CloseHandle(token);
        if (!ok)
            return static_cast<Status>(error);
        // This pointer leads into buffer, which ends with this block, so the SID's bytes are
        // copied out by their own length.
        const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        const BYTE* begin = static_cast<const BYTE*>(user);
        sid->assign(begin, begin + GetLengthSid(user));
        return ERROR_SUCCESS;
    }
    // SECURITY_MAX_SID_SIZE has room for any SID; the call puts the real length in size and the
    // vector is cut to it afterwards.
    DWORD size = SECURITY_MAX_SID_SIZE;
    sid->resize(size);
    // Whatever is not named here is taken as Users. A new Trustee value needs its own case, or its
    // entries would go to every signed-in user.
    const WELL_KNOWN_SID_TYPE type = trustee == Trustee::Administrators ? WinBuiltinAdministratorsSid
                                     : trustee == Trustee::System       ? WinLocalSystemSid
                                                                        : WinBuiltinUsersSid;
    if (!CreateWellKnownSid(type, nullptr, sid->data(), &size))
        return static_cast<Status>(GetLastError());
    sid->resize(size);
    return ERROR_SUCCESS;
}

// An access list whose entries hold for the folder and everything below it;
// LocalFree it.
static Status MakeAcl(const std::vector<AccessEntry>& entries, PACL* acl)
{
    // The SIDs are kept in their own vector, made at its full size in advance: the entries below
    // hold plain pointers into it, so it may not move or end before SetEntriesInAclW has built the
    // list.
    std::vector<std::vector<BYTE>> sids(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const Status rc = TrusteeSid(entries[i].trustee, &sids[i]);
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    std::vector<EXPLICIT_ACCESSW> access(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        access[i].grfAccessPermissions = entries[i].rights;
        access[i].grfAccessMode = SET_ACCESS;
        access[i].grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        access[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access[i].Trustee.TrusteeType = TRUSTEE_IS_UNKNOWN;
        // The field is typed as a string, but with TRUSTEE_IS_SID the system reads it as a pointer
        // to a SID.
        access[i].Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids[i].data());
    }
    *acl = nullptr;
    // The null in third place means that no older list is merged in, so the result holds these
    // entries alone. The list is a copy of its own and no longer needs the SIDs.
    return static_cast<Status>(SetEntriesInAclW(static_cast<ULONG>(access.size()), access.data(), nullptr, acl));
}

Status SetFolderAccess(const std::wstring& folder, const std::vector<AccessEntry>& entries)
{
    PACL acl = nullptr;
    DWORD rc = MakeAcl(entries, &acl);
    if (rc != ERROR_SUCCESS)
        return static_cast<Status>(rc);
    // The system function takes a pointer to non-const characters, so it gets a copy of the path
    // with its terminating zero.
    std::vector<wchar_t> path(folder.begin(), folder.end());
    path.push_back(L'\0');
    // PROTECTED_DACL_SECURITY_INFORMATION is what drops the entries inherited from the parent;
    // without it they would be kept beside the new ones. The owner is not touched; SetFolderOwner
    // sets that.
    rc = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                               nullptr, acl, nullptr);
    LocalFree(acl);
    return static_cast<Status>(rc);
}

Status CreateFolderWithAccess(const std::wstring& folder, Trustee owner, const std::vector<AccessEntry>& entries)
{
    std::vector<BYTE> ownerSid;
    Status rc = TrusteeSid(owner, &ownerSid);
    if (rc != ERROR_SUCCESS)
        return rc;
    PACL acl = nullptr;
    rc = MakeAcl(entries, &acl);
    if (rc != ERROR_SUCCESS)
        return rc;
    SECURITY_DESCRIPTOR descriptor;
    // The descriptor only points to ownerSid and acl, so both have to last until CreateDirectoryW
    // has returned.
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
    // The steps run in order up to the first that fails, and the folder is made last, so a failure
    // in preparing the descriptor leaves no folder behind. GetLastError then belongs to the failed
    // step and is read before LocalFree.
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)
        || !SetSecurityDescriptorOwner(&descriptor, ownerSid.data(), FALSE)
        || !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)
        || !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)
        || !CreateDirectoryW(folder.c_str(), &attributes))
        rc = static_cast<Status>(GetLastError());
    LocalFree(acl);
    return rc;
}

Status SetFolderOwner(const std::wstring& folder, Trustee owner)
{
    std::vector<BYTE> sid;
    const Status rc = TrusteeSid(owner, &sid);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::vector<wchar_t> path(folder.begin(), folder.end());
    path.push_back(L'\0');
    // Only the owner changes and the access list stays as it is, so a folder to be closed to its
    // former owner needs SetFolderAccess as well.
    return static_cast<Status>(SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                                     sid.data(), nullptr, nullptr, nullptr));
}

namespace {

// The take-ownership, backup and restore privileges enabled for as long as
// it lives, then back as they were: with them an administrator's token opens
// any object for its owner and access list, whatever that list says.
class ReclaimPrivileges {
public:
    // The privileges are switched on in the token of the process, so they hold for all its threads
    // while the object lives. A failure is kept in Result() and not reported at once: the work can
    // still go on with what the access lists allow.
    ReclaimPrivileges()
    {
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &m_token)) {
            m_result = GetLastError();
            m_token = nullptr;
            return;
        }
        // TOKEN_PRIVILEGES is declared with room for one privilege; this has the same layout with
        // room for three. m_previous is shaped alike, so the earlier state fits in it.
        struct {
            DWORD count;
            LUID_AND_ATTRIBUTES privileges[3];
        } wanted = {3, {}};
        const wchar_t* names[] = {L"SeTakeOwnershipPrivilege", L"SeBackupPrivilege", L"SeRestorePrivilege"};
        for (int i = 0; i < 3; ++i) {
            if (!LookupPrivilegeValueW(nullptr, names[i], &wanted.privileges[i].Luid)) {
                m_result = GetLastError();
                return;
            }
            wanted.privileges[i].Attributes = SE_PRIVILEGE_ENABLED;
        }
        // The system writes the earlier state of just those privileges it changes into m_previous,
        // with their count. The destructor thus puts back what this object changed and leaves
        // alone a privilege that was on before.
        DWORD size = sizeof m_previous;
        if (!AdjustTokenPrivileges(m_token, FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&wanted), sizeof m_previous,
                                   reinterpret_cast<TOKEN_PRIVILEGES*>(&m_previous), &size)) {
            m_result = GetLastError();
            return;
        }
        // ERROR_NOT_ALL_ASSIGNED: the token lacks one (not elevated).
        m_result = GetLastError();
        // Set even when only some privileges could be enabled, as the call counts as a success
        // then and those it enabled still have to be put back.
        m_adjusted = true;
    }
    ~ReclaimPrivileges()
    {
        // The state is put back before the token is closed, because the call needs the handle.
        if (m_adjusted)
            AdjustTokenPrivileges(m_token, FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(&m_previous), 0, nullptr,
                                  nullptr);
        if (m_token)
            CloseHandle(m_token);
    }
    ReclaimPrivileges(const ReclaimPrivileges&) = delete;
    ReclaimPrivileges& operator=(const ReclaimPrivileges&) = delete;
    DWORD Result() const { return m_result; }

private:
    HANDLE m_token = nullptr;
    struct {
        DWORD count;
        LUID_AND_ATTRIBUTES privileges[3];
    } m_previous = {0, {}};
    bool m_adjusted = false;
    DWORD m_result = ERROR_SUCCESS;
};

// One object of a reclaimed tree: opened as itself for its owner and
// access list only (rights no sharing covers, so that a handle another
// program holds on it does not stop this), then, a folder, once more to
// list it through the handle.
Status ReclaimEntry(const std::wstring& path, PSID owner, PACL acl)
{
    const HANDLE handle = CreateFileW(path.c_str(), WRITE_OWNER | WRITE_DAC | READ_CONTROL | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return static_cast<Status>(GetLastError());
    // SetSecurityInfo returns its error code directly and not through GetLastError. Owner and
    // access list are set in one call, and a failure does not end the work: the entries below are
    // still tried.
    Status first = static_cast<Status>(SetSecurityInfo(
        handle, SE_FILE_OBJECT,
        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, owner, nullptr,
        acl, nullptr));
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    const BOOL known = GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag);
    if (!known && first == ERROR_SUCCESS)
        first = static_cast<Status>(GetLastError());
    CloseHandle(handle);
    // When the attributes could not be read the object might be a link, so it is not entered
    // either.
    if (!known || !(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return first;
    // This second opening comes after the new owner and access list are set. The right to list is
    // subject to sharing, so asking for it in the first opening could have made that fail on a
    // folder held by another program.
    const HANDLE folder = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return first != ERROR_SUCCESS ? first : static_cast<Status>(GetLastError());
    std::vector<std::pair<std::wstring, DWORD>> entries;
    const Status listed = ListOpened(folder, &entries);
    // Closed before going down, so that a deep tree does not keep one handle open for each level.
    CloseHandle(folder);
    if (first == ERROR_SUCCESS)
        first = listed;
    for (const auto& entry : entries) {
        const Status rc = ReclaimEntry(path + L'\\' + entry.first, owner, acl);
        if (first == ERROR_SUCCESS)
            first = rc;
    }
    return first;
}

}  // namespace

Status ReclaimTree(const std::wstring& path, const std::vector<AccessEntry>& entries)
{
    std::vector<BYTE> owner;
    Status rc = TrusteeSid(Trustee::Administrators, &owner);
    if (rc != ERROR_SUCCESS)
        return rc;
    PACL acl = nullptr;
    rc = MakeAcl(entries, &acl);
    if (rc != ERROR_SUCCESS)
        return rc;
    const std::wstring native = NativeTreePath(path);
    {
        // The block ends the privileges as soon as the walk is over. The same owner and list serve
        // for every object of the tree, so both are kept until after it.
        const ReclaimPrivileges privileges;
        // When the walk ends in ErrorAccessDenied and the privileges were not all there, the
        // caller gets the reason instead: for a token that is not elevated, ERROR_NOT_ALL_ASSIGNED
        // (1300) in place of 5.
        rc = ReclaimEntry(native, owner.data(), acl);
        // Without the privileges only what the access lists allow was done.
        if (rc == ERROR_ACCESS_DENIED && privileges.Result() != ERROR_SUCCESS)
            rc = static_cast<Status>(privileges.Result());
    }
    LocalFree(acl);
    return rc;
}

Status HoldFolder(const std::wstring& path, Handle* held, FileIdentity* identity, std::wstring* realPath)
{
    if (!held || !identity || !realPath)
        return ERROR_INVALID_PARAMETER;
    *held = 0;
    // Reading its entries makes the handle count for sharing: one that only
    // reads attributes would not keep others from deleting or renaming.
    const HANDLE handle = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return static_cast<Status>(GetLastError());
    BY_HANDLE_FILE_INFORMATION info = {};
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    Status rc = ERROR_SUCCESS;
    // The two calls fill different structures: the first gives volume and index, the second the
    // attributes that tell a link. A link passes the type check below, so it is for the caller to
    // look at identity->attributes and refuse it.
    if (!GetFileInformationByHandle(handle, &info) || !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
        rc = static_cast<Status>(GetLastError());
    else if (!(tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        rc = ERROR_DIRECTORY;
    std::wstring real;
    if (rc == ERROR_SUCCESS) {
        std::vector<wchar_t> buffer(MAX_PATH);
        for (;;) {
            // On success the length is without the terminating zero and so smaller than the
            // buffer; when the buffer is too small it is the size needed. A path of 300 characters
            // first gives 301 for the 260 elements, the buffer grows to 302, and the second call
            // returns 300.
            const DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), DWORD(buffer.size()),
                                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (length == 0) {
                rc = static_cast<Status>(GetLastError());
                break;
            }
            if (length < buffer.size()) {
                real.assign(buffer.data(), length);
                break;
            }
            buffer.resize(length + 1);
        }
    }
    // Every failure after the opening comes through here, so the handle is closed and *held stays
    // 0: the caller has something to release only after ErrorSuccess.
    if (rc != ERROR_SUCCESS) {
        CloseHandle(handle);
        return rc;
    }
    // The longer prefix is tested first, as it begins with the shorter one too.
    // "\\?\UNC\server\share" becomes "\\server\share" and "\\?\C:\Users" becomes "C:\Users".
    if (real.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        real = L"\\\\" + real.substr(8);
    else if (real.compare(0, 4, L"\\\\?\\") == 0)
        real = real.substr(4);
    identity->volume = info.dwVolumeSerialNumber;
    identity->index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    // A reparse point that only one of the two calls reports is kept, so a link is not taken for a
    // plain folder.
    identity->attributes = info.dwFileAttributes | (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    *realPath = real;
    *held = reinterpret_cast<Handle>(handle);
    return ERROR_SUCCESS;
}

Status ReleaseFolder(Handle held)
{
    // From here on the folder can be renamed or removed again, so its path no longer surely names
    // the folder that was held. Each held handle is released once.
    return CloseHandle(reinterpret_cast<HANDLE>(held)) ? ERROR_SUCCESS : static_cast<Status>(GetLastError());
}

// Compares the owner's SID itself and looks at no group membership: a file owned by a single
// administrator's account is not owned by Administrators. *owned stays false on every failure, so
// look at the status to tell "no" from "not known".
Status IsOwnedBy(const std::wstring& path, Trustee trustee, bool* owned)
{
    if (!owned)
        return ERROR_INVALID_PARAMETER;
    *owned = false;
    std::vector<BYTE> sid;
    Status rc = TrusteeSid(trustee, &sid);
    if (rc != ERROR_SUCCESS)
        return rc;
    const HANDLE handle = OpenItself(path, READ_CONTROL);
    if (handle == INVALID_HANDLE_VALUE)
        return static_cast<Status>(GetLastError());
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    rc = static_cast<Status>(GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                             nullptr, nullptr, &descriptor));
    CloseHandle(handle);
    if (rc == ERROR_SUCCESS)
        *owned = owner && EqualSid(owner, sid.data());
    // owner points into this descriptor, so the comparison has to come first. After a failed call
    // the descriptor is null, which LocalFree accepts.
    LocalFree(descriptor);
    return rc;
}

std::wstring SystemMessage(Status code)
{
    wchar_t buffer[1024];
    // Some system texts contain places such as %1 for arguments. None are given here, so
    // FORMAT_MESSAGE_IGNORE_INSERTS is needed to leave them as they stand.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                                  sizeof(buffer) / sizeof(buffer[0]), nullptr);
    // "Access is denied.\r\n" becomes "Access is denied.", so the text can be put into a sentence
    // or a log line. A text of nothing but blanks and line breaks ends up empty and gets the
    // fallback.
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n'
                          || buffer[length - 1] == L' '))
        --length;
    if (length > 0)
        return std::wstring(buffer, length);
    // The fallback has 16 characters of text, 8 digits and the zero, 25 in all.
    wchar_t fallback[40];
    swprintf(fallback, sizeof(fallback) / sizeof(fallback[0]), L"Unknown error 0x%08X",
             static_cast<unsigned>(code));
    return fallback;
}

// The signing certificate of a verified file, from the trust provider's state.
static Status SignerOf(HANDLE state, Signer* signer)
{
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    // Takes the first signer, with the FALSE asking for the signer and not a countersigner such as
    // a time stamp. Entry 0 of its chain, taken next, is the signing certificate itself and not
    // one of its issuers.
    CRYPT_PROVIDER_SGNR* sgnr = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* cert = sgnr ? WTHelperGetProvCertFromChain(sgnr, 0) : nullptr;
    if (!cert || !cert->pCert)
        return TrustENoSignerCert;
    const PCCERT_CONTEXT context = cert->pCert;
    wchar_t name[512];
    const DWORD length = CertGetNameStringW(context, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name,
                                            sizeof name / sizeof name[0]);
    BYTE hash[32];
    DWORD hashSize = sizeof hash;
    // The length counts the terminating zero, so 1 means an empty name. A signer without a name or
    // hash is refused as a whole, and nothing has been written to *signer by then.
    if (length <= 1
        || !CryptHashCertificate2(L"SHA256", 0, nullptr, context->pbCertEncoded, context->cbCertEncoded, hash,
                                  &hashSize)
        || hashSize != sizeof hash)
        return TrustENoSignerCert;
    signer->name.assign(name, length - 1);
    static const char digits[] = "0123456789ABCDEF";
    for (const BYTE b : hash) {
        // High half first: the byte 0xA3 gives "A3", and 32 bytes give 64 digits. The digits are
        // appended, so sha256 has to be empty on entry, which VerifyFileSigner sees to.
        signer->sha256 += digits[b >> 4];
        signer->sha256 += digits[b & 15];
    }
    return ERROR_SUCCESS;
}

// WinVerifyTrust on FILE; with SIGNER, also its signing certificate, read
// from the provider's state before that is closed.
static Status VerifyTrust(const std::wstring& file, Signer* signer)
{
    WINTRUST_FILE_INFO fileInfo = {};
    fileInfo.cbStruct = sizeof(fileInfo);
    fileInfo.pcwszFilePath = file.c_str();

    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &fileInfo;
    // This keeps the provider's state after the call, from which SignerOf reads the certificate.
    // Taking both from one check means that the signer belongs to the very signature that was
    // verified.
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID policy = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window tells the provider that there is no user to ask.
    Status rc = static_cast<Status>(WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &data));
    if (signer && rc == ERROR_SUCCESS)
        rc = SignerOf(data.hWVTStateData, signer);
    // The state must be closed after a failed check too, or its memory would stay taken. What
    // SignerOf found was copied out before, and the result of closing does not replace rc.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &data);
    return rc;
}

Status VerifyFileTrust(const std::wstring& file)
{
    return VerifyTrust(file, nullptr);
}

Status VerifyFileSigner(const std::wstring& file, Signer* signer)
{
    if (!signer)
        return ERROR_INVALID_PARAMETER;
    *signer = Signer();
    const Status rc = VerifyTrust(file, signer);
    // Whatever failed, the caller sees an empty signer, so a name or hash in it always goes with
    // ErrorSuccess.
    if (rc != ERROR_SUCCESS)
        *signer = Signer();
    return rc;
}

std::wstring LocalPath(const std::wstring& path)
{
    return path;
}

}  // namespace WinPlatform
