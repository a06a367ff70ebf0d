#include "platform/x11/x11_change_count.h"

#include <algorithm>
#include <array>

#include "platform/x11/change_count_digest.h"
#include "platform/x11/x11_client_process.h"

namespace sky {
namespace {

// What the digest of each kind of owner starts with, so that the two kinds
// never meet.
enum OwnerKind : uint64_t { kTimestampedOwner = 1, kOwnerWithoutTimestamp = 2 };
// How the content read ended.
enum ContentEnd : uint64_t { kContentRead = 1, kContentMissing = 2, kContentTooSlow = 3 };

}  // namespace

int64_t readChangeCount(X11SelectionReader& reader, std::chrono::milliseconds contentLimit) {
  const xcb_window_t owner = reader.owner();
  if (owner == XCB_WINDOW_NONE) return 0;
  // The owner: its window, and its process, for a window id that a new
  // client got after the last owner left.
  const std::optional<uint32_t> process = x11ClientProcess(reader.connection(), owner);
  auto addOwner = [&](ChangeCountDigest& digest) {
    digest.addNumber(owner);
    digest.addNumber(process ? *process : ~uint64_t{0});
  };
  ChangeCountDigest digest;

  // xclip answers TIMESTAMP with its data, which may be large; an owner that
  // lists its targets is asked only when TIMESTAMP is among them.
  const auto targets = reader.targets();
  const xcb_atom_t timestampAtom = reader.atom("TIMESTAMP");
  if (!targets || std::find(targets->begin(), targets->end(), timestampAtom) != targets->end()) {
    auto answer = reader.convert(timestampAtom);
    if (auto time = answer ? ownerTimestamp(*answer) : std::nullopt) {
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
  const SteadyTime deadline = deadlineIn(contentLimit);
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
