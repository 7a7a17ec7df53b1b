#include "plc/PlcLink.h"

#include "calc/FloatText.h"
#include "calc/GlobalUnit.h"
#include "modbus/Delay.h"
#include "modbus/ModbusConnection.h"
#include "modbus/ModbusServer.h"
#include "plc/ModbusConnectionEditor.h"
#include "plc/PlcTcpSettings.h"
#include "plc/ServerItemMap.h"
#include "plc/TransactionLog.h"
#include "settings/FilesFolder.h"
#include "settings/IniFile.h"
#include "widgets/MessageBoxes.h"

#include <QAction>
#include <bit>
#include <cmath>
#include <limits>

using namespace modbus;

namespace {

const QString kFailedToOpen = QStringLiteral("Failed to open Modbus connection");

// The function code group of the TCP log lines ("%2.2x ").
QString FunctionGroup(std::uint8_t function)
{
    return QStringLiteral("%1 ").arg(function, 2, 16, QLatin1Char('0'));
}

// The request summary: the function code, then the first four bytes of the
// request data (address and count, or address and value).
QString RequestSummary(const TModBusRequestBuffer &request)
{
    return FunctionGroup(request.FunctionCode) +
           BytesToHexStr(QByteArrayView(reinterpret_cast<const char *>(request.MBPData.data()), 4), 3);
}

// The exception reply as the TX line shows it.
QString ExceptionText(std::uint8_t function, std::uint8_t code)
{
    const char byte = char(code);
    return FunctionGroup(std::uint8_t(function | kExceptionFlag)) +
           BytesToHexStr(QByteArrayView(&byte, 1), 0);
}

// A float item's value as the bit pattern of the nearest single.
std::uint32_t SingleBits(double value)
{
    return std::bit_cast<std::uint32_t>(static_cast<float>(value));
}

} // namespace

