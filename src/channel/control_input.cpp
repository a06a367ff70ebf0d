#include "channel/control_input.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "runtime/decimal.h"

namespace sky {
namespace {

struct CommandWord {
  char16_t word;
  CommandKind kind;
};

// Tested in this order; the first equal word wins.
constexpr std::array kCommandWords = {
    CommandWord{u'E', CommandKind::kEncode},     CommandWord{u'S', CommandKind::kSkip},
    CommandWord{u'K', CommandKind::kRequestKey}, CommandWord{u'B', CommandKind::kSetBitrate},
    CommandWord{u'Q', CommandKind::kStop},
};

// What the first two tokens of a line decide; the rest is ignored.
template <typename Token>
struct FirstTokens {
  std::optional<Token> first;
  std::optional<Token> second;
};

Command decide(std::optional<CommandKind> kind, const std::optional<std::string_view>& second) {
  if (!kind) return {};
  if (*kind != CommandKind::kSetBitrate) return {.kind = *kind};
  if (!second) return {};
  auto value = parseSignedDecimal(*second);
  if (!value) return {};
  return {.kind = CommandKind::kSetBitrate, .bitrate = *value};
}

bool isAscii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// ASCII text is valid UTF-8, every byte is a grapheme cluster of its own (the
// one ASCII cluster of two, CR LF, cannot be inside a line), and it is equal
// under canonical equivalence to exactly itself.
Command parseAsciiText(std::string_view text) {
  FirstTokens<std::string_view> tokens;
  size_t i = 0;
  while (i < text.size() && !tokens.second) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) break;
    size_t end = text.find(' ', i);
    if (end == std::string_view::npos) end = text.size();
    (tokens.first ? tokens.second : tokens.first) = text.substr(i, end - i);
    i = end;
  }
  if (!tokens.first) return {};
  std::optional<CommandKind> kind;
  if (tokens.first->size() == 1) {
    for (const CommandWord& command : kCommandWords) {
      if (static_cast<char16_t>((*tokens.first)[0]) == command.word) {
        kind = command.kind;
        break;
      }
    }
  }
  return decide(kind, tokens.second);
}

// The extended grapheme cluster iterator of this thread: building one loads
// ICU's rules, which is far too slow to do per line.
icu::BreakIterator* characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return made;
  }();
  return iterator.get();
}

std::optional<CommandKind> canonicalCommand(const icu::UnicodeString& token) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString decomposed = nfd->normalize(token, status);
  if (U_FAILURE(status) || decomposed.length() != 1) return std::nullopt;
  for (const CommandWord& command : kCommandWords) {
    if (decomposed.charAt(0) == command.word) return command.kind;
  }
  return std::nullopt;
}

Command parseUnicodeText(std::string_view text) {
  // ICU strings are indexed by signed 32-bit offsets; no host sends such a line.
  if (text.size() > static_cast<size_t>(INT32_MAX / 2)) return {};
  // Ill-formed sequences become U+FFFD, one for each maximal ill-formed part.
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::BreakIterator* clusters = characterIterator();
  if (!clusters) return {};
  clusters->setText(unicode);

  FirstTokens<icu::UnicodeString> tokens;
  int32_t tokenStart = -1;
  auto endToken = [&](int32_t end) {
    if (tokenStart < 0) return;
    (tokens.first ? tokens.second : tokens.first) =
        icu::UnicodeString(unicode, tokenStart, end - tokenStart);
    tokenStart = -1;
  };
  int32_t start = clusters->first();
  for (int32_t end = clusters->next(); end != icu::BreakIterator::DONE && !tokens.second;
       start = end, end = clusters->next()) {
    const bool separator = end - start == 1 && unicode.charAt(start) == u' ';
    if (separator) {
      endToken(start);
    } else if (tokenStart < 0) {
      tokenStart = start;
    }
  }
  if (!tokens.second) endToken(unicode.length());
  if (!tokens.first) return {};

  std::optional<std::string> second;
  if (tokens.second) tokens.second->toUTF8String(second.emplace());
  return decide(canonicalCommand(*tokens.first),
                second ? std::optional<std::string_view>(*second) : std::nullopt);
}

}  // namespace

Command parseControlLine(std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return isAscii(line) ? parseAsciiText(line) : parseUnicodeText(line);
}

Command parseControlTextWithIcu(std::string_view text) { return parseUnicodeText(text); }

Command parseAsciiControlText(std::string_view text) { return parseAsciiText(text); }

}  // namespace sky
