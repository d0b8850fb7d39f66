/*
 * Implements the platform on Win32: environment lookups, QueryPerformanceCounter and its
 * frequency, Sleep, the D3D11 binding from d3d11_graphics.cpp and the LUID of the adapter at index
 * 0 through DXGI.
 */
#include "win32_platform.hpp"

#include <dxgi.h>
#include <windows.h>


namespace kyv::xr {

std::optional<std::string> Win32Platform::environment(const char* name) {
  // With no buffer the call returns the size needed including the terminating zero; 0 is taken as
  // unset.
  const DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::string value(needed, '\0');
  const DWORD length = GetEnvironmentVariableA(name, value.data(), needed);
  // On success the length excludes the zero, so a value that grew between the two calls (length at
  // least needed) is treated as unset.
  if (length == 0 || length >= needed) return std::nullopt;
  value.resize(length);
  return value;
}

int64_t Win32Platform::performanceCounter() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

int64_t Win32Platform::performanceFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

void Win32Platform::sleepMilliseconds(uint32_t milliseconds) {
  Sleep(milliseconds);
}

std::unique_ptr<GraphicsDevice> Win32Platform::bindDevice(void* device) {
  return bindD3D11Device(device);
}

std::optional<AdapterLuid> Win32Platform::firstAdapterLuid() {
  IDXGIFactory1* factory = nullptr;
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(&factory))))
    return std::nullopt;
  IDXGIAdapter1* adapter = nullptr;
  // Index 0 is the first adapter; the factory is released on this path and after the description
  // is read.
  if (FAILED(factory->EnumAdapters1(0, &adapter))) {
    factory->Release();
    return std::nullopt;
  }
  DXGI_ADAPTER_DESC1 description{};
  adapter->GetDesc1(&description);  // a failing call leaves LUID 0
  adapter->Release();
  factory->Release();
  return AdapterLuid{description.AdapterLuid.LowPart, description.AdapterLuid.HighPart};
}

}  // namespace kyv::xr
