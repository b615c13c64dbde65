// SPDX-License-Identifier: MIT
// The editable line: a plain text with a caret, fed keys.
#include "platform/keys/keys.h"

namespace vz {

namespace {

constexpr uint8_t kBackspace = 8, kEnter = 13, kEsc = 27;

}  // namespace

LineEditor::Result LineEditor::Feed(Key key) {
  const int len = static_cast<int>(text_.size());
  switch (key.Char) {
    case kEnter:
      return Result::Done;
    case kBackspace:
      if (caret_ > 0) text_.erase(static_cast<size_t>(--caret_), 1);
      return Result::Editing;
    case kEsc:
      text_.clear();
      caret_ = 0;
      return Result::Editing;
    case 0:
      break;
    default:
      if (len < kMaxLine) text_.insert(text_.begin() + caret_++, static_cast<char>(key.Char));
      return Result::Editing;
  }
  switch (key.Code) {
    case KeyLeft:
      if (caret_ > 0) --caret_;
      break;
    case KeyRight:
      if (caret_ < len) ++caret_;
      break;
    case KeyHome:
      caret_ = 0;
      break;
    case KeyEnd:
      caret_ = len;
      break;
    case KeyDel:
      if (caret_ < len) text_.erase(static_cast<size_t>(caret_), 1);
      break;
    default:
      break;  // other keys without a character do not edit
  }
  return Result::Editing;
}

}  // namespace vz
