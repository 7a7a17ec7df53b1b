#pragma once
// Shared types and helpers of the whole program: the exceptions, the model
// enumeration, the device record, the flow-unit table and the hex helpers
// used on the Modbus links. QtCore only.
#include <QByteArrayView>
#include <QString>
#include <array>
#include <cstdint>
#include <exception>
#include <string>

// ---------------------------------------------------------------------------
// Exceptions. Every failure the program reports is an exception whose message
// is the text the operator (or the transaction log) sees.

class ETorvanError : public std::exception
{
  public:
    explicit ETorvanError(const QString &message);
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.c_str(); }

  private:
    QString m_message;
    std::string m_utf8;
};

// The operator's text of an exception: the program's own failures (and the
// Modbus components') carry it as their UTF-8 description, and any other
// exception's description is taken as UTF-8 too.
inline QString ExceptionText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// A text that is not a number (or not a hexadecimal digit where one is needed).
class EConvertError : public ETorvanError
{
  public:
    using ETorvanError::ETorvanError;
};

// An index or count outside the range of its buffer.
class ERangeError : public ETorvanError
{
  public:
    using ETorvanError::ETorvanError;
};

// Raised by HexToSingle for a text that is not 8 characters long.
class EIEEEMath : public ETorvanError
{
  public:
    using ETorvanError::ETorvanError;
};

// ---------------------------------------------------------------------------
// Model of the Torvan (one byte). Any value other than tvm_T400L and
// tvm_T400X takes the tvm_T400 paths of the calculations.

enum TTorvanModel : std::uint8_t {
    tvm_T400 = 0,  // saturated Hg reservoir, pressures in in. Hg / in. H2O
    tvm_T400L = 1, // permeation tube
    tvm_T400X = 2, // saturated reservoir with pressure transducer, pressures in bar
};

// The enumeration name as stored in config.ini: "tvm_T400", "tvm_T400L", "tvm_T400X".
QString TorvanModelName(TTorvanModel model);

// Reads a stored model name, ignoring letter case, so a hand-edited
// "TVM_T400L" still names the permeation model. A name that is none of the
// three gives tvm_T400 and sets *known to false, so a caller (the setup
// dialog) can tell it apart.
TTorvanModel TorvanModelFromName(const QString &name, bool *known = nullptr);

// ---------------------------------------------------------------------------
// The device record, held by value in the main window. Every field starts at
// zero (empty text, false); window creation then sets the counters, full-scale
// flows, unit indices and label stems.

struct TTorvan
{
    TTorvanModel Model = tvm_T400;
    QString Port;         // "COM0" = no port configured
    double spDFlow = 0;   // dilution-flow set-point (controller unit)
    double spRFlow = 0;   // reservoir-flow set-point
    double spTC = 0;      // reservoir / permeation tube temperature set-point, degC
    float msDFlow = 0;    // measured dilution flow
    float msRFlow = 0;    // measured reservoir flow
    float msTemp = 0;     // measured temperature, degC
    double spPbar = 0;    // barometric pressure last applied
    double spDp = 0;      // reservoir pressure difference last applied
    double spRefTemp = 0; // reference temperature last applied
    double spROutput = 0; // saturation concentration last applied
    std::int32_t DF_FaultCounter = 0;
    std::int32_t RF_FaultCounter = 0;
    std::int32_t TC_FaultCounter = 0;
    std::int32_t SF_FaultCounter = 0;   // not used by any operation
    bool used = false;                  // not used
    double WaterVapourConc = 0;         // not used
    std::int32_t HumidifiedChannel = 0; // not used
    double PermeationRate = 0;          // not used (read from its field)
    std::int32_t spSlopeDF = 0;         // not used
    std::int32_t spSlopeRF = 0;         // not used
    float RFMaxVol = 0;                 // full-scale flow of the reservoir controller
    float DFMaxVol = 0;                 // full-scale flow of the dilution controller
    bool Latch_On = false;              // not used
    long double TV_DilutedOutput = 0;   // extended; not used
    std::int32_t Pbar_FaultCounter = 0;
    double spPTActualPressure = 0; // last pressure read from the transducer
    std::int32_t RF_UnitIdx = 0;   // flow-unit index of the reservoir controller
    std::int32_t DF_UnitIdx = 0;   // flow-unit index of the dilution controller
    QString RF_Label;              // "Reservoir Flow " / "Permeation Tube Flow "
    QString DF_Label;              // "Dilution Flow "
    QString TC_Label;              // temperature label
    float TotalHgUsage = 0;        // not used
};

// ---------------------------------------------------------------------------
// Flow-unit index of the flow controllers.

constexpr int kFlowUnitCount = 10; // indices 0 to 9 have a unit text

// Unit text of a flow-unit index, e.g. "(ml min\u00AD\u00B9)" (the exponent is
// U+00AD followed by a superscript digit); empty outside 0 to 9.
QString FlowUnitText(int unitIdx);

// True exactly for the litre-based indices 0, 3, 7 and 8; every other index
// takes the millilitre-based formulas.
bool IsLitreBased(int unitIdx);

// ---------------------------------------------------------------------------
// Hex and word helpers of the Modbus links.

// 8 hexadecimal digits, most significant first, as an IEEE single:
// "41200000" -> 10.0. A length other than 8 raises EIEEEMath
// "Invalid hex string for HexToSingle"; a non-hexadecimal digit raises
// EConvertError.
float HexToSingle(const QString &hex);

// The single as 8 uppercase hexadecimal digits. flag clear: most significant
// byte first (10.0 -> "41200000"); flag set: memory order, least significant
// byte first (10.0 -> "00002041").
QString SingleToHex(bool flag, float value);

// Above 65535 gives 65535; any other value its low 16 bits (-1 -> 65535).
std::uint16_t ClampToWord(std::int32_t value);

// Bytes 0 to n of the buffer as "XX " groups (uppercase, one space after
// each). n below 0 gives an empty text; n beyond the buffer raises ERangeError.
QString BytesToHexStr(QByteArrayView buffer, int n);

// Each UTF-16 code unit of the text as "%2.2X " (at least two uppercase digits
// and a space): "\x01\xFF" -> "01 FF ".
QString StrToHexStr(const QString &text);
