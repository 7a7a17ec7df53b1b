/*
 * Turns the command line into a ProgramOptions value and builds the usage text. Both go through
 * Describe, so the help lists exactly the options the parser accepts. Parsing stops at the first
 * problem and leaves its message in Error; only the files folder is looked up on disk.
 */
#include "ProgramOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace {

const QCommandLineOption
    kFilesOption(QStringList{QStringLiteral("files")},
                 QStringLiteral("Folder of config.ini, ServerItems.dat and "
                                "TransactionLog.txt (default: the program's folder, or the "
                                "user's configuration folder when that cannot be written)."),
                 QStringLiteral("DIR"));

const QCommandLineOption kServiceOption(
    QStringList{QStringLiteral("service")},
    QStringLiteral("Run without a window: the device link, the PLC link, the alarm check and the "
                   "transaction log file; status and error lines go to standard error. SIGTERM or SIGINT "
                   "stops it."));

void Describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("TorvanCalcMB: Hg vapour calculator and Modbus link of the Torvan."));
    parser.addHelpOption();
    parser.addOption(kFilesOption);
    parser.addOption(kServiceOption);
}

} // namespace

ProgramOptions ParseProgramOptions(const QStringList &arguments)
{
    ProgramOptions options;
    QCommandLineParser parser;
    Describe(parser);
    // parse() returns errors instead of ending the program as process() would, so the caller
    // decides how to show them.
    if (!parser.parse(arguments)) {
        options.Error = parser.errorText();
        return options;
    }
    // Asked before the arguments are checked, so --help with a stray argument or a bad folder
    // still gives the help.
    if (parser.isSet(QStringLiteral("help"))) {
        options.Help = true;
        return options;
    }
    if (!parser.positionalArguments().isEmpty()) {
        options.Error =
            QStringLiteral("Unexpected argument \"%1\".").arg(parser.positionalArguments().first());
        return options;
    }
    options.Service = parser.isSet(kServiceOption);
    if (parser.isSet(kFilesOption)) {
        // With a repeated option the last one wins: --files a --files b uses b.
        const QString folder = parser.values(kFilesOption).constLast();
        const QFileInfo info(folder);
        if (folder.isEmpty() || !info.isDir()) {
            options.Error = QStringLiteral("The files folder \"%1\" does not exist.").arg(folder);
            return options;
        }
        // Made absolute here, so a later change of the working directory does not move a relative
        // folder.
        options.FilesFolder = QDir::cleanPath(info.absoluteFilePath());
    }
    return options;
}

QString ProgramUsageText()
{
    QCommandLineParser parser;
    Describe(parser);
    return parser.helpText();
}
