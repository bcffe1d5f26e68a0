#pragma once

#include <QString>
#include <QStringList>

// One column of the translation table per language; 0 is English.
constexpr int LanguageCount = 15;

using LanguageTable = QStringList[LanguageCount];

extern int CurrentLanguage;
extern LanguageTable TranslationTable;
extern LanguageTable HelpTable;

int GetLanguage();
void SetLanguage(int language);

// Loads prefix + "translation.csv" and prefix + "help.csv".
void LoadTranslationTables(const QString &prefix);
// Appends the rows of a "~"-separated table file to a table.
void LoadCsvTable(const QString &path, LanguageTable &table);

QString Translate(int row);
QString LanguageName(int language);
QString HelpText(int row);
QString LanguageFolder();
