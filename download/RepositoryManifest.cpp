/*
 * Checks a minisign-signed list of files and answers which size and SHA-256 a given URL or local
 * file must have. Load takes the raw text and its signature, has VerifySignature check both, and
 * only then lets ParseList turn the text into entries keyed by relative path. Refusal then judges
 * the loaded list's age, which Load itself does not do. Lookup turns a URL into a path below the
 * base URL and finds its entry, and FileMatches compares a file on disk with such an entry.
 * CSha256 wraps an OpenSSL digest context whose running state can be copied, so a hash can be
 * saved halfway and continued later.
 */
#include "download/RepositoryManifest.h"

#include "BuildConfig.h"

#include <QFile>
#include <QList>
#include <QRegExp>

#include <algorithm>

#include <openssl/evp.h>
#include <sodium.h>

QStringList TrustedRepositoryKeys;
CRepositoryManifest RepositoryManifest;

namespace {

// Decoded keys and signatures share one layout: two algorithm bytes, the key id, then the payload.
// A key is thus 2 + 8 + 32 = 42 bytes and a signature 2 + 8 + 64 = 74.
const int KeyIdSize = 8;
const int PublicKeySize = crypto_sign_PUBLICKEYBYTES; // 32
const int SignatureSize = crypto_sign_BYTES;          // 64

// The static local makes sodium_init() run once, on the first call. It returns 1 when the library
// was already initialised, so only a negative result is a failure.
bool initSodium()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Surrounding whitespace is dropped, but any other stray character fails the whole text instead of
// being skipped. *out is written only on success.
bool decodeBase64(const QByteArray &text, QByteArray *out)
{
    const auto result = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    *out = result.decoded;
    return true;
}

// Both fields are raw bytes cut from the decoded key line. The id only selects which key to try;
// the key does the verifying.
struct PublicKey
{
    QByteArray id;  // 8 bytes
    QByteArray key; // 32 bytes
};

// A key is the base64 line of a minisign .pub file, or the whole file.
QList<PublicKey> parseKeys(const QStringList &keys, QString *error)
{
    QList<PublicKey> parsed;
    for (const QString &text : keys) {
        for (QString line : text.split(QLatin1Char('\n'))) {
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1String("untrusted comment:")))
                continue;
            QByteArray raw;
            if (!decodeBase64(line.toLatin1(), &raw) || raw.size() != 2 + KeyIdSize + PublicKeySize
                || !raw.startsWith("Ed")) {
                // A bad line does not stop the others from being read, and *error keeps the last
                // one. VerifySignature therefore reports it only when no usable key is left.
                if (error)
                    *error = QStringLiteral("not a minisign public key: %1").arg(line);
                continue;
            }
            parsed.append({raw.mid(2, KeyIdSize), raw.mid(2 + KeyIdSize)});
        }
    }
    return parsed;
}

// For example, the id bytes 01 02 03 04 05 06 07 08 come out as "0807060504030201".
QString keyIdText(const QByteArray &id)
{
    // minisign prints the id as a little-endian 64-bit number.
    QByteArray reversed(id);
    std::reverse(reversed.begin(), reversed.end());
    return QString::fromLatin1(reversed.toHex().toUpper());
}

// True for empty text as well, so the caller has to check the length itself.
bool isHex(const QByteArray &text)
{
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Signs, spaces and empty text are refused, which the number conversions after it would not all
// do.
bool isDecimal(const QByteArray &text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return !text.isEmpty();
}

// Accepts only relative paths with forward slashes that cannot climb out of the base directory. An
// empty part is refused too, so "a//b" and "a/" both fail, as does "a/../b".
bool validPath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))
        || path.contains(QChar(0)))
        return false;
    for (const QString &part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

} // namespace

// Splits at semicolons, commas and whitespace, so "A;B, C" gives three keys. Each must be a bare
// base64 line here, since a key file's comment line would be split into words.
QStringList CompiledRepositoryKeys()
{
    QStringList keys;
    for (const QString &key :
         QString::fromLatin1(SETUP_REPOSITORY_PUBLIC_KEYS).split(QRegExp(QStringLiteral("[;,\\s]+")), Qt::SkipEmptyParts))
        keys.append(key);
    return keys;
}

