// SPDX-License-Identifier: MIT
// The session the README's pictures come from.
//
// The program's own command loop runs on a console of 80 x 25 cells whose
// host types keys from a script and, at marked points of the script, copies
// the grid while the program waits for its next key: exactly the moments a
// terminal would be brought up to date. The session scans a small catalogue
// of file lists made for it in a scratch directory.
#pragma once

#include <string>
#include <vector>

#include "tools/screens/svg_picture.h"

namespace vz::screens {

struct Picture {
  std::string Name;   // file name without ".svg"
  std::string Title;  // what the picture shows
  ScreenShot Shot;
};

// Runs the sessions and returns their pictures in order: "startup",
// "dialogue", "summary", "page" (colour) and "startup-mono". False, with
// `error` set, when the fixture could not be made or the program did not
// follow the script to its end.
bool MakePictures(std::vector<Picture>& out, std::string& error);

}  // namespace vz::screens
