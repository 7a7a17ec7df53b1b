// Command line of torvan-sim: good argument lists and the errors for bad ones.
#include "torvan-sim/SimOptions.h"

#include <gtest/gtest.h>

using namespace torvansim;

namespace {

// Turns literals into the list that parseArguments takes. The list begins with the first real
// argument; there is no program name in front of it.
ParsedOptions parse(std::initializer_list<const char *> args)
{
    QStringList list;
    for (const char *a : args)
        list << QString::fromUtf8(a);
    return parseArguments(list);
}

} // namespace

TEST(SimOptions, PortWithDefaults)
{
    const ParsedOptions p = parse({"/dev/ttyUSB0"});
    ASSERT_TRUE(p.ok()) << p.error.toStdString();
    EXPECT_EQ(p.options.port, QStringLiteral("/dev/ttyUSB0"));
    EXPECT_FALSE(p.options.pty);
    EXPECT_EQ(p.options.config.addressSet, 0);
    EXPECT_FLOAT_EQ(p.options.config.rfFullScale, 20.0f);
    EXPECT_FLOAT_EQ(p.options.config.dfFullScale, 20.0f);
    // The transducer's gauge pressure: 0 bar g, the program's own default
    // reservoir pressure difference, so the two agree out of the box.
    EXPECT_EQ(p.options.config.pressure, 0.0f);
    EXPECT_TRUE(p.options.config.noise);
    // The three fault arrays hold one flag per instrument, indexed by int(Instrument).
    for (int i = 0; i < kInstrumentCount; ++i) {
        EXPECT_FALSE(p.options.config.faults.silent[i]);
        EXPECT_FALSE(p.options.config.faults.exception[i]);
        EXPECT_FALSE(p.options.config.faults.badCrc[i]);
    }
    EXPECT_FALSE(p.options.config.faults.noAck768);
    EXPECT_TRUE(p.options.config.faults.writes.empty());
}

TEST(SimOptions, WriteFaultsNameAnInstrumentAndARegister)
{
    // Covers both spellings of a value, as the next argument and after an equals sign, and shows
    // that the instrument's name may be in lower case. The two options fill one list in the order
    // given.
    const ParsedOptions p = parse({"--pty", "--refuse-write", "tc:127", "--no-reply-write=RF:33"});
    ASSERT_TRUE(p.ok()) << p.error.toStdString();
    const std::vector<WriteFault> &w = p.options.config.faults.writes;
    // Must be fatal, since the lines below index the list.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].instrument, Instrument::TC);
    EXPECT_EQ(w[0].address, 127);
    EXPECT_EQ(w[0].kind, WriteFault::Refuse);
    EXPECT_EQ(w[1].instrument, Instrument::RF);
    EXPECT_EQ(w[1].address, 33);
    EXPECT_EQ(w[1].kind, WriteFault::NoReply);
    // In turn: no colon, no register, an unknown instrument, no instrument, a negative register,
    // one past the largest 16-bit address (65535), and digits followed by a letter.
    for (const char *bad : {"TC", "TC:", "XX:127", ":127", "TC:-1", "TC:65536", "TC:12x"}) {
        const ParsedOptions e = parse({"--pty", "--refuse-write", bad});
        EXPECT_TRUE(e.error.contains(QStringLiteral("is not INSTR:REGISTER")))
            << bad << ": " << e.error.toStdString();
    }
}

TEST(SimOptions, PtyWithLinkAddressSetAndFaults)
{
    // A repeated --silent adds to the earlier one instead of replacing it, so RF and PT both end
    // up silent.
    const ParsedOptions p =
        parse({"--pty", "--link", "/tmp/torvan", "--address-set=1", "--silent", "rf", "--silent", "PT",
               "--exception=TC", "--bad-crc", "DF", "--no-ack-768", "--rf-full-scale", "0.3",
               "--df-full-scale=50", "--pressure", "2.5", "--no-noise"});
    ASSERT_TRUE(p.ok()) << p.error.toStdString();
    const SimOptions &o = p.options;
    EXPECT_TRUE(o.pty);
    EXPECT_TRUE(o.port.isEmpty());
    EXPECT_EQ(o.linkPath, QStringLiteral("/tmp/torvan"));
    EXPECT_EQ(o.config.addressSet, 1);
    EXPECT_TRUE(o.config.faults.silent[int(Instrument::RF)]);
    EXPECT_TRUE(o.config.faults.silent[int(Instrument::PT)]);
    // DF is named only for --bad-crc, which must not spill over into the silent flags.
    EXPECT_FALSE(o.config.faults.silent[int(Instrument::DF)]);
    EXPECT_TRUE(o.config.faults.exception[int(Instrument::TC)]);
    EXPECT_TRUE(o.config.faults.badCrc[int(Instrument::DF)]);
    EXPECT_TRUE(o.config.faults.noAck768);
    EXPECT_FLOAT_EQ(o.config.rfFullScale, 0.3f);
    EXPECT_FLOAT_EQ(o.config.dfFullScale, 50.0f);
    EXPECT_FLOAT_EQ(o.config.pressure, 2.5f);
    EXPECT_FALSE(o.config.noise);
}

