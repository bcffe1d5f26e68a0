#pragma once

// The script that makes a shortcut with the system's script host (cscript and
// its WScript.Shell object). Kept apart from the engine, without Qt, so that
// the same script also runs under the real script host in the tests.

#include <string>

namespace ShortcutScript {

// The script's text: a shortcut file linkFile (ending in ".lnk") pointing to
// target, with the icon of that index in target (none when iconIndex < 0).
// Quotes are doubled and line breaks dropped from the names.
std::wstring Text(const std::wstring& linkFile, const std::wstring& target, int iconIndex);

// The bytes of the script file: UTF-16LE with its byte-order mark. The script
// host reads a script without the mark in the ANSI code page; with it every
// character of the names is kept.
std::string FileBytes(const std::wstring& text);

}  // namespace ShortcutScript
