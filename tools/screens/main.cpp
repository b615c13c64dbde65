// SPDX-License-Identifier: MIT
// vazeza_screens DIR: writes the README's pictures of the program's screens
// into DIR as SVG files, one per picture of the picture session.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/screens/picture_script.h"
#include "tools/screens/svg_picture.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vazeza_screens DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<vz::screens::Picture> pictures;
  std::string error;
  if (!vz::screens::MakePictures(pictures, error)) {
    std::cerr << "vazeza_screens: " << error << "\n";
    return 1;
  }
  for (const auto& p : pictures) {
    const std::string path = dir + "/" + p.Name + ".svg";
    std::ofstream out(path, std::ios::binary);
    out << vz::screens::ScreenToSvg(p.Shot, p.Title);
    out.close();
    if (!out) {
      std::cerr << "vazeza_screens: cannot write " << path << "\n";
      return 1;
    }
    std::cout << path << "\n";
  }
  return 0;
}
