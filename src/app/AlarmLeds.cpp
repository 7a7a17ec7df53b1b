/*
 * Builds a callback that colours three readouts from flags 1 to 3. It holds them through QPointer,
 * which becomes null when a readout is destroyed, so the callback may outlive them.
 */
#include "AlarmLeds.h"

#include "widgets/LedDisplay.h"

#include <QColor>
#include <QPointer>

namespace {

void Colour(TLedDisplay *led, int flag)
{
    if (!led)
        return;
    const QColor red(Qt::red);
    const QColor lime = TLedDisplay::DefaultLitColor();
    // Only red and lime are swapped: a readout in another colour keeps it.
    if (flag == 1 && led->LitColor() == lime)
        led->SetLitColor(red);
    else if (flag == 0 && led->LitColor() == red)
        led->SetLitColor(lime);
}

} // namespace

std::function<void(const TAlarmFlags &)> AlarmLedColouring(TLedDisplay *temperature, TLedDisplay *rFlow,
                                                           TLedDisplay *dFlow)
{
    return [t = QPointer<TLedDisplay>(temperature), r = QPointer<TLedDisplay>(rFlow),
            d = QPointer<TLedDisplay>(dFlow)](const TAlarmFlags &flags) {
        Colour(t, flags[1]);
        Colour(r, flags[2]);
        Colour(d, flags[3]);
    };
}