TPlcLink::TPlcLink(TfrmModbusConnection *window, TServerItemMap *map, TPlcLinkHost host, QObject *parent)
    : QObject(parent), m_window(window), m_map(map), m_host(std::move(host))
{
    m_server = window->ModbusServer();
    m_tcp = window->IdModBusServer();
    if (TModbusServer *server = window->ModbusServer()) {
        server->OnAcceptCommand = [this](TModbusServer *s, std::uint8_t c, bool &a) {
            TPlcRequestScope scope;
            ModbusServer1AcceptCommand(s, c, a);
        };
        server->OnCanReadCoil = [this](TModbusServer *s, std::uint16_t a, bool &r) {
            TPlcRequestScope scope;
            ModbusServer1CanReadCoil(s, a, r);
        };
        server->OnCanReadDiscreteInput = [this](TModbusServer *s, std::uint16_t a, bool &r) {
            TPlcRequestScope scope;
            ModbusServer1CanReadDiscreteInput(s, a, r);
        };
        server->OnCanReadHoldingRegister = [this](TModbusServer *s, std::uint16_t a, bool &r) {
            TPlcRequestScope scope;
            ModbusServer1CanReadHoldingRegister(s, a, r);
        };
        server->OnCanReadInputRegister = [this](TModbusServer *s, std::uint16_t a, bool &r) {
            TPlcRequestScope scope;
            ModbusServer1CanReadInputRegister(s, a, r);
        };
        server->OnCanWriteCoil = [this](TModbusServer *s, std::uint16_t a, bool v, TItemWriteStatus &r) {
            TPlcRequestScope scope;
            ModbusServer1CanWriteCoil(s, a, v, r);
        };
        server->OnCanWriteHoldingRegister = [this](TModbusServer *s, std::uint16_t a, std::uint16_t v,
                                                   TItemWriteStatus &r) {
            TPlcRequestScope scope;
            ModbusServer1CanWriteHoldingRegister(s, a, v, r);
        };
        server->OnGetCoilValue = [this](TModbusServer *s, std::uint16_t a, bool &v) {
            TPlcRequestScope scope;
            ModbusServer1GetCoilValue(s, a, v);
        };
        server->OnGetDiscreteInputValue = [this](TModbusServer *s, std::uint16_t a, bool &v) {
            TPlcRequestScope scope;
            ModbusServer1GetDiscreteInputValue(s, a, v);
        };
        server->OnGetHoldingRegisterValue = [this](TModbusServer *s, std::uint16_t a, std::uint16_t &v) {
            TPlcRequestScope scope;
            ModbusServer1GetHoldingRegisterValue(s, a, v);
        };
        server->OnGetInputRegisterValue = [this](TModbusServer *s, std::uint16_t a, std::uint16_t &v) {
            TPlcRequestScope scope;
            ModbusServer1GetInputRegisterValue(s, a, v);
        };
        server->OnSetCoilValue = [this](TModbusServer *s, std::uint16_t a, bool v) {
            TPlcRequestScope scope;
            ModbusServer1SetCoilValue(s, a, v);
        };
        server->OnSetHoldingRegisterValue = [this](TModbusServer *s, std::uint16_t a, std::uint16_t v) {
            TPlcRequestScope scope;
            ModbusServer1SetHoldingRegisterValue(s, a, v);
        };
    }
    if (TIdModBusServer *tcp = window->IdModBusServer()) {
        tcp->OnReadHoldingRegisters = [this](const TIdContext &s, int r, int c, TModRegisterData &d,
                                             const TModBusRequestBuffer &b, std::uint8_t &e) {
            TPlcRequestScope scope;
            msrPLCReadHoldingRegisters(s, r, c, d, b, e);
        };
        tcp->OnWriteRegisters = [this](const TIdContext &s, int r, int c, const TModRegisterData &d,
                                       const TModBusRequestBuffer &b, std::uint8_t &e) {
            TPlcRequestScope scope;
            msrPLCWriteRegisters(s, r, c, d, b, e);
        };
        tcp->OnAcceptConnection = [this](const TIdContext &peer) {
            if (PlcClientAllowed(m_tcpSettings.AllowedClients, peer.PeerAddress))
                return true;
            LogLine(QStringLiteral("Connection from %1 refused: not among the allowed clients")
                        .arg(PeerText(peer.PeerAddress)));
            return false;
        };
    }
    if (TModbusConnection *connection = window->ModbusConnection()) {
        connect(connection, &TModbusConnection::OnBeforeOpen, this, [this](TModbusConnection *c) {
            LogLine(QStringLiteral("Opening Modbus connection on %1...").arg(c->Port()));
        });
        connect(connection, &TModbusConnection::OnAfterOpen, this, [this](TModbusConnection *) {
            LogLine(QStringLiteral("Modbus connection has been successfully opened.\r\n"));
        });
        connect(connection, &TModbusConnection::OnBeforeClose, this, [this](TModbusConnection *) {
            if (!m_destroying)
                LogLine(QStringLiteral("Closing Modbus connection..."));
        });
        connect(connection, &TModbusConnection::OnAfterClose, this, [this](TModbusConnection *) {
            if (!m_destroying)
                LogLine(QStringLiteral("Modbus Connection has been closed.\r\n"));
        });
        connect(connection, &TModbusConnection::OnFrameReceive, this,
                [this](TModbusConnection *, const QByteArray &data) {
                    if (m_window)
                        m_window->TransactionLog()->LogFrame(data, false);
                });
        connect(connection, &TModbusConnection::OnFrameSend, this,
                [this](TModbusConnection *, const QByteArray &data) {
                    if (m_window)
                        m_window->TransactionLog()->LogFrame(data, true);
                });
    }
    connect(window->ServerOptionsItem, &QAction::triggered, this, [this] { ServerOptionsItemClick(); });
    connect(window->DiscardTransactionsItem, &QAction::triggered, this,
            [this] { DiscardTransactionsItemClick(); });
}

