#pragma once

// Cases of the Windows layer (engine/win/WinPlatform.h) that hold for the
// system itself and for the simulation alike. Without Qt, so that the same
// table runs in tst_winplatform against the simulation and, built with the
// MinGW-w64 compiler, under Wine against the real layer (tests/wine).
//
// Every case works below C:\WinCases and in the registry below
// HKLM\SOFTWARE\WinCases and HKLM\SOFTWARE\Classes\WinCases.*, and clears
// them first, so that a case can be run again in the same system.

#include "engine/win/WinPlatform.h"

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace WinPlatformCases {

// What differs between the two systems.
class Host {
public:
    virtual ~Host() = default;
    // Whether the layer runs under Wine, where a few outcomes differ from
    // Windows (the simulation follows Windows); the cases name them.
    virtual bool IsWine() const { return false; }
    // Makes path a program that, started with a number as its only argument,
    // exits with that number (exitCode is the number the case will pass).
    virtual void InstallProgram(const std::wstring& path, std::uint32_t exitCode) = 0;
    // Target and icon location ("path,index") of a saved shell link, read
    // by the host's own means; false when it is missing or cannot be read
    // as a shell link.
    virtual bool ReadShortcut(const std::wstring& path, std::wstring* target, std::wstring* icon) = 0;
    // A folder's access list as DescribeAccess writes it; false when it
    // cannot be read.
    virtual bool ReadFolderAccess(const std::wstring& folder, std::wstring* description) = 0;
    // A folder's owner (TrusteeName, or the SID's text for others); false
    // when it cannot be read.
    virtual bool ReadFolderOwner(const std::wstring& folder, std::wstring* owner) = 0;
    // Makes link a junction to the folder target (folder true) or a symbolic
    // link to the file target; false when the system makes none.
    virtual bool MakeLink(const std::wstring& link, const std::wstring& target, bool folder) = 0;
    // Puts a program signed with a test certificate at path, and tells that
    // certificate; false when there is none.
    virtual bool InstallSignedProgram(const std::wstring& path, WinPlatform::Signer* signer) = 0;
    // Puts the program at path (InstallProgram) in use as a running
    // program's image is, until StopUsing (given where the file is by then);
    // false when it cannot.
    virtual bool StartUsing(const std::wstring& path) = 0;
    virtual void StopUsing(const std::wstring& path) = 0;
    // Holds the file at path open as another program may, sharing neither
    // reading, writing nor deletion, until LetGo; false when it cannot.
    virtual bool HoldOpen(const std::wstring& path) = 0;
    virtual void LetGo(const std::wstring& path) = 0;
    // Gives the file or folder at path an access list, protected from its
    // parent, that denies the administrators every right (as its owner,
    // another user, may); false when it cannot.
    virtual bool DenyAdministrators(const std::wstring& path) = 0;
};

// "CurrentUser=001F01FF Administrators=001F01FF Users=001200A9, inherited by
// files and folders, not from the parent": the entries in order, then the
// inheritance (the same for every entry here).
std::wstring DescribeAccess(const std::vector<WinPlatform::AccessEntry>& entries, bool inheritedBelow,
                            bool protectedFromParent);
std::wstring TrusteeName(WinPlatform::Trustee trustee);

// Collects the failed checks of one case.
class Checker {
public:
    void Check(bool ok, const std::string& what, int line);
    template <typename A, typename B>
    void Equal(const A& actual, const B& expected, const char* what, int line)
    {
        if (!(actual == expected))
            Check(false, std::string(what) + ": got " + Text(actual) + ", expected " + Text(expected), line);
    }
    const std::vector<std::string>& Failures() const { return m_failures; }

    template <typename T, typename = std::enable_if_t<std::is_integral<T>::value>>
    static std::string Text(T value)
    {
        return Number(static_cast<unsigned long long>(value));
    }
    static std::string Number(unsigned long long value);
    static std::string Text(const std::wstring& value);
    static std::string Text(const std::string& bytes);   // hex
    static std::string Text(bool value) { return value ? "true" : "false"; }

private:
    std::vector<std::string> m_failures;
};

#define CASE_CHECK(c, cond) (c).Check((cond), #cond, __LINE__)
#define CASE_EQ(c, actual, expected) (c).Equal((actual), (expected), #actual, __LINE__)

struct Case {
    std::string name;
    std::function<void(Host&, Checker&)> run;
};

// The whole table, in a fixed order.
const std::vector<Case>& Cases();

// UTF-16LE bytes of text, with a terminating zero when asked.
std::string Utf16(const std::wstring& text, bool terminated = true);

}  // namespace WinPlatformCases
