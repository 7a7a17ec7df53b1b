#pragma once
// A serial line made of pseudo-terminals, for running the simulator without
// hardware. A pseudo-terminal's master side has no path of its own, so the
// serial connection (which opens ports by name) cannot serve it; instead two
// pairs are created and their master sides joined by a relay thread:
//
//   simulator's connection <-> serverPath ==pair A== relay ==pair B== clientPath <-> the master
//
// Both slave sides are put in raw mode and kept open by this object, so the
// line stays up while either program has its end closed.
#include <QString>

#include <atomic>
#include <thread>

namespace torvansim {

class PtyLine
{
public:
    PtyLine() = default;
    ~PtyLine();
    PtyLine(const PtyLine &) = delete;
    PtyLine &operator=(const PtyLine &) = delete;

    // Creates both pairs and starts the relay. On failure returns false and
    // sets *error to a readable message.
    bool open(QString *error);
    void close();
    bool isOpen() const { return m_relay.joinable(); }

    QString serverPath() const { return m_serverPath; } // the simulator's end
    QString clientPath() const { return m_clientPath; } // the end a master opens

private:
    void relay();

    int m_masterA = -1, m_slaveA = -1;
    int m_masterB = -1, m_slaveB = -1;
    int m_wakeRead = -1, m_wakeWrite = -1; // self-pipe that stops the relay
    QString m_serverPath;
    QString m_clientPath;
    std::thread m_relay;
};

// Puts a symbolic link to target at linkPath. An existing symbolic link there
// is replaced atomically; any other existing file is left alone and reported.
bool placeSymlink(const QString &target, const QString &linkPath, QString *error);

// Removes linkPath if it is a symbolic link that still points to target.
void removeSymlinkIfPointsTo(const QString &target, const QString &linkPath);

} // namespace torvansim