TPlcLink::~TPlcLink()
{
    // The slaves may outlive the link: leave no handler that points here.
    if (m_server) {
        m_server->OnAcceptCommand = nullptr;
        m_server->OnCanReadCoil = nullptr;
        m_server->OnCanReadDiscreteInput = nullptr;
        m_server->OnCanReadHoldingRegister = nullptr;
        m_server->OnCanReadInputRegister = nullptr;
        m_server->OnCanWriteCoil = nullptr;
        m_server->OnCanWriteHoldingRegister = nullptr;
        m_server->OnGetCoilValue = nullptr;
        m_server->OnGetDiscreteInputValue = nullptr;
        m_server->OnGetHoldingRegisterValue = nullptr;
        m_server->OnGetInputRegisterValue = nullptr;
        m_server->OnSetCoilValue = nullptr;
        m_server->OnSetHoldingRegisterValue = nullptr;
    }
    if (m_tcp) {
        m_tcp->OnReadHoldingRegisters = nullptr;
        m_tcp->OnWriteRegisters = nullptr;
        m_tcp->OnAcceptConnection = nullptr;
    }
}

void TPlcLink::LogLine(const QString &text)
{
    if (m_window)
        m_window->LogString(text);
}

void TPlcLink::LogTcp(int logType, const QString &text)
{
    if (m_window)
        MemoSync::Add(TLogType(logType), m_window->TransactionLog(), text);
}

// ---------------------------------------------------------------------------
// Start-up and status.

bool TPlcLink::StartPlcLink()
{
    try {
        MbusInitialise();
    } catch (const std::exception &e) {
        MessageBoxes().Error(m_window, ExceptionText(e));
        return false;
    }
    if (!m_window)
        return false; // the program closed during the wait
    if (m_host.EnableAlarmTimer)
        m_host.EnableAlarmTimer();
    if (m_map && m_host.OutputConc) {
        m_map->UpdateHoldingRegisterValue(0, TVariant::Double(m_host.OutputConc()), QStringLiteral("CONC"),
                                          itValue);
        if (m_host.CalcMaxOutputConc)
            m_map->UpdateHoldingRegisterValue(0, TVariant::Double(m_host.CalcMaxOutputConc()),
                                              QStringLiteral("CONC"), itMaxVal);
    }
    return true;
}

void TPlcLink::OpenChosenLink()
{
    switch (m_window->ModbusType()) {
    case mtRTU:
        if (TModbusConnection *connection = m_window->ModbusConnection(); connection && !connection->Active())
            connection->Open();
        break;
    case mtTCP:
        if (TIdModBusServer *tcp = m_window->IdModBusServer(); tcp && !tcp->Active()) {
            tcp->setDefaultPort(m_tcpSettings.TcpPort);
            tcp->setBindAddress(m_tcpSettings.BindAddress.isEmpty()
                                    ? QHostAddress()
                                    : QHostAddress(m_tcpSettings.BindAddress));
            try {
                tcp->setActive(true);
            } catch (const std::runtime_error &e) {
                throw ETorvanError(QString::fromUtf8(e.what()));
            }
        }
        break;
    }
}

void TPlcLink::MbusInitialise()
{
    UseIniFile(ConfigFileName(), [this](TIniFile &ini) {
        m_window->LoadSettings(ini);
        m_tcpSettings = ReadPlcTcpSettings(ini);
    });
    m_window->ToolsLogTransactionsToFileItem->setChecked(m_window->LogTransactionsToFile());
    LogLine(QString());
    LogLine(m_window->LogTransactionsToFile()
                ? QStringLiteral("*** Transactions are now being logged to both screen and file.")
                : QStringLiteral("*** Transactions are now being logged to screen only."));
    LogLine(QString());
    if (m_map)
        m_map->LoadServerItems(ServerItemsFileName());

    if (m_host.ShowWaitBox)
        m_host.ShowWaitBox(QStringLiteral("Initialising Modbus Remote Link..."),
                           QStringLiteral("Modbus...."));
    // The wait box goes whatever happens, even if the link itself is gone by then.
    struct HideOnExit
    {
        std::function<void()> hide;
        ~HideOnExit()
        {
            if (hide)
                hide();
        }
    } hideOnExit{m_host.HideWaitBox};

    // Events run meanwhile: the device polling goes on, and the program may
    // even close.
    QPointer<TPlcLink> alive(this);
    Delay(5, 0);
    if (!alive || !m_window)
        return;
    try {
        OpenChosenLink();
        UpdateConnectionStatus();
    } catch (const std::exception &e) {
        LogLine(QStringLiteral("Failed to open Modbus connection. %1\r\n").arg(ExceptionText(e)));
        throw ETorvanError(kFailedToOpen);
    }
}

