#pragma once
// Command line of torvan-sim, parsed without side effects so tests can feed it
// argument lists directly.
#include "TorvanResponder.h"

#include <QString>
#include <QStringList>

namespace torvansim {

struct SimOptions
{
    QString port;     // serial port to serve; empty with --pty
    bool pty = false; // create a pseudo-terminal pair and serve one end of it
    QString linkPath; // with --pty: symbolic link to the other end
    SimConfig config;
    bool lineTiming = false; // reply at the pace of a real 9600-baud line
    bool help = false;
};

struct ParsedOptions
{
    SimOptions options;
    QString error; // empty when the arguments were good
    bool ok() const { return error.isEmpty(); }
};

// arguments: the command line without the program name.
ParsedOptions parseArguments(const QStringList &arguments);

QString usageText();

} // namespace torvansim
