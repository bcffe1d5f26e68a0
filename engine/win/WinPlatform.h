#pragma once

// The Windows calls of the installation engine: registry, shell (shell
// links too), processes, file copy, system error texts and signature checks.
// WinPlatform_win.cpp calls the system; WinPlatform_sim.cpp simulates it
// elsewhere (controlled through WinSimulation.h). Results carry the system's
// numeric codes.
//
// Strings are UTF-16 on Windows and UTF-32 elsewhere (std::wstring); registry
// string data is always UTF-16LE bytes with a terminating zero, so buffer sizes
// mean the same on every platform. Result pointers may not be null unless
// said otherwise (ErrorInvalidParameter).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace WinPlatform {

using Status = std::uint32_t;   // Win32 error code or HRESULT bit pattern

constexpr Status ErrorSuccess = 0;
constexpr Status ErrorFileNotFound = 2;
constexpr Status ErrorPathNotFound = 3;
constexpr Status ErrorAccessDenied = 5;
constexpr Status ErrorInvalidHandle = 6;
constexpr Status ErrorSharingViolation = 32;
constexpr Status ErrorHandleDiskFull = 39;
constexpr Status ErrorFileExists = 80;
constexpr Status ErrorInvalidParameter = 87;
constexpr Status ErrorDiskFull = 112;
constexpr Status ErrorBadPathname = 161;
constexpr Status ErrorDirNotEmpty = 145;
constexpr Status ErrorDirectory = 267;
constexpr Status ErrorAlreadyExists = 183;
constexpr Status ErrorMoreData = 234;
constexpr Status ErrorKeyDeleted = 1018;
constexpr Status ErrorCancelled = 1223;
constexpr Status ErrorUnsupportedType = 1630;
constexpr Status TrustESubjectNotTrusted = 0x800B0004u;
constexpr Status TrustENoSignature = 0x800B0100u;
constexpr Status CertEUntrustedRoot = 0x800B0109u;
constexpr Status TrustEExplicitDistrust = 0x800B0111u;
constexpr Status TrustEBadDigest = 0x80096010u;
constexpr Status TrustENoSignerCert = 0x80096002u;

// ---- Registry

// Numeric values of the system's predefined keys.
enum class RegRoot : std::uint32_t {
    ClassesRoot = 0x80000000u,
    LocalMachine = 0x80000002u,
};

using RegKey = std::uintptr_t;   // open key, 0 = none

constexpr std::uint32_t RegNone = 0;
constexpr std::uint32_t RegSz = 1;
constexpr std::uint32_t RegExpandSz = 2;
constexpr std::uint32_t RegBinary = 3;
constexpr std::uint32_t RegDword = 4;
constexpr std::uint32_t RegMultiSz = 7;
constexpr std::uint32_t RegQword = 11;

// Type restriction flags of RegistryGetValue.
constexpr std::uint32_t RrfRtRegSz = 0x00000002u;
constexpr std::uint32_t RrfRtRegDword = 0x00000010u;
constexpr std::uint32_t RrfRtAny = 0x0000ffffu;
constexpr std::uint32_t RrfNoExpand = 0x10000000u;

constexpr std::uint32_t RegCreatedNewKey = 1;
constexpr std::uint32_t RegOpenedExistingKey = 2;

// RegGetValue. An empty valueName is the default value. data may be null to
// ask for the size. *dataSize is the buffer size on entry and the value's size
// on return, also with ErrorMoreData. Without RrfNoExpand an expandable string
// comes back expanded with type RegSz. A type outside flags gives
// ErrorUnsupportedType. Missing key or value: ErrorFileNotFound.
Status RegistryGetValue(RegRoot root, const std::wstring& subKey, const std::wstring& valueName,
                        std::uint32_t flags, std::uint32_t* type, void* data, std::uint32_t* dataSize);

// RegCreateKeyEx: non-volatile, full access, default security; creates the
// missing keys along the path. disposition may be null, key may not.
Status RegistryCreateKey(RegRoot root, const std::wstring& subKey, RegKey* key,
                         std::uint32_t* disposition);

// RegSetValueEx on an open key. An empty valueName is the default value.
Status RegistrySetValue(RegKey key, const std::wstring& valueName, std::uint32_t type,
                        const void* data, std::uint32_t dataSize);

// RegCloseKey.
Status RegistryCloseKey(RegKey key);

