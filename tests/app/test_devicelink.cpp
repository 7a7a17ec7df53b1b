// The device link driven through the program's real window: the reply
// handlers on their own, and the whole poll machine against the simulated
// Torvan on a pseudo-terminal line.
#include "app/TorvanProgram.h"
#include "common/RecordingMessageBoxes.h"
#include "settings/FilesFolder.h"
#include "settings/IniFile.h"
#include "torvan-sim/TorvanSim.h"
#include "ui/SelectCom.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <vector>

using namespace modbus;
using namespace torvansim;

namespace {

const QString kShy = QString(QChar(0x00AD));
const QString kSup1 = QString(QChar(0x00B9));
// Generous: the machine is shared and slow.
constexpr int kWaitMs = 60000;

struct Published
{
    QString tag;
    double value;
    bool maximum;
};

class DeviceLinkTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SetProgramFolder(dir.path());
    }
    void TearDown() override
    {
        program.reset();
        sim.reset();
        SetProgramFolder(QString());
    }

    void WriteConfig(const QString &text)
    {
        QFile file(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }
    QString ReadConfig(const QString &key)
    {
        TIniFile ini(ConfigFileName());
        return ini.ReadString(QStringLiteral("Torvan"), key, QStringLiteral("<missing>"));
    }

    // The simulator on a pseudo-terminal, recording the writes it carries out.
    void StartSim(SimConfig config = {})
    {
        config.noise = false;
        sim = std::make_unique<TorvanSim>(config);
        QString error;
        ASSERT_TRUE(sim->startOnPty(&error)) << error.toStdString();
        sim->responder().setWriteObserver([this](const WriteEvent &e) { writes.push_back(e); });
    }

    // The program, built on the config.ini written before; the publisher records.
    TTorvanProgram &Build()
    {
        program = std::make_unique<TTorvanProgram>();
        device().Callbacks().PublishPlcItem = [this](TPlcItem item, double value, bool max) {
            const QString tag = PlcItemTag(item);
            published.push_back({tag, value, max});
        };
        return *program;
    }
    // Built and shown: WM_STARTLINKS starts the device link.
    TTorvanProgram &Start(const QString &model = QStringLiteral("tvm_T400"), const QString &extra = {})
    {
        WriteConfig(QStringLiteral("[Torvan]\nPort=%1\nModel=%2\n%3").arg(sim->clientPath(), model, extra));
        Build();
        window().show();
        return *program;
    }

    TfrmTorvanCalc &window() { return program->window(); }
    TDeviceLink &device() { return program->device(); }
    TDevicePanel &panel() { return program->panel(); }

    // The read-back is done and the cycle has read the temperature.
    void WaitForCycle()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window().ledTemperatureC->Text().isEmpty(); }, kWaitMs))
            << "poll step " << device().PollStep();
    }
    bool Written(Instrument instrument, quint16 address) const
    {
        for (const WriteEvent &e : writes)
            if (e.instrument == instrument && e.address == address)
                return true;
        return false;
    }
    // The last value written to a register, or -1.
    int LastWrite(Instrument instrument, quint16 address) const
    {
        int v = -1;
        for (const WriteEvent &e : writes)
            if (e.instrument == instrument && e.address == address)
                v = e.value;
        return v;
    }

    static TTransactionInfo Reply(TServerReply kind)
    {
        TTransactionInfo info;
        info.Reply = kind;
        return info;
    }

    QTemporaryDir dir;
    RecordingMessageBoxes boxes;
    std::unique_ptr<TorvanSim> sim;
    std::unique_ptr<TTorvanProgram> program;
    std::vector<WriteEvent> writes;
    std::vector<Published> published;
};

// ---------------------------------------------------------------------------
// Reply handlers, fed directly

TEST_F(DeviceLinkTest, FullScaleBecomesTheFlowBoundAndLowersTheField)
{
    WriteConfig(QStringLiteral("[Torvan]\nReservoirFlow=25\n[Modbus]\nUsePlcLink=1\n"));
    Build();
    TDeviceLink &d = device();
    TfrmTorvanCalc &w = window();
    d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanRF, Reply(srNormalReply), 33128, 2, {0x41A0, 0x0000});
    EXPECT_EQ(w.Torvan1.RFMaxVol, 20.0f);
    EXPECT_EQ(w.edtReservoirFlow->UpperBound(), 20);
    EXPECT_EQ(w.edtReservoirFlow->text(), QStringLiteral("20"));
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].tag, QStringLiteral("RF"));
    EXPECT_EQ(published[0].value, 20.0);
    EXPECT_TRUE(published[0].maximum);

    d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanDF, Reply(srNormalReply), 33128, 2, {0x3E99, 0x999A});
    EXPECT_NEAR(w.Torvan1.DFMaxVol, 0.3f, 1e-7);
    EXPECT_EQ(w.edtDilutionFlow->UpperBound(), static_cast<long double>(w.Torvan1.DFMaxVol));
}

TEST_F(DeviceLinkTest, AFullScaleThatIsNoPositiveNumberBoundsNothing)
{
    Build();
    TDeviceLink &d = device();
    TfrmTorvanCalc &w = window();
    for (const QList<quint16> &regs : {QList<quint16>{0, 0}, QList<quint16>{0xC1A0, 0},
                                       QList<quint16>{0x7FC0, 0}, QList<quint16>{0x7F80, 0}}) {
        d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanRF, Reply(srNormalReply), 33128, 2, regs);
        EXPECT_EQ(w.edtReservoirFlow->UpperBound(), 20);
        EXPECT_EQ(w.edtReservoirFlow->text(), QStringLiteral("6"));
    }
    EXPECT_TRUE(published.empty());
}

