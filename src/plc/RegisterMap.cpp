#include "plc/RegisterMap.h"

#include "calc/GlobalUnit.h"
#include "plc/ServerItemMap.h"
#include "plc/TransactionLog.h"

#include <QString>
#include <algorithm>
#include <bit>
#include <limits>
#include <utility>
#include <vector>

using namespace modbus;

namespace {

// Puts a byte as the TCP log lines show it, two uppercase hexadecimal digits
// and a space (as every hexadecimal number in the log), at p; gives the
// position after it.
char16_t *PutHexByte(char16_t *p, std::uint8_t byte)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    p[0] = char16_t(kDigits[byte >> 4]);
    p[1] = char16_t(kDigits[byte & 0x0F]);
    p[2] = u' ';
    return p + 3;
}

ExceptionCode CodeOf(TItemWriteStatus status)
{
    return status == iwsIllegalValue ? exIllegalDataValue : exIllegalDataAddress;
}

// Coils: only a writeable item may be written, whatever the value.
TItemWriteStatus CoilWriteStatus(const TServerItem *item)
{
    return item && item->Writeable ? iwsAllowWrite : iwsIllegalAddress;
}

// Holding registers: a writeable item, and a value within its bounds.
TItemWriteStatus RegisterWriteStatus(const TServerItem *item, double value)
{
    if (!item || !item->Writeable)
        return iwsIllegalAddress;
    // A NaN compares with nothing: it is no value within the bounds.
    if (!(value >= item->MinValue.AsDouble() && value <= item->MaxValue.AsDouble()))
        return iwsIllegalValue;
    return iwsAllowWrite;
}

// A float item's value as the bit pattern of the nearest single, and back.
std::uint32_t SingleBits(double value)
{
    return std::bit_cast<std::uint32_t>(static_cast<float>(value));
}

TVariant SingleValue(std::uint16_t high, std::uint16_t low)
{
    return TVariant::Double(double(std::bit_cast<float>((std::uint32_t(high) << 16) | low)));
}

} // namespace

TRegisterMap::TRegisterMap(TSlave slave, TServerItemMap *map, TTransactionLog *log)
    : m_slave(slave), m_map(map), m_log(log)
{
}

PServerItem TRegisterMap::Find(TItemKind kind, int addr) const
{
    if (!m_map || addr < 0 || addr > 0xFFFF)
        return nullptr;
    return m_map->FindServerItemByAddress(std::uint16_t(addr), kind);
}

bool TRegisterMap::IsFloat(const TServerItem &item) const
{
    return m_slave == rmTcp && item.Kind == ikHoldingRegister && item.FloatFormat;
}