void TPlcLink::ShowModbusSettings()
{
    bool failed = false;
    try {
        if (m_window->EditModbusConnection(m_window->ModbusConnection(),
                                           QStringLiteral("Modbus Connection Options"))) {
            UseIniFile(ConfigFileName(), [this](TIniFile &ini) { m_window->SaveSettings(ini); });
            try {
                UseIniFile(ConfigFileName(),
                           [this](TIniFile &ini) { m_tcpSettings = ReadPlcTcpSettings(ini); });
                OpenChosenLink();
            } catch (const std::exception &e) {
                // The box only says that the link failed: the log keeps why.
                LogLine(QStringLiteral("Failed to open Modbus connection. %1\r\n").arg(ExceptionText(e)));
                throw;
            }
        }
    } catch (const std::exception &) {
        failed = true;
    }
    UpdateConnectionStatus();
    if (failed)
        throw ETorvanError(kFailedToOpen);
}

void TPlcLink::UpdateConnectionStatus()
{
    TModbusConnection *connection = m_window->ModbusConnection();
    if (connection && connection->Active())
        LogLine(QStringLiteral("Modbus connection: Opened [%1]").arg(connection->Port()));
    else
        LogLine(QStringLiteral("Modbus connection: Closed"));
    const TModbusServer *server = m_window->ModbusServer();
    LogLine(QStringLiteral("Local server address: %1").arg(server ? server->Address() : 0));
}

void TPlcLink::ServerOptionsItemClick()
{
    TModbusServer *server = m_window->ModbusServer();
    if (!server)
        return;
    const std::optional<QString> text = MessageBoxes().Input(
        m_window, QStringLiteral("Modbus Server Options"),
        QStringLiteral("Enter the address of a local server (acceptable values are 1 through 247):"),
        QString::number(server->Address()));
    if (!text)
        return;
    try {
        const std::optional<int> address = TextToInt(*text);
        if (!address)
            throw ETorvanError(QStringLiteral("'%1' is not a valid server address.").arg(*text));
        if (*address < 1 || *address > 247)
            throw ETorvanError(QStringLiteral("Value must be between %1 and %2").arg(1).arg(247));
        server->setAddress(*address);
        UseIniFile(ConfigFileName(), [this](TIniFile &ini) { m_window->SaveSettings(ini); });
        UpdateConnectionStatus();
    } catch (const std::exception &e) {
        MessageBoxes().Error(m_window, ExceptionText(e));
    }
}

void TPlcLink::DiscardTransactionsItemClick()
{
    if (TModbusConnection *connection = m_window->ModbusConnection())
        connection->DiscardPendingTransactions();
    LogLine(QString());
    LogLine(QStringLiteral("*** Pending Modbus transactions are being discarded..."));
    LogLine(QString());
}

// ---------------------------------------------------------------------------
// The serial slave: one item per data address.

void TPlcLink::ModbusServer1AcceptCommand(TModbusServer *, std::uint8_t Command, bool &Accept)
{
    Accept = (Command >= 1 && Command <= 6) || Command == 15 || Command == 16;
}

namespace {

PServerItem Find(TServerItemMap *map, std::uint16_t address, TItemKind kind)
{
    return map ? map->FindServerItemByAddress(address, kind) : nullptr;
}

} // namespace

void TPlcLink::ModbusServer1CanReadCoil(TModbusServer *, std::uint16_t BitAddr, bool &Allow)
{
    Allow = Find(m_map, BitAddr, ikCoil) != nullptr;
    if (!Allow && m_window)
        m_window->LogServerReadError(ikCoil, BitAddr);
}