TEST(SimOptions, AGaugePressureOfZeroIsAccepted)
{
    // Zero is the lowest pressure taken: -0.01 is refused in the table of bad arguments, while a
    // full scale of 0 is refused too.
    const ParsedOptions p = parse({"--pty", "--pressure", "0"});
    ASSERT_TRUE(p.ok()) << p.error.toStdString();
    // Zero is also the default, so the check on ok() above is what shows that the argument was
    // accepted.
    EXPECT_EQ(p.options.config.pressure, 0.0f);
}

TEST(SimOptions, HelpNeedsNothingElse)
{
    // The last list would be refused for naming both --pty and a port, but --help wins even when
    // it comes after them. The first list spells out its type so that the bare braces after it can
    // take the same one.
    for (auto args : {std::initializer_list<const char *>{"--help"}, {"-h"}, {"--pty", "COM1", "--help"}}) {
        const ParsedOptions p = parse(args);
        EXPECT_TRUE(p.ok()) << p.error.toStdString();
        EXPECT_TRUE(p.options.help);
    }
    const QString usage = usageText();
    for (const char *option : {"--pty", "--link", "--address-set", "--silent", "--exception", "--bad-crc",
                               "--no-ack-768", "--refuse-write", "--no-reply-write", "--help"})
        EXPECT_TRUE(usage.contains(QLatin1String(option))) << option;
}

TEST(SimOptions, BadArgumentsGiveClearErrors)
{
    struct Case
    {
        // Refers to an array of strings without owning it. That array lives as long as the table
        // below, because the table is initialized from braces in place.
        std::initializer_list<const char *> args;
        // A fragment of the message, so the wording around it can change without breaking the
        // case.
        const char *errorContains;
    };
    // A value may begin with a dash: -3 and -0.01 are taken as values and fail on their range, not
    // as unknown options. 1e39 is a valid number but lies beyond the largest float, about 3.4e38,
    // so it is refused with the unusable ones. An option left without its value and one with an
    // empty value after the equals sign get different messages. Flags refuse any value, even
    // "yes".
    const Case cases[] = {
        {{}, "give a serial port to serve, or --pty"},
        {{"--address-set", "0"}, "give a serial port to serve, or --pty"},
        {{"--pty", "/dev/ttyS0"}, "either a serial port or --pty"},
        {{"/dev/ttyS0", "/dev/ttyS1"}, "only one serial port"},
        {{"/dev/ttyS0", "--link", "/tmp/x"}, "--link works only with --pty"},
        {{"--pty", "--link"}, "--link needs a value"},
        {{"--pty", "--link="}, "--link needs a path"},
        {{"--pty", "--address-set", "2"}, "--address-set must be 0 or 1, not \"2\""},
        {{"--pty", "--address-set", "x"}, "--address-set must be 0 or 1"},
        {{"--pty", "--address-set"}, "--address-set needs a value"},
        {{"--pty", "--silent", "XX"}, "--silent: unknown instrument \"XX\" (expected RF, DF, TC or PT)"},
        {{"--pty", "--exception", ""}, "--exception: unknown instrument"},
        {{"--pty", "--bad-crc"}, "--bad-crc needs a value"},
        {{"--pty", "--rf-full-scale", "0"}, "--rf-full-scale: \"0\" is not a positive number"},
        {{"--pty", "--df-full-scale", "-3"}, "is not a positive number"},
        {{"--pty", "--rf-full-scale", "abc"}, "is not a positive number"},
        {{"--pty", "--rf-full-scale", "1e39"}, "is not a positive number"},
        {{"--pty", "--pressure", "nan"}, "--pressure: \"nan\" is not a number from 0 up"},
        {{"--pty", "--pressure", "-0.01"}, "--pressure: \"-0.01\" is not a number from 0 up"},
        {{"--pty", "--verbose"}, "unknown option \"--verbose\""},
        {{"--pty", "-x"}, "unknown option \"-x\""},
        {{"--pty=1"}, "--pty takes no value"},
        {{"--pty", "--no-ack-768=yes"}, "--no-ack-768 takes no value"},
    };
    for (const Case &c : cases) {
        // The list is built here instead of through parse() because the trace below needs it as
        // text.
        QStringList list;
        for (const char *a : c.args)
            list << QString::fromUtf8(a);
        // Puts the whole command line into the failure message, as the checks alone would not tell
        // which case failed.
        SCOPED_TRACE(list.join(QLatin1Char(' ')).toStdString());
        const ParsedOptions p = parseArguments(list);
        EXPECT_FALSE(p.ok());
        EXPECT_TRUE(p.error.contains(QString::fromUtf8(c.errorContains))) << p.error.toStdString();
    }
}

TEST(SimOptions, LineTimingIsAFlagOffByDefault)
{
    EXPECT_FALSE(parse({"--pty"}).options.lineTiming);
    const ParsedOptions on = parse({"--pty", "--line-timing"});
    ASSERT_TRUE(on.ok()) << on.error.toStdString();
    EXPECT_TRUE(on.options.lineTiming);
    // The flag comes before the port here, so its place on the command line does not matter.
    EXPECT_TRUE(parse({"--line-timing", "ttyUSB0"}).options.lineTiming);
    // Compares the whole message, where the table of bad arguments looks only for a fragment.
    EXPECT_EQ(parse({"--pty", "--line-timing=1"}).error, QStringLiteral("--line-timing takes no value"));
    EXPECT_TRUE(usageText().contains(QStringLiteral("--line-timing")));
}
