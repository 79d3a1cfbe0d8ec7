#pragma once

// The parts of the Windows platform layer that work on what the system calls give and take,
// apart from the calls themselves, so that tests can run them in-process.

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "fileoutput.hpp"

namespace platform::windows {

// The system calls of a save that a test can make fail, or answer otherwise: the system's own
// unless it says otherwise. Each takes and returns what the call of the same name does, and
// sets the last error as it does. createFileW opens the file under the name, makes the files
// of the save's own beside it, the one that finds where a new name goes, and opens one of them
// again to delete it once it is closed; closeHandle closes the file written; readFile reads the
// bytes that a copy takes and gives back; getFileInformationByHandle tells what the file under the
// name is; localFree frees what getSecurityInfo gives; findFirstFileW looks for the folder's entry
// of a typed name, and findClose ends the search.
struct FileCalls {
  HANDLE(WINAPI* createFileW)
  (LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) = CreateFileW;
  DWORD(WINAPI* getFullPathNameW)(LPCWSTR, DWORD, LPWSTR, LPWSTR*) = GetFullPathNameW;
  BOOL(WINAPI* readFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED) = ReadFile;
  BOOL(WINAPI* writeFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) = WriteFile;
  BOOL(WINAPI* flushFileBuffers)(HANDLE) = FlushFileBuffers;
  BOOL(WINAPI* setFilePointerEx)(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD) = SetFilePointerEx;
  BOOL(WINAPI* setEndOfFile)(HANDLE) = SetEndOfFile;
  BOOL(WINAPI* closeHandle)(HANDLE) = CloseHandle;
  BOOL(WINAPI* moveFileExW)(LPCWSTR, LPCWSTR, DWORD) = MoveFileExW;
  DWORD(WINAPI* getSecurityInfo)
  (HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL*, PACL*,
   PSECURITY_DESCRIPTOR*) = GetSecurityInfo;
  HLOCAL(WINAPI* localFree)(HLOCAL) = LocalFree;
  BOOL(WINAPI* setKernelObjectSecurity)
  (HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR) = SetKernelObjectSecurity;
  BOOL(WINAPI* setFileInformationByHandle)
  (HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD) = SetFileInformationByHandle;
  BOOL(WINAPI* getFileInformationByHandle)
  (HANDLE, LPBY_HANDLE_FILE_INFORMATION) = GetFileInformationByHandle;
  DWORD(WINAPI* getFinalPathNameByHandleW)
  (HANDLE, LPWSTR, DWORD, DWORD) = GetFinalPathNameByHandleW;
  HANDLE(WINAPI* findFirstFileW)(LPCWSTR, LPWIN32_FIND_DATAW) = FindFirstFileW;
  BOOL(WINAPI* findClose)(HANDLE) = FindClose;
  HANDLE(WINAPI* reOpenFile)(HANDLE, DWORD, DWORD, DWORD) = ReOpenFile;
  BOOL(WINAPI* duplicateHandle)
  (HANDLE, HANDLE, HANDLE, LPHANDLE, DWORD, BOOL, DWORD) = DuplicateHandle;
};

// The system's file calls, with `calls` in place of those.
std::unique_ptr<SaveFileSystem> systemFiles(const FileCalls& calls);

std::string toUtf8(std::wstring_view wide);

// The system's message for `code`, without the line end and the blanks that Windows puts
// after it; "error <code>" when the system has no message for it.
std::string errorText(DWORD code);

// `message` without the line end, and the blanks before it, that Windows puts after a
// message.
std::wstring_view withoutLineEnd(std::wstring_view message);

// The last part of a path: what follows its last separator, or the colon of a leading drive
// letter (C:x.txt is the file x.txt in the current folder of drive C).
std::wstring_view lastPart(std::wstring_view path);

// Whether the files that `a` and `b` identify may be one: they have the same number, on the
// same volume or where either volume's serial number is 0. Wine gives 0 for a file that it
// cannot place on a drive, such as a standard output that the host's shell opened, which may
// then be on any volume.
bool maybeSameFile(const FILE_ID_INFO& a, const FILE_ID_INFO& b);

// Whether the security descriptors `a` and `b` give the same access: the same access list,
// `listA` and `listB` (nullptr for none), and the same protection from the folder's.
bool sameAccess(PSECURITY_DESCRIPTOR a, PACL listA, PSECURITY_DESCRIPTOR b, PACL listB);

// The volume and the 64-bit index of a file, in the form that FileIdInfo gives them.
FILE_ID_INFO fileIdentity(const BY_HANDLE_FILE_INFORMATION& info);

// The size of a file in bytes.
LONGLONG fileSize(const BY_HANDLE_FILE_INFORMATION& info);

// Whether a key event is a key pressed that counts for the wait at the end of a run: Shift,
// Ctrl, Alt, the Windows keys, the Apps key and the lock keys alone do not, nor a key let go.
bool isKeyPress(const INPUT_RECORD& record);

// Whether a console control event ends the wait at the end of a run as a key would: Ctrl+C
// and Ctrl+Break do; closing the window, logging off and shutting down do not.
bool endsTheWait(DWORD event);

// Reads console input records with `read(&record, &got)`, which reads at most one and sets
// `got` to their number where it does not fail, until a key press that counts for the wait
// at the end of a run, or a read that fails or gives none.
template <class Read>
void waitForKey(Read read) {
  INPUT_RECORD record;
  DWORD got = 0;
  while (read(&record, &got) && got == 1) {
    if (isKeyPress(record)) return;
  }
}

// A text that a system call writes into a buffer: `call(buffer, size)` returns the length
// written, or the size needed when the buffer is too small, and 0 when it fails. Empty when
// a call fails, or when the text grows between the call that sizes it and the one that reads
// it.
template <class Call>
std::wstring systemText(Call call) {
  const DWORD size = call(nullptr, 0);
  if (size == 0) return {};
  std::wstring text(size, L'\0');
  const DWORD n = call(text.data(), size);
  if (n == 0 || n >= size) return {};
  text.resize(n);
  return text;
}

// The text typed at a console, as UTF-8, from the UTF-16 units that the console's reads give.
class ConsoleText {
 public:
  static constexpr DWORD kChunk = 4096;  // units asked for by each read

  // The UTF-8 text of the next read that gives any; empty at the end of the input: a read
  // that fails or gives nothing, or Ctrl+Z at the start of a read, which is how the console
  // ends its input. `read(into, most, &got)` reads at most `most` units into `into`, and
  // sets `got` to their number where it does not fail.
  template <class Read>
  std::string next(Read read) {
    for (;;) {
      std::array<wchar_t, kChunk + 1> wide;
      std::size_t count = 0;
      if (pendingHigh_ != 0) wide[count++] = pendingHigh_;
      pendingHigh_ = 0;
      DWORD got = 0;
      if (!read(wide.data() + count, kChunk, &got) || got == 0) return {};
      if (wide[count] == 0x1A) return {};
      count += got;
      // A surrogate pair split between two reads is completed by the next one.
      if (wide[count - 1] >= 0xD800 && wide[count - 1] <= 0xDBFF) pendingHigh_ = wide[--count];
      std::string text = toUtf8(std::wstring_view(wide.data(), count));
      if (!text.empty()) return text;
    }
  }

 private:
  wchar_t pendingHigh_ = 0;
};

}  // namespace platform::windows
