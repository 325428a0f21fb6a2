/* Starts one deletion per subfolder of a folder, ASSETS aside, all at once: for every subfolder
 * `cmd.exe /c rmdir /s /q "FOLDER\NAME"`, from the system folder, with a console window of its
 * own shown normally, never awaited. The Windows baseline for the purge: a deletion per subfolder
 * with no bound on how many run at once.
 *
 *   baseline_cmd_all FOLDER
 *
 * Built as a windowless program, as the program is, so that every command interpreter gets a
 * console of its own just as the program's do. */
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>
#include <wchar.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show) {
  (void)instance;
  (void)previous;
  (void)command_line;
  (void)show;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == NULL || argc != 2) {
    return 2;
  }
  const wchar_t* folder = argv[1];
  wchar_t system[MAX_PATH];
  const UINT system_length = GetSystemDirectoryW(system, MAX_PATH);
  wchar_t application[MAX_PATH + 16];
  if (system_length == 0 || system_length >= MAX_PATH ||
      _snwprintf(application, MAX_PATH + 16, L"%ls\\cmd.exe", system) < 0) {
    return 3;
  }
  wchar_t pattern[32768];
  if (_snwprintf(pattern, 32768, L"%ls\\*", folder) < 0) {
    return 3;
  }
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern, &entry);
  if (find == INVALID_HANDLE_VALUE) {
    return 3;
  }
  int failed = 0;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0 ||
        _wcsicmp(entry.cFileName, L"ASSETS") == 0) {
      continue;
    }
    wchar_t line[32768];
    if (_snwprintf(line, 32768, L"cmd.exe /c rmdir /s /q \"%ls\\%ls\"", folder, entry.cFileName) <
        0) {
      failed = 1;
      continue;
    }
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process;
    if (CreateProcessW(application, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    } else {
      failed = 1;
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  LocalFree(argv);
  return failed ? 8 : 0;
}
