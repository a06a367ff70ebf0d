#pragma once
// What the clipboard's change count is made of on X11, as functions of
// values: the digest that becomes the number, the test of an owner's
// TIMESTAMP answer, and the choice of the target whose content is digested.
//
//   ChangeCountDigest digest;
//   digest.addNumber(owner);
//   digest.addContent(piece);  // as many pieces as the transfer brings
//   int64_t count = digest.value();

#include <xcb/xproto.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/x11/x11_selection_reader.h"

namespace sky {

// A digest of numbers and byte streams in the order they are added. A
// stream's digest does not depend on how it was cut into pieces (an owner's
// incremental transfer cuts it differently from one run to the next), and a
// stream is closed by its length, so what follows it cannot blend into it.
class ChangeCountDigest {
 public:
  void addNumber(uint64_t number);
  void addContent(std::string_view piece);
  void endContent();  // before the next number or stream

  // Between 1 and 2^63 - 1: a signed 64-bit decimal that is never the 0 of
  // an unowned clipboard and never negative.
  int64_t value() const;

 private:
  void mixWord(uint64_t word);
  void addBytes(std::string_view bytes);

  uint64_t state_ = 0x27D4EB2F165667C5ull;
  uint64_t carry_ = 0;  // bytes not yet a whole word, lowest first
  unsigned carried_ = 0;
  uint64_t contentLength_ = 0;
};

// The time at which the owner took the selection, from its answer to
// TIMESTAMP: a single non-zero 32-bit INTEGER. Owners that answer every
// target with their data (xclip does) give none; nor does 0 (CurrentTime),
// which would not move when the owner takes the selection again.
std::optional<uint32_t> ownerTimestamp(const X11SelectionData& answer);

// The target whose content tells one state of an owner's clipboard from the
// next: the first of `preferred` that the owner offers, else the first
// offered target that is not in `notContent` (TARGETS, MULTIPLE, ...), else
// none. An owner that did not tell what it offers is asked for the first
// preferred one.
xcb_atom_t changeCountContentTarget(const std::optional<std::vector<xcb_atom_t>>& offered,
                                    std::span<const xcb_atom_t> preferred,
                                    std::span<const xcb_atom_t> notContent);

}  // namespace sky
