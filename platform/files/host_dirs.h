// SPDX-License-Identifier: MIT
// Host calls shared by the files module's sources: opening a directory
// relative to another, naming an open directory at any depth, the identity
// of what a path names, and a host name in the program's code page.
#pragma once

#include <dirent.h>

#include <string>
#include <string_view>

#include "platform/files/files.h"
#include "platform/text/text.h"

namespace vz::host_dirs {

// A descriptor (closed on exec) of the directory `rest` names relative to
// `dir`: readable where it can be (so it can be listed), else a bare path
// handle, which can still be the base of the "at" calls. -1 with errno set
// when it is no directory or cannot be reached.
int OpenDirectoryAt(int dir, const char* rest);
// A bare path handle of that directory, for the "at" calls only.
int OpenPathAt(int dir, const char* rest);

// A listing of the directory `dir` on a descriptor of its own (so it has
// its own position and `dir` is left as it is); null when it cannot be
// read. Closed with closedir.
DIR* OpenListing(int dir);

// The absolute host path of the open directory `fd`, however long; "" when
// it has none (it was removed, or lies outside the tree this process sees).
std::string PathOfDir(int fd);

// The identity of what `path` names relative to `dirfd` (AT_EMPTY_PATH
// with "" names dirfd itself); false with errno set when it cannot be had.
// Allocates nothing.
bool StatIdentity(int dirfd, const char* path, int flags, FileId& id);

// A host name as the program shows it: its characters in code page 437.
inline std::string Shown(std::string_view host_name) {
  return HasHighBytes(host_name) ? Cp437FromUtf8(host_name) : std::string(host_name);
}

}  // namespace vz::host_dirs
