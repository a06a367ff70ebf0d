/*
 * Checks the pieces behind a change count for an X11 selection, with made-up data and no X server.
 * The digest tests feed numbers and content into ChangeCountDigest and compare the final values,
 * first where they must agree, then where they must differ. The other two tests are tables: one
 * for which selection answers count as an owner's timestamp, one for which offered target is
 * picked as content.
 */
#include "platform/x11/change_count_digest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace sky {
namespace {

// Treats all pieces as one content stream, since endContent comes once, after the last. The
// numbers on both sides show that cutting the content disturbs neither what precedes it nor what
// follows.
int64_t contentDigest(const std::vector<std::string>& pieces) {
  ChangeCountDigest digest;
  digest.addNumber(7);
  for (const auto& piece : pieces) digest.addContent(piece);
  digest.endContent();
  digest.addNumber(9);
  return digest.value();
}

TEST(ChangeCountDigestTest, ContentGivesTheSameDigestHoweverItIsCut) {
  // 55 bytes, so a last word of eight is left with only seven, and every cut above 1 except 8
  // moves the piece edges off the word edges.
  const std::string text = "the quick brown fox jumps over the lazy dog, twice over";
  const int64_t whole = contentDigest({text});
  // Cuts inside words of eight bytes, on their edges, and one byte at a time.
  const std::vector<size_t> cuts = {1, 3, 7, 8, 9, 16, 17};
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    std::vector<std::string> pieces;
    for (size_t at = 0; at < text.size(); at += cut) pieces.push_back(text.substr(at, cut));
    pieces.insert(pieces.begin() + 1, "");  // an empty piece changes nothing
    EXPECT_EQ(contentDigest(pieces), whole);
  }
}

TEST(ChangeCountDigestTest, EveryDifferenceInNumbersOrContentMovesTheValue) {
  // Unlike contentDigest, closes each string as a stream of its own. That is why {"ab", "c"} and
  // {"a", "bc"} must differ although their bytes joined are the same.
  auto digestOf = [](const std::vector<std::string>& streams, std::vector<uint64_t> numbers) {
    ChangeCountDigest digest;
    for (uint64_t n : numbers) digest.addNumber(n);
    for (const auto& s : streams) {
      digest.addContent(s);
      digest.endContent();
    }
    return digest.value();
  };
  const std::string big(1 << 20, 'x');
  std::string bigChangedLast = big;
  bigChangedLast.back() = 'y';
  // Near misses sit together: swapped numbers, no stream against an empty one, a trailing NUL
  // (given with its length, or the literal would stop at it), and a megabyte that differs only in
  // its last byte.
  const int64_t values[] = {
      digestOf({}, {}),
      digestOf({}, {1, 2}),
      digestOf({}, {2, 1}),
      digestOf({""}, {1, 2}),
      digestOf({"a"}, {1, 2}),
      digestOf({std::string("a\0", 2)}, {1, 2}),
      digestOf({"ab", "c"}, {1, 2}),
      digestOf({"a", "bc"}, {1, 2}),
      digestOf({"abc"}, {1, 2}),
      digestOf({"abcdefgh"}, {1, 2}),
      digestOf({"abcdefgi"}, {1, 2}),
      digestOf({big}, {1, 2}),
      digestOf({bigChangedLast}, {1, 2}),
      digestOf({big + "x"}, {1, 2}),
  };
  std::set<int64_t> distinct;
  for (int64_t v : values) {
    EXPECT_GT(v, 0) << "never 0 (unowned) and never negative";
    distinct.insert(v);
  }
  EXPECT_EQ(distinct.size(), std::size(values));
}

X11SelectionData answer(xcb_atom_t type, uint8_t format, std::string bytes) {
  return {.type = type, .format = format, .bytes = std::move(bytes)};
}

// Copies the four bytes in the host's own order. The explicit length keeps zero bytes, so word(0)
// is four NULs and not an empty string.
std::string word(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST(ChangeCountDigestTest, OnlyASingleNonZeroIntegerIsATimestamp) {
  constexpr xcb_atom_t kUtf8 = 300;
  // The rejected rows mostly spoil one condition each: "four bytes of format 8" has the right type
  // and length but the wrong format, and "CurrentTime" is well formed but zero.
  const struct {
    const char* name;
    X11SelectionData answer;
    std::optional<uint32_t> time;
  } cases[] = {
      {"a real one", answer(XCB_ATOM_INTEGER, 32, word(123456)), 123456u},
      {"xclip's data in its place", answer(kUtf8, 8, "1234"), std::nullopt},
      {"four bytes of format 8", answer(XCB_ATOM_INTEGER, 8, "1234"), std::nullopt},
      {"two integers", answer(XCB_ATOM_INTEGER, 32, word(1) + word(2)), std::nullopt},
      {"CurrentTime", answer(XCB_ATOM_INTEGER, 32, word(0)), std::nullopt},
      {"empty", answer(XCB_ATOM_INTEGER, 32, ""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ownerTimestamp(c.answer), c.time);
  }
}

TEST(ChangeCountDigestTest, ContentTargetIsThePreferredOneOfferedElseAnyRealContent) {
  constexpr xcb_atom_t kTargets = 10, kTimestamp = 11, kMultiple = 12;
  constexpr xcb_atom_t kUtf8 = 20, kPlain = 21, kUriList = 22, kPng = 30, kHtml = 31;
  const std::vector<xcb_atom_t> preferred = {kUtf8, kPlain, kUriList};
  const std::vector<xcb_atom_t> notContent = {kTargets, kTimestamp, kMultiple};
  using Offered = std::optional<std::vector<xcb_atom_t>>;
  // An empty list and no list are different answers: the first offers nothing and gives
  // XCB_ATOM_NONE, the second leaves the offer unknown, so the first preferred target is tried.
  const struct {
    const char* name;
    Offered offered;
    xcb_atom_t target;
  } cases[] = {
      {"the first preferred, not the first offered", Offered{{kTargets, kPlain, kUtf8}}, kUtf8},
      {"a later preferred one", Offered{{kTargets, kTimestamp, kUriList}}, kUriList},
      {"none preferred: the first content", Offered{{kTargets, kMultiple, kPng, kHtml}}, kPng},
      {"nothing but what is not content", Offered{{kTargets, kTimestamp}}, XCB_ATOM_NONE},
      {"an empty list", Offered{std::vector<xcb_atom_t>{}}, XCB_ATOM_NONE},
      {"an owner that did not say", std::nullopt, kUtf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(changeCountContentTarget(c.offered, preferred, notContent), c.target);
  }
}

}  // namespace
}  // namespace sky
