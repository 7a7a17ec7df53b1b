#pragma once
// TRegisterMap: what a PLC slave answers from the item map. Both slaves adapt
// one each (TPlcLink makes them): the serial slave asks one address at a time,
// the TCP slave hands over whole requests; the rules are these, for both:
//
//  - Lookup: the first item in map order of the request's kind at the item
//    address. The serial slave's item address is the request's data address;
//    the TCP slave's is its register number, the data address plus 1 (the
//    slaves hand over the numbers so).
//  - Reads (coils, discrete inputs, holding and input registers): every
//    address needs an item, or the read is refused with 02 and no value goes
//    out. A bit is on for any non-zero value; a register is the value rounded
//    to the nearest integer (ties to even), its low 16 bits. A value beyond
//    the 32-bit integer range cannot be sent: 04.
//  - Writes (coils and holding registers): a missing or read-only item gives
//    02; a register value outside the item's bounds (both inclusive; NaN is
//    within none) gives 03; coils are not range-checked. Every address of a
//    request is checked before anything changes: a refused write changes
//    nothing. A stored coil becomes 0 or 1 (type code 16), a stored register
//    the word written (code 18).
//  - Float items (FloatFormat on a holding register) are served by the TCP
//    slave only: an IEEE single over two registers, high-order word first,
//    stored as a double (code 5). A request that covers only one of the two
//    registers gets 02. The serial slave serves every item as one register.
//
// Log lines, as the transaction log's request-error lines (LogServerReadError,
// LogServerWriteError) and, for the TCP slave, the request summary (RX), the
// reply or exception (TX) and the reasons (ER) through MemoSync:
//  - serial read refused: "[Read Request Error] No <kind> found at local
//    server address <addr>."; TCP: "ER: Not valid register: <n>" for a
//    holding register, "ER: Not valid <kind>: <n>" for the other kinds;
//  - write refused: the write-error line (both slaves), then for TCP the
//    exception's TX line;
//  - TCP value that cannot be sent: "ER: Not valid value in register: <n>".
//
// Changes go through the map (UpdateServerItem), so its views follow and its
// next save takes them. Everything runs on the user-interface thread.
#include "modbus/IdModBusServer.h"
#include "modbus/ModbusTypes.h"
#include "plc/ServerItem.h"

#include <QPointer>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

class TServerItemMap;
class TTransactionLog;

class TRegisterMap
{
  public:
    // Which slave a map answers: its float items and its log lines.
    enum TSlave { rmSerial, rmTcp };

    // map, log: not owned; either may go away, and is then no longer used.
    TRegisterMap(TSlave slave, TServerItemMap *map, TTransactionLog *log);

    // The first item of that kind at that item address, or null.
    PServerItem Find(TItemKind kind, int addr) const;

    // --- One address at a time (the serial slave). The Can* calls log a
    // refusal; the others expect an address the Can* call allowed.

    bool CanRead(TItemKind kind, std::uint16_t addr);
    modbus::TItemWriteStatus CanWriteCoil(std::uint16_t addr, bool value);
    modbus::TItemWriteStatus CanWriteRegister(std::uint16_t addr, std::uint16_t value);
    bool BitValue(TItemKind kind, std::uint16_t addr) const;
    // Raises ERangeError for a value that cannot be sent.
    std::uint16_t RegisterWord(TItemKind kind, std::uint16_t addr) const;
    void SetCoil(std::uint16_t addr, bool value);
    void SetRegister(std::uint16_t addr, std::uint16_t value);
    // Gives a holding register's item a value back (a write not carried out).
    void RestoreRegister(std::uint16_t addr, const TVariant &value);

    // --- Whole requests (the TCP slave): `first` is the item address of the
    // first bit or register, `request` the raw request for the log. Each
    // returns the exception code of its reply (exNone for a normal reply);
    // a refused read leaves the values all zero.

    modbus::ExceptionCode ReadBits(TItemKind kind, int first, int count, std::span<bool> bits,
                                   const modbus::TModBusRequestBuffer &request);
    modbus::ExceptionCode ReadRegisters(TItemKind kind, int first, int count, std::span<std::uint16_t> words,
                                        const modbus::TModBusRequestBuffer &request);
    modbus::ExceptionCode WriteCoils(int first, int count, std::span<const bool> bits,
                                     const modbus::TModBusRequestBuffer &request);
    // Holding registers. Once the request has been checked, the items are
    // stored in register order, then handed to `stored` together, each with
    // the value it held before (an item may go while an Apply runs: read
    // what is needed of it first); false from it means the request's writes
    // were not carried out: every item gets its old value back and the
    // reply is 04.
    struct TStoredWrite
    {
        PServerItem item;
        std::uint16_t addr;
        TVariant old;
    };
    using TStoredItems = std::function<bool(const std::vector<TStoredWrite> &stored)>;
    modbus::ExceptionCode WriteRegisters(int first, int count, std::span<const std::uint16_t> words,
                                         const modbus::TModBusRequestBuffer &request,
                                         const TStoredItems &stored);

    // Whether a holding register's new value can be used beyond its bounds:
    // empty when it can, else why not (a write of it is refused with 03, the
    // reason logged by the check itself). Unset, every value within the bounds is taken.
    using TValueCheck = std::function<QString(const TServerItem &item, double value)>;
    void SetValueCheck(TValueCheck check) { m_valueCheck = std::move(check); }

    // The value of an ordinary item as a register: rounded to nearest (ties
    // to even), its low 16 bits; nullopt beyond the 32-bit integer range.
    static std::optional<std::uint16_t> RegisterValue(const TVariant &value);

  private:
    bool IsFloat(const TServerItem &item) const;
    void Store(PServerItem item, const TVariant &value);
    void LogReadRefused(TItemKind kind, int addr);
    void LogWriteStatus(TItemKind kind, int addr, std::uint16_t value, modbus::TItemWriteStatus status);
    void LogTcp(int logType, const QString &text);
    bool TcpLinesShown() const;
    char16_t *HexLine(std::uint8_t function, qsizetype bytes);
    void LogRequest(const modbus::TModBusRequestBuffer &request);
    void LogException(std::uint8_t function, modbus::ExceptionCode code);

    // A holding register's write status with the value check.
    modbus::TItemWriteStatus WriteStatus(const TServerItem *item, double value) const;

    TSlave m_slave;
    TValueCheck m_valueCheck;
    QPointer<TServerItemMap> m_map;
    QPointer<TTransactionLog> m_log;
    // The text of the TCP line being put together (see HexLine).
    QString m_lineText;
};
