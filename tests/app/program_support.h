#pragma once
// What an end-to-end test of the whole program sets up around it: a
// temporary folder for its files, recorded message boxes, cleared alarm
// flags and a noiseless torvan-sim on a pseudo-terminal.
#include "calc/GlobalUnit.h"
#include "common/RecordingMessageBoxes.h"
#include "torvan-sim/TorvanSim.h"

#include <QString>
#include <QTemporaryDir>

namespace programtest {

inline torvansim::SimConfig NoiselessSim()
{
    torvansim::SimConfig config;
    config.noise = false;
    return config;
}

struct ProgramSurroundings
{
    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    torvansim::TorvanSim sim{NoiselessSim()};

    // Points the program's files at the folder and starts the simulator.
    bool start(QString *error)
    {
        if (!dir.isValid()) {
            *error = dir.errorString();
            return false;
        }
        SetProgramFolder(dir.path());
        AlarmFlags.fill(0);
        return sim.startOnPty(error);
    }
};

} // namespace programtest
