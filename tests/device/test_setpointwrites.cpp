// The write sequence's bookkeeping on values: which completion ends the
// write on the line, where a failure goes, and the counts a flow is written with.
#include "device/DeviceNumbers.h"
#include "device/SetPointWrites.h"

#include <gtest/gtest.h>

namespace {

using modbus::TTransactionInfo;

// A single-register write's request frame as it went on the line.
TTransactionInfo WriteOf(quint16 reg, quint16 value, std::uint8_t function = modbus::fcWriteSingleRegister)
{
    TTransactionInfo info;
    info.FunctionCode = function;
    info.Request = QByteArray::fromRawData("\x01\x06", 2) + QByteArray(1, char(reg >> 8)) +
                   QByteArray(1, char(reg & 0xFF)) + QByteArray(1, char(value >> 8)) +
                   QByteArray(1, char(value & 0xFF)) + QByteArray(2, '\0');
    return info;
}

TEST(SetPointWrites, OnlyTheCompletionOfTheWriteOnTheLineEndsIt)
{
    TSetPointWrites w;
    int clientA = 0, clientB = 0; // stand-ins: only their addresses are compared
    const auto *a = reinterpret_cast<const modbus::TModbusClient *>(&clientA);
    const auto *b = reinterpret_cast<const modbus::TModbusClient *>(&clientB);
    w.OnLine({a, 24, 640, QStringLiteral("The reservoir flow set-point 5"), 0, 10.0f, 5.0L});

    EXPECT_FALSE(w.Completed(b, WriteOf(24, 640))) << "another controller";
    EXPECT_FALSE(w.Completed(a, WriteOf(25, 640))) << "another register";
    EXPECT_FALSE(w.Completed(a, WriteOf(24, 641))) << "another value";
    EXPECT_FALSE(w.Completed(a, WriteOf(24, 640, modbus::fcReadHoldingRegisters))) << "a read";
    const auto done = w.Completed(a, WriteOf(24, 640));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->what, QStringLiteral("The reservoir flow set-point 5"));
    EXPECT_FALSE(w.Completed(a, WriteOf(24, 640))) << "ended once";
}

TEST(SetPointWrites, AnOperatorsFailuresWaitForTheBoxAPlcsDoNot)
{
    TSetPointWrites w;
    w.Start({}, {}, {}, false);
    w.Failed(QStringLiteral("one"));
    w.Failed(QStringLiteral("two"));
    EXPECT_TRUE(w.AnyFailed());
    EXPECT_EQ(w.TakeFailures(), (QStringList{"one", "two"}));
    EXPECT_FALSE(w.AnyFailed());
    EXPECT_TRUE(w.TakeFailures().isEmpty());

    w.Start({}, {}, {}, true);
    w.Failed(QStringLiteral("logged at once"));
    EXPECT_TRUE(w.AnyFailed()) << "a read-back still follows";
    EXPECT_TRUE(w.TakeFailures().isEmpty()) << "no box for a PLC's write";

    // A new sequence forgets what the one before left unreported.
    w.Start({}, {}, {}, false);
    w.Failed(QStringLiteral("old"));
    w.Start({}, {}, {}, false);
    EXPECT_FALSE(w.AnyFailed());
    EXPECT_TRUE(w.TakeFailures().isEmpty());
}

TEST(SetPointWrites, AFlowIsWrittenWithTheDevicesOwnCountsForWhatItsFieldShows)
{
    TSetPointWrites w;
    // Read back: 385 counts at a full scale of 0.5 show as 0.006, whose
    // own counts would differ.
    w.DeviceFlow(true, {385, 0.5f, 0.006L});
    ASSERT_NE(FlowSetPointCounts(0.006L, 0.5f), std::optional<quint16>(385));
    EXPECT_EQ(w.FlowCounts(true, 0.006L, 0.5f), std::optional<quint16>(385));
    // Another value, another full scale or the other controller: computed.
    EXPECT_EQ(w.FlowCounts(true, 0.25L, 0.5f), FlowSetPointCounts(0.25L, 0.5f));
    EXPECT_EQ(w.FlowCounts(true, 0.006L, 1.0f), FlowSetPointCounts(0.006L, 1.0f));
    EXPECT_EQ(w.FlowCounts(false, 0.006L, 0.5f), FlowSetPointCounts(0.006L, 0.5f));
}

} // namespace