TEST_F(DeviceLinkTest, SetPointsAndLimitsReadBackIntoTheFields)
{
    WriteConfig(QStringLiteral("[Torvan]\nTemp=62\n[Modbus]\nUsePlcLink=1\n"));
    Build();
    TDeviceLink &d = device();
    TfrmTorvanCalc &w = window();

    d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanRF, Reply(srNormalReply), 33, 1, {9600});
    EXPECT_EQ(w.Torvan1.spRFlow, 6.0);
    EXPECT_EQ(w.edtReservoirFlow->text(), QStringLiteral("6"));
    d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanDF, Reply(srNormalReply), 33, 1, {16000});
    EXPECT_EQ(w.Torvan1.spDFlow, 10.0);

    // 60.5 and 30.5 go to the even neighbours 60 and 30.
    d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanTC, Reply(srNormalReply), 148, 1, {605});
    EXPECT_EQ(w.edtTemp->UpperBound(), 60);
    EXPECT_EQ(w.edtTemp->text(), QStringLiteral("60"));
    w.edtTemp->setText(QStringLiteral("25"));
    d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanTC, Reply(srNormalReply), 150, 1, {305});
    EXPECT_EQ(w.edtTemp->LowerBound(), 30);
    EXPECT_EQ(w.edtTemp->text(), QStringLiteral("30"));

    d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanTC, Reply(srNormalReply), 127, 1, {425});
    EXPECT_EQ(w.Torvan1.spTC, 42.5);
    EXPECT_EQ(w.edtTemp->text(), QStringLiteral("42.5"));

    // Published: RF and DF values, RT maximum (not the minimum), RT value.
    ASSERT_EQ(published.size(), 4u);
    EXPECT_EQ(published[0].tag, QStringLiteral("RF"));
    EXPECT_EQ(published[1].tag, QStringLiteral("DF"));
    EXPECT_EQ(published[2].tag, QStringLiteral("RT"));
    EXPECT_TRUE(published[2].maximum);
    EXPECT_EQ(published[2].value, 60.0);
    EXPECT_EQ(published[3].tag, QStringLiteral("RT"));
    EXPECT_FALSE(published[3].maximum);
    EXPECT_EQ(published[3].value, 42.5);
}

TEST_F(DeviceLinkTest, UnitIndexCaptionsTheFlowLabelsAndSetsTheDecimals)
{
    Build();
    TDeviceLink &d = device();
    TfrmTorvanCalc &w = window();
    // The decimals write one count of the full scale (20 until one is read:
    // 0.000625, six), whatever the unit; without a full scale, the unit's.
    d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanRF, Reply(srNormalReply), 47, 1, {2});
    EXPECT_EQ(w.Label4->Caption(), QStringLiteral("Reservoir Flow (ml min") + kShy + kSup1 + ")");
    EXPECT_EQ(w.Label16->Caption(), w.Label4->Caption());
    EXPECT_EQ(w.edtReservoirFlow->Decimals(), 6);
    w.Torvan1.RFMaxVol = 0;
    d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanRF, Reply(srNormalReply), 47, 1, {2});
    EXPECT_EQ(w.edtReservoirFlow->Decimals(), 1);

    d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanRF, Reply(srNormalReply), 47, 1, {12});
    EXPECT_EQ(w.Label4->Caption(), QStringLiteral("Reservoir Flow "));
    EXPECT_EQ(w.Torvan1.RF_UnitIdx, 12);

    // A litre-based unit: the field keeps four decimals, so 0.006 l/min is not 0.
    d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanRF, Reply(srNormalReply), 47, 1, {0});
    EXPECT_EQ(w.Label16->Caption(), QStringLiteral("Reservoir Flow (l min") + kShy + kSup1 + ")");
    EXPECT_EQ(w.edtReservoirFlow->Decimals(), 4);
    w.edtReservoirFlow->SetValue(0.006L);
    EXPECT_EQ(w.edtReservoirFlow->text(), QStringLiteral("0.006"));

    d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanDF, Reply(srNormalReply), 47, 1, {3});
    EXPECT_EQ(w.Label6->Caption(), QStringLiteral("Dilution Flow (l h") + kShy + kSup1 + ")");
    EXPECT_EQ(w.Label15->Caption(), w.Label6->Caption());
}

TEST_F(DeviceLinkTest, MeasuredValuesShowOnTheLeds)
{
    Build();
    TDeviceLink &d = device();
    TfrmTorvanCalc &w = window();
    d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanRF, Reply(srNormalReply), 32, 1, {16000});
    EXPECT_EQ(w.ledRFlowMfc->Text(), QStringLiteral("10.00"));
    d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanDF, Reply(srNormalReply), 32, 1, {9600});
    EXPECT_EQ(w.ledDFlowMfc->Text(), QStringLiteral("6.00"));
    d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanTC, Reply(srNormalReply), 28, 1, {398});
    EXPECT_EQ(w.ledTemperatureC->Text(), QStringLiteral("39.8"));
    EXPECT_FLOAT_EQ(w.Torvan1.msTemp, 39.8f);
    d.mcTorvan1PTInputRegistersRead(&d.mcTorvan1PT, Reply(srNormalReply), 8, 2, {0x3F81, 0xB2F0});
    EXPECT_EQ(w.ledPressureTrans->Text(), QStringLiteral("1.01327"));
}

TEST_F(DeviceLinkTest, FaultCountersEmptyTheLeds)
{
    Build();
    TDeviceLink &d = device();
    TfrmTorvanCalc &w = window();
    auto good = [&] {
        d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanDF, Reply(srNormalReply), 32, 1, {16000});
    };
    auto silent = [&] { d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanDF, Reply(srNone), 32, 1, {0}); };
    // One read in three unanswered: good replies in between do not reset the count.
    for (int failure = 1; failure <= 4; ++failure) {
        good();
        good();
        silent();
        EXPECT_EQ(w.Torvan1.DF_FaultCounter, failure);
        EXPECT_EQ(w.ledDFlowMfc->Text(), QStringLiteral("10.00"));
    }
    silent();
    EXPECT_EQ(w.ledDFlowMfc->Text(), QString());
    EXPECT_EQ(w.Torvan1.DF_FaultCounter, 0);
    good();
    EXPECT_EQ(w.ledDFlowMfc->Text(), QStringLiteral("10.00"));

    // Other reply kinds count nothing and change nothing.
    for (TServerReply kind : {srExceptionReply, srInvalidFrame, srUnexpectedReply, srUnmatchedReply})
        d.mcTorvanTCHoldingRegistersRead(&d.mcTorvanTC, Reply(kind), 28, 1, {0});
    EXPECT_EQ(w.Torvan1.TC_FaultCounter, 0);
    EXPECT_EQ(w.ledTemperatureC->Text(), QString());

    // The transducer: six consecutive failures; a good reply resets the count.
    auto pt = [&](TServerReply kind) {
        d.mcTorvan1PTInputRegistersRead(&d.mcTorvan1PT, Reply(kind), 8, 2, {0x3F80, 0});
    };
    pt(srNormalReply);
    for (int i = 0; i < 5; ++i)
        pt(srNone);
    pt(srNormalReply);
    EXPECT_EQ(w.Torvan1.Pbar_FaultCounter, 0);
    for (int i = 0; i < 5; ++i)
        pt(srNone);
    EXPECT_EQ(w.ledPressureTrans->Text(), QStringLiteral("1.00000"));
    pt(srNone);
    EXPECT_EQ(w.ledPressureTrans->Text(), QString());
}

