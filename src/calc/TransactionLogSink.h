#pragma once
// Where the calculator writes the lines that belong in the transaction log
// (failures of requests that came from the PLC). The PLC link's log
// implements it; until one is attached the lines go nowhere.
#include <QString>

class ITransactionLogSink
{
  public:
    virtual ~ITransactionLogSink() = default;
    // Adds one line; the log puts the local time in front.
    virtual void LogString(const QString &text) = 0;
};
