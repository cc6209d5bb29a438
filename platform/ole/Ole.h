// Everything platform/ole offers to the modules; the umbrella headers in
// platform/include include this file.
#pragma once

#include "ole/COleControl.h"
#include "ole/COleControlModule.h"
#include "ole/COleObjectFactory.h"
#include "ole/COlePropertyPage.h"
#include "ole/CPropExchange.h"
#include "ole/CWinApp.h"
#include "ole/ComApi.h"
#include "ole/DispatchMap.h"
#include "ole/Interfaces.h"
#include "ole/OleError.h"
#include "ole/OleRegistration.h"
#include "ole/OleTypes.h"
#include "ole/TypeLibApi.h"
#include "ole/Variant.h"
