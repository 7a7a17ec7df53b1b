#pragma once
// Pseudo-terminals standing in for serial lines in tests.
//
// PtyPair: one openpty() pair. The program under test opens slavePath() as
// its serial port; the test reads and writes raw bytes on the master end, so
// it can send exactly the bytes it wants (bad check codes, split frames,
// silence) and see exactly what the program sent. The slave end is put in raw
// mode at once and held open for the pair's lifetime, so nothing is echoed
// or translated and the master never sees a hang-up in between.
//
// To put two serial programs (ours, a pymodbus peer, mbpoll) on one line, use
// ptyline::PtyLine (tools/ptyline), the null-modem cable the simulator uses.
#include <QByteArray>
#include <QString>

namespace testsupport {

class PtyPair
{
  public:
    PtyPair(); // throws std::runtime_error when no pseudo-terminal is available
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    QString slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    // Writes all bytes to the master end (the program reads them from the slave end).
    void write(const QByteArray &bytes);
    // Reads what has arrived on the master end, waiting up to timeoutMs for
    // the first byte and then until the line has been quiet for quietMs.
    // Does not run the Qt event loop: use readProcessingEvents when the
    // program under test lives on this thread.
    QByteArray read(int timeoutMs, int quietMs = 30);
    // The same, but keeps the Qt event loop of this thread running meanwhile.
    QByteArray readProcessingEvents(int timeoutMs, int quietMs = 30);
    // Reads until at least count bytes came (or timeoutMs passed), running the event loop.
    QByteArray readExactly(int count, int timeoutMs);
    // Discards anything waiting on the master end.
    void drain();

  private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

} // namespace testsupport
