/*
 * Composes a VBScript that saves a shortcut, then encodes it: Text puts each name through Literal,
 * and FileBytes turns the finished text into bytes for the caller to write.
 */
#include "engine/win/ShortcutScript.h"

namespace {

std::wstring Literal(const std::wstring& text)
{
    std::wstring literal;
    for (const wchar_t c : text) {
        if (c == L'\r' || c == L'\n')
            continue;
        literal += c;
        // A lone quote would end the VBScript string early; a"b becomes a""b, which the script
        // reads back as a"b.
        if (c == L'"')
            literal += L'"';
    }
    return literal;
}

void AppendUnit(std::string& bytes, unsigned unit)
{
    bytes += char(unit & 0xFF);
    bytes += char((unit >> 8) & 0xFF);
}

}  // namespace

namespace ShortcutScript {

std::wstring Text(const std::wstring& linkFile, const std::wstring& target, int iconIndex)
{
    std::wstring text = L"Set oWS = CreateObject(\"Wscript.Shell\")\n";
    text += L"sLinkFile = \"" + Literal(linkFile) + L"\"\n";
    text += L"Set oLink = oWS.CreateShortcut(sLinkFile)\n";
    text += L"oLink.TargetPath = \"" + Literal(target) + L"\"\n";
    if (iconIndex >= 0)
        text += L"oLink.IconLocation = \"" + Literal(target) + L", " + std::to_wstring(iconIndex) + L"\"\n";
    // CreateShortcut only makes the object in memory; the .lnk file is written here, so the
    // properties must be set before.
    text += L"oLink.Save\n";
    return text;
}

std::string FileBytes(const std::wstring& text)
{
    std::string bytes("\xFF\xFE", 2);
    for (const wchar_t c : text) {
        const unsigned long code = static_cast<unsigned long>(c);
        if (code > 0xFFFF) {   // wchar_t holds UTF-32 outside Windows
            // U+1F600 leaves 0xF600, giving the pair D83D DE00, stored as 3D D8 00 DE.
            const unsigned long rest = code - 0x10000;
            AppendUnit(bytes, 0xD800 + unsigned(rest >> 10));
            AppendUnit(bytes, 0xDC00 + unsigned(rest & 0x3FF));
        } else {
            AppendUnit(bytes, unsigned(code));
        }
    }
    return bytes;
}

}  // namespace ShortcutScript
