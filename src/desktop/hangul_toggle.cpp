#include "desktop/hangul_toggle.h"

#include <algorithm>
#include <string>

namespace sky {
namespace {

// ASCII lower-casing is exact here: no other character lower-cases to any of
// the letters of "hangul" (the only non-ASCII ones that lower-case into ASCII
// give 'i' and 'k').
std::string asciiLower(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return lower;
}

}  // namespace

bool isKoreanSource(std::string_view id) {
  return id.find("Korean") != std::string_view::npos ||
         asciiLower(id).find("hangul") != std::string::npos;
}

bool toggleHangulInputSource(InputSources& sources) {
  const std::optional<InputSource> current = sources.currentSource();
  if (!current) return false;
  const bool wantLatin = isKoreanSource(current->id);

  for (const InputSource& candidate : sources.enabledSources()) {
    const bool korean = isKoreanSource(candidate.id);
    const bool fits = wantLatin ? !korean && candidate.plainLayout : korean;
    if (fits) return sources.select(candidate);
  }
  return false;
}

}  // namespace sky
