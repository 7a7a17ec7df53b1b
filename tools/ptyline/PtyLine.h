#pragma once
// A serial line made of pseudo-terminals: a null-modem cable between two
// programs that open serial ports by name (the simulator and the program, a
// test's connection and a pymodbus or mbpoll peer, a benchmark's two ends).
// A pseudo-terminal's master side has no path of its own, so two pairs are
// created and their master sides joined by a relay thread:
//
//   Modbus slave <-> serverPath ==pair A== relay ==pair B== clientPath <-> Modbus master
//
// Both slave sides are put in raw mode and kept open by this object, so the
// line stays up while either program has its end closed. The relay copies
// bytes as they come and adds no timing of its own beyond a thread wake-up.
#include <QString>

#include <atomic>
#include <thread>

namespace ptyline {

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

    QString serverPath() const { return m_serverPath; } // the end a slave opens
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

} // namespace ptyline