// RegDeleteTree: the key with all its subkeys and values. Missing key:
// ErrorFileNotFound.
Status RegistryDeleteTree(RegRoot root, const std::wstring& subKey);

// RegDeleteKeyValue: one value of a key (empty valueName: the default
// value). Missing key or value: ErrorFileNotFound.
Status RegistryDeleteValue(RegRoot root, const std::wstring& subKey, const std::wstring& valueName);

// Whether a key exists (RegOpenKeyEx for reading): ErrorSuccess with *exists.
Status RegistryKeyExists(RegRoot root, const std::wstring& subKey, bool* exists);

// ---- Shell

constexpr std::uint32_t ShcneAssocChanged = 0x08000000u;
constexpr std::uint32_t ShcnfIdList = 0x0000u;

// SHChangeNotify without items.
void ShellChangeNotify(std::uint32_t eventId, std::uint32_t flags);

// The all-users Start menu's programs folder (SHGetFolderPath of
// CSIDL_COMMON_PROGRAMS, the known folder CommonPrograms), without a trailing
// backslash; empty when the system does not tell it.
std::wstring CommonProgramsFolder();

// What a shell link (a ".lnk" shortcut) holds: the program it starts, the
// folder it starts it in, its icon (a file and the index of an icon in it)
// and its tooltip.
struct ShellLink {
    std::wstring target;
    std::wstring workingDirectory;
    std::wstring iconPath;   // empty: the target's first icon
    int iconIndex = 0;
    std::wstring description;
};

// Saves a shell link at path through the shell's own interface (IShellLinkW
// with IPersistFile::Save). The calling thread joins a single-threaded COM
// apartment for the call unless it is in an apartment already (the GUI
// thread is: Qt's windows platform plug-in initialises OLE there). An
// existing file at path is replaced. Failures of the Win32 kind come back as
// their Win32 code (a missing folder: ErrorPathNotFound), others as the
// HRESULT.
Status CreateShellLink(const std::wstring& path, const ShellLink& link);

// Reads a shell link the same way (IPersistFile::Load, then the IShellLinkW
// getters; the target as saved, SLGP_RAWPATH). A missing file:
// ErrorFileNotFound; a file that is no shell link: the system's failure.
Status ReadShellLink(const std::wstring& path, ShellLink* link);

using Handle = std::uintptr_t;   // process or thread, 0 = none

// ShellExecuteEx with the verb ("runas" asks for elevation), shown normally,
// keeping the process handle (*process may be 0 even on success; process may
// not be null). Declined elevation: ErrorCancelled; missing file:
// ErrorFileNotFound.
Status ShellExecuteProcess(const std::wstring& verb, const std::wstring& file,
                           const std::wstring& parameters, Handle* process);

// ---- Processes (those ShellExecuteProcess started)

constexpr std::uint32_t Infinite = 0xFFFFFFFFu;
constexpr std::uint32_t WaitObject0 = 0;
constexpr std::uint32_t WaitTimeout = 258;
constexpr std::uint32_t WaitFailed = 0xFFFFFFFFu;
constexpr std::uint32_t StillActive = 259;

// WaitForSingleObject on a process.
std::uint32_t WaitForProcess(Handle process, std::uint32_t milliseconds);

// GetExitCodeProcess.
Status ProcessExitCode(Handle process, std::uint32_t* exitCode);

// CloseHandle.
Status CloseProcessHandle(Handle handle);

// ---- Files

constexpr std::uint32_t CopyFileFailIfExists = 0x00000001u;

// CopyFileEx without progress routine. Replaces an existing destination unless
// flags hold CopyFileFailIfExists (then ErrorFileExists).
Status CopyFileWithFlags(const std::wstring& from, const std::wstring& to, std::uint32_t flags);

constexpr std::uint32_t FileAttributeReadOnly = 0x00000001u;
constexpr std::uint32_t FileAttributeDirectory = 0x00000010u;
constexpr std::uint32_t FileAttributeArchive = 0x00000020u;
constexpr std::uint32_t FileAttributeReparsePoint = 0x00000400u;

// GetFileAttributes of path itself: a junction or symbolic link there is not
// followed (FileAttributeReparsePoint). Missing: ErrorFileNotFound, or
// ErrorPathNotFound when a folder above it is missing.
Status FileAttributes(const std::wstring& path, std::uint32_t* attributes);

// Removes path and everything below it. A junction or symbolic link, at path
// or below it, is removed as the link itself: what it points to is never
// entered or changed. Read-only files go too. Goes on past what it cannot
// remove and returns the first failure; a missing path: ErrorFileNotFound
// (ErrorPathNotFound when a folder above it is missing).
Status RemoveTree(const std::wstring& path);

