#include "startup/ExitCode.h"

int ExitCodeFor(SetupOutcome outcome)
{
    switch (outcome) {
    case SetupOutcome::Succeeded: return ExitCode::Success;
    case SetupOutcome::MissingFiles: return ExitCode::MissingFiles;
    case SetupOutcome::Failed: return ExitCode::Failed;
    case SetupOutcome::Cancelled: return ExitCode::Failed;
    case SetupOutcome::WrongPassword: return ExitCode::WrongPassword;
    case SetupOutcome::NothingToDo: return ExitCode::NothingToDo;
    }
    return ExitCode::Failed;
}

QString ExitCodeText(int code)
{
    switch (code) {
    case ExitCode::Success: return QStringLiteral("success");
    case ExitCode::MissingFiles: return QStringLiteral("finished with missing files");
    case ExitCode::Failed: return QStringLiteral("failed or cancelled");
    case ExitCode::BadCommandLine: return QStringLiteral("bad command line");
    case ExitCode::NoConnection: return QStringLiteral("no connection or unverifiable repository");
    case ExitCode::WrongPassword: return QStringLiteral("wrong password");
    case ExitCode::NothingToDo: return QStringLiteral("nothing to do");
    default: return QStringLiteral("unknown");
    }
}
