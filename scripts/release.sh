#!/bin/sh
# Makes a vendor's release in one go: builds the installers with the vendor's
# server address and repository key compiled in, signs the Windows installer,
# puts both into the repository tree (Win/Setup.zip, Lin/Setup.zip), signs
# the tree as the next release and checks it as an installer will.
#
#   scripts/release.sh --url URL --public-key FILE --secret-key FILE
#       (--cert FILE --cert-key FILE | --pkcs12 FILE) [--ca FILE]
#       [--timestamp URL] [--build DIR] [--brand STEM]... [--release N]
#       [--expires DAYS] [--previous FILE|N] [--no-windows] TREE
#
#   --url URL           the server's base address, with the trailing slash
#                       (SERVER_BASE_URL: https://downloads.example.com/Setup_install/)
#   --public-key FILE   the minisign public key (minisign -G's .pub), compiled in
#   --secret-key FILE   its secret key, which signs the tree (scripts/sign-repo.sh)
#   --cert FILE --cert-key FILE, or --pkcs12 FILE
#                       the Authenticode certificate (chain) and its key
#                       (scripts/sign-windows.sh)
#   --ca FILE           check the signed Setup.exe against this CA bundle
#                       (default: the system's store)
#   --timestamp URL     an RFC 3161 time-stamping server for the signature
#   --build DIR         the build folder (default build-release; built only as
#                       far as the installers need, no tests)
#   --brand STEM        also write copies named setup_win_STEM(.exe)
#   --release N, --expires DAYS
#                       passed to scripts/sign-repo.sh (default: the next
#                       release, 90 days)
#   --previous FILE|N   the SHA256SUMS served until now, or its release
#                       (scripts/check-repo.sh)
#   --no-windows        Linux only: no Windows build, no certificate needed
#
# TREE is a staging copy of the download server's tree (the folder holding
# Setup_install/, or Setup_install/ itself), never the folder the server
# serves: publish it once this script has ended successfully.
#
# Secrets come from the environment or from files, never from the command
# line:
#   SETUP_REPO_PASSWORD_FILE   a file whose first line is the password of the
#                              minisign secret key (or SETUP_REPO_PASSWORD);
#                              neither: minisign asks on the terminal, and a
#                              key without password (minisign -G -W) needs none
#   SETUP_SIGN_PASSWORD_FILE   the code-signing key's password (or
#                              SETUP_SIGN_PASSWORD), if it has one
# A password given in the environment is moved into a private file at the
# start, so that the build's programs do not inherit it.
#
# Writes BUILD/release/vendor/: Setup.exe (signed), Setup-linux-x86_64 and the
# copies for each --brand. Needs the Windows toolchain of
# scripts/build-windows-toolchain.sh (built once, cached; long the first
# time) unless --no-windows.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

usage() {
    echo "usage: $0 --url URL --public-key FILE --secret-key FILE (--cert FILE --cert-key FILE | --pkcs12 FILE) [options] TREE" >&2
    echo "       $0 -h lists the options" >&2
    exit 2
}
started=$(date +%s)
say() { printf '[release %4ss] %s\n' "$(($(date +%s) - started))" "$*" >&2; }
die() {
    printf '%s: %s\n' "$0" "$*" >&2
    exit 1
}

url=""
pub=""
seckey=""
cert=""
certkey=""
pkcs12=""
ca=""
timestamp=""
build=""
stems=""
release=""
expires=""
previous=""
windows=1
while [ $# -gt 0 ]; do
    case $1 in
    --no-windows) windows=0 ;;
    --url | --public-key | --secret-key | --cert | --cert-key | --pkcs12 | --ca | --timestamp | --build | \
        --brand | --release | --expires | --previous)
        [ $# -ge 2 ] || usage
        case $1 in
        --url) url=$2 ;;
        --public-key) pub=$2 ;;
        --secret-key) seckey=$2 ;;
        --cert) cert=$2 ;;
        --cert-key) certkey=$2 ;;
        --pkcs12) pkcs12=$2 ;;
        --ca) ca=$2 ;;
        --timestamp) timestamp=$2 ;;
        --build) build=$2 ;;
        --brand)
            case $2 in
            '' | *[!a-z0-9]*) die "--brand: not a brand stem: $2" ;;
            esac
            stems="$stems $2"
            ;;
        --release) release=$2 ;;
        --expires) expires=$2 ;;
        --previous) previous=$2 ;;
        esac
        shift
        ;;
    -h | --help)
        sed -n '2,/^set -eu$/{/^set -eu$/d;s/^# \{0,1\}//;p}' "$0"
        exit 0
        ;;
    -*) echo "$0: unknown option: $1" >&2 && usage ;;
    *) break ;;
    esac
    shift
