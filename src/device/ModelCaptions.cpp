#include "ModelCaptions.h"

namespace {

const QChar kSoftHyphen(0x00AD);

} // namespace

TModelCaptions ModelCaptions(TTorvanModel model)
{
    TModelCaptions c;
    c.permeation = model == tvm_T400L;
    c.transducer = model == tvm_T400X;
    c.advanced = !c.permeation;
    if (c.permeation) {
        c.temp = QStringLiteral("Permeation Tube Temp (\u00B0C)");
        c.flow = QStringLiteral("Permeation Tube Flow ");
        c.output = QStringLiteral("Diluted Output Concentration (ng m") + kSoftHyphen + QChar(0x00B3) +
                   QStringLiteral(")");
        return c;
    }
    c.temp = QStringLiteral("Hg Reservoir Temp (\u00B0C)");
    c.flow = QStringLiteral("Reservoir Flow ");
    c.output = QStringLiteral("Diluted Output Concentration (ng l") + kSoftHyphen + QChar(0x00B9) +
               QStringLiteral(") (\u00B5g m") + kSoftHyphen + QChar(0x00B3) + QStringLiteral(")");
    if (c.transducer) {
        c.pbar = QStringLiteral("Atmospheric pressure (bar a)");
        c.dp = QStringLiteral("Reservoir pressure (bar g)");
    } else {
        c.pbar = QStringLiteral("Atmospheric pressure (in. Hg)");
        c.dp = QStringLiteral("dp");
        c.dpUnit = QStringLiteral("(in. H2O)");
    }
    return c;
}
