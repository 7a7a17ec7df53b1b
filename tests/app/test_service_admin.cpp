// The service as a plant administrator runs it, each case a real
// TorvanCalcMB --service process on a files folder with torvan-sim on a
// pseudo-terminal and pymodbus as the PLC: SIGHUP reloads config.ini and the
// service keeps serving; the file log holds the PLC's transactions; records
// that cannot be opened are one line, and one more when they are written
// again; a device port that comes back is one line; a full disk (a small
// tmpfs) gives two lines, not one per save; an Apply cut by SIGTERM is in the
// records; measured values do not rewrite ServerItems.dat.
#include "app/program_support.h"
#include "common/PeerProcess.h"
#include "common/SaveCounter.h"
#include "plc/plclink_support.h"
#include "records/RecordReader.h"
#include "records/RecordStore.h"
#include "settings/FilesFolder.h"
#include "torvan-sim/TorvanSim.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/mount.h>

using namespace torvansim;
using namespace plclinktest;

namespace {

constexpr int kWaitMs = 60000;

using Service = programtest::ServiceProcess;

// The PLC reads "SP1" (data address 19) until it gives a number (the slave serves).
bool Serving(quint16 port, Service &service)
{
    return QTest::qWaitFor(
               [&] {
                   return programtest::ReadTcpRegister(port, 19) >= 0 ||
                          service.process.state() == QProcess::NotRunning;
               },
               kWaitMs) &&
           service.process.state() == QProcess::Running;
}

// TransactionLog.txt as text (UTF-16LE).
QString TransactionLogText()
{
    QFile f(TransactionLogFileName());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return QString(reinterpret_cast<const QChar *>(b.constData()), b.size() / 2);
}

QStringList EventTexts(const QString &records, TRecordKind kind)
{
    QStringList texts;
    for (const TRecordEvent &e : TRecordReader(records).Events({}))
        if (e.kind == kind)
            texts << e.text;
    return texts;
}

// SIGHUP used to end the service at once (status 129, no line, no record).
// Now it reads config.ini again: the alarm band and file logging take
// effect, a new model is named as needing a restart, the PLC is served
// throughout, and from then on its requests and replies are in
// TransactionLog.txt; the reload is one line and one record.
TEST(ServiceAdmin, SighupReloadsTheSettingsAndTheFileLogHoldsThePlcsTransactions)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    programtest::ProgramSurroundings surroundings;
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    const quint16 port = FreeTcpPort();
    ASSERT_TRUE(programtest::WriteTcpPlcConfig(surroundings.sim.clientPath(), port));
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("CONC", 1, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), true, true),
         Record("SP1", 20, ikHoldingRegister, Word(0), Word(0), Word(65535), true, false)}));

    Service service(surroundings.dir.path());
    ASSERT_TRUE(Serving(port, service)) << service.errors().toStdString();
    EXPECT_FALSE(TransactionLogText().contains(QStringLiteral("RX: "))) << "file logging is off";

    // The administrator edits config.ini and asks for a reload.
    {
        QFile ini(ConfigFileName());
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        QByteArray text = ini.readAll();
        ini.close();
        text.replace("Model=tvm_T400\n", "Model=tvm_T400X\n");
        text.replace("[General]\n", "[General]\nLogTransactionsToFile=1\n");
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(text + "[Alarms]\nTempBand=2\n");
    }
    service.signal(SIGHUP);
    ASSERT_TRUE(service.waitFor(QStringLiteral("Settings reloaded from"))) << service.errors().toStdString();
    ASSERT_TRUE(service.waitFor(QStringLiteral("take effect at the next start")))
        << service.errors().toStdString();
    const QString lines = service.errors();
    const QString reloaded = lines.split('\n').filter(QStringLiteral("Settings reloaded from")).value(0);
    EXPECT_TRUE(reloaded.contains(QStringLiteral("[Alarms]"))) << reloaded.toStdString();
    EXPECT_TRUE(reloaded.contains(QStringLiteral("[General] LogTransactionsToFile")))
        << reloaded.toStdString();
    const QString later = lines.split('\n').filter(QStringLiteral("take effect at the next start")).value(0);
    EXPECT_TRUE(later.contains(QStringLiteral("[Torvan] Model"))) << later.toStdString();
    EXPECT_EQ(service.process.state(), QProcess::Running);

    // Still serving; the PLC's read and write are in the file.
    EXPECT_EQ(programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"r", 19, 1}, QJsonArray{"w", 19, 1234}}),
              (QJsonArray{QJsonArray{0}, "ok"}))
        << service.errors().toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return TransactionLogText().contains(QStringLiteral("RX: 06 00 13 04 D2")); }, kWaitMs))
        << TransactionLogText().toStdString();
    const QString log = TransactionLogText();
    EXPECT_TRUE(
        log.contains(QStringLiteral("*** Transactions are now being logged to both screen and file.")));
    EXPECT_TRUE(log.contains(QStringLiteral("] RX: 03 00 13 00 01"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("] TX: 03 02 00 00"))) << log.toStdString();

    ASSERT_TRUE(service.stop()) << service.errors().toStdString();
    const QString records = QDir(surroundings.dir.path()).filePath(RecordsFileName());
    EXPECT_EQ(
        EventTexts(records, TRecordKind::Program).filter(QStringLiteral("Settings reloaded from")).size(), 1);
    surroundings.sim.stop();
    SetProgramFolder(QString());
}

