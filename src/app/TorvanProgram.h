#pragma once
// The composition root: the main window, the device link, and the wiring
// between them (the Setup, Apply and Refresh buttons and the start-up
// message). The PLC link joins here when it exists.
#include "TorvanCalcWindow.h"
#include "device/DeviceLink.h"

#include <memory>

class TTorvanProgram
{
  public:
    TTorvanProgram();
    ~TTorvanProgram();

    TfrmTorvanCalc &window() { return *m_window; }
    TDeviceLink &device() { return *m_device; }

  private:
    std::unique_ptr<TfrmTorvanCalc> m_window;
    std::unique_ptr<TDeviceLink> m_device; // goes before the window whose controls it uses
};