TEST_F(DeviceLinkTest, AddressSetsAddressTheControllers)
{
    WriteConfig(QStringLiteral("[Torvan]\nAddressID=1\n"));
    Build();
    TDeviceLink &d = device();
    EXPECT_EQ(d.mcTorvanRF.ServerAddress(), 110);
    EXPECT_EQ(d.mcTorvanDF.ServerAddress(), 111);
    EXPECT_EQ(d.mcTorvanTC.ServerAddress(), 120);
    EXPECT_EQ(d.mcTorvanTC.Tag(), 120);
    EXPECT_EQ(d.mcTorvan1PT.ServerAddress(), 150);
    d.SetDeviceAddresses(0);
    EXPECT_EQ(d.mcTorvanRF.Tag(), 10);
    EXPECT_EQ(d.mcTorvanDF.Tag(), 11);
    EXPECT_EQ(d.mcTorvanTC.ServerAddress(), 20);
    d.SetDeviceAddresses(2); // only from a hand-edited file: nothing changes
    EXPECT_EQ(d.mcTorvanRF.ServerAddress(), 10);
}

// ---------------------------------------------------------------------------
// Start-up and Setup

TEST_F(DeviceLinkTest, NoPortConfiguredRunsSetupAndCancelStartsNothing)
{
    Build();
    int shown = 0;
    panel().RunSetupDialog = [&](TfrmComSelect &) {
        ++shown;
        return int(QDialog::Rejected);
    };
    window().show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 1; }, kWaitMs));
    EXPECT_FALSE(device().PollTimerActive());
    EXPECT_FALSE(window().btnRefresh->isEnabled());
    EXPECT_FALSE(device().mcConnection.Active());
    EXPECT_FALSE(QFile::exists(ConfigFileName()));
}

TEST_F(DeviceLinkTest, APortThatFailsToOpenIsReportedAndPollingWaits)
{
    WriteConfig(QStringLiteral("[Torvan]\nPort=%1\n").arg(dir.filePath(QStringLiteral("no-such-port"))));
    Build();
    window().show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.errors.isEmpty(); }, kWaitMs));
    EXPECT_TRUE(boxes.errors[0].startsWith(QStringLiteral("Could not open serial port")))
        << boxes.errors[0].toStdString();
    // The alarm check's device-port flag follows the connection at every check.
    EXPECT_FALSE(device().mcConnection.Active());
    EXPECT_TRUE(window().btnRefresh->isEnabled());
    EXPECT_TRUE(device().PollTimerActive());
    EXPECT_EQ(device().PollStep(), 23);
    // Refresh does nothing while the port is closed.
    window().btnRefresh->click();
    EXPECT_TRUE(window().btnRefresh->isEnabled());
    EXPECT_EQ(device().PollStep(), 23);
    // Closing the window stops the ticks.
    window().close();
    EXPECT_FALSE(device().PollTimerActive());
}

TEST_F(DeviceLinkTest, APortThatAppearsLaterIsOpenedAndReadBack)
{
    StartSim();
    const QString link = dir.filePath(QStringLiteral("ttyTorvan"));
    WriteConfig(QStringLiteral("[Torvan]\nPort=%1\n").arg(link));
    Build();
    window().show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.errors.isEmpty(); }, kWaitMs));
    EXPECT_TRUE(device().Reopening());
    ASSERT_TRUE(QFile::link(sim->clientPath(), link));
    WaitForCycle();
    EXPECT_TRUE(device().mcConnection.Active());
    EXPECT_FALSE(device().Reopening());
    EXPECT_TRUE(Written(Instrument::RF, 34));
    EXPECT_EQ(boxes.errors.size(), 1);
}

TEST_F(DeviceLinkTest, ALostPortIsReopenedAndReadBack)
{
    StartSim();
    Start();
    WaitForCycle();
    // The connection reports a loss as a close it did not get from us.
    writes.clear();
    device().mcConnection.Close();
    EXPECT_TRUE(device().Reopening());
    window().ledTemperatureC->SetText(QString());
    WaitForCycle();
    EXPECT_TRUE(device().mcConnection.Active());
    EXPECT_FALSE(device().Reopening());
    EXPECT_TRUE(Written(Instrument::RF, 34)); // the read-back ran again
    EXPECT_TRUE(boxes.errors.isEmpty());
}

TEST_F(DeviceLinkTest, SetupAppliesPortModelAndAddressesAndStoresThem)
{
    SimConfig config;
    config.addressSet = 1;
    StartSim(config);
    WriteConfig(QStringLiteral("[Torvan]\nPort=COM0\n"));
    Build();
    panel().RunSetupDialog = [&](TfrmComSelect &dialog) {
        // With "COM0" configured the simulator's pseudo-terminal is not among the system's ports.
        if (dialog.PortsComboBox->findText(sim->clientPath()) < 0)
            dialog.PortsComboBox->addItem(sim->clientPath());
        const int port = dialog.PortsComboBox->findText(sim->clientPath());
        EXPECT_EQ(dialog.ModelComboBox->currentText(), QStringLiteral("T400"));
        EXPECT_EQ(dialog.NumberComboBox->currentIndex(), 0);
        dialog.PortsComboBox->setCurrentIndex(port);
        dialog.ModelComboBox->setCurrentIndex(dialog.ModelComboBox->findText(QStringLiteral("T400L")));
        dialog.NumberComboBox->setCurrentIndex(1);
        return int(QDialog::Accepted);
    };
    window().show();
    WaitForCycle();
    TfrmTorvanCalc &w = window();
    EXPECT_EQ(device().mcTorvanRF.ServerAddress(), 110);
    EXPECT_EQ(device().mcTorvanTC.Tag(), 120);
    EXPECT_EQ(device().AddressSet(), 1);
    EXPECT_EQ(w.Torvan1.Model, tvm_T400L);
    EXPECT_EQ(w.TabSet1->count(), 1);
    EXPECT_EQ(w.Label1->Caption(), QStringLiteral("Permeation Tube Temp (\u00B0C)"));
    EXPECT_TRUE(w.edtPermRate->isEnabled());
    EXPECT_FALSE(w.Label20->isEnabled());
    EXPECT_TRUE(w.btnRefresh->isEnabled());
    EXPECT_EQ(ReadConfig(QStringLiteral("Port")), sim->clientPath());
    EXPECT_EQ(ReadConfig(QStringLiteral("Model")), QStringLiteral("tvm_T400L"));
    EXPECT_EQ(ReadConfig(QStringLiteral("AddressID")), QStringLiteral("1"));

    // Back to T400: the "Advanced" tab returns once, never twice.
    for (int i = 0; i < 2; ++i) {
        panel().RunSetupDialog = [&](TfrmComSelect &dialog) {
            dialog.PortsComboBox->setCurrentIndex(dialog.PortsComboBox->findText(sim->clientPath()));
            dialog.ModelComboBox->setCurrentIndex(0);
            dialog.NumberComboBox->setCurrentIndex(1);
            return int(QDialog::Accepted);
        };
        panel().btnComPortClick();
    }
    EXPECT_EQ(w.TabSet1->count(), 2);
    EXPECT_EQ(w.Label4->Caption().left(15), QStringLiteral("Reservoir Flow "));
    EXPECT_EQ(w.Label2->Caption(), QStringLiteral("Atmospheric pressure (in. Hg)"));
}