// Checks two signatures made with the same key: one over the message, one over the first signature
// plus the trusted comment. *trustedComment is set only when both hold; on failure *error gets the
// reason. Either pointer may be null.
bool CRepositoryManifest::VerifySignature(const QByteArray &message, const QByteArray &signature,
                                          const QStringList &keys, QString *trustedComment, QString *error)
{
    QString dummy;
    QString &why = error ? *error : dummy;
    if (!initSodium()) {
        why = QStringLiteral("the cryptographic library could not be initialised");
        return false;
    }
    QList<QByteArray> lines = signature.split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // Trailing line breaks leave empty items after the split; without removing them the exact
    // count of four lines below would fail.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() != 4 || !lines.at(0).startsWith("untrusted comment:")
        || !lines.at(2).startsWith("trusted comment: ")) {
        why = QStringLiteral("the signature file is not in minisign's format");
        return false;
    }
    QByteArray sig;
    if (!decodeBase64(lines.at(1), &sig) || sig.size() != 2 + KeyIdSize + SignatureSize) {
        why = QStringLiteral("the signature line is malformed");
        return false;
    }
    const QByteArray algorithm = sig.left(2);
    if (algorithm != "Ed" && algorithm != "ED") {
        why = QStringLiteral("unknown signature algorithm");
        return false;
    }
    const QByteArray comment = lines.at(2).mid(int(qstrlen("trusted comment: ")));
    QByteArray globalSig;
    if (!decodeBase64(lines.at(3), &globalSig) || globalSig.size() != SignatureSize) {
        why = QStringLiteral("the global signature line is malformed");
        return false;
    }

    QString keyError;
    const QList<PublicKey> trusted = parseKeys(keys, &keyError);
    if (trusted.isEmpty()) {
        why = keyError.isEmpty() ? QStringLiteral("no trusted key") : keyError;
        return false;
    }
    const QByteArray keyId = sig.mid(2, KeyIdSize);
    const PublicKey *key = nullptr;
    // There is no early exit, so if two keys carry the same id the last one is used.
    for (const PublicKey &candidate : trusted) {
        if (candidate.id == keyId)
            key = &candidate;
    }
    if (!key) {
        why = QStringLiteral("signed with key %1, which is not trusted").arg(keyIdText(keyId));
        return false;
    }
    // pk points into an element of trusted, so that list must stay alive and unchanged until both
    // checks are done.
    const auto *pk = reinterpret_cast<const unsigned char *>(key->key.constData());
    const QByteArray signatureBytes = sig.mid(2 + KeyIdSize);

    // With "Ed" the message itself was signed; with "ED" it was its 64-byte BLAKE2b hash. Resizing
    // gives signedData its own buffer, so message still holds the full input when it is hashed.
    QByteArray signedData = message;
    if (algorithm == "ED") {
        signedData.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(reinterpret_cast<unsigned char *>(signedData.data()), crypto_generichash_BYTES_MAX,
                           reinterpret_cast<const unsigned char *>(message.constData()), quint64(message.size()),
                           nullptr, 0);
    }
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signatureBytes.constData()),
                                    reinterpret_cast<const unsigned char *>(signedData.constData()),
                                    quint64(signedData.size()), pk)
        != 0) {
        why = QStringLiteral("the signature does not match the file");
        return false;
    }
    // Joining the signature bytes and the comment ties them together: a validly signed comment
    // taken from another signature fails here.
    const QByteArray global = signatureBytes + comment;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(globalSig.constData()),
                                    reinterpret_cast<const unsigned char *>(global.constData()),
                                    quint64(global.size()), pk)
        != 0) {
        why = QStringLiteral("the trusted comment does not match its signature");
        return false;
    }
    if (trustedComment)
        *trustedComment = QString::fromUtf8(comment);
    return true;
}

