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

const int KeyIdSize = 8;
const int PublicKeySize = crypto_sign_PUBLICKEYBYTES; // 32
const int SignatureSize = crypto_sign_BYTES;          // 64

bool initSodium()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

bool decodeBase64(const QByteArray &text, QByteArray *out)
{
    const auto result = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    *out = result.decoded;
    return true;
}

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
                if (error)
                    *error = QStringLiteral("not a minisign public key: %1").arg(line);
                continue;
            }
            parsed.append({raw.mid(2, KeyIdSize), raw.mid(2 + KeyIdSize)});
        }
    }
    return parsed;
}

QString keyIdText(const QByteArray &id)
{
    // minisign prints the id as a little-endian 64-bit number.
    QByteArray reversed(id);
    std::reverse(reversed.begin(), reversed.end());
    return QString::fromLatin1(reversed.toHex().toUpper());
}

bool isHex(const QByteArray &text)
{
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

bool isDecimal(const QByteArray &text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return !text.isEmpty();
}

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

QStringList CompiledRepositoryKeys()
{
    QStringList keys;
    for (const QString &key :
         QString::fromLatin1(SETUP_REPOSITORY_PUBLIC_KEYS).split(QRegExp(QStringLiteral("[;,\\s]+")), Qt::SkipEmptyParts))
        keys.append(key);
    return keys;
}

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
    for (const PublicKey &candidate : trusted) {
        if (candidate.id == keyId)
            key = &candidate;
    }
    if (!key) {
        why = QStringLiteral("signed with key %1, which is not trusted").arg(keyIdText(keyId));
        return false;
    }
    const auto *pk = reinterpret_cast<const unsigned char *>(key->key.constData());
    const QByteArray signatureBytes = sig.mid(2 + KeyIdSize);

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

bool CRepositoryManifest::ParseList(const QByteArray &list, QHash<QString, ManifestEntry> *entries, QString *error)
{
    entries->clear();
    int number = 0;
    for (QByteArray line : list.split('\n')) {
        ++number;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const int first = line.indexOf(' ');
        const int second = first < 0 ? -1 : line.indexOf(' ', first + 1);
        const QByteArray hash = line.left(first);
        const QByteArray sizeText = second < 0 ? QByteArray() : line.mid(first + 1, second - first - 1);
        const QString path = second < 0 ? QString() : QString::fromUtf8(line.mid(second + 1));
        bool sizeOk = !sizeText.isEmpty() && sizeText.size() <= 18 && isDecimal(sizeText);
        const qint64 size = sizeOk ? sizeText.toLongLong(&sizeOk, 10) : -1;
        if (second < 0 || hash.size() != 64 || !isHex(hash) || !sizeOk || size < 0 || !validPath(path)) {
            if (error)
                *error = QStringLiteral("line %1 of the manifest is malformed").arg(number);
            entries->clear();
            return false;
        }
        if (entries->contains(path)) {
            if (error)
                *error = QStringLiteral("the manifest lists %1 twice").arg(path);
            entries->clear();
            return false;
        }
        ManifestEntry entry;
        entry.sha256 = QByteArray::fromHex(hash);
        entry.size = size;
        entries->insert(path, entry);
    }
    if (entries->isEmpty()) {
        if (error)
            *error = QStringLiteral("the manifest lists no file");
        return false;
    }
    return true;
}

bool CRepositoryManifest::Load(const QByteArray &list, const QByteArray &signature, const QStringList &keys,
                               const QUrl &base, QString *error)
{
    Clear();
    QString comment;
    if (!VerifySignature(list, signature, keys, &comment, error))
        return false;
    QHash<QString, ManifestEntry> parsed;
    if (!ParseList(list, &parsed, error))
        return false;
    entries = parsed;
    baseUrl = base;
    trustedComment = comment;
    loaded = true;
    return true;
}

void CRepositoryManifest::Clear()
{
    loaded = false;
    baseUrl.clear();
    trustedComment.clear();
    entries.clear();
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
    if (!basePath.endsWith(QLatin1Char('/')) || !path.startsWith(basePath))
        return QString();
    return path.mid(basePath.size());
}

bool CRepositoryManifest::LookupPath(const QString &relativePath, ManifestEntry *entry) const
{
    auto it = entries.constFind(relativePath);
    if (!loaded || relativePath.isEmpty() || it == entries.constEnd())
        return false;
    if (entry)
        *entry = *it;
    return true;
}

bool CRepositoryManifest::Lookup(const QUrl &url, ManifestEntry *entry) const
{
    return LookupPath(RelativePath(url), entry);
}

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

void CSha256::Reset()
{
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
}

void CSha256::Add(const char *data, qint64 size)
{
    EVP_DigestUpdate(context, data, size_t(size));
}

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