// The Windows folder (GetSystemWindowsDirectory), without a trailing
// backslash.
std::wstring WindowsFolder();

// The folder for data of all users (the known folder ProgramData), without a
// trailing backslash; empty when the system does not tell it. Every user may
// make folders in it.
std::wstring ProgramDataFolder();

// The folder for programs (the known folder ProgramFiles, of the process's
// own width), without a trailing backslash; empty when the system does not
// tell it. Only the administrators and the system may make folders in it.
std::wstring ProgramFilesFolder();

// ---- Files changed one step at a time (the installation's transaction)

// What stays with a file, folder or link across renames: the volume's serial
// number and the file index (GetFileInformationByHandle on the object itself,
// opened with FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, so
// a link is not followed). Missing: ErrorFileNotFound or ErrorPathNotFound.
struct FileIdentity {
    std::uint32_t volume = 0;
    std::uint64_t index = 0;
    std::uint32_t attributes = 0;   // FileAttribute* of the object itself
};
Status IdentifyFile(const std::wstring& path, FileIdentity* identity);

// MoveFileEx without MOVEFILE_REPLACE_EXISTING or MOVEFILE_COPY_ALLOWED: a
// file, folder or link (as the link) gets a new name on the same volume,
// where nothing may be (ErrorAlreadyExists or ErrorFileExists otherwise).
Status RenameNoReplace(const std::wstring& from, const std::wstring& to);

// The entries of a folder (FindFirstFileEx / FindNextFile) without "." and
// "..", each with its attributes (a link: FileAttributeReparsePoint).
struct FolderEntry {
    std::wstring name;
    std::uint32_t attributes = 0;
};
Status ListFolder(const std::wstring& folder, std::vector<FolderEntry>* entries);

// CreateDirectory with the rights the parent passes on. An existing name:
// ErrorAlreadyExists; a missing parent: ErrorPathNotFound.
Status MakeFolder(const std::wstring& folder);

// RemoveDirectory: an empty folder, or a junction or symbolic link to a
// folder as the link. Not empty: ErrorDirNotEmpty.
Status RemoveEmptyFolder(const std::wstring& folder);

// Appends bytes to a file, making it when missing (with the rights its
// folder passes on), and returns once they are on the disk
// (FlushFileBuffers). A link at the name is not followed: ErrorAccessDenied.
Status AppendToFile(const std::wstring& file, const std::string& bytes);

// The whole content of a file of at most maxSize bytes (larger:
// ErrorFileTooLarge as ERROR_FILE_TOO_LARGE, 223).
constexpr Status ErrorFileTooLarge = 223;
Status ReadWholeFile(const std::wstring& file, std::size_t maxSize, std::string* bytes);

// Writes what the system still holds for the volume of path to the disk
// (FlushFileBuffers on the volume's handle: needs an administrator's token).
Status FlushVolume(const std::wstring& path);

// ---- Files in use

// MoveFileEx across volumes without MOVEFILE_COPY_ALLOWED.
constexpr Status ErrorNotSameDevice = 17;

// MoveFileEx(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT): the file, or the
// empty folder, at path is deleted when the system next starts, before any
// program can hold it. For what is in use now: a running program's image
// cannot be deleted (ErrorAccessDenied) but can be renamed. The system keeps
// the list in the registry value PendingFileRenameOperations (REG_MULTI_SZ,
// pairs of the path in the object manager's form and the new name, empty
// for a deletion) of
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager; writing it needs an
// administrator's token (ErrorAccessDenied otherwise). A missing path:
// ErrorFileNotFound, or ErrorPathNotFound when a folder above it is missing.
Status RemoveAtRestart(const std::wstring& path);

// ---- Access lists

// Who an entry of an access list is for.
enum class Trustee : std::uint32_t {
    CurrentUser,      // the user the process runs as
    Administrators,   // the built-in Administrators group
    Users,            // the built-in Users group (every signed-in user)
    System,           // the operating system (LocalSystem)
};

constexpr std::uint32_t FileAllAccess = 0x001F01FFu;        // FILE_ALL_ACCESS
constexpr std::uint32_t FileReadAndExecute = 0x001200A9u;   // FILE_GENERIC_READ | FILE_GENERIC_EXECUTE

