// SPDX-License-Identifier: MIT
// DOS paths, masks and error codes: the pure rules of the names the program
// speaks ("C:\\DIR\\*.TXT", backslashes, a drive letter) and of the codes its
// file operations report, with no file system touched.
//
// Every file operation returns a DOS error code (DosOk on success) that
// concerns that operation alone. The host's error numbers become DOS codes
// in one place, DosErrorOf, according to the kind of operation.
//
// This header is the whole public API of the DOS paths module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vz {

// DOS error codes, as the runtime reports them.
enum DosError : int {
  DosOk = 0,
  DosFileNotFound = 2,
  DosPathNotFound = 3,
  DosTooManyFiles = 4,
  DosAccessDenied = 5,
  DosNoMoreFiles = 18,
  DosReadFault = 100,   // disk read error
  DosWriteFault = 101,  // disk write error (full disk, file too large, ...)
  DosFileNotOpen = 103,
};

// The kind of operation a host error arose in; the same host error can mean
// different things to each (ENOENT is a missing file to an open but a
// missing directory on the way to a create).
enum class FileOp : uint8_t {
  Open,       // opening, reading or deleting something that should exist
  Create,     // making a new file or directory, or renaming onto a name
  Write,      // writing to or closing an open file
  Directory,  // entering or listing a directory, also one on the way to a file
};

// The DOS code for the host error number `err` met by an operation of kind
// `op`. A loop of links (or too many of them) is a path that cannot be
// followed in every kind: DosPathNotFound. A full disk is DosWriteFault
// wherever it can arise; a name already taken is DosAccessDenied.
DosError DosErrorOf(int err, FileOp op);

// --- paths and masks ---

// "\\" and "/" both separate the parts of a path.
constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }
// A letter that may name a drive ("C" of "C:").
constexpr bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The directory part runs up to and including the last "\", "/" or ":"; the
// name from there up to the first "."; the extension is the rest, dot
// included. Nothing is cut: the host's names are longer than DOS's.
// "C:\DIR\SUBDIR\*.*" gives "C:\DIR\SUBDIR\", "*" and ".*".
struct PathParts {
  std::string Dir, Name, Ext;
};
PathParts SplitPath(std::string_view path);

// A wildcard mask against a whole host name, ignoring letter case (a-z
// only): "*" any run of characters, "?" exactly one. A mask ending in ".*"
// also matches the name without that extension, so "*.*" matches every name
// and "NOTES.*" matches "notes". Names beginning with "." match like any other.
bool MaskMatches(std::string_view mask, std::string_view name);

// A DOS path in host form: a leading drive letter and colon are dropped and
// every "\" becomes "/". "C:\DIR\F.TXT" gives "/DIR/F.TXT", "C:" gives "",
// "C:SUB" gives "SUB".
std::string HostForm(std::string_view dos_path);

// Host paths: `name` under `dir` (one "/" between them), and the directory a
// path lies in ("/" for a name in the root, "" for a bare name).
std::string JoinPath(std::string_view dir, std::string_view name);
std::string ParentDir(std::string_view path);

}  // namespace vz