// A folder where TorvanRecords.db should be: one error line at start, the
// service runs on, and once the folder is gone the records are written
// again, said in one line with the count of records lost meanwhile.
TEST(ServiceAdmin, RecordsThatCannotBeOpenedAreOneLineAndTheirRecoveryAnother)
{
    programtest::ProgramSurroundings surroundings;
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    QFile ini(ConfigFileName());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Torvan]\nPort=%1\n").arg(surroundings.sim.clientPath()).toUtf8());
    ini.close();
    const QString records = QDir(surroundings.dir.path()).filePath(RecordsFileName());
    ASSERT_TRUE(QDir().mkpath(records + QStringLiteral("/in-the-way")));

    Service service(surroundings.dir.path());
    ASSERT_TRUE(service.waitFor(QStringLiteral("cannot be opened"))) << service.errors().toStdString();
    ASSERT_TRUE(service.waitFor(QStringLiteral("Device link: opened"))) << service.errors().toStdString();
    QTest::qWait(1500); // a cycle or two whose rows are lost
    ASSERT_TRUE(QDir(records).removeRecursively());
    ASSERT_TRUE(service.waitFor(QStringLiteral("written again"))) << service.errors().toStdString();
    ASSERT_TRUE(service.stop()) << service.errors().toStdString();

    EXPECT_EQ(service.count(QStringLiteral("cannot be opened")), 1) << service.errors().toStdString();
    EXPECT_EQ(service.count(QStringLiteral("calibration records")), 2) << service.errors().toStdString();
    const QString recovery = service.errors().split('\n').filter(QStringLiteral("written again")).value(0);
    const QRegularExpression lost(QStringLiteral("; (\\d+) records could not be written"));
    const QRegularExpressionMatch m = lost.match(recovery);
    ASSERT_TRUE(m.hasMatch()) << recovery.toStdString();
    EXPECT_GT(m.captured(1).toInt(), 0);
    // What came after is in.
    EXPECT_TRUE(
        EventTexts(records, TRecordKind::Program).contains(QStringLiteral("TorvanCalcMB service stopped")));
    surroundings.sim.stop();
    SetProgramFolder(QString());
}

