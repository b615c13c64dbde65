// SPDX-License-Identifier: MIT
// The reference models: see models.h.
#include "tests/support/models.h"

#include <algorithm>

#include "platform/text/text.h"
#include "tests/support/utf16.h"

namespace vz::test {

// Only text behind a UTF-16 mark is decoded, ended at Ctrl-Z and cut to line length here; unmarked
// bytes come back whole, so those rules are left to TextLines.
std::string ReaderText(std::string_view file) {
  const auto byte = [&file](size_t i) { return static_cast<unsigned char>(file[i]); };
  bool big = false;
  if (!HasUtf16Mark(file, big)) return std::string(file);
  // The division drops an odd last byte, which is accounted for after the loop: a 5-byte file has
  // (5 - 2) / 2 = 1 unit, and its fifth byte becomes U+FFFD.
  const size_t units = (file.size() - 2) / 2;
  const auto unit = [&](size_t i) -> char32_t {
    const char32_t a = byte(2 + 2 * i), b = byte(3 + 2 * i);
    return big ? (a << 8 | b) : (b << 8 | a);
  };
  std::u32string cps;
  for (size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    // The bound on i + 1 comes before the reads of the next unit, so a high surrogate at the very
    // end is taken as a lone one.
    const bool pair =
        u >= 0xD800 && u < 0xDC00 && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) < 0xE000;
    if (pair) {
      // The increment consumes the low half too. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // U+1F600.
      cps += 0x10000 + ((u - 0xD800) << 10) + (unit(++i) - 0xDC00);
    } else {
      cps += (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u;
    }
  }
  if (file.size() % 2 != 0) cps += 0xFFFD;
  std::string out, line;
  bool cut = false;
  for (const char32_t c : cps) {
    if (c == 0x1A) break;
    if (c == '\r' || c == '\n') {
      // CR and LF are each copied as they come, so CR LF passes through unchanged, with an empty
      // line between the two.
      out += line + static_cast<char>(c);
      line.clear();
      cut = false;
      continue;
    }
    std::string enc;
    AppendUtf8(enc, c);
    // Once set, the flag holds until the line ends. With 79 bytes in the line, a 2-byte character
    // does not fit, and a 1-byte one after it is dropped as well although it would.
    cut = cut || line.size() + enc.size() > LineText::kMax;
    if (!cut) line += enc;
  }
  return out + line;
}

std::vector<std::string> TextLines(std::string_view text, size_t keep) {
  if (const size_t z = text.find('\x1a'); z != std::string_view::npos) text = text.substr(0, z);
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < text.size()) {
    const size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {  // a last line without a line end
      lines.emplace_back(text.substr(i, keep));
      break;
    }
    lines.emplace_back(text.substr(i, std::min(end - i, keep)));
    i = end + 1;
    // CR LF counts as one end, but LF CR as two: "a\n\rb" gives "a", "" and "b".
    if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

std::string Utf8Form(std::string_view term) {
  std::string out;
  for (const char ch : term) {
    const auto c = static_cast<unsigned char>(ch);
    // The byte must be unsigned here, or one of 128 and above could turn negative and pass for
    // ASCII.
    const char32_t cp = c < 0x80 ? c : Cp437CodePoint(c);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // Byte 0x82 is U+00E9 and becomes C3 A9; byte 0xB0 is U+2591 and takes the three-byte branch
      // below, as E2 96 91.
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

TargetTerms SplitTarget(std::string_view target) {
  TargetTerms t{std::string(target)};
  // The second pass works on what the first left in Target, so "A&B|C" ends as Second "B", Target
  // "C" in mode TermEither, and "A" is lost.
  for (const auto& [op, mode] : {std::pair{'&', TermBoth}, std::pair{'|', TermEither}}) {
    if (const size_t p = t.Target.find(op); p != std::string::npos) {
      t.Second = t.Target.substr(0, p);
      t.Target = t.Target.substr(p + 1);
      t.Mode = mode;
    }
  }
  return t;
}

MatchOutcome ModelMatch(const TargetTerms& terms, std::string_view line, bool restrict) {
  std::string region = Upper(line.substr(0, LineText::kMax));
  // A term has to lie wholly within these 14 bytes; one that starts inside and runs past them does
  // not occur.
  if (restrict && region.size() > 14) region.resize(14);
  const auto occurs = [&region](std::string_view term) {
    return !term.empty() && (region.find(term) != std::string::npos ||
                             region.find(Utf8Form(term)) != std::string::npos);
  };
  const bool a = occurs(terms.Target), b = occurs(terms.Second);
  const bool hit = terms.Mode == TermSingle ? a : terms.Mode == TermBoth ? a && b : a || b;
  if (hit) return MatchOutcome::Hit;
  // Reached only without a hit, so a header line that contains the term counts as a hit. The cast
  // matters where char is signed, since 0xB0 would then compare as -80.
  if (!line.empty() && static_cast<uint8_t>(line[0]) == 0xB0) return MatchOutcome::PassThrough;
  return MatchOutcome::Skip;
}

MatchOutcome ModelMatch(const SearchQuery& query, std::string_view line) {
  const TargetTerms terms{std::string(query.Target.View()), std::string(query.SecondTerm.View()),
                          query.TermMode};
  return ModelMatch(terms, line, query.RestrictAnswer == 'Y');
}

std::string Header(const std::string& name) {
  // The fixed parts take 35 bytes, so a name longer than 45 bytes costs the closing shade its end.
  return (kShade + " Scanning Directory " + name + " " + kShade).substr(0, LineText::kMax);
}

std::string WorkRecordBytes(std::string_view text) {
  std::string rec(kWorkRecordSize, '\0');
  const size_t n = std::min(text.size(), static_cast<size_t>(LineText::kMax));
  rec[0] = static_cast<char>(n);
  // Replacing n bytes by n bytes keeps the record at its fixed size, with zeros after the text.
  rec.replace(1, n, text.substr(0, n));
  return rec;
}

std::string Records(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += WorkRecordBytes(t);
  return out;
}

std::string ModelFileRecords(const std::string& name, const std::vector<std::string>& lines,
                             const TargetTerms& terms, bool restrict, int64_t& hits) {
  std::string records = Records({Header(name), " "});
  for (const std::string& line : lines) {
    const MatchOutcome outcome = ModelMatch(terms, line, restrict);
    if (outcome != MatchOutcome::Skip) records += WorkRecordBytes(line);
    // The count is added to and not reset, so one variable can total several files; a pass-through
    // line is kept but not counted.
    if (outcome == MatchOutcome::Hit) ++hits;
  }
  return records;
}

std::string StatusRow(const std::string& name, int64_t number, int64_t line) {
  std::string row = name;
  if (row.size() < 14) row = std::string(14 - row.size(), ' ').append(row);
  row.append(" Directory Number ").append(std::to_string(number));
  // This pads or cuts to 58 columns, so a name over 14 characters cannot move "Line:".
  row.resize(58, ' ');
  row += "Line:";
  if (line >= 0) {
    const std::string n = std::to_string(line);
    row.append(8 - std::min<size_t>(n.size(), 7), ' ').append(n);
  }
  return row;
}

}  // namespace vz::test
