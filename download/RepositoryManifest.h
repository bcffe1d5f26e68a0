#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>


// The signed list of a download repository's files.
//
// SHA256SUMS, at the top of the repository, starts with "key=value" lines
// and then holds one line per file:
//
//     release=<a whole number from 1 on, growing with every signing>
//     expires=<UTC time as 2025-12-31T23:59:59Z>
//     <SHA-256, 64 hexadecimal digits> <size in bytes> <path below the top>
//
// separated by single spaces (the path may contain spaces; it never starts
// with "/" and has no "." or ".." components). Both keys are required, once
// each; other keys (lower-case letters, digits, "-" and "_") are ignored.
// SHA256SUMS.minisig beside it is a minisign signature of the whole list, in
// either of minisign's forms: "Ed" signs the file itself, "ED" its
// BLAKE2b-512 hash. The trusted comment is covered by the second (global)
// signature of the file.

struct ManifestEntry
{
    QByteArray sha256; // 32 bytes
    qint64 size = -1;
};

struct ManifestList
{
    quint64 release = 0;
    QDateTime expires; // UTC
    QHash<QString, ManifestEntry> entries;
};

class CRepositoryManifest
{
public:
    // Checks `signature` (the text of a .minisig file) over `list` with one of
    // `keys` (minisign public keys: base64, or the text of a .pub file) and
    // parses the list. On failure returns false, leaves the manifest empty and
    // error says why.
    bool Load(const QByteArray &list, const QByteArray &signature, const QStringList &keys,
              const QUrl &baseUrl, QString *error);
    void Clear();

    bool IsLoaded() const { return loaded; }
    QUrl BaseUrl() const { return baseUrl; }
    QString TrustedComment() const { return trustedComment; }
    int Count() const { return list.entries.size(); }
    quint64 Release() const { return list.release; }
    QDateTime Expires() const { return list.expires; }

    // Why the loaded manifest must not be used on a computer that accepted
    // release `highestAccepted` before, at the time `now`: an older release
    // (replayed by the server) or an expired one (a server that keeps
    // serving one release). Empty when it may be used.
    QString Refusal(quint64 highestAccepted, const QDateTime &now) const;

    // The path of `url` below the repository's top, or an empty string when
    // the URL lies elsewhere (another host, scheme or port, a query, ...).
    QString RelativePath(const QUrl &url) const;
    // The entry for `url`; false when the manifest does not list it.
    bool Lookup(const QUrl &url, ManifestEntry *entry) const;
    bool LookupPath(const QString &relativePath, ManifestEntry *entry) const;

    // Compares a local file with its entry (size, then SHA-256).
    static bool FileMatches(const QString &fileName, const ManifestEntry &entry, QString *error);

    // minisign signature check alone: true when `signature` is a valid
    // signature of `message` by one of `keys`, with a valid global signature
    // over its trusted comment.
    static bool VerifySignature(const QByteArray &message, const QByteArray &signature, const QStringList &keys,
                                QString *trustedComment, QString *error);

    // Parses SHA256SUMS text; false with error on the first bad line or a
    // missing release or expiry line.
    static bool ParseList(const QByteArray &text, ManifestList *parsed, QString *error);

private:
    bool loaded = false;
    QUrl baseUrl;
    QString trustedComment;
    ManifestList list;
};

// Public keys the repository must be signed with. Empty: the repository is
// not verified and every file is used as it arrives.
extern QStringList TrustedRepositoryKeys;
// The manifest of the current repository, loaded by the configuration; the
// download managers check every file against it while keys are set.
extern CRepositoryManifest RepositoryManifest;

// The keys compiled in (REPOSITORY_PUBLIC_KEYS).
QStringList CompiledRepositoryKeys();

// Incremental SHA-256 (OpenSSL's EVP interface: it uses the processor's
// SHA instructions where there are any, several times faster than portable
// code, which matters on downloads of hundreds of megabytes). Copies carry
// the state along.
class CSha256
{
public:
    CSha256();
    CSha256(const CSha256 &other);
    CSha256 &operator=(const CSha256 &other);
    ~CSha256();
    void Reset();
    void Add(const char *data, qint64 size);
    QByteArray Result() const; // 32 bytes; the state stays usable

private:
    struct evp_md_ctx_st *context;
};
