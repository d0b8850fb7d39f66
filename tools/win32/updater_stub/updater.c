// The updater stand-in: copies the folder named by KYV_TEST_UPDATER_SOURCE (a Windows path) into
// the working folder, then exits with KYV_TEST_UPDATER_EXIT (0 when unset), or with
// KYV_TEST_UPDATER_EXIT=wait never ends, as an updater whose window is left open.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static int copy_tree(const char* from, const char* to) {
  char pattern[MAX_PATH];
  if (snprintf(pattern, sizeof pattern, "%s\\*", from) >= (int)sizeof pattern) return 0;
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(pattern, &entry);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int ok = 1;
  do {
    if (strcmp(entry.cFileName, ".") == 0 || strcmp(entry.cFileName, "..") == 0) continue;
    char source[MAX_PATH], target[MAX_PATH];
    if (snprintf(source, sizeof source, "%s\\%s", from, entry.cFileName) >= (int)sizeof source ||
        snprintf(target, sizeof target, "%s\\%s", to, entry.cFileName) >= (int)sizeof target) {
      ok = 0;
      break;
    }
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CreateDirectoryA(target, NULL);
      ok = copy_tree(source, target);
    } else {
      ok = CopyFileA(source, target, FALSE) != 0;
    }
  } while (ok && FindNextFileA(search, &entry));
  FindClose(search);
  return ok;
}

int main(void) {
  const char* source = getenv("KYV_TEST_UPDATER_SOURCE");
  if (source == NULL || !copy_tree(source, ".")) {
    fprintf(stderr, "Kyv Updater: could not install the game\n");
    return 1;
  }
  printf("Kyv Updater: installation complete\n");
  const char* code = getenv("KYV_TEST_UPDATER_EXIT");
  if (code != NULL && strcmp(code, "wait") == 0) {
    fflush(stdout);
    Sleep(INFINITE);
  }
  return code != NULL ? atoi(code) : 0;
}