void TPlcLink::ModbusServer1CanReadDiscreteInput(TModbusServer *, std::uint16_t BitAddr, bool &Allow)
{
    Allow = Find(m_map, BitAddr, ikDiscreteInput) != nullptr;
    if (!Allow && m_window)
        m_window->LogServerReadError(ikDiscreteInput, BitAddr);
}

void TPlcLink::ModbusServer1CanReadHoldingRegister(TModbusServer *, std::uint16_t RegAddr, bool &Allow)
{
    Allow = Find(m_map, RegAddr, ikHoldingRegister) != nullptr;
    if (!Allow && m_window)
        m_window->LogServerReadError(ikHoldingRegister, RegAddr);
}

void TPlcLink::ModbusServer1CanReadInputRegister(TModbusServer *, std::uint16_t RegAddr, bool &Allow)
{
    Allow = Find(m_map, RegAddr, ikInputRegister) != nullptr;
    if (!Allow && m_window)
        m_window->LogServerReadError(ikInputRegister, RegAddr);
}

void TPlcLink::ModbusServer1CanWriteCoil(TModbusServer *, std::uint16_t BitAddr, bool BitValue,
                                         TItemWriteStatus &Status)
{
    const PServerItem item = Find(m_map, BitAddr, ikCoil);
    Status = item && item->Writeable ? iwsAllowWrite : iwsIllegalAddress;
    if (m_window)
        m_window->LogServerWriteError(ikCoil, BitAddr, BitValue ? 1 : 0, Status);
}

void TPlcLink::ModbusServer1CanWriteHoldingRegister(TModbusServer *, std::uint16_t RegAddr,
                                                    std::uint16_t RegValue, TItemWriteStatus &Status)
{
    const PServerItem item = Find(m_map, RegAddr, ikHoldingRegister);
    if (!item || !item->Writeable)
        Status = iwsIllegalAddress;
    else if (double(RegValue) < item->MinValue.AsDouble() || double(RegValue) > item->MaxValue.AsDouble())
        Status = iwsIllegalValue;
    else
        Status = iwsAllowWrite;
    if (m_window)
        m_window->LogServerWriteError(ikHoldingRegister, RegAddr, RegValue, Status);
}

