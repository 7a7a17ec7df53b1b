#pragma once
// The captions that follow the Torvan's model: one table for the main
// window's labels and the device record's labels, so every place that
// relabels for a model shows the same texts.
#include "calc/GlobalUnit.h"

#include <QString>

struct TModelCaptions
{
    QString temp;   // the set-point temperature and its readout
    QString flow;   // the reservoir (or permeation tube) flow, before its unit
    QString output; // the diluted output concentration with its unit
    // The pressure inputs of the saturator models (empty for the permeation model).
    QString pbar, dp, dpUnit;
    bool permeation = false; // the permeation rate is an input
    bool transducer = false; // the pressure transducer and the actual-conditions output exist
    bool advanced = false;   // the Advanced page exists
};

TModelCaptions ModelCaptions(TTorvanModel model);
