// Adds large content to a zip archive without putting it on disk first:
//
//   zipfill ARCHIVE many PREFIX FOLDERS FILES   FOLDERS x FILES small entries
//                                              PREFIX/NNN/NNNN.zkp
//   zipfill ARCHIVE random NAME BYTES           one stored entry of random bytes
//
// The archive is created when missing, added to otherwise. Used by
// make-hostile-repo.sh for the packages of 1 GiB and of 200,000 entries.

#include <quazip.h>
#include <quazipfile.h>
#include <quazipnewinfo.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>

#include <cstdio>

namespace {

// Hands back 1 so that main can report and leave with a failing exit status in one return
// statement.
int fail(const char *what)
{
    std::fprintf(stderr, "zipfill: %s\n", what);
    return 1;
}

// The fixed date keeps the stored time the same from run to run; the permissions come to 0644.
QuaZipNewInfo entry(const QString &name)
{
    QuaZipNewInfo info(name);
    info.dateTime = QDateTime(QDate(2024, 1, 1), QTime(0, 0));
    info.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return info;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5 && argc != 6)
        return fail("usage: zipfill ARCHIVE many PREFIX FOLDERS FILES | zipfill ARCHIVE random NAME BYTES");
    const QString archive = QString::fromLocal8Bit(argv[1]);
    const QByteArray kind = argv[2];
    QuaZip zip(archive);
    // Has to come before the entries are written: the classic zip format ends at 65,535 entries
    // and 4 GiB, which 200,000 entries exceed.
    zip.setZip64Enabled(true);
    if (!zip.open(QFileInfo::exists(archive) ? QuaZip::mdAdd : QuaZip::mdCreate))
        return fail("cannot open the archive");

    if (kind == "many" && argc == 6) {
        const QString prefix = QString::fromLocal8Bit(argv[3]);
        const int folders = QByteArray(argv[4]).toInt();
        const int files = QByteArray(argv[5]).toInt();
        for (int d = 0; d < folders; ++d) {
            for (int f = 0; f < files; ++f) {
                // The widths are minimums: prefix p, folder 7 and file 12 give p/007/0012.zkp,
                // while folder 1000 simply takes four digits.
                const QString name = QStringLiteral("%1/%2/%3.zkp").arg(prefix).arg(d, 3, 10, QLatin1Char('0')).arg(f, 4, 10, QLatin1Char('0'));
                QuaZipFile file(&zip);
                // The last two zeros are method and level: the data is stored, not deflated. Each
                // entry must be closed before the next one is opened.
                if (!file.open(QIODevice::WriteOnly, entry(name), nullptr, 0, 0, 0))
                    return fail("cannot add an entry");
                file.write(QStringLiteral("Name=%1-%2\n").arg(d).arg(f).toUtf8());
                file.close();
                if (file.getZipError() != 0)
                    return fail("cannot write an entry");
            }
        }
    } else if (kind == "random" && argc == 5) {
        const QString name = QString::fromLocal8Bit(argv[3]);
        qint64 left = QByteArray(argv[4]).toLongLong();
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, entry(name), nullptr, 0, 0, 0))
            return fail("cannot add the entry");
        QByteArray block(1 << 20, Qt::Uninitialized);
        // fillRange works on 32-bit words, so the 1 MiB block is seen as 262,144 of them. Each
        // pass fills the block before writing it, so it can start uninitialized.
        auto *words = reinterpret_cast<quint32 *>(block.data());
        while (left > 0) {
            QRandomGenerator::global()->fillRange(words, block.size() / 4);
            // The last piece may be short: 1,048,581 bytes are written as 1,048,576 and then 5. A
            // size of zero skips the loop and leaves an empty entry.
            const qint64 n = qMin<qint64>(left, block.size());
            if (file.write(block.constData(), n) != n)
                return fail("cannot write the entry");
            left -= n;
        }
        file.close();
        if (file.getZipError() != 0)
            return fail("cannot finish the entry");
    } else {
        return fail("unknown kind");
    }
    // Closing writes the central directory, without which the entries cannot be found, so its
    // error decides the exit status.
    zip.close();
    return zip.getZipError() == 0 ? 0 : fail("cannot finish the archive");
}
