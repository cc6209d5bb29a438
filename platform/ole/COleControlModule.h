// COleControlModule: the application object of a control module. Its
// start-up and shutdown do nothing beyond CWinApp's.
#pragma once

#include "ole/CWinApp.h"

class COleControlModule : public CWinApp {
public:
    COleControlModule() = default;
    BOOL InitInstance() override;
    int ExitInstance() override;
};
