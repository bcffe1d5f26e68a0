#include "translation/Translation.h"

#include <QFile>
#include <QTextStream>

int CurrentLanguage = 0;
LanguageTable TranslationTable;
LanguageTable HelpTable;

int GetLanguage()
{
    return CurrentLanguage;
}

void SetLanguage(int language)
{
    CurrentLanguage = language;
}

void LoadCsvTable(const QString &path, LanguageTable &table)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Without a byte-order mark the stream uses the locale's 8-bit codec.
    QTextStream stream(&file);
    stream.setAutoDetectUnicode(true);
    while (!stream.atEnd()) {
        const QStringList parts = stream.readLine().split(QLatin1Char('~'), Qt::KeepEmptyParts, Qt::CaseSensitive);
        const int n = qMin(parts.size(), LanguageCount);
        for (int i = 0; i < n; ++i)
            table[i].append(parts.at(i));
    }
    file.close();
}

void LoadTranslationTables(const QString &prefix)
{
    LoadCsvTable(prefix + QStringLiteral("translation.csv"), TranslationTable);
    LoadCsvTable(prefix + QStringLiteral("help.csv"), HelpTable);
}

static QString lookup(const LanguageTable &table, int row)
{
    QString result;
    const int language = CurrentLanguage;
    if (row >= 0 && row < table[language].size())
        result = table[language].at(row);
    if (result.isEmpty() && language != 0 && row >= 0 && row < table[0].size())
        result = table[0].at(row);
    return result;
}

QString Translate(int row)
{
    return lookup(TranslationTable, row);
}

QString LanguageName(int language)
{
    return TranslationTable[language].value(0);
}

QString HelpText(int row)
{
    QString text = lookup(HelpTable, row);
    text.replace(QLatin1Char(';'), QLatin1Char('\n'));
    text.replace(QLatin1Char('*'), QLatin1Char('\t'));
    text.remove(QLatin1Char('"'));
    return text;
}

QString LanguageFolder()
{
    static const char *const folders[LanguageCount] = {
        "en/", "fr/", "de/", "du/", "es/", "it/", "br/", "cz/",
        "pl/", "ru/", "gr/", "cn/", "cn/", "kr/", "jp/",
    };
    if (CurrentLanguage < 0 || CurrentLanguage >= LanguageCount)
        return QString();
    return QLatin1String(folders[CurrentLanguage]);
}
