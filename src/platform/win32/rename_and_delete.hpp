#pragma once

// Renames and deletes of open entries as Windows 10 and later make them, with their fallbacks.
//
// Scanners, indexers and backup tools open new files all the time. A classic replacing rename
// fails with access denied while any handle is open on the target, and a classic delete leaves
// the name "delete pending" until the last handle closes, so that the name cannot be made again
// meanwhile. The POSIX-semantics forms replace and remove the name at once, whoever holds the
// file open with delete sharing; a volume that refuses them (FAT, older systems) gets the
// classic forms.

#include <string_view>

#include "platform/win32/nt_files.hpp"

namespace brimhold::platform {

// Gives the open entry `entry` (opened with DELETE access) the name `name` in the folder
// `folder`; an existing file of that name is replaced when `replace` is set. NO_ERROR, or the
// system's error code.
DWORD rename_entry(HANDLE entry, HANDLE folder, std::wstring_view name, bool replace);

// Deletes the open entry `entry` (opened with DELETE and FILE_WRITE_ATTRIBUTES access), read-only
// or not: its name goes at once where the volume allows it, else when the last handle on it
// closes. NO_ERROR, or the system's code.
DWORD delete_entry(HANDLE entry);

// Whether `code` is a brief hold by another program: a sharing violation, or access denied
// (which a file being deleted or mapped by another program also gives).
bool is_held_error(DWORD code);

// Runs `attempt` (giving NO_ERROR or a Windows error code) again while it fails with a brief
// hold by another program, for about two seconds in all; returns its last answer.
template <class Attempt>
DWORD retried_while_held(Attempt&& attempt);

// How long a hold is waited out, and the pause between attempts.
inline constexpr DWORD HOLD_WAIT_MS = 2000;
inline constexpr DWORD HOLD_STEP_MS = 50;

template <class Attempt>
DWORD retried_while_held(Attempt&& attempt) {
  const ULONGLONG started = ::GetTickCount64();
  while (true) {
    const DWORD code = attempt();
    if (!is_held_error(code) || ::GetTickCount64() - started >= HOLD_WAIT_MS) {
      return code;
    }
    ::Sleep(HOLD_STEP_MS);
  }
}

// Whether a folder flush refused with `code` leaves nothing undone: a file system or redirector
// that flushes no folders, or a folder this process may only read.
bool is_harmless_flush_refusal(DWORD code);

}  // namespace brimhold::platform