// The device's port is missing at start (the adapter not plugged in): the
// service says so, and when the port appears it says in one line that the
// link is open again; the same after the port is lost while in use.
TEST(ServiceAdmin, ADevicePortThatComesBackIsOneLine)
{
    programtest::ProgramSurroundings surroundings;
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    const QString link = QDir(surroundings.dir.path()).filePath(QStringLiteral("ttyTorvan"));
    QFile ini(ConfigFileName());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[Torvan]\nPort=%1\n").arg(link).toUtf8());
    ini.close();

    Service service(surroundings.dir.path());
    ASSERT_TRUE(service.waitFor(QStringLiteral("error:"))) << service.errors().toStdString();
    ASSERT_TRUE(QFile::link(surroundings.sim.clientPath(), link));
    ASSERT_TRUE(service.waitFor(QStringLiteral("Device link: reopened [%1]").arg(link)))
        << service.errors().toStdString();
    QTest::qWait(1000);
    EXPECT_EQ(service.count(QStringLiteral("Device link: reopened")), 1) << service.errors().toStdString();

    // Lost (the simulator's line goes away), then back on a new line: one
    // line for the loss, one for the return.
    surroundings.sim.stop();
    ASSERT_TRUE(service.waitFor(QStringLiteral("lost"))) << service.errors().toStdString();
    ASSERT_TRUE(surroundings.sim.startOnPty(&error)) << error.toStdString();
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(surroundings.sim.clientPath(), link));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return service.count(QStringLiteral("Device link: reopened")) == 2; }, kWaitMs))
        << service.errors().toStdString();
    QTest::qWait(1000);
    ASSERT_TRUE(service.stop()) << service.errors().toStdString();
    EXPECT_EQ(service.count(QStringLiteral("lost")), 1) << service.errors().toStdString();
    EXPECT_EQ(service.count(QStringLiteral("Device link: reopened")), 2) << service.errors().toStdString();
    surroundings.sim.stop();
    SetProgramFolder(QString());
}

// A small tmpfs as the files folder, filled up while the PLC writes: the
// failed save of ServerItems.dat is one line however many writes follow, and
// once there is room again one more line gives the count of failed saves.
TEST(ServiceAdmin, AFullDiskIsTwoLinesNotOnePerSave)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    programtest::ProgramSurroundings surroundings;
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    const QString folder = QDir(surroundings.dir.path()).filePath(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(folder));
    if (::mount("tmpfs", folder.toLocal8Bit().constData(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): " << std::strerror(errno);
    struct Unmount
    {
        QString folder;
        ~Unmount() { ::umount2(folder.toLocal8Bit().constData(), MNT_DETACH); }
    } unmount{folder};
    SetProgramFolder(folder);
    const quint16 port = FreeTcpPort();
    ASSERT_TRUE(programtest::WriteTcpPlcConfig(surroundings.sim.clientPath(), port));
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("SP1", 20, ikHoldingRegister, Word(0), Word(0), Word(65535), true, false)}));

    Service service(folder);
    ASSERT_TRUE(Serving(port, service)) << service.errors().toStdString();
    // The disk fills up.
    {
        QFile filler(QDir(folder).filePath(QStringLiteral("filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
    }
    constexpr int kWrites = 20;
    for (int i = 1; i <= kWrites; ++i)
        ASSERT_EQ(programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"w", 19, i}}), QJsonArray{"ok"})
            << service.errors().toStdString();
    ASSERT_TRUE(service.waitFor(QStringLiteral("ServerItems.dat"))) << service.errors().toStdString();
    QTest::qWait(1500);
    EXPECT_EQ(service.count(QStringLiteral("ServerItems.dat")), 1) << service.errors().toStdString();

    ASSERT_TRUE(QFile::remove(QDir(folder).filePath(QStringLiteral("filler"))));
    ASSERT_EQ(programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"w", 19, 99}}), QJsonArray{"ok"});
    ASSERT_TRUE(service.waitFor(QStringLiteral("again; %1 save(s) failed meanwhile").arg(kWrites)))
        << service.errors().toStdString();
    ASSERT_TRUE(service.stop()) << service.errors().toStdString();
    EXPECT_EQ(service.count(QStringLiteral("ServerItems.dat")), 2) << service.errors().toStdString();
    TServerItemMap map;
    map.LoadServerItems(ServerItemsFileName());
    ASSERT_EQ(map.Count(), 1);
    EXPECT_EQ(map.Item(0)->Value.AsDouble(), 99.0);
    surroundings.sim.stop();
    SetProgramFolder(QString());
}

