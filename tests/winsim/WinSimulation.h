#pragma once

// Control and inspection of the simulated Windows layer (builds other than
// Windows). Tests set the outcomes the system would decide (elevation prompt,
// signatures, exit codes, registry rights) and read back what was done.

#include "engine/win/WinPlatform.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace WinSimulation {

// Empties the registry, the call log, the open handles and every outcome set
// below; keeps the root and the registry file (which is then saved empty).
void Reset();

// Directory holding the simulated drives: "C:/Oem" is <root>/C/Oem. Default:
// $SETUP_WIN_SIM_ROOT, else <temp>/SetupWinSim. <root>/C is created.
void SetRoot(const std::wstring& directory);
std::wstring Root();

// Keeps the registry in a file, loaded now and saved after every change (text
// in the registry-export form of DumpKey). Empty: memory only (the default
// unless $SETUP_WIN_SIM_REGISTRY names a file).
void SetRegistryFile(const std::wstring& file);

// A key and everything below it in registry-export form, keys and values
// sorted case-insensitively:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Classes\.zk2]
//   @="text"
//   "Name"=dword:00000001
//   "Other"=hex(2):25,00,...
// Empty when the key does not exist.
std::wstring DumpKey(WinPlatform::RegRoot root, const std::wstring& subKey);
bool KeyExists(WinPlatform::RegRoot root, const std::wstring& subKey);

// Rights on a key and everything below it. ReadOnly: reading works, creating,
// opening for writing and deleting give ErrorAccessDenied. Denied: reading too.
enum class KeyAccess { Full, ReadOnly, Denied };
void SetKeyAccess(WinPlatform::RegRoot root, const std::wstring& subKey, KeyAccess access);

int OpenKeyCount();
int OpenHandleCount();   // process and thread handles not yet closed

// The user's answer to the elevation prompt of "runas" (default: yes).
void SetElevationAccepted(bool accepted);

// Signature checks go by a file's content, as a signature lives in the file:
// a file holding exactly content gives result and, when that is
// ErrorSuccess, signer; any other file the default (TrustENoSignature,
// without signer). A missing file gives ErrorFileNotFound.
void SetSignature(const std::string& content, WinPlatform::Status result, const WinPlatform::Signer& signer = {});
void SetDefaultTrust(WinPlatform::Status result);

// Exit code of a program when it is started (default 0).
void SetExitCode(const std::wstring& path, std::uint32_t exitCode);

enum class CallKind {
    VerifyTrust, ShellExecute, CopyFile, ChangeNotify, FolderAccess, FolderOwner, FolderCreate, RemoveTree,
    ShellLink, Reclaim, HoldFolder
};

// One call made through the layer, in call order.
struct Call {
    CallKind kind = CallKind::VerifyTrust;
    std::wstring verb;          // ShellExecute
    std::wstring file;          // the file checked or started, the copy's source, the folder, the shell link
    std::wstring arguments;     // ShellExecute parameters
    std::wstring destination;   // CopyFile
    std::uint32_t flags = 0;    // copy flags, SHChangeNotify flags
    std::uint32_t eventId = 0;  // SHChangeNotify
    WinPlatform::Status result = WinPlatform::ErrorSuccess;
    std::uint32_t exitCode = 0; // started programs
    std::vector<WinPlatform::AccessEntry> access;   // the access list given to a folder or made with it
    WinPlatform::Trustee owner = WinPlatform::Trustee::Users;   // FolderOwner, FolderCreate
    std::string content;        // the bytes of the file checked or started
    WinPlatform::Signer signer; // VerifyTrust
    WinPlatform::ShellLink link;   // ShellLink: what was saved
};
std::vector<Call> Calls();
void ClearCalls();

// Runs after each recorded call (not for calls the hook makes itself), as
// another program of the user could act between two calls of the engine.
// Reset removes it.
void SetAfterCall(std::function<void(const Call&)> hook);

// Whether a program of the installing user without administrator rights may
// change path or put another file in its place: what the access list given
// last to path or to the nearest folder above it (SetFolderAccess,
// CreateFolderWithAccess) allows CurrentUser or Users; true below no such
// folder. Owners are not considered.
bool UserMayChange(const std::wstring& path);

// Faults of the calls that change something: files and folders (copy,
// rename, make, remove, append, access lists and owners, shell links) and
// the registry (create a key, set or delete a value or key). They are
// counted from Reset on. Change number `at` (from 1) then fails with
// `status` and changes nothing; with `fromThenOn` every later change fails
// too, as if the process had stopped there. 0 clears the fault (Reset does too).
void FailChange(int at, WinPlatform::Status status, bool fromThenOn = false);
int ChangeCount();
// Runs after each counted change that was made, with its number.
void SetAfterChange(std::function<void(int)> hook);

// Marks the file at path in use, as a running program's image is: removing
// it (RemoveTree) gives ErrorAccessDenied, copying over it or appending to it
// ErrorSharingViolation; renaming it is allowed, and the mark goes with the
// file. False when no file is there. Reset clears every mark.
bool SetInUse(const std::wstring& path, bool inUse);

// A file or folder whose access list denies the administrators every right
// (as its owner, another user, may set it): the engine can neither read,
// list, write, copy, rename nor remove it, make anything in it, nor read or
// set its owner or access list (ErrorAccessDenied), until ReclaimTree takes
// it back. Its attributes and identity can still be read. The mark goes
// with the object across renames. False when nothing is there. Reset
// clears every mark.
bool DenyAdministrators(const std::wstring& path);

// A file that another program holds open without sharing reading, writing
// or deletion: it cannot be read, written, copied over, renamed or removed
// (ErrorSharingViolation), nor can any folder above it be renamed
// (ErrorAccessDenied: Windows renames no folder below which a handle is
// open); its owner and access list can be changed. False when no file is
// there. Reset lets go of every file.
bool HoldOpen(const std::wstring& path, bool open);

// Folders held through HoldFolder and not released yet.
int HeldFolderCount();

// The paths RemoveAtRestart scheduled, in order, as Windows keeps them
// (PendingFileRenameOperations in the simulated registry): backslashes,
// without the object manager's prefix. Reset empties the list with the
// registry.
std::vector<std::wstring> RemovalsAtRestart();

}  // namespace WinSimulation