TEST_F(DeviceLinkTest, SetupCancelledChangesNothing)
{
    StartSim();
    Start();
    WaitForCycle();
    const QByteArray before = [&] {
        QFile f(ConfigFileName());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    panel().RunSetupDialog = [](TfrmComSelect &dialog) {
        dialog.ModelComboBox->setCurrentIndex(1);
        dialog.NumberComboBox->setCurrentIndex(1);
        return int(QDialog::Rejected);
    };
    panel().btnComPortClick();
    EXPECT_EQ(window().Torvan1.Model, tvm_T400);
    EXPECT_EQ(device().mcTorvanRF.ServerAddress(), 10);
    EXPECT_TRUE(device().mcConnection.Active());
    QFile f(ConfigFileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // Polling goes on.
    window().ledTemperatureC->SetText(QString());
    WaitForCycle();
}

TEST_F(DeviceLinkTest, SetupOnAPortThatFailsStoresNothing)
{
    StartSim();
    Start();
    WaitForCycle();
    panel().RunSetupDialog = [&](TfrmComSelect &dialog) {
        dialog.PortsComboBox->clear();
        dialog.PortsComboBox->addItem(dir.filePath(QStringLiteral("gone")));
        dialog.PortsComboBox->setCurrentIndex(0);
        return int(QDialog::Accepted);
    };
    window().btnComPort->click();
    ASSERT_EQ(boxes.errors.size(), 1);
    EXPECT_TRUE(boxes.errors[0].startsWith(QStringLiteral("Could not open serial port")));
    EXPECT_FALSE(device().PollTimerActive());
    EXPECT_EQ(ReadConfig(QStringLiteral("Port")), sim->clientPath());
}

// ---------------------------------------------------------------------------
// Against the simulator

// One request as the instruments receive it: address, function, register,
// and the count of a read or the value of a write.
struct WireRequest
{
    int address, function, reg, word;
    bool operator==(const WireRequest &) const = default;
};

std::ostream &operator<<(std::ostream &os, const WireRequest &r)
{
    return os << '{' << r.address << ", " << r.function << ", " << r.reg << ", " << r.word << '}';
}

// The poll machine's requests, one by one as the instruments get them: the
// read-back, the measurement cycle, and after Apply the write sequence and
// the cycle again; on the model without and the model with the pressure
// transducer, on both address sets. No request is ever queued behind the one
// on the line.
TEST_F(DeviceLinkTest, ThePollMachineSendsItsRequestsInOrderOneAtATime)
{
    struct Case
    {
        const char *model;
        int addressSet;
        int rf, df, tc;
    };
    for (const Case &k : {Case{"tvm_T400", 0, 10, 11, 20}, Case{"tvm_T400X", 1, 110, 111, 120}}) {
        SCOPED_TRACE(k.model);
        SimConfig config;
        config.addressSet = k.addressSet;
        StartSim(config);
        std::vector<WireRequest> requests;
        int mostQueued = 0;
        QObject::connect(
            &sim->connection(), &TModbusConnection::OnFrameReceive, &sim->connection(),
            [&](TModbusConnection *, const QByteArray &frame) {
                ASSERT_EQ(frame.size(), 8); // address, function, two words, check code
                auto word = [&](int at) { return quint8(frame[at]) << 8 | quint8(frame[at + 1]); };
                requests.push_back({quint8(frame[0]), quint8(frame[1]), word(2), word(4)});
                if (program)
                    mostQueued = std::max(mostQueued, device().mcConnection.CountPendingTransactions());
            });
        Start(QString::fromLatin1(k.model), QStringLiteral("AddressID=%1\n").arg(k.addressSet));

        const std::vector<WireRequest> readBack = {
            {k.rf, 3, 33128, 2}, {k.rf, 3, 47, 1},  {k.df, 3, 33128, 2}, {k.df, 3, 47, 1},
            {k.tc, 3, 148, 1},   {k.tc, 3, 150, 1}, {k.rf, 6, 34, 400},  {k.rf, 3, 33, 1},
            {k.df, 6, 34, 400},  {k.df, 3, 33, 1},  {k.tc, 3, 127, 1}};
        std::vector<WireRequest> cycle;
        if (k.model == QLatin1String("tvm_T400X"))
            cycle.push_back({150, 4, 8, 2});
        cycle.insert(cycle.end(), {{k.rf, 3, 32, 1}, {k.df, 3, 32, 1}, {k.tc, 3, 28, 1}});
        std::vector<WireRequest> expected = readBack;
        for (int i = 0; i < 2; ++i)
            expected.insert(expected.end(), cycle.begin(), cycle.end());
        ASSERT_TRUE(QTest::qWaitFor([&] { return requests.size() >= expected.size(); }, kWaitMs));
        EXPECT_EQ(std::vector<WireRequest>(requests.begin(), requests.begin() + expected.size()), expected);

        TfrmTorvanCalc &w = window();
        w.edtReservoirFlow->setText(QStringLiteral("6"));
        w.edtDilutionFlow->setText(QStringLiteral("10"));
        w.edtTemp->setText(QStringLiteral("40.25"));
        const std::size_t from = requests.size();
        w.btnApply->setEnabled(true);
        w.btnApply->click();
        // The temperature controller acknowledges 768 before step 8 comes, so
        // no step is held; the cycle follows the last write.
        expected = {{k.rf, 6, 33, 9600}, {k.df, 6, 33, 16000}, {k.tc, 6, 768, 5}, {k.tc, 6, 5376, 0},
                    {k.tc, 6, 127, 402}, {k.tc, 6, 768, 6},    {k.tc, 6, 5632, 0}};
        expected.insert(expected.end(), cycle.begin(), cycle.end());
        ASSERT_TRUE(QTest::qWaitFor([&] { return requests.size() >= from + 1 + expected.size(); }, kWaitMs));
        std::vector<WireRequest> after(requests.begin() + from, requests.end());
        // A cycle read already on its way when Apply came goes first.
        if (after.front().function != 6) {
            EXPECT_NE(std::find(cycle.begin(), cycle.end(), after.front()), cycle.end()) << after.front();
            after.erase(after.begin());
        }
        after.resize(expected.size());
        EXPECT_EQ(after, expected);
        EXPECT_EQ(mostQueued, 0);

        program.reset();
        sim.reset();
    }
}

TEST_F(DeviceLinkTest, ReadBackFillsFieldsLabelsAndLeds)
{
    SimConfig config;
    config.rfFlow = 5.5; // 8800 counts of 20
    config.dfUnit = 8;   // l/h
    StartSim(config);
    Start();
    WaitForCycle();
    TfrmTorvanCalc &w = window();
    EXPECT_EQ(w.Torvan1.RFMaxVol, 20.0f);
    EXPECT_EQ(w.edtReservoirFlow->text(), QStringLiteral("5.5"));
    EXPECT_EQ(w.edtDilutionFlow->text(), QStringLiteral("10"));
    EXPECT_EQ(w.edtTemp->text(), QStringLiteral("40"));
    EXPECT_EQ(w.edtTemp->UpperBound(), 60);
    EXPECT_EQ(w.edtTemp->LowerBound(), 30);
    EXPECT_EQ(w.Label16->Caption(), QStringLiteral("Reservoir Flow (ml min") + kShy + kSup1 + ")");
    EXPECT_EQ(w.Label15->Caption(), QStringLiteral("Dilution Flow (l h") + kShy + kSup1 + ")");
    EXPECT_EQ(LastWrite(Instrument::RF, 34), 400);
    EXPECT_EQ(LastWrite(Instrument::DF, 34), 400);
    // Measured values equal the set-points without noise once settled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ledDFlowMfc->Text().isEmpty(); }, kWaitMs));
    EXPECT_TRUE(w.ledPressureTrans->Text().isEmpty()); // no transducer on a T400
    // Step 12 ran the calculation: Apply is enabled.
    EXPECT_TRUE(w.btnApply->isEnabled());
}

TEST_F(DeviceLinkTest, ApplyWritesTheSetPointsAndTheSettings)
{
    StartSim();
    Start();
    WaitForCycle();
    TfrmTorvanCalc &w = window();
    w.edtReservoirFlow->setText(QStringLiteral("6"));
    w.edtDilutionFlow->setText(QStringLiteral("10"));
    w.edtTemp->setText(QStringLiteral("40.25"));
    writes.clear();
    w.btnApply->setEnabled(true);
    w.btnApply->click();
    EXPECT_TRUE(w.btnApply->isEnabled());
    EXPECT_EQ(ReadConfig(QStringLiteral("Temp")), QStringLiteral("40.25"));
    EXPECT_EQ(ReadConfig(QStringLiteral("DilutionFlow")), QStringLiteral("10"));
    EXPECT_EQ(w.Torvan1.spTC, 40.25);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Written(Instrument::TC, 5632); }, kWaitMs));
    std::vector<std::pair<quint16, quint16>> seq;
    for (const WriteEvent &e : writes)
        seq.push_back({e.address, e.value});
    const std::vector<std::pair<quint16, quint16>> expected = {{33, 9600}, {33, 16000}, {768, 5}, {5376, 0},
                                                               {127, 402}, {768, 6},    {5632, 0}};
    EXPECT_EQ(seq, expected);
    EXPECT_TRUE(device().TCWriteAck);
    // The cycle resumes.
    w.ledTemperatureC->SetText(QString());
    WaitForCycle();
}

