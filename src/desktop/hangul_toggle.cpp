#include "desktop/hangul_toggle.h"

#include <algorithm>

namespace sky {
namespace {

// ASCII lower-casing is exact here: no other character lower-cases to any of
// the letters of "hangul" (the only non-ASCII ones that lower-case into ASCII
// give 'i' and 'k').
std::string asciiLower(std::string text) {
  std::ranges::transform(text, text.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

}  // namespace

std::string tisStringProp(const InputSource& source, InputSourceProperty key) {
  switch (key) {
    case InputSourceProperty::kIdentifier:
      return source.identifier.value_or(std::string());
  }
  return {};
}

bool tisIsKorean(const InputSource& source) {
  const std::string id = tisStringProp(source, InputSourceProperty::kIdentifier);
  return id.find("Korean") != std::string::npos ||
         asciiLower(id).find("hangul") != std::string::npos;
}

bool tisIsLatinLayout(const InputSource& source, std::string_view plainLayoutPrefix) {
  return tisStringProp(source, InputSourceProperty::kIdentifier).starts_with(plainLayoutPrefix);
}

bool toggleHangulInputSource(InputSources& sources) {
  const std::optional<InputSource> current = sources.currentSource();
  if (!current) return false;
  const bool wantLatin = tisIsKorean(*current);

  const auto enabled = sources.enabledSources();
  if (!enabled) return false;
  const std::string_view prefix = sources.plainLayoutPrefix();
  for (const std::optional<InputSource>& candidate : *enabled) {
    if (!candidate) continue;
    const bool fits = wantLatin ? !tisIsKorean(*candidate) && tisIsLatinLayout(*candidate, prefix)
                                : tisIsKorean(*candidate);
    if (fits) return sources.select(*candidate) == 0;
  }
  return false;
}

}  // namespace sky