done
[ $# -eq 1 ] || usage
tree=$1
if [ -z "$url" ] || [ -z "$pub" ] || [ -z "$seckey" ]; then
    usage
fi

# --- what is needed, before anything is built ----------------------------------

case $url in
http://*/ | https://*/) ;;
*) die "--url must be an http:// or https:// address ending in /: $url" ;;
esac
[ -f "$pub" ] || die "no public key file: $pub"
key=$(tr -d '\r' <"$pub" | grep -v -e '^untrusted comment:' -e '^[[:space:]]*$' | tail -n 1)
printf '%s' "$key" | grep -Eq '^RW[A-Za-z0-9+/]{54}$' || die "$pub is not a minisign public key file"
[ -f "$seckey" ] || die "no secret key file: $seckey"
if [ -d "$tree/Setup_install" ]; then
    repo=$(cd "$tree/Setup_install" && pwd)
elif [ -d "$tree/OEM" ]; then
    repo=$(cd "$tree" && pwd)
else
    die "$tree holds no Setup_install/ (nor is it one): not a download server tree"
fi
for tool in cmake minisign zip unzip; do
    command -v "$tool" >/dev/null 2>&1 || die "$tool is missing (scripts/install-deps.sh installs it)"
done
if [ "$windows" -eq 1 ]; then
    command -v osslsigncode >/dev/null 2>&1 || die "osslsigncode is missing (scripts/install-deps.sh installs it)"
    if [ -n "$pkcs12" ]; then
        [ -f "$pkcs12" ] || die "no PKCS#12 file: $pkcs12"
    else
        if [ -z "$cert" ] || [ -z "$certkey" ]; then
            die "give the code-signing certificate: --cert FILE --cert-key FILE, or --pkcs12 FILE (or --no-windows)"
        fi
        [ -f "$cert" ] || die "no certificate file: $cert"
        [ -f "$certkey" ] || die "no certificate key file: $certkey"
    fi
    [ -z "$ca" ] || [ -f "$ca" ] || die "no CA file: $ca"
fi
build=${build:-$root/build-release}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${JOBS:-$(nproc)}

# Passwords from the environment go into private files, out of the
# environment of everything started from here.
private=$(mktemp -d "${TMPDIR:-/tmp}/setup-release.XXXXXX")
chmod 700 "$private"
trap 'rm -rf "$private"' EXIT
trap 'exit 1' HUP INT TERM
if [ -z "${SETUP_REPO_PASSWORD_FILE:-}" ] && [ -n "${SETUP_REPO_PASSWORD:-}" ]; then
    (umask 077 && printf '%s\n' "$SETUP_REPO_PASSWORD" >"$private/repo-password")
    SETUP_REPO_PASSWORD_FILE=$private/repo-password
fi
unset SETUP_REPO_PASSWORD
if [ -z "${SETUP_SIGN_PASSWORD_FILE:-}" ] && [ -n "${SETUP_SIGN_PASSWORD:-}" ]; then
    (umask 077 && printf '%s' "$SETUP_SIGN_PASSWORD" >"$private/sign-password")
    SETUP_SIGN_PASSWORD_FILE=$private/sign-password
    export SETUP_SIGN_PASSWORD_FILE
fi
unset SETUP_SIGN_PASSWORD
[ -z "${SETUP_REPO_PASSWORD_FILE:-}" ] || [ -r "$SETUP_REPO_PASSWORD_FILE" ] ||
    die "SETUP_REPO_PASSWORD_FILE: cannot read $SETUP_REPO_PASSWORD_FILE"

