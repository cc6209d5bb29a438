/*
 * Hands a control module's start-up and shutdown straight on to CWinApp.
 */
#include "ole/COleControlModule.h"

BOOL COleControlModule::InitInstance() {
    return CWinApp::InitInstance();
}

int COleControlModule::ExitInstance() {
    return CWinApp::ExitInstance();
}
