#include "PollTable.h"

#include "TorvanRegisters.h"

#include <array>

using namespace torvanreg;

namespace {

// Every step sends at most one request. A step that sends one waits for its
// completion before the next step's tick, except where pfNoWait says
// otherwise; a step that sends nothing (the calculation, the idle step, a
// held step, a set-point that does not fit its register) is followed on the
// next tick.
constexpr std::array<TPollStep, 24> kPollTable = {{
    // Read-back.
    {pollRFFullScale, pcRF, paRead, kFullScale, kFullScaleCount, pollRFUnit, pfNone},
    {pollRFUnit, pcRF, paRead, kFlowUnit, 1, pollDFFullScale, pfNone},
    {pollDFFullScale, pcDF, paRead, kFullScale, kFullScaleCount, pollDFUnit, pfNone},
    {pollDFUnit, pcDF, paRead, kFlowUnit, 1, pollTempUpperLimit, pfNone},
    {pollTempUpperLimit, pcTC, paRead, kTempUpperLimit, 1, pollTempLowerLimit, pfNone},
    {pollTempLowerLimit, pcTC, paRead, kTempLowerLimit, 1, pollRFFixedSetting, pfNone},
    {pollRFFixedSetting, pcRF, paWrite, kFixedSetting, kFixedSettingValue, pollRFSetPointRead, pfNone},
    {pollRFSetPointRead, pcRF, paRead, kFlowSetPoint, 1, pollDFFixedSetting, pfNone},
    {pollDFFixedSetting, pcDF, paWrite, kFixedSetting, kFixedSettingValue, pollDFSetPointRead, pfNone},
    {pollDFSetPointRead, pcDF, paRead, kFlowSetPoint, 1, pollTempSetPointRead, pfNone},
    {pollTempSetPointRead, pcTC, paRead, kTempSetPoint, 1, pollCalculate, pfNone},
    {pollCalculate, pcNone, paCalculate, 0, 0, pollCycle, pfNone},
    // Write sequence. The cycle follows the last write on the next tick.
    {pollRFSetPoint, pcRF, paWriteRFSetPoint, kFlowSetPoint, 0, pollDFSetPoint, pfNone},
    {pollDFSetPoint, pcDF, paWriteDFSetPoint, kFlowSetPoint, 0, pollControlBefore, pfNone},
    {pollControlBefore, pcTC, paWrite, kControl, kControlBeforeSetPoint, pollPreSetPoint, pfNone},
    {pollPreSetPoint, pcTC, paWrite, kPreSetPoint, kPreSetPointValue, pollTempSetPoint, pfHoldsForAck},
    {pollTempSetPoint, pcTC, paWriteTempSetPoint, kTempSetPoint, 0, pollControlAfter, pfHoldsForAck},
    {pollControlAfter, pcTC, paWrite, kControl, kControlAfterSetPoint, pollPostSetPoint, pfNone},
    {pollPostSetPoint, pcTC, paWrite, kPostSetPoint, kPostSetPointValue, pollCycle, pfHoldsForAck | pfNoWait},
    // Measurement cycle.
    {pollPressure, pcPT, paReadInput, kPressure, kPressureCount, pollRFMeasured, pfT400XOnly},
    {pollRFMeasured, pcRF, paRead, kMeasuredFlow, 1, pollDFMeasured, pfNone},
    {pollDFMeasured, pcDF, paRead, kMeasuredFlow, 1, pollTempMeasured, pfNone},
    {pollTempMeasured, pcTC, paRead, kMeasuredTemp, 1, pollIdle, pfNone},
    {pollIdle, pcNone, paIdle, 0, 0, pollCycle, pfNone},
}};

// The rows run from the read-back's first step down to the idle step, so a
// step's row is found by its number.
constexpr bool RowsInStepOrder()
{
    for (std::size_t i = 0; i < kPollTable.size(); ++i)
        if (kPollTable[i].step != pollReadBack - static_cast<int>(i))
            return false;
    return kPollTable.back().step == pollIdle;
}
static_assert(RowsInStepOrder(), "one row per step, from the read-back's first step down to the idle step");

} // namespace

const TPollStep &PollStepRow(TPollStepId step)
{
    return kPollTable[static_cast<std::size_t>(pollReadBack - step)];
}

TPollStepId PollStepOnModel(TPollStepId step, bool hasTransducer)
{
    while (!hasTransducer && (PollStepRow(step).flags & pfT400XOnly))
        step = PollStepRow(step).next;
    return step;
}