std::optional<std::uint16_t> TPlcLink::RegisterValue(const TVariant &value)
{
    const std::optional<std::int64_t> rounded = value.RoundToInteger();
    if (!rounded || *rounded < std::numeric_limits<std::int32_t>::min() ||
        *rounded > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::uint16_t(std::uint64_t(*rounded) & 0xFFFF);
}

namespace {

// A value the Get handlers cannot send: the slave answers exception 04.
std::uint16_t RegisterOrThrow(const TServerItem *item)
{
    if (!item)
        throw ETorvanError(QStringLiteral("No item"));
    const std::optional<std::uint16_t> word = TPlcLink::RegisterValue(item->Value);
    if (!word)
        throw ERangeError(QStringLiteral("Invalid variant type conversion"));
    return *word;
}

} // namespace

void TPlcLink::ModbusServer1GetCoilValue(TModbusServer *, std::uint16_t BitAddr, bool &BitValue)
{
    const PServerItem item = Find(m_map, BitAddr, ikCoil);
    BitValue = item && item->Value.AsBoolean();
}

void TPlcLink::ModbusServer1GetDiscreteInputValue(TModbusServer *, std::uint16_t BitAddr, bool &BitValue)
{
    const PServerItem item = Find(m_map, BitAddr, ikDiscreteInput);
    BitValue = item && item->Value.AsBoolean();
}

void TPlcLink::ModbusServer1GetHoldingRegisterValue(TModbusServer *, std::uint16_t RegAddr,
                                                    std::uint16_t &RegValue)
{
    RegValue = RegisterOrThrow(Find(m_map, RegAddr, ikHoldingRegister));
}

void TPlcLink::ModbusServer1GetInputRegisterValue(TModbusServer *, std::uint16_t RegAddr,
                                                  std::uint16_t &RegValue)
{
    RegValue = RegisterOrThrow(Find(m_map, RegAddr, ikInputRegister));
}

void TPlcLink::ModbusServer1SetCoilValue(TModbusServer *, std::uint16_t BitAddr, bool BitValue)
{
    if (const PServerItem item = Find(m_map, BitAddr, ikCoil)) {
        item->Value = TVariant::ShortInt(BitValue ? 1 : 0);
        m_map->UpdateServerItem(item);
    }
}

void TPlcLink::ModbusServer1SetHoldingRegisterValue(TModbusServer *, std::uint16_t RegAddr,
                                                    std::uint16_t RegValue)
{
    if (const PServerItem item = Find(m_map, RegAddr, ikHoldingRegister)) {
        item->Value = TVariant::Word(RegValue);
        m_map->UpdateServerItem(item);
    }
}

// ---------------------------------------------------------------------------
// The TCP slave: the holding registers, an item with Addr N as register N.

void TPlcLink::msrPLCReadHoldingRegisters(const TIdContext &, int RegNr, int Count, TModRegisterData &Data,
                                          const TModBusRequestBuffer &RequestBuffer, std::uint8_t &ErrorCode)
{
    LogTcp(ltRecv, RequestSummary(RequestBuffer));
    const int count = std::min(Count, int(Data.size()));
    QByteArray image;
    int i = 0;
    while (i < count) {
        const int regNr = RegNr + i;
        const PServerItem item =
            regNr <= 0xFFFF ? Find(m_map, std::uint16_t(regNr), ikHoldingRegister) : nullptr;
        if (!item) {
            LogTcp(ltExcp, QStringLiteral("Not valid register: %1").arg(regNr));
            ErrorCode = exIllegalDataAddress;
            break;
        }
        if (item->FloatFormat) {
            // Both halves of the single must be in the request.
            if (i + 1 >= count) {
                LogTcp(ltExcp, QStringLiteral("Not valid register: %1").arg(regNr + 1));
                ErrorCode = exIllegalDataAddress;
                break;
            }
            const std::uint32_t bits = SingleBits(item->Value.AsDouble());
            Data[size_t(i)] = std::uint16_t(bits >> 16);
            Data[size_t(i) + 1] = std::uint16_t(bits & 0xFFFF);
            TServerItemMap::UpdateOutgoingString(image, Data[size_t(i)]);
            TServerItemMap::UpdateOutgoingString(image, Data[size_t(i) + 1]);
            i += 2;
        } else {
            const std::optional<std::uint16_t> word = RegisterValue(item->Value);
            if (!word) {
                LogTcp(ltExcp, QStringLiteral("Not valid value in register: %1").arg(regNr));
                ErrorCode = exServerDeviceFailure;
                break;
            }
            Data[size_t(i)] = *word;
            TServerItemMap::UpdateOutgoingString(image, *word);
            i += 1;
        }
    }
    if (ErrorCode != exNone) {
        // Nothing of a refused read goes out.
        Data.fill(0);
        LogTcp(ltSent, ExceptionText(RequestBuffer.FunctionCode, ErrorCode));
        return;
    }
    image.prepend(char(2 * Count));
    LogTcp(ltSent, FunctionGroup(RequestBuffer.FunctionCode) + BytesToHexStr(image, int(image.size()) - 1));
}

void TPlcLink::msrPLCWriteRegisters(const TIdContext &, int RegNr, int Count, const TModRegisterData &Data,
                                    const TModBusRequestBuffer &RequestBuffer, std::uint8_t &ErrorCode)
{
    LogTcp(ltRecv, RequestSummary(RequestBuffer));
    const int count = std::min(Count, int(Data.size()));
    const auto refuse = [&](int regNr, std::uint16_t raw, TItemWriteStatus status) {
        if (m_window)
            m_window->LogServerWriteError(ikHoldingRegister, std::uint16_t(regNr), raw, status);
        ErrorCode = status == iwsIllegalValue ? exIllegalDataValue : exIllegalDataAddress;
        LogTcp(ltSent, ExceptionText(RequestBuffer.FunctionCode, ErrorCode));
    };

    // Check every register before any changes.
    struct Change
    {
        std::uint16_t addr;
        TVariant value;
    };
    std::vector<Change> changes;
    int i = 0;
    while (i < count) {
        const int regNr = RegNr + i;
        const PServerItem item =
            regNr <= 0xFFFF ? Find(m_map, std::uint16_t(regNr), ikHoldingRegister) : nullptr;
        const std::uint16_t raw = Data[size_t(i)];
        if (!item || !item->Writeable || (item->FloatFormat && i + 1 >= count))
            return refuse(regNr, raw, iwsIllegalAddress);
        TVariant value;
        if (item->FloatFormat) {
            const std::uint32_t bits = (std::uint32_t(raw) << 16) | Data[size_t(i) + 1];
            value = TVariant::Double(double(std::bit_cast<float>(bits)));
        } else {
            value = TVariant::Word(raw);
        }
        const double number = value.AsDouble();
        // A NaN compares with nothing: it is no value within the bounds.
        if (!(number >= item->MinValue.AsDouble() && number <= item->MaxValue.AsDouble()))
            return refuse(regNr, raw, iwsIllegalValue);
        changes.push_back({item->Addr, value});
        i += item->FloatFormat ? 2 : 1;
    }

    // Then store each value and hand the four tags on, in register order.
    for (const Change &change : changes) {
        const PServerItem item = Find(m_map, change.addr, ikHoldingRegister);
        if (!item)
            continue; // removed while an earlier Apply of this request ran
        const TVariant old = item->Value;
        item->Value = change.value;
        m_map->UpdateServerItem(item);
        if (!IsApplyTag(item->TagName)) {
            LogTcp(ltExcp, QStringLiteral("Not valid Tag: %1").arg(item->TagName));
            continue;
        }
        QString why;
        const QString tag = item->TagName;
        if (ApplyPlcWrite(item, &why)) {
            if (!m_map)
                return;
            continue;
        }
        if (!m_map)
            return;
        // Not carried out: the PLC hears so, and reads back the value in force.
        if (const PServerItem again = Find(m_map, change.addr, ikHoldingRegister)) {
            again->Value = old;
            m_map->UpdateServerItem(again);
        }
        ErrorCode = exServerDeviceFailure;
        LogTcp(ltSent, ExceptionText(RequestBuffer.FunctionCode, ErrorCode));
        return;
    }
}

// ---------------------------------------------------------------------------
// PLC writes applied to the Torvan.

bool TPlcLink::IsApplyTag(const QString &tag)
{
    return tag == QLatin1String("CONC") || tag == QLatin1String("RT") || tag == QLatin1String("RF") ||
           tag == QLatin1String("DF");
}

bool TPlcLink::ApplyPlcWrite(PServerItem Item, QString *why)
{
    if (!Item || !IsApplyTag(Item->TagName))
        return true;
    m_pendingApplies.emplace_back(Item->TagName, Item->Value.AsDouble());
    if (m_applying)
        return true; // the running Apply takes it up when it is done; its outcome only reaches the log
    QPointer<TPlcLink> alive(this);
    m_applying = true;
    bool first = true;
    bool applied = true;
    while (!m_pendingApplies.empty()) {
        const auto [tag, value] = m_pendingApplies.front();
        m_pendingApplies.pop_front();
        try {
            if (m_host.ApplyPlcWrite)
                m_host.ApplyPlcWrite(tag, value);
        } catch (const std::exception &e) {
            if (!alive)
                throw;
            // Later writes still get their Apply.
            const QString reason = ExceptionText(e);
            LogLine(QStringLiteral("[Write Request Error] %1 = %2 was not applied: %3")
                        .arg(tag, FloatToStrGeneral(value), reason));
            if (first) {
                applied = false;
                if (why)
                    *why = reason;
            }
        }
        if (!alive)
            return applied;
        first = false;
    }
    m_applying = false;
    return applied;
}
