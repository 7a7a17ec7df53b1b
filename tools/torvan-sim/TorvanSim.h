#pragma once
// The simulated Torvan on a line: a serial connection in server mode with the
// four instruments attached as one responder. Lives on the thread that runs
// the event loop (the connection hands each request to it).
#include "LinePacer.h"
#include "TorvanResponder.h"
#include "ptyline/PtyLine.h"

#include "modbus/ModbusConnection.h"

#include <QString>

namespace torvansim {

class TorvanSim
{
  public:
    explicit TorvanSim(const SimConfig &config, TorvanResponder::Clock clock = {});
    ~TorvanSim();
    TorvanSim(const TorvanSim &) = delete;
    TorvanSim &operator=(const TorvanSim &) = delete;

    // Serves an existing serial port (9600 baud, 8 data bits, even parity,
    // 1 stop bit, as the Torvan's line). Returns false with a readable message
    // in *error when the port cannot be opened.
    bool startOnPort(const QString &port, QString *error);
    // Creates a pseudo-terminal line and serves one end; the master opens
    // clientPath().
    bool startOnPty(QString *error);
    void stop();
    bool running() const { return m_connection.Active(); }

    // The path a master opens after startOnPty; empty otherwise.
    QString clientPath() const { return m_pty.clientPath(); }

    // Replies at the pace of the real 9600-baud line (see LinePacer); off by default.
    void setLineTiming(bool on) { m_pacer.setEnabled(on); }
    bool lineTiming() const { return m_pacer.enabled(); }

    TorvanResponder &responder() { return m_responder; }
    modbus::TModbusConnection &connection() { return m_connection; }

  private:
    bool openPort(const QString &port, QString *error);

    TorvanResponder m_responder;
    LinePacer m_pacer;                      // the responder as the connection sees it
    ptyline::PtyLine m_pty;                 // outlives the connection that uses its server end
    modbus::TModbusConnection m_connection; // closed (and detached) before the responder goes
};

} // namespace torvansim
