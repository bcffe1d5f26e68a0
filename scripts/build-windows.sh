#!/bin/sh
# Builds the installer for 64-bit Windows on this machine: one Setup.exe with
# Qt, QuaZip, zlib, libsodium and OpenSSL linked in statically, carrying its
# icon, version information and manifest. Also the walk-through program of
# the wizard (demo-autopilot.exe) that the tests under Wine use.
#
#   scripts/build-windows.sh [--installer-only] [NATIVE_BUILD_DIR]
#
# NATIVE_BUILD_DIR (default build) is a configured native build: its
# mktranslation makes the translation table, and its server address and
# repository keys are compiled in, so that both programs trust the same
# repository. The cross build goes to NATIVE_BUILD_DIR/windows, the program to
# NATIVE_BUILD_DIR/release/windows/Setup.exe (a copy named
# setup_win_<stem>.exe finds its brand). The static libraries come from
# scripts/build-windows-toolchain.sh (built once, cached outside the
# checkout). --installer-only builds Setup.exe alone (a release needs no
# walk-through program).
set -eu

targets="Setup demo-autopilot"
if [ "${1:-}" = --installer-only ]; then
    targets=Setup
    shift
fi

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
native=$(cd "${1:-$root/build}" && pwd)
out=$native/windows
release=$native/release/windows

[ -f "$native/CMakeCache.txt" ] || { echo "$0: not a configured build folder: $native" >&2; exit 1; }
cache_value() {
    sed -n "s/^$1:[A-Z]*=//p" "$native/CMakeCache.txt"
}

prefix=$("$here/build-windows-toolchain.sh")
cmake --build "$native" --target mktranslation >/dev/null

cmake -S "$root" -B "$out" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DSETUP_WIN_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DMKTRANSLATION_EXECUTABLE="$native/tools/mktranslation" \
    -DSERVER_BASE_URL="$(cache_value SERVER_BASE_URL)" \
    -DREPOSITORY_PUBLIC_KEYS="$(cache_value REPOSITORY_PUBLIC_KEYS)" >/dev/null
# shellcheck disable=SC2086 # one or two target names
cmake --build "$out" -j "${JOBS:-$(nproc)}" --target $targets

mkdir -p "$release"
x86_64-w64-mingw32-strip -o "$release/Setup.exe" "$out/Setup.exe"
[ "$targets" = Setup ] || x86_64-w64-mingw32-strip -o "$release/demo-autopilot.exe" "$out/demo-autopilot.exe"

# Only Windows' own DLLs may be imported.
dlls=$(x86_64-w64-mingw32-objdump -p "$release/Setup.exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]' | sort -u)
for dll in $dlls; do
    case $dll in
    kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | oleaut32.dll | \
        comdlg32.dll | winmm.dll | ws2_32.dll | crypt32.dll | imm32.dll | uxtheme.dll | dwmapi.dll | \
        version.dll | netapi32.dll | userenv.dll | wtsapi32.dll | iphlpapi.dll | dnsapi.dll | \
        mpr.dll | winspool.drv | shlwapi.dll | wintrust.dll | msvcrt.dll | secur32.dll | \
        comctl32.dll | setupapi.dll | bcrypt.dll | api-ms-win-*) ;;
    *)
        echo "$0: Setup.exe imports $dll, which is not part of Windows" >&2
        exit 1
        ;;
    esac
done
echo "$release/Setup.exe $(stat -c %s "$release/Setup.exe") bytes; imports: $(echo "$dlls" | tr '\n' ' ')"