TEST_F(DeviceLinkTest, EnterRecalculatesThenAppliesOnceApplyIsEnabled)
{
    Build();
    panel().RunSetupDialog = [](TfrmComSelect &) { return int(QDialog::Rejected); };
    TfrmTorvanCalc &w = window();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_FALSE(w.btnApply->isEnabled());
    w.edtTemp->setFocus();
    QTest::keyClick(w.edtTemp, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w.edtTemp, QStringLiteral("45"));
    // Apply disabled: Enter recalculates, which enables Apply.
    QTest::keyClick(w.edtTemp, Qt::Key_Return);
    EXPECT_TRUE(w.btnApply->isEnabled());
    EXPECT_FALSE(QFile::exists(ConfigFileName()));
    // Apply enabled: Enter runs Apply, which stores the inputs.
    QTest::keyClick(w.edtTemp, Qt::Key_Return);
    EXPECT_EQ(ReadConfig(QStringLiteral("Temp")), QStringLiteral("45"));
    EXPECT_TRUE(w.btnApply->isEnabled());
}

TEST_F(DeviceLinkTest, StopDevicePollingDiscardsQueuedRequests)
{
    StartSim();
    Start();
    WaitForCycle();
    TDeviceLink &d = device();
    for (int i = 0; i < 3; ++i)
        d.mcTorvanRF.ReadHoldingRegisters(32, 1);
    EXPECT_GE(d.mcConnection.CountPendingTransactions(), 2);
    d.StopDevicePolling();
    EXPECT_EQ(d.mcConnection.CountPendingTransactions(), 0);
}

TEST_F(DeviceLinkTest, ApplyWithTheLinkClosedStoresAndPublishesOnly)
{
    WriteConfig(QStringLiteral("[Torvan]\nModel=tvm_T400L\n[Modbus]\nUsePlcLink=1\n"));
    Build();
    TfrmTorvanCalc &w = window();
    w.edtPermRate->setText(QStringLiteral("0.07"));
    const double spBefore = w.Torvan1.spRFlow;
    panel().btnApplyClick();
    EXPECT_EQ(ReadConfig(QStringLiteral("PermeationRate")), QStringLiteral("0.07"));
    EXPECT_EQ(w.Torvan1.spRFlow, spBefore);
    ASSERT_EQ(published.size(), 6u);
    const char *tags[] = {"RF", "DF", "RT", "CONC", "CONC", "CONCU"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(published[i].tag, QString::fromLatin1(tags[i]));
        EXPECT_EQ(published[i].maximum, i == 4);
    }
    // The output's expanded uncertainty, as the window shows it.
    ASSERT_TRUE(w.Calc.Budget().has_value());
    EXPECT_EQ(published[5].value, double(w.Calc.Budget()->expanded));
    EXPECT_FALSE(device().PollTimerActive());
}

