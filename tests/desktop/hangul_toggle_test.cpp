#include "desktop/hangul_toggle.h"

#include <gtest/gtest.h>

#include "fakes/fake_input_sources.h"

namespace sky {
namespace {

using SourceList = std::vector<std::optional<InputSource>>;

InputSource src(const char* id) { return InputSource{.identifier = id}; }

constexpr const char* kUS = "com.apple.keylayout.US";
constexpr const char* kABC = "com.apple.keylayout.ABC";
constexpr const char* k2Set = "com.apple.inputmethod.Korean.2SetKorean";
constexpr const char* kKotoeri = "com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese";

TEST(HangulToggleTest, KoreanTest) {
  struct Case {
    std::optional<std::string> id;
    bool korean;
  } cases[] = {
      {k2Set, true},
      {"com.apple.keylayout.2SetHangul", true},
      {"com.example.HANGUL", true},
      {"com.example.HanGul.layout", true},
      {"hangul", true},
      {"xKoreanx", true},
      {"com.example.korean", false},
      {"com.example.KOREAN", false},
      {"com.example.han gul", false},
      {kUS, false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.value_or("<no identifier>"));
    EXPECT_EQ(tisIsKorean(InputSource{.identifier = c.id}), c.korean);
  }
}

TEST(HangulToggleTest, LatinLayoutTestIsAnExactPrefix) {
  struct Case {
    std::optional<std::string> id;
    std::string_view prefix;
    bool latin;
  } cases[] = {
      {kUS, kKeylayoutPrefix, true},
      {"com.apple.keylayout.", kKeylayoutPrefix, true},
      {"com.apple.keylayoutUS", kKeylayoutPrefix, false},
      {"Com.apple.keylayout.US", kKeylayoutPrefix, false},
      {"x.com.apple.keylayout.US", kKeylayoutPrefix, false},
      {kKotoeri, kKeylayoutPrefix, false},
      {std::nullopt, kKeylayoutPrefix, false},
      {"xkb:us::eng", "xkb:", true},
      {"XKB:us::eng", "xkb:", false},
      {"hangul", "xkb:", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.value_or("<no identifier>"));
    EXPECT_EQ(tisIsLatinLayout(InputSource{.identifier = c.id}, c.prefix), c.latin);
  }
}

TEST(HangulToggleTest, DirectionAndFirstMatch) {
  struct Case {
    const char* name;
    std::optional<InputSource> current;
    std::optional<SourceList> enabled;
    std::string prefix{kKeylayoutPrefix};
    int32_t status = 0;
    bool result;
    std::vector<std::string> selected;
  } cases[] = {
      {.name = "Latin current: first Korean source in list order",
       .current = src(kUS),
       .enabled = SourceList{src(kUS), src(kKotoeri), src(k2Set), src("com.example.hangul")},
       .result = true,
       .selected = {k2Set}},
      {.name = "Korean current: first plain layout that is not Korean",
       .current = src(k2Set),
       .enabled = SourceList{src(kKotoeri), src("com.apple.keylayout.Korean"),
                             src("com.apple.keylayout.2SetHANGUL"), src(k2Set), src(kABC),
                             src(kUS)},
       .result = true,
       .selected = {kABC}},
      {.name = "lower-case korean alone is a plain layout, not Korean",
       .current = src("com.example.hangul.input"),
       .enabled = SourceList{src("com.apple.keylayout.korean"), src(kUS)},
       .result = true,
       .selected = {"com.apple.keylayout.korean"}},
      {.name = "lower-case korean current is not Korean: target is Korean",
       .current = src("com.apple.keylayout.korean"),
       .enabled = SourceList{src("com.example.korean"), src(kUS), src(k2Set)},
       .result = true,
       .selected = {k2Set}},
      {.name = "another language's input method current: target is Korean",
       .current = src(kKotoeri),
       .enabled = SourceList{src(kABC), src(k2Set)},
       .result = true,
       .selected = {k2Set}},
      {.name = "current without identifier counts as empty: target is Korean",
       .current = InputSource{},
       .enabled = SourceList{src(kUS), src("HangulIME")},
       .result = true,
       .selected = {"HangulIME"}},
      {.name = "absent elements and elements without identifier are skipped",
       .current = src(k2Set),
       .enabled = SourceList{std::nullopt, InputSource{}, std::nullopt, src(kUS)},
       .result = true,
       .selected = {kUS}},
      {.name = "no Korean source enabled",
       .current = src(kUS),
       .enabled = SourceList{src(kUS), src(kABC), src(kKotoeri)},
       .result = false,
       .selected = {}},
      {.name = "Korean current and no plain layout",
       .current = src(k2Set),
       .enabled = SourceList{src(k2Set), src(kKotoeri), src("com.apple.keylayoutUS")},
       .result = false,
       .selected = {}},
      {.name = "selection refused: no retry with the next candidate",
       .current = src(kUS),
       .enabled = SourceList{src(k2Set), src("com.example.hangul")},
       .status = -50,
       .result = false,
       .selected = {k2Set}},
      {.name = "no current source",
       .current = std::nullopt,
       .enabled = SourceList{src(k2Set), src(kUS)},
       .result = false,
       .selected = {}},
      {.name = "no list", .current = src(kUS), .enabled = std::nullopt, .result = false,
       .selected = {}},
      {.name = "empty list", .current = src(k2Set), .enabled = SourceList{}, .result = false,
       .selected = {}},
      {.name = "the platform's prefix decides what a plain layout is",
       .current = src("hangul"),
       .enabled = SourceList{src(kUS), src("xkb:kr:kr104:kor"), src("xkb:us::eng")},
       .prefix = "xkb:",
       .result = true,
       .selected = {"xkb:kr:kr104:kor"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeInputSources sources;
    sources.current = c.current;
    sources.enabled = c.enabled;
    sources.prefix = c.prefix;
    sources.selectStatus = c.status;
    EXPECT_EQ(toggleHangulInputSource(sources), c.result);
    EXPECT_EQ(sources.selected, c.selected);
  }
}

TEST(HangulToggleTest, TogglingTwiceComesBack) {
  FakeInputSources sources;
  sources.current = src(kABC);
  sources.enabled = SourceList{src(kABC), src(k2Set)};
  ASSERT_TRUE(toggleHangulInputSource(sources));
  EXPECT_EQ(sources.current->identifier, k2Set);
  ASSERT_TRUE(toggleHangulInputSource(sources));
  EXPECT_EQ(sources.current->identifier, kABC);
  EXPECT_EQ(sources.selected, (std::vector<std::string>{k2Set, kABC}));
}

}  // namespace
}  // namespace sky
