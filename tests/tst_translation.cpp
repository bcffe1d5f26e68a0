#include "translation/Translation.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

namespace {

struct ExpectedRow {
    int row;
    const char16_t *texts[LanguageCount];
};

// The rows the installer shows, in every language, as they must appear in
// the embedded table (an empty text is an empty cell).
const ExpectedRow expectedRows[] = {
    {0, {u"English", u"Français", u"Deutsch", u"Nederlands", u"Español", u"Italian", u"Português (Brasil)", u"Čeština", u"Polski", u"Русский", u"Ελληνικά ", u"简体中文", u"繁体中文", u"한국 언어", u"日本語"}},
    {3, {u"Next", u"Suivant", u"Nächste", u"Volgende", u"Siguiente", u"Prossimo", u"Próximo", u"Další", u"Nastepny", u"Следующий", u"Επόμενο", u"下一个", u"下一個", u"다음", u"次"}},
    {10, {u"Close", u"Fermer", u"Schließen", u"Sluiten", u"Cerrar", u"Chiudi", u"Fechar", u"Zavřít", u"Zamnknij", u"Закрыть", u"Κλείσιμο", u"关闭", u"關閉", u"닫기", u"終了"}},
    {259, {u"Ok", u"Ok", u"Ok", u"Ok", u"OK", u"OK", u"OK", u"OK", u"OK", u"Ок", u"Ok", u"确认", u"確認", u"완료", u"OK"}},
    {404, {u"Previous", u"Précédent", u"Vorheriges", u"Vorige", u"Previo", u"Precedente", u"", u"", u"Poprzednie", u"Предыдущий", u"Προηγούμενο", u"前一个", u"", u"", u"前"}},
    {728, {u"Profiles", u"Profils", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u""}},
    {730, {u"Uninstall", u"Désinstaller", u"deinstallieren ", u"Verwijderen ", u"Desinstalar ", u"Disinstalla ", u"Desinstalar", u"Odinstalovat", u"Odinstaluj", u"", u"", u"卸载", u"卸载", u"", u""}},
    {731, {u"Finalize installation", u"Finalise l'installation", u"Schließen Sie die Installation ab ", u"Installatie voltooien ", u"Finalizar instalación ", u"Finalizzare l'installazione ", u"Finalizar a instalação", u"Dokončete instalaci", u"Zakończ instalację", u"", u"", u"", u"", u"", u""}},
    {732, {u"Select installation directory", u"Sélectionnez le dossier d'installation", u"Installationsverzeichnis auswählen ", u"Selecteer installatiemap", u"Seleccione el directorio de instalación", u"Seleziona la directory di installazione", u"Selecione o diretório de instalação", u"Vyberte instalační adresář", u"Wybierz katalog instalacyjny", u"", u"", u"", u"", u"", u""}},
    {733, {u"USB Drivers", u"Drivers USB", u"USB-Treiber ", u"USB-stuurprogramma's ", u"Controladores USB ", u"Driver USB ", u"Drivers USB", u"USB ovladače", u"Sterowniki USB", u"", u"", u"", u"", u"", u""}},
    {734, {u"Manuals", u"Manuels", u"Anleitungen ", u"Handleidingen ", u"Manuales ", u"Manuali ", u"Manuais", u"Příručky", u"Instrukcje", u"", u"", u"", u"", u"", u""}},
    {735, {u"Please enter your admin password to continue", u"Veuillez entrer votre mot de passe administrateur pour continuer", u"Bitte geben Sie Ihr Passwort um fortzufahren ", u"Voer uw wachtwoord in om door te gaan ", u"Por favor ingrese su contraseña para continuar", u"Si prega di inserire la password per continuare", u"Por favor, digite sua senha para continuar", u"Chcete-li pokračovat, zadejte své heslo", u"Wprowadź hasło, aby kontynuować", u"", u"", u"", u"", u"", u""}},
    {736, {u"Invalid password", u"Mot de passe non valide", u"Ungültiges Passwort ", u"Ongeldig wachtwoord ", u"Contraseña invalida", u"Password non valida", u"Senha inválida", u"Neplatné heslo", u"Nieprawidłowe hasło", u"", u"", u"", u"", u"", u""}},
    {737, {u"Successfull", u"Succès", u"Erfolgreich ", u"Succesvol ", u"Exitosa", u"Riuscito", u"Bem sucedido", u"Úspěšný", u"Odnoszący sukcesy", u"", u"", u"", u"", u"", u""}},
    {738, {u"Failed", u"Échec", u"Gescheitert ", u"mislukt ", u"Fallida", u"fallito", u"Fracassada", u"Nepodařilo se", u"Przegrany", u"", u"", u"", u"", u"", u""}},
    {739, {u"Downloading", u"Téléchargement de", u"wird heruntergeladen ", u"downloaden ", u"Descargando ", u"Download", u"Baixando", u"Stahování", u"Ściąganie", u"", u"", u"", u"", u"", u""}},
    {740, {u"Uncompress", u"Décompresse", u"Dekomprimieren ", u"Uitpakken ", u"descomprimir ", u"Decomprimere", u"Descompactar", u"Dekomprimovat", u"Rozpakuj", u"", u"", u"", u"", u"", u""}},
    {758, {u"Default", u"Par défaut", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"违约", u"违约", u"", u""}},
    {759, {u"Custom", u"Personnalisée", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"定制", u"定制", u"", u""}},
    {860, {u"Software installed by default", u"Logiciels installés par défaut", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"預設安裝的軟體 ", u"預設安裝的軟體 ", u"", u""}},
    {861, {u"Use CUSTOM for the other software installation", u"Utilisez PERSONNALISEE pour l'installation des autres logiciels", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"使用自定义安装其他软件", u"使用自定义安装其他软件", u"", u""}},
};

void clearTables()
{
    for (QStringList &list : TranslationTable)
        list.clear();
    for (QStringList &list : HelpTable)
        list.clear();
    SetLanguage(0);
}

QByteArray utf16le(const QString &text)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QString writeFixture(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

// Fifteen fields; field i is given by the caller or left empty.
QString row(std::initializer_list<std::pair<int, QString>> cells)
{
    QStringList fields = QStringList(QVector<QString>(LanguageCount).toList());
    for (const auto &cell : cells)
        fields[cell.first] = cell.second;
    return fields.join(QLatin1Char('~'));
}

} // namespace

class TestTranslation : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString fixture;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Row 0 header, 1 full row, 2 empty English cell, 3 blanks and quotes,
        // 4 more than 15 fields; CR LF line ends as in the shipped file.
        QStringList lines;
        lines << row({{0, "English"}, {1, "Français"}, {10, "Ελληνικά "}})
              << row({{0, "Next"}, {1, "Suivant"}, {2, "Nächste"}})
              << row({{1, "seulement"}})
              << row({{0, " padded \"quoted\" "}, {2, ""}})
              << row({{0, "first"}, {14, "last"}}) + QStringLiteral("~extra~fields");
        fixture = writeFixture(dir, "table.csv", utf16le(lines.join("\r\n") + "\r\n"));
        QVERIFY(!fixture.isEmpty());
    }

    void init() { clearTables(); }
    void cleanupTestCase() { clearTables(); }

    void lookup_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("expected");

        QTest::newRow("English") << 0 << 1 << "Next";
        QTest::newRow("translated") << 2 << 1 << "Nächste";
        QTest::newRow("empty cell falls back to English") << 5 << 1 << "Next";
        QTest::newRow("empty English cell stays empty") << 0 << 2 << "";
        QTest::newRow("translated, English empty") << 1 << 2 << "seulement";
        QTest::newRow("both empty") << 3 << 2 << "";
        QTest::newRow("blanks and quotes kept") << 0 << 3 << " padded \"quoted\" ";
        QTest::newRow("header keeps trailing blank") << 10 << 0 << "Ελληνικά ";
        QTest::newRow("last of 15 fields") << 14 << 4 << "last";
        QTest::newRow("row past the end, English") << 0 << 5 << "";
        QTest::newRow("row past the end, other language") << 7 << 500 << "";
    }

    void lookup()
    {
        QFETCH(int, language);
        QFETCH(int, row);
        QFETCH(QString, expected);
        LoadCsvTable(fixture, TranslationTable);
        SetLanguage(language);
        QCOMPARE(GetLanguage(), language);
        QCOMPARE(Translate(row), expected);
    }

    void fieldsPastFifteenAreIgnored()
    {
        LoadCsvTable(fixture, TranslationTable);
        for (const QStringList &list : TranslationTable)
            QCOMPARE(list.size(), 5);
        QCOMPARE(TranslationTable[14].at(4), QStringLiteral("last"));
    }

    void loadingTwiceAppends()
    {
        LoadCsvTable(fixture, TranslationTable);
        LoadCsvTable(fixture, TranslationTable);
        QCOMPARE(TranslationTable[0].size(), 10);
        QCOMPARE(Translate(1), QStringLiteral("Next"));
        QCOMPARE(Translate(6), QStringLiteral("Next"));
    }

    void missingFileLeavesTable()
    {
        LoadCsvTable(fixture, TranslationTable);
        LoadCsvTable(dir.filePath("missing.csv"), TranslationTable);
        QCOMPARE(TranslationTable[0].size(), 5);
        clearTables();
        LoadTranslationTables(dir.filePath("nowhere/"));
        QCOMPARE(Translate(0), QString());
        QCOMPARE(LanguageName(3), QString());
    }

    // Without a byte-order mark the file is read in the local 8-bit encoding.
    void fileWithoutByteOrderMark()
    {
        const QString path = writeFixture(dir, "plain.csv",
                                          QTextCodec::codecForLocale()->fromUnicode(
                                              row({{0, "Hello"}, {1, "Bonjour"}}) + "\n" + row({{0, "World"}}) + "\n"));
        LoadCsvTable(path, TranslationTable);
        QCOMPARE(TranslationTable[0], QStringList({"Hello", "World"}));
        SetLanguage(1);
        QCOMPARE(Translate(0), QStringLiteral("Bonjour"));
        QCOMPARE(Translate(1), QStringLiteral("World"));
    }

    void helpText()
    {
        const QString path = writeFixture(dir, "help.csv",
                                          utf16le(row({{0, "a;b*c\"d\""}, {2, "x;y"}}) + "\r\n"));
        LoadCsvTable(path, HelpTable);
        QCOMPARE(HelpText(0), QStringLiteral("a\nb\tcd"));
        SetLanguage(2);
        QCOMPARE(HelpText(0), QStringLiteral("x\ny"));
        QCOMPARE(HelpText(1), QString());
        QCOMPARE(Translate(0), QString()); // the help table is separate
    }

    void languageFolder_data()
    {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("folder");
        const char *folders[] = {"en/", "fr/", "de/", "du/", "es/", "it/", "br/", "cz/",
                                 "pl/", "ru/", "gr/", "cn/", "cn/", "kr/", "jp/"};
        for (int i = 0; i < LanguageCount; ++i)
            QTest::addRow("%d", i) << i << QString::fromLatin1(folders[i]);
    }

    void languageFolder()
    {
        QFETCH(int, language);
        QFETCH(QString, folder);
        SetLanguage(language);
        QCOMPARE(LanguageFolder(), folder);
    }

    // The embedded file itself: encoding, line ends, shape and listed rows.
    void shippedFileBytes()
    {
        QFile file(QStringLiteral(":/Setup/Resources/translation.csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.startsWith("\xFF\xFE"));
        QCOMPARE(bytes.size() % 2, 0);
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                                (bytes.size() - 2) / 2);
        QVERIFY(text.endsWith(QStringLiteral("\r\n")));
        QStringList lines = text.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.takeLast(), QString());
        QCOMPARE(lines.size(), 862);
        for (int i = 0; i < lines.size(); ++i) {
            QVERIFY2(!lines.at(i).contains(QLatin1Char('\n')) && !lines.at(i).contains(QLatin1Char('\r')),
                     qPrintable(QString::number(i)));
            QCOMPARE(lines.at(i).split(QLatin1Char('~')).size(), LanguageCount);
        }
        for (const ExpectedRow &expected : expectedRows) {
            const QStringList fields = lines.at(expected.row).split(QLatin1Char('~'));
            for (int language = 0; language < LanguageCount; ++language)
                QCOMPARE(fields.at(language), QString::fromUtf16(expected.texts[language]));
        }
    }

    void shippedTableLookups()
    {
        LoadTranslationTables(QStringLiteral(":/Setup/Resources/"));
        QCOMPARE(TranslationTable[0].size(), 862);
        for (const QStringList &list : HelpTable)
            QVERIFY(list.isEmpty());
        for (int language = 0; language < LanguageCount; ++language) {
            SetLanguage(language);
            QCOMPARE(LanguageName(language), QString::fromUtf16(expectedRows[0].texts[language]));
            for (const ExpectedRow &expected : expectedRows) {
                QString text = QString::fromUtf16(expected.texts[language]);
                if (text.isEmpty())
                    text = QString::fromUtf16(expected.texts[0]);
                QCOMPARE(Translate(expected.row), text);
            }
        }
        SetLanguage(0);
        QCOMPARE(Translate(861), QStringLiteral("Use CUSTOM for the other software installation"));
        QCOMPARE(Translate(500), QString());
        QCOMPARE(Translate(862), QString());
    }
};

QTEST_GUILESS_MAIN(TestTranslation)
#include "tst_translation.moc"
