#include "schedule/PlainText.h"

#include <cstdio>

namespace tilora::schedule {
namespace {

constexpr std::string_view Ellipsis = "…";

// The length of the valid UTF-8 character at the start of `text`, 0 when there is none.
std::size_t CharacterLength(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string PlainText(std::string_view text, std::size_t maxBytes) {
  std::string out;
  // Past maxBytes the rest is cut anyway: a huge binary line costs no more than a short one.
  while (!text.empty() && out.size() <= maxBytes) {
    if (text[0] == '\r' || text[0] == '\n') {
      out += " / ";
      text.remove_prefix(text.substr(0, 2) == "\r\n" ? 2 : 1);
      continue;
    }
    const std::size_t length = CharacterLength(text);
    if (length == 0 || static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[0]));
      out += escaped;
      text.remove_prefix(1);
      continue;
    }
    out.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  if (out.size() <= maxBytes && text.empty()) return out;
  std::size_t cut = maxBytes > Ellipsis.size() ? maxBytes - Ellipsis.size() : 0;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  out.resize(cut);
  return out + std::string(Ellipsis);
}

}  // namespace tilora::schedule
