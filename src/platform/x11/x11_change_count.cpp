#include "platform/x11/x11_change_count.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/x11/change_count_digest.h"
#include "platform/x11/x11_client_process.h"

namespace sky {
namespace {

// What the digest of each kind of owner starts with, so that the two kinds
// never meet.
enum OwnerKind : uint64_t { kTimestampedOwner = 1, kOwnerWithoutTimestamp = 2 };
// How the content read ended.
enum ContentEnd : uint64_t { kContentRead = 1, kContentMissing = 2, kContentTooSlow = 3 };

// Longer lists of targets are not taken for lists (a real one is a few
// dozen atoms).
constexpr size_t kTargetsLimit = 64 * 1024;
constexpr size_t kTimestampSize = 4;

struct BoundedAnswer {
  X11SelectionData head;  // the first bytes, as many as were asked to be kept
  bool whole = false;     // the answer was no longer than that
};

// An answer of which at most `keep` bytes are held, however much the owner
// sends; the transfer stops only at the deadline.
std::optional<BoundedAnswer> readBounded(X11SelectionReader& reader, xcb_atom_t target, size_t keep,
                                         SteadyTime deadline) {
  BoundedAnswer answer;
  size_t total = 0;
  auto kind = reader.convertInPieces(target, [&](std::string_view piece) {
    total += piece.size();
    if (answer.head.bytes.size() < keep)
      answer.head.bytes += piece.substr(0, keep - answer.head.bytes.size());
    return std::chrono::steady_clock::now() <= deadline;
  });
  if (!kind) return std::nullopt;
  answer.head.type = kind->type;
  answer.head.format = kind->format;
  answer.whole = total <= keep;
  return answer;
}

std::optional<std::vector<xcb_atom_t>> listedTargets(X11SelectionReader& reader,
                                                     SteadyTime deadline) {
  auto answer = readBounded(reader, reader.atom("TARGETS"), kTargetsLimit, deadline);
  if (!answer || !answer->whole || answer->head.format != 32) return std::nullopt;
  std::vector<xcb_atom_t> atoms(answer->head.bytes.size() / sizeof(xcb_atom_t));
  std::memcpy(atoms.data(), answer->head.bytes.data(), atoms.size() * sizeof(xcb_atom_t));
  return atoms;
}

}  // namespace

int64_t readChangeCount(X11SelectionReader& reader, std::chrono::milliseconds limit) {
  const SteadyTime deadline = deadlineIn(limit);
  const xcb_window_t owner = reader.owner();
  if (owner == XCB_WINDOW_NONE) return 0;
  // The owner: its window, and its process, for a window id that a new
  // client got after the last owner left.
  const std::optional<uint32_t> process =
      x11ClientProcess(reader.connection(), owner, reader.deadline());
  auto addOwner = [&](ChangeCountDigest& digest) {
    digest.addNumber(owner);
    digest.addNumber(process ? *process : ~uint64_t{0});
  };
  ChangeCountDigest digest;

  // xclip answers TIMESTAMP with its data, which may be large; an owner that
  // lists its targets is asked only when TIMESTAMP is among them.
  const auto targets = listedTargets(reader, deadline);
  const xcb_atom_t timestampAtom = reader.atom("TIMESTAMP");
  if (!targets || std::find(targets->begin(), targets->end(), timestampAtom) != targets->end()) {
    auto answer = readBounded(reader, timestampAtom, kTimestampSize, deadline);
    if (auto time = answer && answer->whole ? ownerTimestamp(answer->head) : std::nullopt) {
      digest.addNumber(kTimestampedOwner);
      addOwner(digest);
      digest.addNumber(*time);
      return digest.value();
    }
  }

  digest.addNumber(kOwnerWithoutTimestamp);
  addOwner(digest);
  digest.addNumber(targets ? targets->size() : ~uint64_t{0});
  if (targets)
    for (xcb_atom_t target : *targets) digest.addNumber(target);

  // Text first, as the text job reads it, then the file lists.
  const std::array preferred = {reader.atom("UTF8_STRING"), xcb_atom_t{XCB_ATOM_STRING},
                                reader.atom("text/plain;charset=utf-8"),
                                reader.atom("text/uri-list"),
                                reader.atom("x-special/gnome-copied-files")};
  const std::array notContent = {reader.atom("TARGETS"),        timestampAtom,
                                 reader.atom("MULTIPLE"),       reader.atom("SAVE_TARGETS"),
                                 reader.atom("DELETE"),         reader.atom("INSERT_SELECTION"),
                                 reader.atom("INSERT_PROPERTY")};
  const xcb_atom_t content = changeCountContentTarget(targets, preferred, notContent);
  digest.addNumber(content);
  if (content == XCB_ATOM_NONE) return digest.value();

  // Apart, so that a transfer cut short leaves nothing of its bytes in the
  // count: the same owner cut short twice gives the same number.
  ChangeCountDigest contentDigest;
  bool tooSlow = false;
  auto kind = reader.convertInPieces(content, [&](std::string_view piece) {
    contentDigest.addContent(piece);
    tooSlow = std::chrono::steady_clock::now() > deadline;
    return !tooSlow;
  });
  if (kind) {
    digest.addNumber(kContentRead);
    digest.addNumber(kind->type);
    digest.addNumber(kind->format);
    digest.addNumber(static_cast<uint64_t>(contentDigest.value()));
  } else {
    digest.addNumber(tooSlow ? kContentTooSlow : kContentMissing);
  }
  return digest.value();
}

}  // namespace sky