std::optional<std::uint16_t> TRegisterMap::RegisterValue(const TVariant &value)
{
    const std::optional<std::int64_t> rounded = value.RoundToInteger();
    if (!rounded || *rounded < std::numeric_limits<std::int32_t>::min() ||
        *rounded > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::uint16_t(std::uint64_t(*rounded) & 0xFFFF);
}

void TRegisterMap::Store(PServerItem item, const TVariant &value)
{
    item->Value = value;
    if (m_map)
        m_map->UpdateServerItem(item);
}

// ---------------------------------------------------------------------------
// Log lines.

void TRegisterMap::LogReadRefused(TItemKind kind, int addr)
{
    if (!m_log)
        return;
    if (m_slave == rmSerial)
        m_log->LogServerReadError(kind, std::uint16_t(addr));
    else if (kind == ikHoldingRegister)
        LogTcp(ltExcp, QStringLiteral("Not valid register: %1").arg(addr));
    else
        LogTcp(ltExcp, QStringLiteral("Not valid %1: %2").arg(ItemKindWord(kind)).arg(addr));
}

void TRegisterMap::LogWriteStatus(TItemKind kind, int addr, std::uint16_t value, TItemWriteStatus status)
{
    // The log line is written for refusals only.
    if (m_log)
        m_log->LogServerWriteError(kind, std::uint16_t(addr), value, status);
}

void TRegisterMap::LogTcp(int logType, const QString &text)
{
    if (m_log)
        MemoSync::Add(TLogType(logType), m_log, text);
}

// The TCP lines go to the memo and, while file logging is on, to the file;
// without either their text is not made.
bool TRegisterMap::TcpLinesShown() const
{
    return m_log && m_log->WantsSyncLines();
}

// Makes the text of a TCP line exactly long enough for the function code and
// `bytes` more bytes, puts the function code and gives where the next byte
// goes. The log copies what it is given, so one buffer serves every line
// without a new allocation.
char16_t *TRegisterMap::HexLine(std::uint8_t function, qsizetype bytes)
{
    m_lineText.resize(3 * (1 + bytes));
    return PutHexByte(reinterpret_cast<char16_t *>(m_lineText.data()), function);
}

// The request summary: the function code, then the first four bytes of the
// request data (address and count, or address and value).
void TRegisterMap::LogRequest(const TModBusRequestBuffer &request)
{
    if (!TcpLinesShown())
        return;
    char16_t *p = HexLine(request.FunctionCode, 4);
    for (int i = 0; i < 4; ++i)
        p = PutHexByte(p, request.MBPData[size_t(i)]);
    LogTcp(ltRecv, m_lineText);
}

// The exception reply as the TX line shows it.
void TRegisterMap::LogException(std::uint8_t function, ExceptionCode code)
{
    if (!TcpLinesShown())
        return;
    PutHexByte(HexLine(std::uint8_t(function | kExceptionFlag), 1), std::uint8_t(code));
    LogTcp(ltSent, m_lineText);
}

// ---------------------------------------------------------------------------
// One address at a time.

bool TRegisterMap::CanRead(TItemKind kind, std::uint16_t addr)
{
    const bool allow = Find(kind, addr) != nullptr;
    if (!allow)
        LogReadRefused(kind, addr);
    return allow;
}

TItemWriteStatus TRegisterMap::CanWriteCoil(std::uint16_t addr, bool value)
{
    const TItemWriteStatus status = CoilWriteStatus(Find(ikCoil, addr));
    LogWriteStatus(ikCoil, addr, value ? 1 : 0, status);
    return status;
}

TItemWriteStatus TRegisterMap::CanWriteRegister(std::uint16_t addr, std::uint16_t value)
{
    const TItemWriteStatus status = WriteStatus(Find(ikHoldingRegister, addr), double(value));
    LogWriteStatus(ikHoldingRegister, addr, value, status);
    return status;
}

TItemWriteStatus TRegisterMap::WriteStatus(const TServerItem *item, double value) const
{
    const TItemWriteStatus status = RegisterWriteStatus(item, value);
    if (status == iwsAllowWrite && m_valueCheck && !m_valueCheck(*item, value).isEmpty())
        return iwsIllegalValue;
    return status;
}

bool TRegisterMap::BitValue(TItemKind kind, std::uint16_t addr) const
{
    const PServerItem item = Find(kind, addr);
    return item && item->Value.AsBoolean();
}

std::uint16_t TRegisterMap::RegisterWord(TItemKind kind, std::uint16_t addr) const
{
    const PServerItem item = Find(kind, addr);
    if (!item)
        throw ETorvanError(QStringLiteral("No item"));
    const std::optional<std::uint16_t> word = RegisterValue(item->Value);
    if (!word)
        throw ERangeError(QStringLiteral("Invalid variant type conversion"));
    return *word;
}

void TRegisterMap::SetCoil(std::uint16_t addr, bool value)
{
    if (const PServerItem item = Find(ikCoil, addr))
        Store(item, TVariant::ShortInt(value ? 1 : 0));
}

void TRegisterMap::SetRegister(std::uint16_t addr, std::uint16_t value)
{
    if (const PServerItem item = Find(ikHoldingRegister, addr))
        Store(item, TVariant::Word(value));
}

void TRegisterMap::RestoreRegister(std::uint16_t addr, const TVariant &value)
{
    if (const PServerItem item = Find(ikHoldingRegister, addr))
        Store(item, value);
}

// ---------------------------------------------------------------------------
// Whole requests.

ExceptionCode TRegisterMap::ReadBits(TItemKind kind, int first, int count, std::span<bool> bits,
                                     const TModBusRequestBuffer &request)
{
    LogRequest(request);
    count = std::min(count, int(bits.size()));
    for (int i = 0; i < count; ++i) {
        const PServerItem item = Find(kind, first + i);
        if (!item) {
            LogReadRefused(kind, first + i);
            std::fill(bits.begin(), bits.end(), false);
            LogException(request.FunctionCode, exIllegalDataAddress);
            return exIllegalDataAddress;
        }
        bits[size_t(i)] = item->Value.AsBoolean();
    }
    if (!TcpLinesShown())
        return exNone;
    // The reply as the TX line shows it: byte count, then the bits packed
    // from the lowest bit of the first byte.
    QByteArray image((count + 7) / 8 + 1, '\0');
    image[0] = char(image.size() - 1);
    for (int i = 0; i < count; ++i)
        if (bits[size_t(i)])
            image[1 + i / 8] = char(image[1 + i / 8] | (1 << (i % 8)));
    char16_t *p = HexLine(request.FunctionCode, image.size());
    for (const char byte : std::as_const(image))
        p = PutHexByte(p, std::uint8_t(byte));
    LogTcp(ltSent, m_lineText);
    return exNone;
}

ExceptionCode TRegisterMap::ReadRegisters(TItemKind kind, int first, int count,
                                          std::span<std::uint16_t> words, const TModBusRequestBuffer &request)
{
    LogRequest(request);
    const int total = count;
    count = std::min(count, int(words.size()));
    ExceptionCode error = exNone;
    int i = 0;
    while (i < count) {
        const int addr = first + i;
        const PServerItem item = Find(kind, addr);
        if (!item) {
            LogReadRefused(kind, addr);
            error = exIllegalDataAddress;
            break;
        }
        if (IsFloat(*item)) {
            // Both halves of the single must be in the request.
            if (i + 1 >= count) {
                LogReadRefused(kind, addr + 1);
                error = exIllegalDataAddress;
                break;
            }
            const std::uint32_t bits = SingleBits(item->Value.AsDouble());
            words[size_t(i)] = std::uint16_t(bits >> 16);
            words[size_t(i) + 1] = std::uint16_t(bits & 0xFFFF);
            i += 2;
        } else {
            const std::optional<std::uint16_t> word = RegisterValue(item->Value);
            if (!word) {
                LogTcp(ltExcp, QStringLiteral("Not valid value in register: %1").arg(addr));
                error = exServerDeviceFailure;
                break;
            }
            words[size_t(i)] = *word;
            i += 1;
        }
    }
    if (error != exNone) {
        // Nothing of a refused read goes out.
        std::fill(words.begin(), words.end(), std::uint16_t(0));
        LogException(request.FunctionCode, error);
        return error;
    }
    if (!TcpLinesShown())
        return exNone;
    // The reply as the TX line shows it: byte count, then each register high byte first.
    char16_t *p = HexLine(request.FunctionCode, 1 + 2 * qsizetype(count));
    p = PutHexByte(p, std::uint8_t(2 * total));
    for (int k = 0; k < count; ++k) {
        p = PutHexByte(p, std::uint8_t(words[size_t(k)] >> 8));
        p = PutHexByte(p, std::uint8_t(words[size_t(k)] & 0xFF));
    }
    LogTcp(ltSent, m_lineText);
    return exNone;
}

ExceptionCode TRegisterMap::WriteCoils(int first, int count, std::span<const bool> bits,
                                       const TModBusRequestBuffer &request)
{
    LogRequest(request);
    count = std::min(count, int(bits.size()));
    // Every coil is checked before any changes.
    for (int i = 0; i < count; ++i) {
        const int addr = first + i;
        const TItemWriteStatus status = CoilWriteStatus(Find(ikCoil, addr));
        if (status != iwsAllowWrite) {
            LogWriteStatus(ikCoil, addr, bits[size_t(i)] ? 1 : 0, status);
            LogException(request.FunctionCode, CodeOf(status));
            return CodeOf(status);
        }
    }
    for (int i = 0; i < count; ++i)
        if (const PServerItem item = Find(ikCoil, first + i))
            Store(item, TVariant::ShortInt(bits[size_t(i)] ? 1 : 0));
    return exNone;
}

ExceptionCode TRegisterMap::WriteRegisters(int first, int count, std::span<const std::uint16_t> words,
                                           const TModBusRequestBuffer &request,
                                           const TStoredItems &storedItems)
{
    LogRequest(request);
    count = std::min(count, int(words.size()));

    // Check every register before any changes.
    struct Change
    {
        std::uint16_t addr;
        TVariant value;
    };
    std::vector<Change> changes;
    int i = 0;
    while (i < count) {
        const int addr = first + i;
        PServerItem item = Find(ikHoldingRegister, addr);
        const std::uint16_t raw = words[size_t(i)];
        const bool isFloat = item && IsFloat(*item);
        if (isFloat && i + 1 >= count)
            item = nullptr; // its second register is not in the request
        const TVariant value = isFloat ? SingleValue(raw, words[size_t(i) + 1]) : TVariant::Word(raw);
        const TItemWriteStatus status = WriteStatus(item, value.AsDouble());
        if (status != iwsAllowWrite) {
            LogWriteStatus(ikHoldingRegister, addr, raw, status);
            LogException(request.FunctionCode, CodeOf(status));
            return CodeOf(status);
        }
        changes.push_back({item->Addr, value});
        i += isFloat ? 2 : 1;
    }

    // Then store each value, in register order, and hand them on together.
    std::vector<TStoredWrite> stored;
    for (const Change &change : changes) {
        const PServerItem item = Find(ikHoldingRegister, change.addr);
        if (!item)
            continue;
        stored.push_back({item, change.addr, item->Value});
        Store(item, change.value);
    }
    if (!storedItems || storedItems(stored))
        return exNone;
    if (!m_map)
        return exNone;
    // Not carried out: the PLC hears so, and reads back the values in force.
    for (auto it = stored.rbegin(); it != stored.rend(); ++it)
        if (const PServerItem again = Find(ikHoldingRegister, it->addr))
            Store(again, it->old);
    LogException(request.FunctionCode, exServerDeviceFailure);
    return exServerDeviceFailure;
}
