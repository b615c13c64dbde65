// SPDX-License-Identifier: MIT
// The picture session: a scratch catalogue of file lists, a console host that
// plays a key script and takes pictures at its marks, and RunProgram driven
// through start-up, one search, one page and the end.
#include "tools/screens/picture_script.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string_view>

#include "control/control.h"
#include "platform/console/console.h"
#include "platform/files/files.h"
#include "state/state.h"
#include "tools/host/scripted_host.h"

namespace vz::screens {

namespace {

// The scripted host that takes a picture at each mark of its script, once
// the program waits for the key after it. A script that is spent while the
// program still waits is ended with E and a key for the closing screen, and
// reported.
class PictureHost : public ScriptedHost {
 public:
  PictureHost() {
    on_wait = [this](Console& con) {
      const size_t given = static_cast<size_t>(waits - 1);  // keys handed out before this wait
      for (; next_ < marks_.size() && marks_[next_].At <= given; ++next_) {
        pictures_.push_back({marks_[next_].Name, marks_[next_].Title, Capture(con)});
      }
    };
    on_empty = [this](Console&) {
      return Key{static_cast<uint8_t>(keys_missing % 2 == 1 ? 'E' : 13), 0};
    };
  }
  void Type(std::string_view text) {
    ScriptedHost::Type(text);
    typed_ += text.size();
  }
  void Snap(std::string name, std::string title) {
    marks_.push_back({typed_, std::move(name), std::move(title)});
  }

  bool Finished() const { return next_ == marks_.size() && Remaining() == 0 && keys_missing == 0; }
  std::vector<Picture>& Pictures() { return pictures_; }

 private:
  struct Mark {
    size_t At;  // the keys typed before it
    std::string Name, Title;
  };
  std::vector<Mark> marks_;
  size_t typed_ = 0, next_ = 0;
  std::vector<Picture> pictures_;
};

// A catalogue of shareware file lists: the first 14 characters of each line
// are the archive's name, as in the lists the filename restriction is for.
// Some lists end their lines with CR LF, others with LF alone.
struct FixtureFile {
  const char* Name;
  const char* EndOfLine;
  std::vector<const char*> Lines;
};

const std::vector<FixtureFile>& Catalogue() {
  static const std::vector<FixtureFile> files = {
      {"arcade.txt",
       "\r\n",
       {"ARCADE GAMES - uploaded by the sysop", "------------------------------------",
        "ASTRO.ZIP      Asteroid blaster game for DOS, VGA and joystick",
        "BLOCKS.ZIP     Falling blocks game, runs under DOS 3.3 or later",
        "CAVERN.ZIP     Cave flyer, EGA, needs 512K",
        "DIGGER2.ZIP    Tunnel digging game for DOS, keyboard only",
        "FROGGO.ZIP     Road crossing game, DOS, CGA and EGA",
        "GALAXO.ZIP     Space shooter with sound card support",
        "INVADE.ZIP     Invaders clone - a classic DOS game in 40K",
        "PACMAZE.ZIP    Maze chase game for DOS with level editor",
        "ROCKETS.ZIP    Two-player rocket duel for Windows 3.1",
        "SNAKES.ZIP     Snake game, tiny DOS executable"}},
      {"boards.txt",
       "\n",
       {"BOARD AND CARD GAMES", "CHESS88.ZIP    Chess game for DOS, 8 levels, opening book",
        "CHECKERS.ZIP   Checkers against the computer",
        "GO19.ZIP       Go on a 19x19 board, DOS game with tutor",
        "MAHJONG.ZIP    Tile matching game, VGA", "POKER5.ZIP     Five-card draw poker game (DOS)",
        "SOLITR.ZIP     Nine solitaire games for DOS",
        "BACKGAM.ZIP    Backgammon, mouse required"}},
      {"puzzles.txt",
       "\r\n",
       {"PUZZLES", "CROSSW.ZIP     Crossword maker and solver for DOS",
        "MINES.ZIP      Mine sweeping game for DOS, mouse optional",
        "SLIDE15.ZIP    Sliding tile puzzle game; needs DOS 2.0",
        "SOKO.ZIP       Warehouse box pushing game, 60 levels, DOS",
        "TOWERS.ZIP     Towers of Hanoi demo",
        "WORDHUNT.ZIP   Word search game generator (DOS and OS/2)"}},
      {"utils.txt",
       "\n",
       {"UTILITIES", "ARCX.ZIP       Archive lister for DOS",
        "DIRSORT.ZIP    Sorts directory listings",
        "GAMEPAD.ZIP    Game port joystick tester for DOS",
        "LISTER.ZIP     Text file viewer, DOS 3.0+"}},
      {"readme.doc", "\r\n", {"Not a list: the mask *.TXT leaves this file out."}},
  };
  return files;
}

// Makes the scratch directory with the catalogue in its "files" folder.
bool MakeFixture(std::string& root, std::string& error) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vazeza-screens-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a scratch directory from " + pattern;
    return false;
  }
  root = pattern;
  std::error_code ec;
  std::filesystem::create_directory(root + "/files", ec);
  if (ec) {
    error = "cannot make " + root + "/files: " + ec.message();
    return false;
  }
  for (const FixtureFile& f : Catalogue()) {
    std::ofstream out(root + "/files/" + f.Name, std::ios::binary);
    for (const char* line : f.Lines) out << line << f.EndOfLine;
    if (!out) {
      error = "cannot write " + root + "/files/" + f.Name;
      return false;
    }
  }
  return true;
}

// Runs RunProgram on an 80 x 25 console (colour or monochrome) fed by the
// host's script, starting in directory `start`.
bool Play(PictureHost& host, bool colour, const std::string& start, std::string& error) {
  Console con(80, 25, colour, &host);
  FileSystem fs;
  if (fs.ChangeDir(start) != DosOk) {
    error = "cannot enter " + start;
    return false;
  }
  State s(con, fs);
  std::string runtime_error;
  const int status = RunProgram(s, runtime_error);
  if (status != 0) {
    error = "the program ended with status " + std::to_string(status) + " " + runtime_error;
    return false;
  }
  if (!host.Finished()) {
    error = "the program did not follow the picture script to its end";
    return false;
  }
  return true;
}

bool PlayAll(const std::string& root, std::vector<Picture>& out, std::string& error) {
  PictureHost colour;
  colour.Snap("startup", "Vazeza at start-up: the menu bar and the empty work window");
  colour.Type("S");
  colour.Type("FILES\\*.TXT\r");
  colour.Type("dos&game\r");
  colour.Type("n\r");
  colour.Type("y");
  colour.Snap("dialogue", "The search dialogue filled in, about to be confirmed");
  colour.Type("\r");
  colour.Snap("summary", "A scan's summary: files, lines and hits");
  colour.Type("F");
  colour.Snap("page", "A page of results: one header per file, then its matching lines");
  colour.Type("E");
  colour.Type("\r");
  if (!Play(colour, true, root, error)) return false;

  PictureHost mono;
  mono.Snap("startup-mono", "Vazeza at start-up on a terminal without colours");
  mono.Type("E");
  mono.Type("\r");
  if (!Play(mono, false, root, error)) return false;

  for (auto* host : {&colour, &mono}) {
    for (Picture& p : host->Pictures()) out.push_back(std::move(p));
  }
  return true;
}

}  // namespace

bool MakePictures(std::vector<Picture>& out, std::string& error) {
  std::string root;
  if (!MakeFixture(root, error)) {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
    return false;
  }
  const bool ok = PlayAll(root, out, error);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return ok;
}

}  // namespace vz::screens
