#include "unattended/CommandLine.h"

#include "config/InstallData.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>

namespace {

const QString UnattendedOpt = QStringLiteral("unattended");
const QString DefaultOpt = QStringLiteral("default");
const QString ApplicationsOpt = QStringLiteral("applications");
const QString ManualsOpt = QStringLiteral("manuals");
const QString ProfilesOpt = QStringLiteral("profiles");
const QString DriversOpt = QStringLiteral("drivers");
const QString MidiOpt = QStringLiteral("midi");
const QString DirOpt = QStringLiteral("dir");
const QString UninstallOpt = QStringLiteral("uninstall");
const QString LanguageOpt = QStringLiteral("language");
const QString PasswordStdinOpt = QStringLiteral("password-stdin");
const QString LogOpt = QStringLiteral("log");

void addOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Installs the lighting-control suite of the brand in this program's name.\n"
        "Without options the wizard opens. With --unattended no window opens and no\n"
        "display is needed. Exit codes: 0 success, 1 finished with missing files,\n"
        "2 failed or cancelled, 3 bad command line, 4 no connection or unverifiable\n"
        "repository, 5 wrong password, 6 nothing to do."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {UnattendedOpt, QStringLiteral("Run without a window; messages go to standard output.")},
        {DefaultOpt, QStringLiteral("Install the brand's default set with every extra it offers.")},
        {ApplicationsOpt,
         QStringLiteral("Install these applications: comma-separated keys Player, Pro, Pro2, Korvex, Skydome, 3D "
                        "(any case)."),
         QStringLiteral("keys")},
        {ManualsOpt, QStringLiteral("Install the manuals.")},
        {ProfilesOpt, QStringLiteral("Install the fixture profiles.")},
        {DriversOpt, QStringLiteral("Install the USB drivers.")},
        {MidiOpt, QStringLiteral("Install the virtual MIDI driver.")},
        {DirOpt, QStringLiteral("The installation directory itself."), QStringLiteral("path")},
        {UninstallOpt, QStringLiteral("Remove the installation.")},
        {LanguageOpt,
         QStringLiteral("Language of the messages: en, fr, de, nl, es, it, pt, cs, pl, ru, el, zh, zh-TW, ko, ja."),
         QStringLiteral("code")},
#ifdef Q_OS_UNIX
        {PasswordStdinOpt, QStringLiteral("Read the administrator password from the first line of standard input "
                                          "(not needed when running as root).")},
#endif
        {LogOpt, QStringLiteral("Write the installation log to this file."), QStringLiteral("file")},
    });
}

CommandLine refuse(CommandLine line, const QString &error)
{
    line.ok = false;
    line.error = error;
    return line;
}

} // namespace

int LanguageForCode(const QString &code)
{
    static const char *const codes[][2] = {
        {"en", nullptr}, {"fr", nullptr}, {"de", nullptr}, {"nl", nullptr}, {"es", nullptr},
        {"it", nullptr}, {"pt", "pt-br"}, {"cs", nullptr}, {"pl", nullptr}, {"ru", nullptr},
        {"el", nullptr}, {"zh", "zh-cn"}, {"zh-tw", "zh-hant"}, {"ko", nullptr}, {"ja", nullptr},
    };
    QString wanted = code.trimmed().toLower();
    wanted.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (wanted == QLatin1String("zh-hans"))
        wanted = QStringLiteral("zh");
    for (int i = 0; i < int(sizeof codes / sizeof codes[0]); ++i)
        for (const char *name : codes[i])
            if (name && wanted == QLatin1String(name))
                return i;
    return -1;
}

QString CommandLineHelp()
{
    QCommandLineParser parser;
    addOptions(parser);
    return parser.helpText();
}