namespace {

// "release=7", "expires=...": a lower-case key, "=", and the value.
bool splitHeaderLine(const QByteArray &line, QByteArray *key, QByteArray *value)
{
    // Needs at least one character before "=". A file line whose path contains "=" is not mistaken
    // for a header, because the space after its hash is not allowed in a key.
    const int eq = line.indexOf('=');
    if (eq < 1 || !(line.at(0) >= 'a' && line.at(0) <= 'z'))
        return false;
    for (int i = 1; i < eq; ++i) {
        const char c = line.at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    }
    *key = line.left(eq);
    *value = line.mid(eq + 1);
    return true;
}

// A whole number from 1 on, without sign or leading zero.
bool parseRelease(const QByteArray &text, quint64 *release)
{
    // At most 18 digits always fit in 64 bits, so the conversion cannot overflow. "7" passes; "0",
    // "07" and "+7" do not.
    if (text.size() > 18 || !isDecimal(text) || text.startsWith('0'))
        return false;
    *release = text.toULongLong();
    return true;
}

// Exactly YYYY-MM-DDTHH:MM:SSZ, a real UTC date and time.
bool parseExpiry(const QByteArray &text, QDateTime *expires)
{
    static const QRegExp pattern(QStringLiteral("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z"));
    const QString value = QString::fromLatin1(text);
    if (!pattern.exactMatch(value))
        return false;
    // The pattern fixes the positions: "2025-12-31T23:59:59Z" is cut into "2025-12-31" and
    // "23:59:59". It only checks for digits, so a date such as 2025-02-30 is caught by isValid()
    // below.
    const QDate date = QDate::fromString(value.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(value.mid(11, 8), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid())
        return false;
    *expires = QDateTime(date, time, Qt::UTC);
    return true;
}

} // namespace

// Reads header lines first, then one "hash size path" line per file. Both release and expires are
// required, as is at least one file. On failure *parsed is left empty, never half filled.
bool CRepositoryManifest::ParseList(const QByteArray &text, ManifestList *parsed, QString *error)
{
    *parsed = ManifestList();
    const auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        *parsed = ManifestList();
        return false;
    };
    bool inHeader = true;
    bool sawRelease = false;
    bool sawExpiry = false;
    int number = 0;
    for (QByteArray line : text.split('\n')) {
        ++number;
        if (line.endsWith('\r'))
            line.chop(1);
        // Blank lines are skipped anywhere and do not end the header, but they count in the line
        // numbers of error messages.
        if (line.isEmpty())
            continue;
        QByteArray key, value;
        if (inHeader && splitHeaderLine(line, &key, &value)) {
            if (key == "release") {
                if (sawRelease)
                    return fail(QStringLiteral("the manifest gives its release twice"));
                sawRelease = true;
                if (!parseRelease(value, &parsed->release))
                    return fail(QStringLiteral("line %1 of the manifest: the release must be a whole number from 1 on")
                                    .arg(number));
            } else if (key == "expires") {
                if (sawExpiry)
                    return fail(QStringLiteral("the manifest gives its expiry twice"));
                sawExpiry = true;
                if (!parseExpiry(value, &parsed->expires))
                    return fail(QStringLiteral("line %1 of the manifest: the expiry must be a UTC time such as "
                                               "2025-12-31T23:59:59Z")
                                    .arg(number));
            }
            // Header keys other than the two above are ignored, so a list may carry further ones
            // and still load.
            continue;
        }
        // The first line that is not a header closes the header for good. A "release=8" further
        // down is then read as a file line and rejected as malformed.
        inHeader = false;
        // Only the first two spaces separate fields, so a path may itself contain spaces: a hash
        // followed by " 12 docs/read me.txt" gives size 12 and path "docs/read me.txt". Two spaces
        // after the hash leave the size empty, which is refused.
        const int first = line.indexOf(' ');
        const int second = first < 0 ? -1 : line.indexOf(' ', first + 1);
        const QByteArray hash = line.left(first);
        const QByteArray sizeText = second < 0 ? QByteArray() : line.mid(first + 1, second - first - 1);
        const QString path = second < 0 ? QString() : QString::fromUtf8(line.mid(second + 1));
        // As with the release, 18 digits stay within the range of qint64.
        bool sizeOk = !sizeText.isEmpty() && sizeText.size() <= 18 && isDecimal(sizeText);
        const qint64 size = sizeOk ? sizeText.toLongLong(&sizeOk, 10) : -1;
        if (second < 0 || hash.size() != 64 || !isHex(hash) || !sizeOk || size < 0 || !validPath(path))
            return fail(QStringLiteral("line %1 of the manifest is malformed").arg(number));
        // Without this check the insert below would silently replace the earlier entry.
        if (parsed->entries.contains(path))
            return fail(QStringLiteral("the manifest lists %1 twice").arg(path));
        ManifestEntry entry;
        // Stored as 32 raw bytes, the form CSha256::Result() returns, so the case of the hex
        // digits does not matter.
        entry.sha256 = QByteArray::fromHex(hash);
        entry.size = size;
        parsed->entries.insert(path, entry);
    }
    // Without these an old list could be replayed forever.
    if (!sawRelease)
        return fail(QStringLiteral("the manifest gives no release (a line release=N at its top)"));
    if (!sawExpiry)
        return fail(QStringLiteral("the manifest gives no expiry (a line expires=YYYY-MM-DDTHH:MM:SSZ at its top)"));
    if (parsed->entries.isEmpty())
        return fail(QStringLiteral("the manifest lists no file"));
    return true;
}

// Clears the old list first, so after any failure nothing is loaded. The signature is checked
// before the text is parsed, and the members are set only once both steps have succeeded.
bool CRepositoryManifest::Load(const QByteArray &text, const QByteArray &signature, const QStringList &keys,
                               const QUrl &base, QString *error)
{
    Clear();
    QString comment;
    if (!VerifySignature(text, signature, keys, &comment, error))
        return false;
    ManifestList parsed;
    if (!ParseList(text, &parsed, error))
        return false;
    list = parsed;
    baseUrl = base;
    trustedComment = comment;
    loaded = true;
    return true;
}