# --- the installers -------------------------------------------------------------

say "configuring $build for $url"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DSERVER_BASE_URL="$url" -DREPOSITORY_PUBLIC_KEYS="$key" >"$private/configure.log" 2>&1 ||
    { cat "$private/configure.log" >&2; die "cmake could not configure $build"; }
say "building the installer (Linux)"
cmake --build "$build" -j "$jobs" --target SetupBundled mktranslation >"$private/build.log" 2>&1 ||
    { tail -n 40 "$private/build.log" >&2; die "the build failed (above)"; }
say "making the single-file Linux installer"
"$here/build-linux-bundle.sh" --no-build "$build" >"$private/bundle.log" 2>&1 ||
    { cat "$private/bundle.log" >&2; die "scripts/build-linux-bundle.sh failed"; }
linux=$build/release/linux/Setup-linux-x86_64

if [ "$windows" -eq 1 ]; then
    say "building the installer (Windows)"
    JOBS=$jobs "$here/build-windows.sh" --installer-only "$build" >"$private/windows.log" 2>&1 ||
        { tail -n 40 "$private/windows.log" >&2; die "scripts/build-windows.sh failed"; }
    say "signing Setup.exe"
    set --
    if [ -n "$pkcs12" ]; then set -- --pkcs12 "$pkcs12"; else set -- --cert "$cert" --key "$certkey"; fi
    [ -z "$ca" ] || set -- "$@" --ca "$ca"
    [ -z "$timestamp" ] || set -- "$@" --timestamp "$timestamp"
    "$here/sign-windows.sh" "$@" "$build/release/windows/Setup.exe" "$build/release/windows/Setup-signed.exe" >&2
fi

out=$build/release/vendor
rm -rf "$out"
mkdir -p "$out"
cp "$linux" "$out/Setup-linux-x86_64"
for stem in $stems; do
    cp "$linux" "$out/setup_win_$stem"
done
if [ "$windows" -eq 1 ]; then
    cp "$build/release/windows/Setup-signed.exe" "$out/Setup.exe"
    for stem in $stems; do
        cp "$out/Setup.exe" "$out/setup_win_$stem.exe"
    done
fi

# --- the repository -------------------------------------------------------------

# pack PLATFORM NAME FILE: PLATFORM/Setup.zip of the tree holds FILE as NAME
# (mode 755); written beside and renamed into place.
pack() {
    rm -rf "$private/pack"
    mkdir -p "$private/pack" "$repo/$1"
    cp "$3" "$private/pack/$2"
    chmod 755 "$private/pack/$2"
    (cd "$private/pack" && zip -q -X Setup.zip "$2")
    cp "$private/pack/Setup.zip" "$repo/$1/.Setup.zip.new"
    chmod 644 "$repo/$1/.Setup.zip.new"
    mv -f "$repo/$1/.Setup.zip.new" "$repo/$1/Setup.zip"
}
say "putting the installers into $repo"
pack Lin Setup "$linux"
[ "$windows" -eq 0 ] || pack Win Setup.exe "$out/Setup.exe"

say "signing the tree"
set --
[ -z "$release" ] || set -- "$@" --release "$release"
[ -z "$expires" ] || set -- "$@" --expires "$expires"
if [ -n "${SETUP_REPO_PASSWORD_FILE:-}" ]; then
    "$here/sign-repo.sh" "$@" "$repo" "$seckey" <"$SETUP_REPO_PASSWORD_FILE" >&2
else
    "$here/sign-repo.sh" "$@" "$repo" "$seckey" >&2
fi

say "checking the tree with the public key"
set -- -q --key "$pub"
[ -z "$previous" ] || set -- "$@" --previous "$previous"
if ! "$here/check-repo.sh" "$@" "$repo" >&2; then
    die "the signed tree does not pass scripts/check-repo.sh (above): do not publish it"
fi

say "done: publish $repo; the installers to download are in $out:"
ls -l "$out" >&2