TEST_F(DeviceLinkTest, WriteSequenceHoldsWithoutAcknowledgeUntilRefresh)
{
    SimConfig config;
    config.faults.noAck768 = true;
    StartSim(config);
    Start();
    WaitForCycle();
    TfrmTorvanCalc &w = window();
    writes.clear();
    w.btnApply->setEnabled(true);
    w.btnApply->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Written(Instrument::DF, 33); }, kWaitMs));
    // Held at step 8, ticking without sending.
    ASSERT_TRUE(QTest::qWaitFor([&] { return device().PollStep() == 8; }, kWaitMs));
    QSignalSpy ticks(&device(), &TDeviceLink::PollTicked);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 4; }, kWaitMs));
    EXPECT_EQ(device().PollStep(), 8);
    EXPECT_TRUE(device().PollTimerActive());
    EXPECT_FALSE(Written(Instrument::TC, 127));
    EXPECT_FALSE(device().TCWriteAck);
    // Refresh leaves the hold through the read-back.
    w.ledTemperatureC->SetText(QString());
    w.btnRefresh->click();
    WaitForCycle();
    EXPECT_FALSE(Written(Instrument::TC, 127));
}

TEST_F(DeviceLinkTest, SilentControllerEmptiesItsLedAndTheOthersGoOn)
{
    SimConfig config;
    config.faults.silent[static_cast<int>(Instrument::DF)] = true;
    StartSim(config);
    Start();
    WaitForCycle();
    TfrmTorvanCalc &w = window();
    // Its reads in the read-back (full scale, unit, set-point) counted 3; two cycles more empty the LED.
    w.ledDFlowMfc->SetText(QStringLiteral("10.00"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.ledDFlowMfc->Text().isEmpty(); }, 120000))
        << "fault counter " << w.Torvan1.DF_FaultCounter;
    EXPECT_EQ(w.Torvan1.DF_FaultCounter, 0);
    EXPECT_EQ(w.Torvan1.RF_FaultCounter, 0);
    w.ledRFlowMfc->SetText(QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ledRFlowMfc->Text().isEmpty(); }, kWaitMs));
}

TEST_F(DeviceLinkTest, PressureTransducerModelReadsThePressureInItsCycle)
{
    SimConfig config;
    config.pressure = 1.25f;
    StartSim(config);
    Start(QStringLiteral("tvm_T400X"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().ledPressureTrans->Text().isEmpty(); }, kWaitMs));
    EXPECT_EQ(window().ledPressureTrans->Text(), QStringLiteral("1.25000"));
    EXPECT_EQ(window().Torvan1.spPTActualPressure, 1.25);
}

TEST_F(DeviceLinkTest, UnwritableSetPointIsReportedAndTheOthersAreWritten)
{
    SimConfig config;
    config.rfFullScale = 0.0f;
    StartSim(config);
    Start();
    WaitForCycle();
    TfrmTorvanCalc &w = window();
    EXPECT_EQ(w.edtReservoirFlow->UpperBound(), 20);
    w.edtReservoirFlow->setText(QStringLiteral("6"));
    writes.clear();
    w.btnApply->setEnabled(true);
    w.btnApply->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Written(Instrument::TC, 5632); }, kWaitMs));
    EXPECT_FALSE(Written(Instrument::RF, 33));
    EXPECT_EQ(LastWrite(Instrument::DF, 33), 16000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.errors.isEmpty(); }, kWaitMs));
    EXPECT_EQ(boxes.errors[0], QStringLiteral("The reservoir flow set-point 6 was not written: with the "
                                              "controller's full scale of 0 it does not fit the "
                                              "controller's register (0 to 65535)"));
}

// For a PLC write the set-point that does not fit is known before the PLC's
// reply: Apply raises with the reason (the PLC link answers exception 04 and
// logs it), and nothing is saved or sent, no other set-point either.
TEST_F(DeviceLinkTest, UnwritableSetPointOfAPlcWriteStopsTheApplyBeforeAnythingIsSent)
{
    SimConfig config;
    config.rfFullScale = 0.0f;
    StartSim(config);
    Start();
    WaitForCycle();
    RecordingLog log;
    window().SetTransactionLog(&log);
    window().edtReservoirFlow->setText(QStringLiteral("6"));
    const QByteArray iniBefore = [] {
        QFile f(ConfigFileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    writes.clear();
    QString refusal;
    try {
        panel().Apply(TApplyOrigin::Plc);
    } catch (const ETorvanError &e) {
        refusal = e.message();
    }
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("The reservoir flow set-point 6 was not written")))
        << refusal.toStdString();
    // A write sequence would run before the measurement cycles go on: two
    // more cycles without a write show that none started.
    const std::size_t rows = device().Trend().Buffer().Size();
    ASSERT_TRUE(QTest::qWaitFor([&] { return device().Trend().Buffer().Size() >= rows + 2; }, kWaitMs));
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(boxes.errors, QStringList());
    EXPECT_EQ(log.lines, QStringList());
    QFile ini(ConfigFileName());
    EXPECT_EQ(ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray(), iniBefore);
    EXPECT_TRUE(window().btnApply->isEnabled());
    window().SetTransactionLog(nullptr);
}

// ---------------------------------------------------------------------------
// The truth about set-points and readings

