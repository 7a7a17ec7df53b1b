#include "SimOptions.h"

#include <cmath>

namespace torvansim {

namespace {

QString parseInstrumentInto(std::array<bool, kInstrumentCount> &flags, const QString &option,
                            const QString &value)
{
    const auto instrument = instrumentFromName(value);
    if (!instrument)
        return QStringLiteral("%1: unknown instrument \"%2\" (expected RF, DF, TC or PT)").arg(option, value);
    flags[static_cast<int>(*instrument)] = true;
    return {};
}

// INSTR:REGISTER, the register a decimal number from 0 to 65535.
QString parseWriteFault(std::vector<WriteFault> &faults, WriteFault::Kind kind, const QString &option,
                        const QString &value)
{
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    const auto instrument = colon > 0 ? instrumentFromName(QStringView(value).left(colon)) : std::nullopt;
    bool ok = false;
    const uint address = colon > 0 ? value.mid(colon + 1).toUInt(&ok) : 0;
    if (!instrument || !ok || address > 65535)
        return QStringLiteral("%1: \"%2\" is not INSTR:REGISTER (such as TC:127)").arg(option, value);
    faults.push_back({*instrument, static_cast<std::uint16_t>(address), kind});
    return {};
}

// A number from 0 up (the transducer's gauge pressure may be 0).
QString parseNonNegative(float &target, const QString &option, const QString &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !(number >= 0.0) || !std::isfinite(static_cast<float>(number)))
        return QStringLiteral("%1: \"%2\" is not a number from 0 up").arg(option, value);
    target = static_cast<float>(number);
    return {};
}

QString parsePositive(float &target, const QString &option, const QString &value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    // The value goes to an IEEE single: it must be finite there too.
    if (!ok || !(number > 0.0) || !std::isfinite(static_cast<float>(number)))
        return QStringLiteral("%1: \"%2\" is not a positive number").arg(option, value);
    target = static_cast<float>(number);
    return {};
}

} // namespace

QString usageText()
{
    return QStringLiteral(
        "Usage: torvan-sim [options] PORT\n"
        "       torvan-sim [options] --pty [--link PATH]\n"
        "\n"
        "Simulates the four instruments of a Torvan on one Modbus RTU line (9600 baud,\n"
        "8 data bits, even parity, 1 stop bit): the reservoir-flow (RF) and dilution-flow\n"
        "(DF) controllers, the temperature controller (TC) and the pressure transducer (PT).\n"
        "\n"
        "  PORT                   serial port to serve, such as ttyUSB0 or /dev/ttyUSB0\n"
        "  --pty                  create a pseudo-terminal pair and print the path of the\n"
        "                         end the master should open (one line on stdout)\n"
        "  --link PATH            with --pty: put a symbolic link to that end at PATH\n"
        "                         (an existing symbolic link is replaced, nothing else is)\n"
        "  --address-set 0|1      0: RF 10, DF 11, TC 20; 1: RF 110, DF 111, TC 120;\n"
        "                         PT is at 150 in both (default 0)\n"
        "  --rf-full-scale X      full-scale flow of the RF controller (default 20)\n"
        "  --df-full-scale X      full-scale flow of the DF controller (default 20)\n"
        "  --pressure X           gauge pressure of the transducer: the reservoir's pressure\n"
        "                         above ambient, in bar g, from 0 up (default 0)\n"
        "  --no-noise             readings without noise\n"
        "  --line-timing          reply at the pace of the real line: a reply is complete\n"
        "                         only after the request's and the reply's characters\n"
        "                         (11 bits each at 9600 baud) would have crossed it\n"
        "\n"
        "Faults (INSTR is RF, DF, TC or PT; each may be repeated):\n"
        "  --silent INSTR         the instrument never answers\n"
        "  --exception INSTR      the instrument answers every request with exception 04\n"
        "  --bad-crc INSTR        the instrument's replies carry a wrong check code\n"
        "  --no-ack-768           the temperature controller never answers a write of\n"
        "                         register 768\n"
        "  --refuse-write INSTR:REGISTER\n"
        "                         the instrument answers a write of that register with\n"
        "                         exception 04 and keeps its value (such as TC:127)\n"
        "  --no-reply-write INSTR:REGISTER\n"
        "                         the instrument never answers a write of that register\n"
        "                         and keeps its value\n"
        "\n"
        "  -h, --help             show this text\n");
}

