/*
 * Feeds hand-built XSETTINGS blocks to xsettingsCursorTheme and compares the cursor theme name and
 * size it reads. XSettingsBlock writes the block header on construction, then each chained call
 * appends one setting, and bytes() hands out the result. The announced count is given separately
 * from the settings appended, so a block can promise more than it holds. Damaged blocks come from
 * that count, from raw() and from cutting the tail in bytes().
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/x11/xsettings_cursor_theme.h"

namespace sky {
namespace {

// An XSETTINGS block as a manager writes it, in either byte order.
class XSettingsBlock {
 public:
  // Twelve bytes: the byte order mark with three bytes of padding, the serial and the count. Later
  // padding relies on this being a multiple of four.
  explicit XSettingsBlock(bool msbFirst, uint32_t count) : msb_(msbFirst) {
    bytes_ = {uint8_t(msbFirst ? 1 : 0), 0, 0, 0};
    card32(7);  // serial
    card32(count);
  }
  XSettingsBlock& integer(const std::string& name, int32_t value) {
    header(0, name);
    card32(uint32_t(value));
    return *this;
  }
  XSettingsBlock& string(const std::string& name, const std::string& value) {
    header(1, name);
    card32(uint32_t(value.size()));
    text(value);
    return *this;
  }
  // The eight value bytes carry no length of their own, so a reader must know the size of this
  // type to reach the next setting.
  XSettingsBlock& color(const std::string& name) {
    header(2, name);
    for (int i = 0; i < 8; ++i) bytes_.push_back(0xff);
    return *this;
  }
  // Appends the bytes as they are, with no padding and no regard to msb_; the caller lays out the
  // whole setting.
  XSettingsBlock& raw(std::vector<uint8_t> more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  // `cut` drops bytes from the end and must not exceed the block's size. "DMZ-White" takes 9 bytes
  // padded to 12, so a cut of 4 leaves 8 and loses the final "e", not just padding.
  std::vector<uint8_t> bytes(size_t cut = 0) const {
    return {bytes_.begin(), bytes_.end() - static_cast<long>(cut)};
  }

 private:
  void header(uint8_t type, const std::string& name) {
    bytes_.push_back(type);
    bytes_.push_back(0);
    // The length without padding: "Gtk/CursorThemeName" announces 19 but takes up 20 bytes.
    const auto n = uint16_t(name.size());
    if (msb_) {
      bytes_.push_back(uint8_t(n >> 8));
      bytes_.push_back(uint8_t(n));
    } else {
      bytes_.push_back(uint8_t(n));
      bytes_.push_back(uint8_t(n >> 8));
    }
    text(name);
    card32(3);  // last change serial
  }
  // Pads the whole block to a multiple of four, which pads the string correctly only if it started
  // on such a boundary.
  void text(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    while (bytes_.size() % 4) bytes_.push_back(0);
  }
  void card32(uint32_t v) {
    // For 48 this gives 0, 0, 0, 48 with the most significant byte first and 48, 0, 0, 0
    // otherwise.
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (msb_ ? 24 - 8 * i : 8 * i)));
  }
  bool msb_;
  std::vector<uint8_t> bytes_;
};

TEST(XSettingsCursorThemeTest, ReadsTheCursorThemeAndSizeAmongOtherSettings) {
  struct Case {
    const char* name;
    std::vector<uint8_t> block;
    XSettingsCursorTheme expected;
  };
  // Fields left out of `expected` keep their defaults, which stand for "not announced". In the row
  // with the overlong string, the length reads 0x7fffffff while one byte follows. The unknown type
  // 9 hides a valid theme name behind it, which must not be found.
  const Case cases[] = {
      {.name = "little-endian, among others",
       .block = XSettingsBlock(false, 4)
                    .color("Gtk/Color")
                    .string("Net/ThemeName", "Adwaita-dark")
                    .string("Gtk/CursorThemeName", "DMZ-White")
                    .integer("Gtk/CursorThemeSize", 32)
                    .bytes(),
       .expected = {.name = "DMZ-White", .size = 32}},
      {.name = "big-endian",
       .block = XSettingsBlock(true, 2)
                    .integer("Gtk/CursorThemeSize", 48)
                    .string("Gtk/CursorThemeName", "breeze_cursors")
                    .bytes(),
       .expected = {.name = "breeze_cursors", .size = 48}},
      {.name = "neither announced",
       .block = XSettingsBlock(false, 1).integer("Net/DoubleClickTime", 400).bytes(),
       .expected = {}},
      {.name = "an empty name and a size of 0 are none",
       .block = XSettingsBlock(false, 2)
                    .string("Gtk/CursorThemeName", "")
                    .integer("Gtk/CursorThemeSize", 0)
                    .bytes(),
       .expected = {}},
      {.name = "a value of the other type is not taken",
       .block = XSettingsBlock(false, 2)
                    .integer("Gtk/CursorThemeName", 5)
                    .string("Gtk/CursorThemeSize", "24")
                    .bytes(),
       .expected = {}},
      {.name = "cut inside the last value: what came before",
       .block = XSettingsBlock(false, 2)
                    .integer("Gtk/CursorThemeSize", 32)
                    .string("Gtk/CursorThemeName", "DMZ-White")
                    .bytes(4),
       .expected = {.size = 32}},
      {.name = "more settings announced than held",
       .block = XSettingsBlock(false, 9).string("Gtk/CursorThemeName", "DMZ-White").bytes(),
       .expected = {.name = "DMZ-White"}},
      {.name = "a string longer than the block",
       .block =
           XSettingsBlock(false, 1)
               .raw({1, 0, 19, 0})
               .raw({'G', 't', 'k', '/', 'C', 'u', 'r', 's', 'o', 'r',  'T',  'h',  'e',  'm', 'e',
                     'N', 'a', 'm', 'e', 0,   0,   0,   0,   0,   0xff, 0xff, 0xff, 0x7f, 'x'})
               .bytes(),
       .expected = {}},
      {.name = "an unknown type ends the reading",
       .block = XSettingsBlock(false, 2)
                    .raw({9, 0, 1, 0, 'x', 0, 0, 0, 0, 0, 0, 0})
                    .string("Gtk/CursorThemeName", "DMZ-White")
                    .bytes(),
       .expected = {}},
      {.name = "empty", .block = {}, .expected = {}},
      {.name = "header only", .block = {0, 0, 0}, .expected = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares both fields at once, so a size that survives a lost name, as in the cut block, is
    // checked together with the name's absence.
    EXPECT_EQ(xsettingsCursorTheme(c.block), c.expected);
  }
}

}  // namespace
}  // namespace sky