// A set-point the device does not take is not in force: once the write
// sequence is over the operator gets one error box naming each refused
// set-point and the controller's reason (a PLC write gets a log line per
// set-point instead), and the read-back puts the device's own set-points back
// into the fields, the record and the published items.
TEST_F(DeviceLinkTest, SetPointsTheDeviceDoesNotTakeAreReportedOnceAndReadBack)
{
    struct Case
    {
        const char *what;
        TApplyOrigin origin;
        std::vector<WriteFault> faults;
        const char *temp, *rf, *df;
        QStringList reported;
        const char *dfAfter; // what the device holds of the dilution flow afterwards
    };
    const Case cases[] = {
        {"a temperature below the controller's lower limit of 30.5 (the field's bound is 30)",
         TApplyOrigin::Operator,
         {},
         "30",
         "6",
         "10",
         {"The temperature set-point 30 was not taken by the device: exception 03 (illegal data value)"},
         "10"},
        {"a flow left unanswered and the temperature refused, the dilution flow taken",
         TApplyOrigin::Operator,
         {{Instrument::RF, 33, WriteFault::NoReply}, {Instrument::TC, 127, WriteFault::Refuse}},
         "45",
         "7",
         "12",
         {"The reservoir flow set-point 7 was not taken by the device: no reply",
          "The temperature set-point 45 was not taken by the device: exception 04 (server device failure)"},
         "12"},
        {"the same for a PLC write",
         TApplyOrigin::Plc,
         {{Instrument::RF, 33, WriteFault::NoReply}, {Instrument::TC, 127, WriteFault::Refuse}},
         "45",
         "7",
         "12",
         {"The reservoir flow set-point 7 was not taken by the device: no reply",
          "The temperature set-point 45 was not taken by the device: exception 04 (server device failure)"},
         "12"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimConfig config;
        config.faults.writes = c.faults;
        StartSim(config);
        Start();
        WaitForCycle();
        TfrmTorvanCalc &w = window();
        RecordingLog log;
        w.SetTransactionLog(&log);
        w.UsePlcLink = true;
        const QString outputBefore = w.edtDilutedOput->text();
        w.edtTemp->setText(QString::fromLatin1(c.temp));
        w.edtReservoirFlow->setText(QString::fromLatin1(c.rf));
        w.edtDilutionFlow->setText(QString::fromLatin1(c.df));
        writes.clear();
        published.clear();
        panel().Apply(c.origin);
        // Apply itself has nothing to say: the device answers later.
        EXPECT_EQ(boxes.errors, QStringList());
        EXPECT_EQ(w.Torvan1.spTC, QString::fromLatin1(c.temp).toDouble());

        // The read-back after the sequence brings the device's set-points back.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return w.edtTemp->text() == QLatin1String("40") &&
                       w.edtReservoirFlow->text() == QLatin1String("6");
            },
            kWaitMs))
            << w.edtTemp->text().toStdString() << " " << w.edtReservoirFlow->text().toStdString();
        EXPECT_EQ(w.edtDilutionFlow->text(), QString::fromLatin1(c.dfAfter));
        EXPECT_EQ(w.Torvan1.spTC, 40.0);
        EXPECT_EQ(w.Torvan1.spRFlow, 6.0);
        EXPECT_EQ(LastWrite(Instrument::DF, 33), QString::fromLatin1(c.df).toInt() * 1600);
        // The cycle runs again, the step 12 calculation with the device's
        // values behind it: the output is what Calculate gives for them.
        w.ledTemperatureC->SetText(QString());
        WaitForCycle();
        const QString output = w.edtDilutedOput->text();
        if (QString::fromLatin1(c.dfAfter) == QLatin1String("10")) {
            EXPECT_EQ(output, outputBefore);
        }
        w.btnCalculate->click();
        EXPECT_EQ(w.edtDilutedOput->text(), output);
        if (c.origin == TApplyOrigin::Operator) {
            // One box for the whole sequence, each set-point on a line of its own.
            EXPECT_EQ(boxes.errors, QStringList{c.reported.join(QLatin1Char('\n'))});
            EXPECT_EQ(log.lines, QStringList());
        } else {
            EXPECT_EQ(boxes.errors, QStringList());
            EXPECT_EQ(log.lines, c.reported);
        }
        // What the PLC reads last of the temperature and the reservoir flow is the device's.
        auto lastValue = [&](const char *tag) {
            double v = -1;
            for (const Published &p : published)
                if (p.tag == QLatin1String(tag) && !p.maximum)
                    v = p.value;
            return v;
        };
        EXPECT_EQ(lastValue("RT"), 40.0);
        EXPECT_EQ(lastValue("RF"), 6.0);

        w.SetTransactionLog(nullptr);
        boxes.errors.clear();
        program.reset();
        sim.reset();
    }
}

// Readings that are not refreshed are shown stale (the number kept, not in
// the lit colour) and count as lost: after two measurement cycles without a
// good reply while the cycle runs, and when no cycle runs (the write
// sequence held for the temperature controller's acknowledge, the line
// gone) after as long as two cycles can take. The next good reply makes a
// reading current again.
TEST_F(DeviceLinkTest, ReadingsNotRefreshedAreShownStaleAndCountAsLost)
{
    enum class Cause { TemperatureFails, HeldForAcknowledge, LineGone };
    struct Case
    {
        const char *what;
        Cause cause;
        std::vector<TTrendChannel> stale;
    };
    const Case cases[] = {
        {"the temperature controller answers its readings with exceptions",
         Cause::TemperatureFails,
         {tcTemperature}},
        {"the write sequence holds for the acknowledge",
         Cause::HeldForAcknowledge,
         {tcTemperature, tcReservoirFlow, tcDilutionFlow}},
        {"the simulator has gone", Cause::LineGone, {tcTemperature, tcReservoirFlow, tcDilutionFlow}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SimConfig config;
        config.faults.noAck768 = c.cause == Cause::HeldForAcknowledge;
        StartSim(config);
        Start();
        WaitForCycle();
        TfrmTorvanCalc &w = window();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.ledDFlowMfc->Text().isEmpty(); }, kWaitMs));
        const std::pair<TTrendChannel, TLedDisplay *> leds[] = {{tcTemperature, w.ledTemperatureC},
                                                                {tcReservoirFlow, w.ledRFlowMfc},
                                                                {tcDilutionFlow, w.ledDFlowMfc}};
        QSignalSpy staleSignals(&device(), &TDeviceLink::ReadingStale);
        switch (c.cause) {
        case Cause::TemperatureFails:
            sim->responder().faults().exception[int(Instrument::TC)] = true;
            break;
        case Cause::HeldForAcknowledge:
            w.btnApply->setEnabled(true);
            w.btnApply->click();
            break;
        case Cause::LineGone:
            sim->stop();
            break;
        }
        auto isStale = [&](TTrendChannel ch) {
            return std::find(c.stale.begin(), c.stale.end(), ch) != c.stale.end();
        };
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (const auto &[channel, led] : leds)
                    if (isStale(channel) && !led->Stale())
                        return false;
                return true;
            },
            kWaitMs));
        for (const auto &[channel, led] : leds) {
            SCOPED_TRACE(int(channel));
            const TDeviceReading &reading = device().Reading(channel);
            EXPECT_EQ(led->Stale(), isStale(channel));
            EXPECT_EQ(reading.stale, isStale(channel));
            EXPECT_EQ(reading.value.has_value(), !isStale(channel));
            // The old number stays readable, only no longer looks current (the
            // fault counters empty an LED only after five silent reads).
            EXPECT_FALSE(led->Text().isEmpty());
        }
        EXPECT_EQ(staleSignals.count(), int(c.stale.size()));

        // Current again with the next good reply.
        if (c.cause != Cause::LineGone) {
            if (c.cause == Cause::TemperatureFails)
                sim->responder().faults().exception[int(Instrument::TC)] = false;
            else
                w.btnRefresh->click(); // leaves the hold through the read-back
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    for (const auto &[channel, led] : leds)
                        if (led->Stale() || !device().Reading(channel).value)
                            return false;
                    return true;
                },
                kWaitMs));
        }
        program.reset();
        sim.reset();
    }
}

