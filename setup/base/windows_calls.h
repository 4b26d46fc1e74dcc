// <windows.h>, with the system functions the setup program calls most
// often called through the import library's jump to each, not through the
// import table at every call site. On x86 an indirect call through the
// table costs a byte and a base relocation (two bytes) more per call than a
// direct call to the jump, which costs eight bytes and a relocation once:
// about even at three call sites, worth it from four on. Functions called
// from three places are taken too, for the relocations: theirs is the
// section nearest its next 512-byte step. Where x86-64 code reaches the
// table relative to the instruction pointer there is nothing to gain, and
// the declarations stay as the system headers make them. Every file that
// calls the system includes this in place of <windows.h>.
#pragma once

#include <windows.h>

#ifdef __i386__
// Declared again without the import attribute, which then no longer applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
extern "C" {
// kernel32
BOOL WINAPI CloseHandle(HANDLE);
BOOL WINAPI CreateDirectoryA(LPCSTR, LPSECURITY_ATTRIBUTES);
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR);
BOOL WINAPI CreateProcessA(LPCSTR, LPSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR,
                           LPSTARTUPINFOA, LPPROCESS_INFORMATION);
BOOL WINAPI DeleteFileA(LPCSTR);
BOOL WINAPI FindClose(HANDLE);
HANDLE WINAPI FindFirstFileA(LPCSTR, LPWIN32_FIND_DATAA);
BOOL WINAPI FreeLibrary(HMODULE);
HANDLE WINAPI GetCurrentProcess(void);
DWORD WINAPI GetFileAttributesA(LPCSTR);
DWORD WINAPI GetFullPathNameA(LPCSTR, DWORD, LPSTR, LPSTR*);
DWORD WINAPI GetLastError(void);
DWORD WINAPI GetModuleFileNameA(HMODULE, LPSTR, DWORD);
HMODULE WINAPI GetModuleHandleA(LPCSTR);
FARPROC WINAPI GetProcAddress(HMODULE, LPCSTR);
DWORD WINAPI GetShortPathNameA(LPCSTR, LPSTR, DWORD);
UINT WINAPI GetSystemDirectoryA(LPSTR, UINT);
DWORD WINAPI GetTempPathA(DWORD, LPSTR);
UINT WINAPI GetWindowsDirectoryA(LPSTR, UINT);
HMODULE WINAPI LoadLibraryExA(LPCSTR, HANDLE, DWORD);
BOOL WINAPI MoveFileA(LPCSTR, LPCSTR);
BOOL WINAPI MoveFileExA(LPCSTR, LPCSTR, DWORD);
int WINAPI MultiByteToWideChar(UINT, DWORD, LPCCH, int, LPWSTR, int);
BOOL WINAPI RemoveDirectoryA(LPCSTR);
BOOL WINAPI SetCurrentDirectoryA(LPCSTR);
BOOL WINAPI SetEvent(HANDLE);
BOOL WINAPI SetFileAttributesA(LPCSTR, DWORD);
DWORD WINAPI WaitForSingleObject(HANDLE, DWORD);
BOOL WINAPI WritePrivateProfileStringA(LPCSTR, LPCSTR, LPCSTR, LPCSTR);
// user32
HDC WINAPI BeginPaint(HWND, LPPAINTSTRUCT);
HWND WINAPI CreateDialogParamA(HINSTANCE, LPCSTR, HWND, DLGPROC, LPARAM);
BOOL WINAPI DestroyWindow(HWND);
LRESULT WINAPI DispatchMessageA(CONST MSG*);
BOOL WINAPI EnableWindow(HWND, BOOL);
BOOL WINAPI EndPaint(HWND, CONST PAINTSTRUCT*);
int WINAPI FillRect(HDC, CONST RECT*, HBRUSH);
BOOL WINAPI GetClientRect(HWND, LPRECT);
HWND WINAPI GetDlgItem(HWND, int);
DWORD WINAPI GetSysColor(int);
int WINAPI GetSystemMetrics(int);
HWND WINAPI GetWindow(HWND, UINT);
BOOL WINAPI GetWindowRect(HWND, LPRECT);
BOOL WINAPI IsWindowEnabled(HWND);
int WINAPI MapWindowPoints(HWND, HWND, LPPOINT, UINT);
BOOL WINAPI PeekMessageA(LPMSG, HWND, UINT, UINT, UINT);
BOOL WINAPI PostMessageA(HWND, UINT, WPARAM, LPARAM);
void WINAPI PostQuitMessage(int);
LRESULT WINAPI SendMessageA(HWND, UINT, WPARAM, LPARAM);
BOOL WINAPI SetDlgItemTextA(HWND, int, LPCSTR);
LONG WINAPI SetWindowLongA(HWND, int, LONG);
BOOL WINAPI SetWindowPos(HWND, HWND, int, int, int, int, UINT);
BOOL WINAPI SetWindowTextA(HWND, LPCSTR);
BOOL WINAPI ShowWindow(HWND, int);
BOOL WINAPI TranslateMessage(CONST MSG*);
BOOL WINAPI UpdateWindow(HWND);
// gdi32
HBRUSH WINAPI CreateSolidBrush(COLORREF);
BOOL WINAPI DeleteObject(HGDIOBJ);
int WINAPI GetDeviceCaps(HDC, int);
UINT WINAPI RealizePalette(HDC);
HGDIOBJ WINAPI SelectObject(HDC, HGDIOBJ);
HPALETTE WINAPI SelectPalette(HDC, HPALETTE, BOOL);
COLORREF WINAPI SetTextColor(HDC, COLORREF);
int WINAPI StretchDIBits(HDC, int, int, int, int, int, int, int, int, CONST VOID*, CONST BITMAPINFO*, UINT, DWORD);
// advapi32
LONG WINAPI RegCloseKey(HKEY);
LONG WINAPI RegOpenKeyExA(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
LONG WINAPI RegQueryValueExA(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
LONG WINAPI RegSetValueExA(HKEY, LPCSTR, DWORD, DWORD, CONST BYTE*, DWORD);
}
#pragma GCC diagnostic pop
#endif
