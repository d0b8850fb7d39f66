// The stand-in of Microsoft's .NET Framework and Visual C++ runtime installers for the launcher's
// setup tests: by its own file name it writes into the 64-bit registry what the real installer
// writes, so that the launcher's checks read the same values.
//   ndp48-x86-x64-allos-enu.exe  NDP\v4\Full: Release 528040 (.NET Framework 4.8)
//   dotNetFx40_Full_x86_x64.exe  NDP\v4\Full: Install 1, Version 4.0.30319 (no Release)
//   vc_redist.x64.exe            VisualStudio\14.0\VC\Runtimes\x64: Installed 1
// Tests choose other outcomes through the environment: KYV_STAND_IN_RELEASE and
// KYV_STAND_IN_INSTALLED replace the values written; KYV_STAND_IN_HANG=1 makes the installer wait
// forever, as one waiting for its user does.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static const wchar_t kDotNetKey[] = L"Software\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";
static const wchar_t kVisualCKey[] = L"Software\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64";

static DWORD chosen(const char* variable, DWORD standard) {
  const char* text = getenv(variable);
  return text != NULL && *text != '\0' ? (DWORD)strtoul(text, NULL, 10) : standard;
}

static int write_values(const wchar_t* key_name, const wchar_t* dword_name, DWORD dword_value,
                        const wchar_t* version) {
  HKEY key;
  LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_name, 0, NULL, 0, KEY_WRITE | KEY_WOW64_64KEY, NULL,
                                &key, NULL);
  if (status != ERROR_SUCCESS) {
    fprintf(stderr, "installer: cannot open the registry key (%ld)\n", status);
    return 1603;
  }
  if (dword_name != NULL)
    status = RegSetValueExW(key, dword_name, 0, REG_DWORD, (const BYTE*)&dword_value, sizeof dword_value);
  if (status == ERROR_SUCCESS)
    status = RegSetValueExW(key, L"Version", 0, REG_SZ, (const BYTE*)version,
                            (DWORD)((wcslen(version) + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    fprintf(stderr, "installer: cannot write the registry value (%ld)\n", status);
    return 1603;
  }
  return 0;
}

int main(void) {
  wchar_t path[MAX_PATH];
  if (GetModuleFileNameW(NULL, path, MAX_PATH) == 0) return 1603;
  const wchar_t* name = wcsrchr(path, L'\\');
  name = name != NULL ? name + 1 : path;

  const char* hang = getenv("KYV_STAND_IN_HANG");
  if (hang != NULL && strcmp(hang, "1") == 0) {
    printf("installer: waiting for the user\n");
    fflush(stdout);
    Sleep(INFINITE);
  }

  if (_wcsicmp(name, L"ndp48-x86-x64-allos-enu.exe") == 0) {
    const DWORD release = chosen("KYV_STAND_IN_RELEASE", 528040);
    printf("installer: .NET Framework 4.8, release %lu\n", (unsigned long)release);
    return write_values(kDotNetKey, L"Release", release, L"4.8.04084");
  }
  if (_wcsicmp(name, L"dotNetFx40_Full_x86_x64.exe") == 0) {
    printf("installer: .NET Framework 4\n");
    return write_values(kDotNetKey, L"Install", 1, L"4.0.30319");
  }
  if (_wcsicmp(name, L"vc_redist.x64.exe") == 0) {
    const DWORD installed = chosen("KYV_STAND_IN_INSTALLED", 1);
    printf("installer: Visual C++ runtime, installed %lu\n", (unsigned long)installed);
    return write_values(kVisualCKey, L"Installed", installed, L"v14.40.33810.00");
  }
  fprintf(stderr, "installer: unknown installer %ls\n", name);
  return 1;
}
