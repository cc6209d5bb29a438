// Everything platform/ole offers to the modules; the umbrella headers in
// platform/include include this file.
#pragma once
