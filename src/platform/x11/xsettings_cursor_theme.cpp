/*
 * Parses an XSETTINGS property in one forward pass and picks out the cursor theme's name and size.
 * Reader holds the position, the byte order and a failure flag that stays set, so the loop can
 * read a whole entry and test ok() just before it stores a value. Entries have no overall length,
 * so unwanted ones must be read through too, to reach the next.
 */
#include "platform/x11/xsettings_cursor_theme.h"

#include <string_view>

namespace sky {
namespace {

enum SettingType : uint8_t { kInteger = 0, kString = 1, kColor = 2 };

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
constexpr size_t padded(size_t n) { return (n + 3) & ~size_t{3}; }

// Reads the block in the byte order its first byte names; every read is
// bounds-checked and a failed one leaves the reader failed.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {
    if (!bytes_.empty()) msbFirst_ = bytes_[0] == 1;
  }
  bool ok() const { return ok_; }
  void skip(size_t n) { take(n); }
  uint32_t card32() {
    const uint8_t* p = take(4);
    if (!p) return 0;
    return msbFirst_ ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
                     : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
  }
  uint16_t card16() {
    const uint8_t* p = take(2);
    if (!p) return 0;
    return static_cast<uint16_t>(msbFirst_ ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
  }
  uint8_t card8() {
    const uint8_t* p = take(1);
    return p ? *p : 0;
  }
  std::string_view text(size_t n) {
    const uint8_t* p = take(n);
    if (!p) return {};
    // A 5-byte text is followed by 3 bytes of padding. If the padding is cut off, the text is
    // still returned but the reader has failed, hence the ok() tests at the callers.
    skip(padded(n) - n);
    return {reinterpret_cast<const char*>(p), n};
  }

 private:
  const uint8_t* take(size_t n) {
    // at_ never passes the size, so the subtraction cannot wrap, however large a length the block
    // announces.
    if (!ok_ || bytes_.size() - at_ < n) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* p = bytes_.data() + at_;
    at_ += n;
    return p;
  }

  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool msbFirst_ = false;
  bool ok_ = true;
};

}  // namespace

XSettingsCursorTheme xsettingsCursorTheme(std::span<const uint8_t> property) {
  XSettingsCursorTheme theme;
  Reader in(property);
  in.skip(4);   // byte order and padding
  in.card32();  // serial
  const uint32_t count = in.card32();
  // The count comes from the block; testing ok() ends the loop at the first failed read instead of
  // running through a huge count.
  for (uint32_t i = 0; i < count && in.ok(); ++i) {
    const uint8_t type = in.card8();
    in.skip(1);
    const uint16_t nameLength = in.card16();
    const std::string_view name = in.text(nameLength);
    in.card32();  // last change serial
    switch (type) {
      case kInteger: {
        const auto value = static_cast<int32_t>(in.card32());
        if (in.ok() && name == "Gtk/CursorThemeSize" && value > 0) theme.size = value;
        break;
      }
      case kString: {
        const std::string_view value = in.text(in.card32());
        if (in.ok() && name == "Gtk/CursorThemeName" && !value.empty())
          theme.name = std::string(value);
        break;
      }
      case kColor:
        // A colour is four 16-bit channels.
        in.skip(8);
        break;
      default:
        return theme;  // an unknown type has a length nobody can know
    }
  }
  return theme;
}

}  // namespace sky
