/*
 * Helpers for command-line checks. Every failure goes through FailCommandLine, which prints the
 * application name and the message to standard error and exits with status 2, so callers never see
 * a bad value returned.
 */
#include "command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

void FailCommandLine(const QString& message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(message));
    std::exit(2);
}

long long NumberOption(const QCommandLineParser& parser, const QString& name, long long min, long long max)
{
    bool ok = false;
    // toLongLong clears ok for empty or non-numeric text, so such a value fails just like one
    // outside the range; for example "0" fails when min is 1.
    long long value = parser.value(name).toLongLong(&ok);
    if (!ok || value < min || value > max)
        FailCommandLine(QString("--%1 needs a number from %2 to %3").arg(name).arg(min).arg(max));
    return value;
}

void RejectPositionalArguments(const QCommandLineParser& parser)
{
    // Only the first stray argument is named in the message.
    if (!parser.positionalArguments().isEmpty())
        FailCommandLine("unexpected argument " + parser.positionalArguments().first());
}