// Returns an empty string when the list is acceptable, otherwise the reason. With highestAccepted
// 7, release 6 is refused while 7 may be loaded again. The expiry moment itself already counts as
// expired. It does not look at loaded, so call it after a successful Load.
QString CRepositoryManifest::Refusal(quint64 highestAccepted, const QDateTime &now) const
{
    if (list.release < highestAccepted)
        return QStringLiteral("it is release %1, older than release %2, which this computer accepted before; "
                              "the server may be replaying an old release")
            .arg(list.release)
            .arg(highestAccepted);
    if (now.toUTC() >= list.expires)
        return QStringLiteral("the repository expired on %1 (this computer's clock says %2); the vendor did not "
                              "sign it again in time, or the server is replaying an old release")
            .arg(list.expires.toString(Qt::ISODate), now.toUTC().toString(Qt::ISODate));
    return QString();
}

void CRepositoryManifest::Clear()
{
    loaded = false;
    baseUrl.clear();
    trustedComment.clear();
    list = ManifestList();
}

QString CRepositoryManifest::RelativePath(const QUrl &url) const
{
    if (!loaded || !url.isValid() || url.hasQuery() || url.hasFragment()
        || url.scheme().compare(baseUrl.scheme(), Qt::CaseInsensitive) != 0
        || url.host().compare(baseUrl.host(), Qt::CaseInsensitive) != 0
        || url.port(-1) != baseUrl.port(-1) || url.userInfo() != baseUrl.userInfo())
        return QString();
    const QString basePath = baseUrl.path(QUrl::FullyDecoded);
    const QString path = url.path(QUrl::FullyDecoded);
    // The base must end in "/", or a base path "/repo" would also match "/repository/x". Both
    // paths are compared decoded, so "%20" in a URL matches a space in the manifest.
    if (!basePath.endsWith(QLatin1Char('/')) || !path.startsWith(basePath))
        return QString();
    return path.mid(basePath.size());
}

// Paths are matched exactly, including case. Pass null for entry to ask only whether the path is
// listed.
bool CRepositoryManifest::LookupPath(const QString &relativePath, ManifestEntry *entry) const
{
    auto it = list.entries.constFind(relativePath);
    if (!loaded || relativePath.isEmpty() || it == list.entries.constEnd())
        return false;
    if (entry)
        *entry = *it;
    return true;
}

// A URL outside the base becomes an empty path, which LookupPath reports as not found.
bool CRepositoryManifest::Lookup(const QUrl &url, ManifestEntry *entry) const
{
    return LookupPath(RelativePath(url), entry);
}

// Compares the size first, so a file of the wrong length is rejected without being read. The
// content is then hashed in blocks of 256 KiB, which keeps memory use the same for large files.
bool CRepositoryManifest::FileMatches(const QString &fileName, const ManifestEntry &entry, QString *error)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString());
        return false;
    }
    if (file.size() != entry.size) {
        if (error)
            *error = QStringLiteral("%1 has %2 bytes, the manifest says %3").arg(fileName).arg(file.size()).arg(entry.size);
        return false;
    }
    CSha256 hash;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0) {
            if (error)
                *error = QStringLiteral("cannot read %1: %2").arg(fileName, file.errorString());
            return false;
        }
        if (n == 0)
            break;
        hash.Add(buffer.constData(), n);
        total += n;
    }
    // The bytes actually read are counted again because the file may have changed since its size
    // was taken.
    if (total != entry.size || hash.Result() != entry.sha256) {
        if (error)
            *error = QStringLiteral("%1 does not match its SHA-256 in the manifest").arg(fileName);
        return false;
    }
    return true;
}

CSha256::CSha256()
    : context(EVP_MD_CTX_new())
{
    Reset();
}

// Copies the running state, not just the settings: both objects can go on hashing different data
// from the same point. Each owns its own context, so each destructor frees a separate one.
CSha256::CSha256(const CSha256 &other)
    : context(EVP_MD_CTX_new())
{
    EVP_MD_CTX_copy_ex(context, other.context);
}

CSha256 &CSha256::operator=(const CSha256 &other)
{
    if (this != &other)
        EVP_MD_CTX_copy_ex(context, other.context);
    return *this;
}

CSha256::~CSha256()
{
    EVP_MD_CTX_free(context);
}

// Discards whatever was added and starts a new SHA-256; the constructor relies on it to make the
// context usable.
void CSha256::Reset()
{
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
}

// The data may arrive in pieces of any size: adding "ab" and then "c" gives the same hash as
// adding "abc".
void CSha256::Add(const char *data, qint64 size)
{
    EVP_DigestUpdate(context, data, size_t(size));
}

// Finishing a digest ends its context, so this is done on a copy. The object itself can take more
// data afterwards, and calling this twice gives the same 32 raw bytes.
QByteArray CSha256::Result() const
{
    EVP_MD_CTX *copy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(copy, context);
    QByteArray out(32, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(copy, reinterpret_cast<unsigned char *>(out.data()), &length);
    EVP_MD_CTX_free(copy);
    return out;
}
