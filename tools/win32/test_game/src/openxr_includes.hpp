// OpenXR with the Direct3D 11 and Win32 platform parts, in the order the platform header needs.
#pragma once

#include <d3d11.h>
#include <windows.h>

#define XR_USE_PLATFORM_WIN32
#define XR_USE_GRAPHICS_API_D3D11
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

// The loader-negotiation structures the 1.0.20 headers lack, as the runtime declares them.
#include "openxr.hpp"
