// SPDX-License-Identifier: MIT
// The arguments: the host's conventions (--help, -h, --version, "--"), and
// the search without the screen (--search, --target, --restrict, --output).
//
// An option's value is the next argument whatever it looks like, or follows
// "=" in the same one. The values are taken as typed into the dialogues:
// each character becomes its code page 437 byte, so a character the
// keyboard could not type (one code page 437 lacks, or one that acts as
// Backspace, Enter, Esc or Delete) refuses the command line, as does a
// target longer than the 80 characters S takes. Every refusal is one line
// that names the argument.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "control/control.h"

namespace vz {
namespace {

constexpr std::string_view kTryHelp = " (try --help)";

// The bytes the keyboard gives for `text` (UTF-8), or why it cannot.
std::optional<std::string> Typed(std::string_view text, std::string& why) {
  std::string bytes;
  while (!text.empty()) {
    const Utf8Char ch = Utf8At(text);
    if (ch.What != Utf8Char::Whole) {
      why = "is not valid UTF-8";
      return std::nullopt;
    }
    const std::string_view seq = text.substr(0, static_cast<size_t>(ch.Len));
    text.remove_prefix(static_cast<size_t>(ch.Len));
    const int b = ch.Cp < 0x80 ? static_cast<int>(ch.Cp) : Cp437FromCodePoint(ch.Cp);
    if (b < 0) {
      why = "holds '" + std::string(seq) + "', which code page 437 lacks";
      return std::nullopt;
    }
    // What the keyboard makes of these bytes is an editing key.
    if (b == 8 || b == 13 || b == 27 || b == 127) {
      why = "holds a Backspace, Enter, Esc or Delete, which edit a typed line";
      return std::nullopt;
    }
    bytes += static_cast<char>(b);
  }
  return bytes;
}

struct Value {
  std::string_view Name;  // "--search"
  std::optional<std::string_view> Given;
};

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string_view> args) {
  CommandLine line;
  const auto refuse = [&line](std::string why) {
    line.What = CommandLine::Ask::Refused;
    line.Refusal = std::move(why);
    return line;
  };
  std::optional<CommandLine::Ask> answer;
  std::array<Value, 3> values{{{"--search", {}}, {"--target", {}}, {"--output", {}}}};
  bool restrict = false;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (options_ended) return refuse("unknown argument '" + std::string(a) + "'" + kTryHelp.data());
    if (a == "--") {
      options_ended = true;
      continue;
    }
    if (a == "--help" || a == "-h" || a == "--version") {
      if (!answer) answer = a == "--version" ? CommandLine::Ask::Version : CommandLine::Ask::Help;
      continue;
    }
    if (a == "--restrict") {
      if (restrict) return refuse("option '--restrict' given twice" + std::string(kTryHelp));
      restrict = true;
      continue;
    }
    Value* taken = nullptr;
    std::optional<std::string_view> inline_value;
    for (Value& v : values) {
      if (a == v.Name) {
        taken = &v;
      } else if (a.size() > v.Name.size() && a.substr(0, v.Name.size()) == v.Name &&
                 a[v.Name.size()] == '=') {
        taken = &v;
        inline_value = a.substr(v.Name.size() + 1);
      }
    }
    if (taken == nullptr) return refuse("unknown argument '" + std::string(a) + "'" + kTryHelp.data());
    const std::string name(taken->Name);
    if (taken->Given) return refuse("option '" + name + "' given twice" + kTryHelp.data());
    if (!inline_value) {
      if (i + 1 == args.size()) return refuse("option '" + name + "' needs a value" + kTryHelp.data());
      inline_value = args[++i];
    }
    if (inline_value->empty()) return refuse("option '" + name + "' needs a value" + kTryHelp.data());
    taken->Given = inline_value;
  }
  if (answer) {
    line.What = *answer;
    return line;
  }
  const Value& search = values[0];
  const Value& target = values[1];
  const Value& output = values[2];
  if (!search.Given) {
    for (const Value& v : {target, output}) {
      if (v.Given) return refuse("option '" + std::string(v.Name) + "' needs --search" + kTryHelp.data());
    }
    if (restrict) return refuse("option '--restrict' needs --search" + std::string(kTryHelp));
    return line;  // the full-screen program
  }
  if (!target.Given) return refuse("option '--search' needs --target" + std::string(kTryHelp));
  std::string why;
  const auto typed = [&why](const Value& v) { return Typed(*v.Given, why); };
  std::optional<std::string> path = typed(search);
  if (!path) return refuse("--search " + why);
  std::optional<std::string> term = typed(target);
  if (!term) return refuse("--target " + why);
  if (term->size() > static_cast<size_t>(LineText::kMax)) {
    return refuse("--target is longer than the " + std::to_string(LineText::kMax) +
                  " characters S takes");
  }
  std::string file;
  if (output.Given && *output.Given != "-") {
    std::optional<std::string> out = typed(output);
    if (!out) return refuse("--output " + why);
    file = std::move(*out);
  }
  line.What = CommandLine::Ask::Search;
  line.SearchPath = std::move(*path);
  line.Target = std::move(*term);
  line.Restrict = restrict;
  line.Output = std::move(file);
  return line;
}

}  // namespace vz
