/*
 * Checks which input sources count as Korean and which source the toggle picks, using a fake list
 * of sources in place of a desktop. Each case sets the current source, the enabled list and
 * whether selecting succeeds, then compares the returned result and the ids that were selected.
 * The last test runs the toggle twice on one fake, where the second call starts from the state the
 * first one left.
 */
#include "desktop/hangul_toggle.h"

#include <gtest/gtest.h>

#include "fakes/fake_input_sources.h"

namespace sky {
namespace {

using SourceList = std::vector<InputSource>;

// This helper and the next differ only in the plainLayout flag, which the toggle goes by when it
// leaves Korean; the id may say otherwise.
InputSource layout(const char* id) { return InputSource{.id = id, .plainLayout = true}; }
InputSource method(const char* id) { return InputSource{.id = id, .plainLayout = false}; }

constexpr const char* kUS = "xkb:us::eng";
constexpr const char* kGerman = "xkb:de::ger";
constexpr const char* kHangul = "hangul";
constexpr const char* kAnthy = "anthy";

// Two rules with different treatment of case, both matching anywhere in the id: "hangul" in any
// mix of letters, "Korean" only in this spelling. So "HanGul" and "xKoreanx" match, while
// "korean", "KOREAN" and "han gul" do not.
TEST(HangulToggleTest, KoreanTest) {
  struct Case {
    const char* id;
    bool korean;
  } cases[] = {
      {"hangul", true},
      {"com.example.inputmethod.Korean.2Set", true},
      {"xkb:kr:2SetHangul", true},
      {"com.example.HANGUL", true},
      {"com.example.HanGul.layout", true},
      {"xKoreanx", true},
      {"com.example.korean", false},
      {"com.example.KOREAN", false},
      {"xkb:kr:kr104:kor", false},
      {"com.example.han gul", false},
      {kUS, false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(isKoreanSource(c.id), c.korean);
  }
}

// The current source sets the direction: from a Korean one to a plain layout that is not Korean,
// from anything else to a Korean one. The first match in list order wins. In the second case anthy
// is no plain layout and the next two ids count as Korean, as does hangul, so the German layout is
// taken ahead of the US one.
TEST(HangulToggleTest, DirectionAndFirstMatch) {
  struct Case {
    const char* name;
    // No value means there is no current source, and the toggle fails even if the list has
    // candidates. A source with an empty id is different: it counts as not Korean, and the toggle
    // goes on.
    std::optional<InputSource> current;
    SourceList enabled;
    bool selectSucceeds = true;
    bool result;
    // The ids passed to selection, in order, including a refused one. With selectSucceeds false
    // the list still holds kHangul and nothing more, which shows that the second candidate was not
    // tried.
    std::vector<std::string> selected;
  } cases[] = {
      {.name = "Latin current: first Korean source in list order",
       .current = layout(kUS),
       .enabled = {layout(kUS), method(kAnthy), method(kHangul), method("com.example.hangul")},
       .result = true,
       .selected = {kHangul}},
      {.name = "Korean current: first plain layout that is not Korean",
       .current = method(kHangul),
       .enabled = {method(kAnthy), layout("xkb:Korean::kor"), layout("xkb:kr:2SetHANGUL"),
                   method(kHangul), layout(kGerman), layout(kUS)},
       .result = true,
       .selected = {kGerman}},
      {.name = "lower-case korean alone is a plain layout, not Korean",
       .current = method("com.example.hangul.input"),
       .enabled = {layout("xkb:kr:kr104:kor"), layout(kUS)},
       .result = true,
       .selected = {"xkb:kr:kr104:kor"}},
      {.name = "lower-case korean current is not Korean: target is Korean",
       .current = layout("xkb:kr:kr104:kor"),
       .enabled = {method("com.example.korean"), layout(kUS), method(kHangul)},
       .result = true,
       .selected = {kHangul}},
      {.name = "another language's input method current: target is Korean",
       .current = method(kAnthy),
       .enabled = {layout(kUS), method(kHangul)},
       .result = true,
       .selected = {kHangul}},
      {.name = "current without id: target is Korean",
       .current = method(""),
       .enabled = {layout(kUS), method("HangulIME")},
       .result = true,
       .selected = {"HangulIME"}},
      {.name = "the platform's plain-layout flag decides, not the id",
       .current = method(kHangul),
       .enabled = {method(kUS), layout("us")},
       .result = true,
       .selected = {"us"}},
      {.name = "no Korean source enabled",
       .current = layout(kUS),
       .enabled = {layout(kUS), layout(kGerman), method(kAnthy)},
       .result = false,
       .selected = {}},
      {.name = "Korean current and no plain layout",
       .current = method(kHangul),
       .enabled = {method(kHangul), method(kAnthy)},
       .result = false,
       .selected = {}},
      {.name = "selection refused: no retry with the next candidate",
       .current = layout(kUS),
       .enabled = {method(kHangul), method("com.example.hangul")},
       .selectSucceeds = false,
       .result = false,
       .selected = {kHangul}},
      {.name = "no current source",
       .current = std::nullopt,
       .enabled = {method(kHangul), layout(kUS)},
       .result = false,
       .selected = {}},
      {.name = "no enabled source",
       .current = method(kHangul),
       .enabled = {},
       .result = false,
       .selected = {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeInputSources sources;
    sources.current = c.current;
    sources.enabled = c.enabled;
    sources.selectSucceeds = c.selectSucceeds;
    EXPECT_EQ(toggleHangulInputSource(sources), c.result);
    EXPECT_EQ(sources.selected, c.selected);
  }
}

// Needs a fake whose current source follows a successful selection; the checks on current after
// each call confirm that too.
TEST(HangulToggleTest, TogglingTwiceComesBack) {
  FakeInputSources sources;
  sources.current = layout(kUS);
  sources.enabled = SourceList{layout(kUS), method(kHangul)};
  ASSERT_TRUE(toggleHangulInputSource(sources));
  EXPECT_EQ(sources.current->id, kHangul);
  ASSERT_TRUE(toggleHangulInputSource(sources));
  EXPECT_EQ(sources.current->id, kUS);
  EXPECT_EQ(sources.selected, (std::vector<std::string>{kHangul, kUS}));
}

}  // namespace
}  // namespace sky