// OK in the setup dialog after changing only the model keeps the link on the
// port in use.
TEST_F(DeviceLinkTest, SetupKeepsThePortInUseWhenOnlyTheModelChanges)
{
    StartSim();
    Start();
    WaitForCycle();
    QString preselected;
    panel().RunSetupDialog = [&](TfrmComSelect &dialog) {
        preselected = dialog.PortsComboBox->currentText();
        dialog.ModelComboBox->setCurrentIndex(dialog.ModelComboBox->findText(QStringLiteral("T400X")));
        return int(QDialog::Accepted);
    };
    window().btnComPort->click();
    EXPECT_EQ(preselected, sim->clientPath());
    EXPECT_EQ(boxes.errors, QStringList());
    EXPECT_EQ(window().Torvan1.Port, sim->clientPath());
    EXPECT_EQ(ReadConfig(QStringLiteral("Port")), sim->clientPath());
    EXPECT_EQ(ReadConfig(QStringLiteral("Model")), QStringLiteral("tvm_T400X"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window().ledPressureTrans->Text().isEmpty(); }, kWaitMs));
}

// A flow set-point read back shows with its field's decimals, and Apply right
// after the read-back writes the counts the controller holds, for every unit
// (litre-based ones with four decimals, the others with one) and full scale,
// also where the field's decimals cannot carry every count.
TEST_F(DeviceLinkTest, ApplyAfterAReadBackWritesTheCountsReadBack)
{
    StartSim();
    Start();
    WaitForCycle();
    TDeviceLink &d = device();
    TfrmTorvanCalc &w = window();
    const QList<quint16> fullScales[] = {{0x3F00, 0x0000},  // 0.5
                                         {0x3E99, 0x999A},  // about 0.3
                                         {0x41A0, 0x0000}}; // 20
    for (int unit = 0; unit <= 9; ++unit) {
        for (const QList<quint16> &fullScale : fullScales) {
            for (const quint16 counts : {quint16(384), quint16(9601)}) {
                SCOPED_TRACE(testing::Message() << "unit " << unit << ", full scale " << std::hex
                                                << fullScale[0] << std::dec << ", " << counts << " counts");
                for (TModbusClient *client : {&d.mcTorvanRF, &d.mcTorvanDF}) {
                    d.mcTorvanTCHoldingRegistersRead(client, Reply(srNormalReply), 47, 1, {quint16(unit)});
                    d.mcTorvanTCHoldingRegistersRead(client, Reply(srNormalReply), 33128, 2, fullScale);
                    d.mcTorvanTCHoldingRegistersRead(client, Reply(srNormalReply), 33, 1, {counts});
                }
                writes.clear();
                w.btnApply->setEnabled(true);
                w.btnApply->click();
                ASSERT_TRUE(QTest::qWaitFor([&] { return Written(Instrument::DF, 33); }, kWaitMs));
                EXPECT_EQ(LastWrite(Instrument::RF, 33), counts) << w.edtReservoirFlow->text().toStdString();
                EXPECT_EQ(LastWrite(Instrument::DF, 33), counts) << w.edtDilutionFlow->text().toStdString();
            }
        }
    }
    EXPECT_EQ(boxes.errors, QStringList());
}

// The small litre-based flow read back from the device: 384 counts of a full
// scale of 0.5 l/min are 0.006 l/min in the field and the record, and Apply
// with nothing edited gives the controller its 384 counts again.
TEST_F(DeviceLinkTest, ASmallLitreFlowSurvivesTheReadBack)
{
    SimConfig config;
    config.rfUnit = 0; // l/min
    config.rfFullScale = 0.5f;
    config.rfFlow = 0.006; // 384 counts
    StartSim(config);
    Start();
    WaitForCycle();
    TfrmTorvanCalc &w = window();
    EXPECT_EQ(w.edtReservoirFlow->text(), QStringLiteral("0.006"));
    EXPECT_EQ(w.Torvan1.spRFlow, 0.006);
    writes.clear();
    w.btnApply->setEnabled(true);
    w.btnApply->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Written(Instrument::RF, 33); }, kWaitMs));
    EXPECT_EQ(LastWrite(Instrument::RF, 33), 384);
}

// Setup between the models with pressures in in. Hg and in. H2O and the one
// with pressures in bar converts the pressure inputs, in the fields and in
// config.ini, and recalculates; so does a change to the permeation model,
// whose output is in ng m-3.
TEST_F(DeviceLinkTest, SetupToAnotherModelConvertsThePressuresAndRecalculates)
{
    StartSim();
    Start(QStringLiteral("tvm_T400"), QStringLiteral("Pbar=29.96\nDp=1.5\n"));
    WaitForCycle();
    TfrmTorvanCalc &w = window();
    const QString ratioBefore = w.edtRatio->text();
    auto setupTo = [&](const char *model) {
        panel().RunSetupDialog = [model](TfrmComSelect &dialog) {
            dialog.ModelComboBox->setCurrentIndex(dialog.ModelComboBox->findText(QLatin1String(model)));
            return int(QDialog::Accepted);
        };
        window().btnComPort->click();
    };
    // The results are what Calculate gives for the new model.
    auto expectCalculated = [&] {
        const QString output = w.edtDilutedOput->text(), ratio = w.edtRatio->text();
        w.btnCalculate->click();
        EXPECT_EQ(w.edtDilutedOput->text(), output);
        EXPECT_EQ(w.edtRatio->text(), ratio);
    };

    // 29.96 in. Hg = 1.01456 bar; 1.5 in. H2O = 0.00374 bar.
    setupTo("T400X");
    EXPECT_EQ(w.Label2->Caption(), QStringLiteral("Atmospheric pressure (bar a)"));
    EXPECT_EQ(w.edtPbar->text(), QStringLiteral("1.0146"));
    EXPECT_EQ(w.edtDp->text(), QStringLiteral("0.0037"));
    EXPECT_EQ(ReadConfig(QStringLiteral("Pbar")), QStringLiteral("1.0146"));
    EXPECT_EQ(ReadConfig(QStringLiteral("Dp")), QStringLiteral("0.0037"));
    // The same pressures in other units: the ratio stays what it was.
    EXPECT_EQ(w.edtRatio->text(), ratioBefore);
    expectCalculated();

    // Back to in. Hg (through the field's four decimals).
    setupTo("T400");
    EXPECT_EQ(w.edtPbar->text(), QStringLiteral("29.9611"));
    EXPECT_EQ(w.edtDp->text(), QStringLiteral("1.4854"));
    EXPECT_EQ(ReadConfig(QStringLiteral("Pbar")), QStringLiteral("29.9611"));
    expectCalculated();

    // The permeation model: the output follows from the permeation rate at once.
    setupTo("T400L");
    EXPECT_EQ(w.edtPbar->text(), QStringLiteral("29.9611"));
    EXPECT_EQ(w.Label7->Caption(),
              QStringLiteral("Diluted Output Concentration (ng m") + kShy + QChar(0x00B3) + QLatin1Char(')'));
    expectCalculated();
    EXPECT_EQ(boxes.errors, QStringList());
}

} // namespace
