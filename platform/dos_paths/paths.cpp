// SPDX-License-Identifier: MIT
// DOS path splitting, wildcard masks and the DOS-to-host
// path form. Everything here is pure: no file system is touched.
//
// Masks are matched against whole host names, which are longer than 8.3 and
// may hold several dots, so "*" and "?" work over the whole name rather than
// over separate name and extension fields.
#include <cstring>

#include "platform/dos_paths/dos_paths.h"
#include "platform/text/text.h"

namespace vz {

namespace {

// Wildcard match of the whole name. Iterative with one backtrack point (the
// last star seen): a star that fails to lead to a match only ever needs to
// swallow one more character, so the cost stays at most mask x name and runs
// of stars cost nothing extra.
bool Glob(std::string_view mask, std::string_view name) {
  size_t m = 0, n = 0;
  size_t star = std::string_view::npos;  // position of the last star in mask
  size_t resume = 0;                     // name position that star resumes from
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      star = m++;
      resume = n;
    } else if (m < mask.size() && (mask[m] == '?' || UpperAscii(mask[m]) == UpperAscii(name[n]))) {
      ++m;
      ++n;
    } else if (star != std::string_view::npos) {
      m = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

PathParts SplitPath(std::string_view path) {
  PathParts parts;
  const size_t cut = path.find_last_of("\\/:");
  const size_t name_start = (cut == std::string_view::npos) ? 0 : cut + 1;
  parts.Dir.assign(path.substr(0, name_start));
  const std::string_view rest = path.substr(name_start);
  const size_t dot = rest.find('.');
  parts.Name.assign(rest.substr(0, dot));
  if (dot != std::string_view::npos) parts.Ext.assign(rest.substr(dot));
  return parts;
}

bool MaskMatches(std::string_view mask, std::string_view name) {
  if (Glob(mask, name)) return true;
  // "NAME.*" also stands for "NAME" with no extension at all.
  if (mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*") {
    return Glob(mask.substr(0, mask.size() - 2), name);
  }
  return false;
}

std::string HostForm(std::string_view dos_path) {
  std::string_view p = dos_path;
  if (p.size() >= 2 && p[1] == ':' && IsDriveLetter(p[0])) {
    p.remove_prefix(2);  // every drive stands for the one host tree
  }
  std::string host(p);
  for (char& c : host) {
    if (IsSeparator(c)) c = '/';
  }
  return host;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path.append(name);
  return path;
}

std::string ParentDir(std::string_view path) {
  const size_t cut = path.find_last_of('/');
  if (cut == std::string_view::npos) return "";
  if (cut == 0) return "/";
  return std::string(path.substr(0, cut));
}

}  // namespace vz
