#pragma once
// Who asked for an Apply, and so where its failures go: the operator (the
// Apply button, Enter) hears of them in a box; a PLC write in its reply and
// the transaction log.
enum class TApplyOrigin { Operator, Plc };
