#pragma once
#include <QString>

class QCommandLineParser;

// Ends the program with status 2 after "<application name>: message" on
// standard error.
[[noreturn]] void FailCommandLine(const QString& message);

// The whole number given for --name (or its default); fails unless it is
// from min to max.
long long NumberOption(const QCommandLineParser& parser, const QString& name, long long min, long long max);

// Fails on the first argument that is not an option.
void RejectPositionalArguments(const QCommandLineParser& parser);
