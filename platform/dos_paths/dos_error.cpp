// SPDX-License-Identifier: MIT
// Host error numbers as DOS error codes, by the kind of operation: the one
// place where the host's errors are translated.
#include <cerrno>

#include "platform/dos_paths/dos_paths.h"

namespace vz {

DosError DosErrorOf(int err, FileOp op) {
  switch (err) {
    case EMFILE:
    case ENFILE:
      return DosTooManyFiles;
    case EACCES:
    case EPERM:
      return DosAccessDenied;
    default:
      break;
  }
  switch (op) {
    case FileOp::Open:
      switch (err) {
        case ENOENT:
          return DosFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
          return DosPathNotFound;
        case EIO:
          return DosReadFault;
        default:  // EISDIR, EROFS, EBUSY, ENXIO (a socket), ENODEV, ...
          return DosAccessDenied;
      }
    case FileOp::Create:
      switch (err) {
        case ENOENT:  // a directory on the way is missing
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
          return DosPathNotFound;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EIO:
          return DosWriteFault;
        default:  // EEXIST, EROFS, EISDIR, ETXTBSY, ENXIO, ...
          return DosAccessDenied;
      }
    case FileOp::Write:
      switch (err) {
        case EBADF:  // opened for reading only
          return DosAccessDenied;
        default:  // ENOSPC, EFBIG, EDQUOT, EIO, ...
          return DosWriteFault;
      }
    case FileOp::Directory:
      return DosPathNotFound;  // ENOENT, ENOTDIR, ELOOP, ENAMETOOLONG, ...
  }
  return DosAccessDenied;
}

}  // namespace vz
