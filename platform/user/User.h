// Everything platform/user offers to the modules; the umbrella headers in
// platform/include include this file.
#pragma once

#include "user/CClientDC.h"
#include "user/CCmdTarget.h"
#include "user/CDialog.h"
#include "user/CFrameWnd.h"
#include "user/CPaintDC.h"
#include "user/CProgressCtrl.h"
#include "user/CRect.h"
#include "user/CWnd.h"
#include "user/Pump.h"
#include "user/WinUser.h"
#include "user/WindowPng.h"
