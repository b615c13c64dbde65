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

// The options as given, before they are judged together.
struct Options {
  std::optional<CommandLine::Ask> Answer;  // --help, -h or --version, the first one
  Value Search{"--search", {}}, Target{"--target", {}}, Output{"--output", {}};
  bool Restrict = false;
};

std::string Misused(const std::string& why) { return why + " (try --help)"; }

// Reads every argument into `o`; the refusal's line, or "".
std::string ReadOptions(std::span<const std::string_view> args, Options& o) {
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (options_ended) return Misused("unknown argument '" + std::string(a) + "'");
    if (a == "--") {
      options_ended = true;
      continue;
    }
    if (a == "--help" || a == "-h" || a == "--version") {
      if (!o.Answer)
        o.Answer = a == "--version" ? CommandLine::Ask::Version : CommandLine::Ask::Help;
      continue;
    }
    if (a == "--restrict") {
      if (o.Restrict) return Misused("option '--restrict' given twice");
      o.Restrict = true;
      continue;
    }
    Value* taken = nullptr;
    std::optional<std::string_view> value;
    for (Value* v : {&o.Search, &o.Target, &o.Output}) {
      if (a == v->Name) {
        taken = v;
      } else if (a.size() > v->Name.size() && a.substr(0, v->Name.size()) == v->Name &&
                 a[v->Name.size()] == '=') {
        taken = v;
        value = a.substr(v->Name.size() + 1);
      }
    }
    if (taken == nullptr) return Misused("unknown argument '" + std::string(a) + "'");
    const std::string name(taken->Name);
    if (taken->Given) return Misused("option '" + name + "' given twice");
    if (!value && i + 1 < args.size()) value = args[++i];
    if (!value || value->empty()) return Misused("option '" + name + "' needs a value");
    taken->Given = value;
  }
  return "";
}

// The search's answers as typed into `line`; the refusal's line, or "".
std::string TakeSearch(const Options& o, CommandLine& line) {
  std::string why;
  std::optional<std::string> path = Typed(*o.Search.Given, why);
  if (!path) return "--search " + why;
  std::optional<std::string> term = Typed(*o.Target.Given, why);
  if (!term) return "--target " + why;
  if (term->size() > static_cast<size_t>(LineText::kMax)) {
    return "--target is longer than the " + std::to_string(LineText::kMax) + " characters S takes";
  }
  if (o.Output.Given && *o.Output.Given != "-") {
    std::optional<std::string> out = Typed(*o.Output.Given, why);
    if (!out) return "--output " + why;
    line.Output = std::move(*out);
  }
  line.What = CommandLine::Ask::Search;
  line.SearchPath = std::move(*path);
  line.Target = std::move(*term);
  line.Restrict = o.Restrict;
  return "";
}

// Judges the options together into `line`; the refusal's line, or "".
std::string Judge(const Options& o, CommandLine& line) {
  if (o.Answer) {
    line.What = *o.Answer;
    return "";
  }
  if (!o.Search.Given) {
    for (const Value* v : {&o.Target, &o.Output}) {
      if (v->Given) return Misused("option '" + std::string(v->Name) + "' needs --search");
    }
    if (o.Restrict) return Misused("option '--restrict' needs --search");
    return "";  // the full-screen program
  }
  if (!o.Target.Given) return Misused("option '--search' needs --target");
  return TakeSearch(o, line);
}

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string_view> args) {
  CommandLine line;
  Options o;
  std::string refusal = ReadOptions(args, o);
  if (refusal.empty()) refusal = Judge(o, line);
  if (!refusal.empty()) {
    line = CommandLine{};
    line.What = CommandLine::Ask::Refused;
    line.Refusal = std::move(refusal);
  }
  return line;
}

}  // namespace vz
