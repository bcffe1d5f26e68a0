// The Windows layer on Windows: thin calls of the system functions.

#include "engine/win/WinPlatform.h"

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include <windows.h>
#include <aclapi.h>
#include <shellapi.h>
#include <shlobj.h>
#include <softpub.h>
#include <wintrust.h>

#include <cwchar>
#include <utility>
#include <vector>

namespace {

HKEY RootKey(WinPlatform::RegRoot root)
{
    return reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(root)));
}

LPCWSTR NameOrNull(const std::wstring& name)
{
    return name.empty() ? nullptr : name.c_str();
}

}  // namespace

namespace WinPlatform {

Status RegistryGetValue(RegRoot root, const std::wstring& subKey, const std::wstring& valueName,
                        std::uint32_t flags, std::uint32_t* type, void* data, std::uint32_t* dataSize)
{
    DWORD valueType = REG_NONE;
    DWORD size = dataSize ? *dataSize : 0;
    const LSTATUS rc = RegGetValueW(RootKey(root), subKey.c_str(), NameOrNull(valueName), flags,
                                    &valueType, data, dataSize ? &size : nullptr);
    if (type)
        *type = valueType;
    if (dataSize)
        *dataSize = size;
    return static_cast<Status>(rc);
}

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

void ShellChangeNotify(std::uint32_t eventId, std::uint32_t flags)
{
    SHChangeNotify(static_cast<LONG>(eventId), flags, nullptr, nullptr);
}

Status ShellExecuteProcess(const std::wstring& verb, const std::wstring& file,
                           const std::wstring& parameters, Handle* process)
{
    if (!process)
        return ERROR_INVALID_PARAMETER;
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = NameOrNull(verb);
    info.lpFile = file.c_str();
    info.lpParameters = NameOrNull(parameters);
    info.nShow = SW_SHOW;
    const BOOL ok = ShellExecuteExW(&info);
    const Status rc = ok ? ERROR_SUCCESS : static_cast<Status>(GetLastError());
    *process = ok ? reinterpret_cast<Handle>(info.hProcess) : 0;
    return rc;
}

Status CreateProcessFromCommandLine(const std::wstring& commandLine, std::uint32_t creationFlags,
                                    ProcessHandles* handles)
{
    if (!handles)
        return ERROR_INVALID_PARAMETER;
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    const BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, creationFlags,
                                   nullptr, nullptr, &startup, &info);
    const Status rc = ok ? ERROR_SUCCESS : static_cast<Status>(GetLastError());
    handles->process = ok ? reinterpret_cast<Handle>(info.hProcess) : 0;
    handles->thread = ok ? reinterpret_cast<Handle>(info.hThread) : 0;
    return rc;
}

std::uint32_t WaitForProcess(Handle process, std::uint32_t milliseconds)
{
    return WaitForSingleObject(reinterpret_cast<HANDLE>(process), milliseconds);
}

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

Status CopyFileWithFlags(const std::wstring& from, const std::wstring& to, std::uint32_t flags)
{
    return CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, flags)
        ? ERROR_SUCCESS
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
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<BYTE> buffer(size ? size : 1);
        const BOOL ok = GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
        const DWORD error = GetLastError();
        CloseHandle(token);
        if (!ok)
            return static_cast<Status>(error);
        const PSID user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        const BYTE* begin = static_cast<const BYTE*>(user);
        sid->assign(begin, begin + GetLengthSid(user));
        return ERROR_SUCCESS;
    }
    DWORD size = SECURITY_MAX_SID_SIZE;
    sid->resize(size);
    const WELL_KNOWN_SID_TYPE type = trustee == Trustee::Administrators ? WinBuiltinAdministratorsSid
                                                                        : WinBuiltinUsersSid;
    if (!CreateWellKnownSid(type, nullptr, sid->data(), &size))
        return static_cast<Status>(GetLastError());
    sid->resize(size);
    return ERROR_SUCCESS;
}

Status SetFolderAccess(const std::wstring& folder, const std::vector<AccessEntry>& entries)
{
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
        access[i].Trustee.ptstrName = reinterpret_cast<LPWSTR>(sids[i].data());
    }
    PACL acl = nullptr;
    DWORD rc = SetEntriesInAclW(static_cast<ULONG>(access.size()), access.data(), nullptr, &acl);
    if (rc != ERROR_SUCCESS)
        return static_cast<Status>(rc);
    std::vector<wchar_t> path(folder.begin(), folder.end());
    path.push_back(L'\0');
    rc = SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                               nullptr, acl, nullptr);
    LocalFree(acl);
    return static_cast<Status>(rc);
}

Status SetFolderOwner(const std::wstring& folder, Trustee owner)
{
    std::vector<BYTE> sid;
    const Status rc = TrusteeSid(owner, &sid);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::vector<wchar_t> path(folder.begin(), folder.end());
    path.push_back(L'\0');
    return static_cast<Status>(SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                                     sid.data(), nullptr, nullptr, nullptr));
}

std::wstring SystemMessage(Status code)
{
    wchar_t buffer[1024];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                                  sizeof(buffer) / sizeof(buffer[0]), nullptr);
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n'
                          || buffer[length - 1] == L' '))
        --length;
    if (length > 0)
        return std::wstring(buffer, length);
    wchar_t fallback[40];
    swprintf(fallback, sizeof(fallback) / sizeof(fallback[0]), L"Unknown error 0x%08X",
             static_cast<unsigned>(code));
    return fallback;
}

Status VerifyFileTrust(const std::wstring& file)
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
    data.dwStateAction = WTD_STATEACTION_VERIFY;

    GUID policy = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG rc = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &data);
    return static_cast<Status>(rc);
}

std::wstring LocalPath(const std::wstring& path)
{
    return path;
}

}  // namespace WinPlatform