CommandLine ParseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    QCommandLineParser parser;
    addOptions(parser);
    if (!parser.parse(arguments))
        return refuse(line, parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return refuse(line, QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first()));
    line.help = parser.isSet(QStringLiteral("help"));
    line.version = parser.isSet(QStringLiteral("version"));
    line.unattended = parser.isSet(UnattendedOpt);
    line.useDefault = parser.isSet(DefaultOpt);
    line.uninstall = parser.isSet(UninstallOpt);
    line.manuals = parser.isSet(ManualsOpt);
    line.profiles = parser.isSet(ProfilesOpt);
    line.drivers = parser.isSet(DriversOpt);
    line.midi = parser.isSet(MidiOpt);
#ifdef Q_OS_UNIX
    line.passwordStdin = parser.isSet(PasswordStdinOpt);
#endif
    for (const QString &option : {ApplicationsOpt, DirOpt, LanguageOpt, LogOpt})
        if (parser.values(option).size() > 1)
            return refuse(line, QStringLiteral("--%1 is given more than once.").arg(option));

    if (parser.isSet(ApplicationsOpt)) {
        for (const QString &item : parser.value(ApplicationsOpt).split(QLatin1Char(','))) {
            const QString key = item.trimmed();
            const AppData *found = nullptr;
            for (const AppData &app : Apps)
                if (key.compare(QLatin1String(app.key), Qt::CaseInsensitive) == 0)
                    found = &app;
            if (!found)
                return refuse(line, QStringLiteral("Unknown application key: \"%1\".").arg(key));
            const QString canonical = QLatin1String(found->key);
            if (!line.applications.contains(canonical))
                line.applications << canonical;
        }
    }
    if (parser.isSet(DirOpt)) {
        QString dir = parser.value(DirOpt).trimmed();
        dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (dir.isEmpty())
            return refuse(line, QStringLiteral("--dir needs a folder."));
        line.dir = QDir::cleanPath(QDir::current().absoluteFilePath(dir));
    }
    if (parser.isSet(LanguageOpt)) {
        line.language = LanguageForCode(parser.value(LanguageOpt));
        if (line.language < 0)
            return refuse(line, QStringLiteral("Unknown language: \"%1\".").arg(parser.value(LanguageOpt)));
    }
    if (parser.isSet(LogOpt)) {
        const QString file = parser.value(LogOpt);
        if (file.isEmpty())
            return refuse(line, QStringLiteral("--log needs a file."));
        line.logFile = QDir::cleanPath(QDir::current().absoluteFilePath(file));
    }
    if (line.help || line.version)
        return line;

    const bool choices = line.useDefault || line.uninstall || line.custom() || !line.dir.isEmpty()
        || line.passwordStdin || line.language >= 0;
    if (!line.unattended) {
        if (choices)
            return refuse(line, QStringLiteral("These options need --unattended."));
        return line;
    }
    if (line.uninstall && (line.useDefault || line.custom() || !line.dir.isEmpty()))
        return refuse(line, QStringLiteral("--uninstall takes no choices and no --dir: it removes the recorded "
                                           "installation."));
    if (line.useDefault && line.custom())
        return refuse(line, QStringLiteral("--default takes no --applications, --manuals, --profiles, "
                                           "--drivers or --midi."));
    if (!line.useDefault && !line.uninstall && !line.custom())
        return refuse(line, QStringLiteral("--unattended needs --default, --applications (or extras) or "
                                           "--uninstall."));
    return line;
}

bool WantsNoDisplay(int argc, char **argv)
{
    // Only a rough look: Qt's own options (-platform, -style ...) are taken
    // out by the application object, and the real parse comes after it.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    for (const QString &argument : arguments.mid(1)) {
        const QString name = argument.section(QLatin1Char('='), 0, 0);
        for (const char *own : {"--unattended", "--help", "-h", "-?", "--help-all", "--version", "-v"})
            if (name == QLatin1String(own))
                return true;
    }
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // A command line that only prints the help needs no display either; with
    // a display Qt's own options stay possible.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return !ParseCommandLine(arguments).ok;
#endif
    return false;
}