// SIGTERM while an Apply's write sequence waits for a temperature controller
// that never acknowledges: the Apply is in the records, each set-point with
// its outcome so far, none left "writing".
TEST(ServiceAdmin, AnApplyCutBySigtermIsRecorded)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    SimConfig config = programtest::NoiselessSim();
    config.faults.noAck768 = true;
    programtest::ProgramSurroundings surroundings(config);
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    TorvanSim &sim = surroundings.sim;
    std::vector<WriteEvent> writes;
    sim.responder().setWriteObserver([&](const WriteEvent &e) { writes.push_back(e); });
    const quint16 port = FreeTcpPort();
    ASSERT_TRUE(programtest::WriteTcpPlcConfig(sim.clientPath(), port));
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("CONC", 1, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), true, true),
         Record("SP1", 20, ikHoldingRegister, Word(0), Word(0), Word(65535), true, false)}));

    Service service(surroundings.dir.path());
    ASSERT_TRUE(Serving(port, service)) << service.errors().toStdString();
    writes.clear();
    EXPECT_EQ(programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"wm", 0, FloatRegisters(30.0f)}}),
              QJsonArray{"ok"});
    // The reservoir flow reaches the device; then the sequence waits.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const WriteEvent &e : writes)
                if (e.instrument == Instrument::RF && e.address == 33)
                    return true;
            return false;
        },
        kWaitMs));
    QTest::qWait(1000);
    ASSERT_TRUE(service.stop()) << service.errors().toStdString();

    const QString records = QDir(surroundings.dir.path()).filePath(RecordsFileName());
    const auto applies = TRecordReader(records).Applies(0, 0);
    ASSERT_EQ(applies.size(), 1u) << EventTexts(records, TRecordKind::Apply).join('\n').toStdString();
    const TRecordApply &apply = applies[0].second;
    ASSERT_EQ(apply.setPoints.size(), 3u) << RecordApplyText(apply).toStdString();
    EXPECT_EQ(apply.setPoints[0].name, QStringLiteral("Reservoir flow"));
    EXPECT_EQ(apply.setPoints[0].outcome, QStringLiteral("taken")) << RecordApplyText(apply).toStdString();
    bool cut = false;
    for (const TRecordSetPoint &sp : apply.setPoints) {
        EXPECT_NE(sp.outcome, QStringLiteral("writing")) << RecordApplyText(apply).toStdString();
        if (sp.outcome == QStringLiteral("written") || sp.outcome == QStringLiteral("not written")) {
            cut = true;
            EXPECT_TRUE(sp.reason.contains(QStringLiteral("the program stopped"))) << sp.reason.toStdString();
        }
    }
    EXPECT_TRUE(cut) << RecordApplyText(apply).toStdString();
    std::printf("recorded: %s\n", qPrintable(RecordApplyText(apply)));
    sim.stop();
    SetProgramFolder(QString());
}

// Under steady polling with the delivered concentration changing every
// cycle (a noisy simulator), the alarm word and STABLE published every
// check, and no PLC write: ServerItems.dat is not written at all; the PLC
// still reads the current values from memory.
TEST(ServiceAdmin, MeasuredValuesDoNotRewriteTheItemMap)
{
    if (!testsupport::PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";
    SimConfig config; // with noise: CONCM changes every cycle
    programtest::ProgramSurroundings surroundings(config);
    QString error;
    ASSERT_TRUE(surroundings.start(&error)) << error.toStdString();
    const quint16 port = FreeTcpPort();
    ASSERT_TRUE(programtest::WriteTcpPlcConfig(surroundings.sim.clientPath(), port));
    ASSERT_TRUE(programtest::WriteServerItems(
        {Record("CONC", 1, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), true, true),
         Record("CONCM", 11, ikHoldingRegister, Dbl(0), Dbl(0), Dbl(1000), false, true),
         Record("Alarms", 31, ikHoldingRegister, Word(0), Word(0), Word(65535), false, false),
         Record("STABLE", 40, ikHoldingRegister, Word(0), Word(0), Word(1), false, false)}));

    Service service(surroundings.dir.path());
    const auto concm = [&] {
        const QJsonArray got = programtest::RunTcpPlc(port, QJsonArray{QJsonArray{"r", 10, 2}});
        return got.isEmpty() || !got.at(0).isArray() ? 0.0f : FloatOf(got.at(0));
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return concm() > 0; }, kWaitMs)) << service.errors().toStdString();
    QTest::qWait(1000); // the start's own publishing is over
    bench::SaveCounter saves(ServerItemsFileName());
    const float first = concm();
    QTest::qWait(8000);
    const float later = concm();
    EXPECT_NE(first, later) << "CONCM did not change: the case shows nothing";
    EXPECT_EQ(saves.Saves(), 0);
    ASSERT_TRUE(service.stop()) << service.errors().toStdString();
    surroundings.sim.stop();
    SetProgramFolder(QString());
}

} // namespace
