// Boxes that a PLC request causes, with the PLC link serving pymodbus over
// TCP: they open only after the reply has gone, and hold up no PLC.
#include "plc/plclink_support.h"

#include "common/RecordingMessageBoxes.h"
#include "modbus/Delay.h"
#include "settings/FilesFolder.h"
#include "settings/IniFile.h"
#include "widgets/MessageBoxes.h"

#include <QDir>
#include <QtTest/QTest>

using namespace plclinktest;
using testsupport::PeerProcess;

namespace {

class PlcLinkBoxes : public PlcLinkFixture
{
  protected:
    void SetUp() override
    {
        PlcLinkFixture::SetUp();
        writeItems({
            Record("CONC", 1, ikHoldingRegister, Dbl(10.0), Int(0), Int(100), true, true),
            Record("RT", 3, ikHoldingRegister, Word(25), Int(0), Int(60), true, false),
            Record("DF", 5, ikHoldingRegister, Word(10), Int(0), Int(100), true, false),
        });
        makeLink();
        // As the window program shows the log's one message.
        log.SetErrorHandler([](const QString &text) { MessageBoxes().Error(nullptr, text); });
        tcp.setActive(true);
        target = QStringLiteral("127.0.0.1:%1").arg(tcp.BoundPort());
    }

    QString target;
};

// A box that a PLC request causes (Apply's own message, the config.ini
// notice of a save, a log file that cannot be written) opens only after the
// reply has gone: while the operator has not yet clicked OK, every PLC is
// still answered. Here the "operator" keeps each box open until a second PLC
// has read a register.
TEST_F(PlcLinkBoxes, BoxesCausedByAPlcRequestOpenAfterItsReplyAndHoldNoPlc)
{
    if (!PeerProcess::havePymodbus())
        GTEST_SKIP() << "pymodbus is not available";

    SlowOperatorBoxes slow;
    QStringList secondPlc;
    slow.whileOpen = [&] {
        // A modal box runs an event loop until OK; this one until another PLC was answered.
        PeerProcess other;
        other.startPython(QStringLiteral("pymodbus_plc_master.py"), {"tcp", target, "1", R"([["r", 4, 1]])"});
        secondPlc << (other.waitForExit(20000) == 0 ? other.stdOut().trimmed() : QStringLiteral("no reply"));
    };

    struct Case
    {
        const char *what;
        std::function<void()> prepare;
        std::function<void()> apply;
        QString box;
    };
    const Case cases[] = {
        {"Apply's own message", [] {}, [] { MessageBoxes().Error(nullptr, QStringLiteral("from Apply")); },
         QStringLiteral("from Apply")},
        {"config.ini notice",
         [] {
             QFile ini(ConfigFileName());
             ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
             ini.write("[Torvan]\nTemp=40\n\x01\x02garbage\x03\n");
             // As the window program routes the notice.
             SetIniFileNotice([](const QString &text) {
                 MessageBoxes().Information(nullptr, QStringLiteral("Settings file"), text);
             });
         },
         [] {
             UseIniFile(ConfigFileName(), [](TIniFile &ini) {
                 ini.WriteString(QStringLiteral("Torvan"), QStringLiteral("Temp"), QStringLiteral("41"));
             });
         },
         QStringLiteral("config.ini.unreadable")},
        {"log file that cannot be written",
         [this] {
             QDir().mkpath(TransactionLogFileName()); // a folder where the file should be
             log.SetLogTransactionsToFile(true);
         },
         [this] {
             log.LogString(QStringLiteral("a line for the file"));
             // Apply waits in nested event loops, where the log's box would otherwise open.
             modbus::Delay(0, 200);
         },
         QStringLiteral("TransactionLog.txt")},
    };
    // Each case writes a new value: a write of the value in force runs no Apply.
    int value = 30;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        slow.errors.clear();
        slow.infos.clear();
        secondPlc.clear();
        c.prepare();
        onApply = [&c](const ApplySeen &) { c.apply(); };
        const QJsonArray got =
            runPlc(QStringLiteral("tcp"), target, QStringLiteral(R"([["w", 2, %1]])").arg(value++).toUtf8());
        EXPECT_EQ(got, QJsonArray{"ok"});
        // The box comes from the event loop after the reply.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !secondPlc.isEmpty(); }, 30000));
        const QString shown = (slow.errors + slow.infos).join('\n');
        EXPECT_TRUE(shown.contains(c.box)) << shown.toStdString();
        EXPECT_EQ(secondPlc.first(), QStringLiteral("[[10]]"));
    }
    SetIniFileNotice(nullptr);
}

} // namespace
