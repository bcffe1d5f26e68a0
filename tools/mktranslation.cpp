// Builds the embedded translation table from its UTF-8 source.
//
// Source: lines "ROW~text0~...~text14" (row number and 15 language columns),
// "@rows N" for the number of rows of the table, "#" comments and empty lines.
// Output: UTF-16LE with the byte-order mark FF FE, CR LF after every row,
// N rows of exactly 15 "~"-separated fields.

#include <QFile>
#include <QStringList>
#include <QTextStream>
#include <QVector>

#include <cstdio>

static int fail(const QString &message)
{
    std::fprintf(stderr, "mktranslation: %s\n", qPrintable(message));
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 3)
        return fail(QStringLiteral("usage: mktranslation SOURCE OUTPUT"));
    const int columns = 15;

    QFile source(QString::fromLocal8Bit(argv[1]));
    if (!source.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(source.fileName()));
    const QStringList lines = QString::fromUtf8(source.readAll()).split(QLatin1Char('\n'));

    int rowCount = -1;
    QVector<QStringList> rows;
    int lineNumber = 0;
    for (QString line : lines) {
        ++lineNumber;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1String("@rows "))) {
            bool ok = false;
            rowCount = line.mid(6).toInt(&ok);
            if (!ok || rowCount <= 0)
                return fail(QStringLiteral("line %1: bad row count").arg(lineNumber));
            rows = QVector<QStringList>(rowCount, QStringList());
            continue;
        }
        if (rowCount < 0)
            return fail(QStringLiteral("line %1: '@rows N' must come first").arg(lineNumber));
        QStringList fields = line.split(QLatin1Char('~'));
        bool ok = false;
        const int row = fields.takeFirst().toInt(&ok);
        if (!ok || row < 0 || row >= rowCount)
            return fail(QStringLiteral("line %1: bad row number").arg(lineNumber));
        if (fields.size() != columns)
            return fail(QStringLiteral("line %1: %2 columns instead of %3").arg(lineNumber).arg(fields.size()).arg(columns));
        if (!rows[row].isEmpty())
            return fail(QStringLiteral("line %1: row %2 given twice").arg(lineNumber).arg(row));
        rows[row] = fields;
    }
    if (rowCount < 0)
        return fail(QStringLiteral("no '@rows N' line"));

    QString text;
    for (QStringList fields : rows) {
        if (fields.isEmpty())
            fields = QStringList(QVector<QString>(columns).toList());
        text += fields.join(QLatin1Char('~')) + QStringLiteral("\r\n");
    }

    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        const ushort u = c.unicode();
        bytes.append(char(u & 0xFF));
        bytes.append(char(u >> 8));
    }
    QFile output(QString::fromLocal8Bit(argv[2]));
    if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(bytes) != bytes.size()
        || !output.flush())
        return fail(QStringLiteral("cannot write %1").arg(output.fileName()));
    return 0;
}