ParsedOptions parseArguments(const QStringList &arguments)
{
    ParsedOptions result;
    SimOptions &o = result.options;
    auto fail = [&result](const QString &message) {
        result.error = message;
        return result;
    };

    for (int i = 0; i < arguments.size(); ++i) {
        QString arg = arguments.at(i);
        QString inlineValue;
        bool hasInlineValue = false;
        if (arg.startsWith(QLatin1String("--"))) {
            const qsizetype eq = arg.indexOf(QLatin1Char('='));
            if (eq > 0) {
                inlineValue = arg.mid(eq + 1);
                arg = arg.left(eq);
                hasInlineValue = true;
            }
        }
        // Options that take a value accept "--option VALUE" and "--option=VALUE".
        QString value;
        auto takeValue = [&]() -> bool {
            if (hasInlineValue) {
                value = inlineValue;
                return true;
            }
            if (i + 1 >= arguments.size())
                return false;
            value = arguments.at(++i);
            return true;
        };
        auto flagOnly = [&]() { return !hasInlineValue; };

        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            o.help = true;
        } else if (arg == QLatin1String("--pty")) {
            if (!flagOnly())
                return fail(QStringLiteral("--pty takes no value"));
            o.pty = true;
        } else if (arg == QLatin1String("--no-ack-768")) {
            if (!flagOnly())
                return fail(QStringLiteral("--no-ack-768 takes no value"));
            o.config.faults.noAck768 = true;
        } else if (arg == QLatin1String("--line-timing")) {
            if (!flagOnly())
                return fail(QStringLiteral("--line-timing takes no value"));
            o.lineTiming = true;
        } else if (arg == QLatin1String("--no-noise")) {
            if (!flagOnly())
                return fail(QStringLiteral("--no-noise takes no value"));
            o.config.noise = false;
        } else if (arg == QLatin1String("--link") || arg == QLatin1String("--address-set") ||
                   arg == QLatin1String("--silent") || arg == QLatin1String("--exception") ||
                   arg == QLatin1String("--bad-crc") || arg == QLatin1String("--refuse-write") ||
                   arg == QLatin1String("--no-reply-write") || arg == QLatin1String("--rf-full-scale") ||
                   arg == QLatin1String("--df-full-scale") || arg == QLatin1String("--pressure")) {
            if (!takeValue())
                return fail(QStringLiteral("%1 needs a value").arg(arg));
            QString error;
            if (arg == QLatin1String("--link")) {
                if (value.isEmpty())
                    error = QStringLiteral("--link needs a path");
                o.linkPath = value;
            } else if (arg == QLatin1String("--address-set")) {
                if (value == QLatin1String("0") || value == QLatin1String("1"))
                    o.config.addressSet = value.toInt();
                else
                    error = QStringLiteral("--address-set must be 0 or 1, not \"%1\"").arg(value);
            } else if (arg == QLatin1String("--silent")) {
                error = parseInstrumentInto(o.config.faults.silent, arg, value);
            } else if (arg == QLatin1String("--exception")) {
                error = parseInstrumentInto(o.config.faults.exception, arg, value);
            } else if (arg == QLatin1String("--bad-crc")) {
                error = parseInstrumentInto(o.config.faults.badCrc, arg, value);
            } else if (arg == QLatin1String("--refuse-write")) {
                error = parseWriteFault(o.config.faults.writes, WriteFault::Refuse, arg, value);
            } else if (arg == QLatin1String("--no-reply-write")) {
                error = parseWriteFault(o.config.faults.writes, WriteFault::NoReply, arg, value);
            } else if (arg == QLatin1String("--rf-full-scale")) {
                error = parsePositive(o.config.rfFullScale, arg, value);
            } else if (arg == QLatin1String("--df-full-scale")) {
                error = parsePositive(o.config.dfFullScale, arg, value);
            } else {
                error = parseNonNegative(o.config.pressure, arg, value);
            }
            if (!error.isEmpty())
                return fail(error);
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            return fail(QStringLiteral("unknown option \"%1\"").arg(arguments.at(i)));
        } else {
            if (!o.port.isEmpty())
                return fail(QStringLiteral("only one serial port can be served (got \"%1\" and \"%2\")")
                                .arg(o.port, arg));
            o.port = arg;
        }
    }

    if (o.help)
        return result;
    if (o.pty && !o.port.isEmpty())
        return fail(QStringLiteral("give either a serial port or --pty, not both"));
    if (!o.pty && o.port.isEmpty())
        return fail(QStringLiteral("give a serial port to serve, or --pty"));
    if (!o.linkPath.isEmpty() && !o.pty)
        return fail(QStringLiteral("--link works only with --pty"));
    return result;
}

} // namespace torvansim