struct AccessEntry {
    Trustee trustee = Trustee::Users;
    std::uint32_t rights = 0;
};

// Gives a folder an explicit access list (SetNamedSecurityInfo): each entry
// allows its rights on the folder and on everything created below it, and the
// entries the folder would inherit from its parent are dropped.
Status SetFolderAccess(const std::wstring& folder, const std::vector<AccessEntry>& entries);

// Makes trustee the owner of a folder (SetNamedSecurityInfo). An owner may
// always change the folder's access list, so a folder that another user made
// beforehand stays theirs to open up again until its owner changes. Setting
// a group as owner needs a token that holds the group (an elevated one for
// Administrators); otherwise the system's code (ERROR_INVALID_OWNER).
Status SetFolderOwner(const std::wstring& folder, Trustee owner);

// Whether trustee owns the file or folder at path itself
// (GetSecurityInfo on the object itself, opened without following a link).
Status IsOwnedBy(const std::wstring& path, Trustee trustee, bool* owned);

// Makes a new folder (CreateDirectory) with this owner and an access list
// whose entries hold for it and everything created below it, inheriting
// nothing from its parent: it never exists with other rights. A name that
// exists already (folder, file or link): ErrorAlreadyExists; a missing
// parent: ErrorPathNotFound. Administrators as owner needs an elevated token,
// as for SetFolderOwner.
Status CreateFolderWithAccess(const std::wstring& folder, Trustee owner, const std::vector<AccessEntry>& entries);

// Takes back a tree that another user made: the administrators become the
// owner of path and of everything below it, and each gets the access list
// entries (holding for it and what is made below it, nothing inherited from
// its parent). The take-ownership, backup and restore privileges of the
// token (an elevated administrator's holds them) are used, so an access
// list that denies the administrators does not stop it. A junction or
// symbolic link is changed as the link and never entered. Goes on past what
// it cannot change and returns the first failure; a missing path:
// ErrorFileNotFound (ErrorPathNotFound when a folder above it is missing).
// A file that another program holds open is changed all the same (the
// sharing of its handle does not cover its owner or access list).
Status ReclaimTree(const std::wstring& path, const std::vector<AccessEntry>& entries);

// ---- Folders held for a run

// Opens the folder at path as itself (a junction or symbolic link there is
// opened as the link, FILE_FLAG_OPEN_REPARSE_POINT) and holds it until
// ReleaseFolder: the handle shares reading and writing but not deletion, so
// that while it is held the folder cannot be removed or renamed, nor can any
// folder above it (Windows renames no folder below which a handle is open).
// What is made in it by name then lands in this folder, as long as no
// reparse point is set on it in place (which needs it empty).
// *identity is the object's own (attributes included, of the link when it
// is one); *realPath the path the system gives for the handle
// (GetFinalPathNameByHandle, normalized, with a drive letter or as
// \\server\share\..., without the \\?\ prefix), which differs from path
// when a junction or symbolic link lies above it. Not a folder (nor a link):
// ErrorDirectory; missing: ErrorFileNotFound or ErrorPathNotFound.
Status HoldFolder(const std::wstring& path, Handle* held, FileIdentity* identity, std::wstring* realPath);
Status ReleaseFolder(Handle held);

// ---- Errors and trust

// The system's message text for a code (FormatMessage), without the trailing
// line break; "Unknown error 0x%08X" when the system has none.
std::wstring SystemMessage(Status code);

// Authenticode check of a file with the default policy (WinVerifyTrust,
// WINTRUST_ACTION_GENERIC_VERIFY_V2, no user interface): ErrorSuccess when
// trusted, otherwise the trust provider's code.
Status VerifyFileTrust(const std::wstring& file);

// The certificate a file is signed with.
struct Signer {
    std::wstring name;    // its simple display name (the subject's common name)
    std::string sha256;   // SHA-256 of the certificate, 64 upper-case hexadecimal digits
};

// VerifyFileTrust, and when the file is trusted the certificate that signed
// it, taken from the same check (the signer of the trust provider's state
// data). Otherwise *signer is emptied; a trusted file whose signer cannot be
// read gives TrustENoSignerCert.
Status VerifyFileSigner(const std::wstring& file, Signer* signer);

// The local file-system path of a Windows path: the path itself on Windows; in
// the simulation "X:/rest" or "X:\rest" becomes <root>/X/rest (other paths are
// kept, with backslashes turned into slashes).
std::wstring LocalPath(const std::wstring& path);

}  // namespace WinPlatform
