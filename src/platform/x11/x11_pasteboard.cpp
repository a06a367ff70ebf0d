#include "platform/x11/x11_pasteboard.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "desktop/base64_line.h"
#include "desktop/clipboard_file_lists.h"
#include "platform/x11/x11_change_count.h"
#include "platform/x11/x11_client_process.h"
#include "platform/x11/x11_selection_owner_process.h"
#include "platform/x11/x11_selection_reader.h"
#include "runtime/host_name.h"

namespace sky {
namespace {

constexpr std::string_view kSelection = "CLIPBOARD";
constexpr std::string_view kUtf8String = "UTF8_STRING";
constexpr std::string_view kLatin1String = "STRING";
constexpr std::string_view kPlainUtf8 = "text/plain;charset=utf-8";
constexpr std::string_view kUriList = "text/uri-list";
constexpr std::string_view kGnomeCopiedFiles = "x-special/gnome-copied-files";

std::string latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size() +
              static_cast<size_t>(std::count_if(latin1.begin(), latin1.end(), [](char c) {
                return static_cast<unsigned char>(c) >= 0x80;
              })));
  for (char ch : latin1) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text in Latin-1, when every character has a Latin-1 code.
std::optional<std::string> utf8ToLatin1(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  std::string out;
  out.reserve(utf8.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0 || c > 0xFF) return std::nullopt;
    out += static_cast<char>(c);
  }
  return out;
}

// Owners may send anything as UTF-8; what is not becomes U+FFFD. Valid
// bytes are kept as they are, not copied.
std::string validUtf8(std::string&& bytes) {
  if (isValidUtf8(bytes)) return std::move(bytes);
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes, static_cast<size_t>(start), static_cast<size_t>(i - start));
    }
  }
  return out;
}

// A URI names an absolute path; a relative one is taken from our directory.
std::vector<std::string> absolutePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (!error) out.push_back(absolute.string());
  }
  return out;
}

// Used on the job's thread. The reader's connection is opened on the first
// read; writing never uses it (the serving child opens its own).
class X11Pasteboard final : public Pasteboard {
 public:
  int64_t changeCount() override {
    X11SelectionReader* r = reader();
    return r ? readChangeCount(*r) : 0;
  }

  PasteboardOwner owner() override {
    X11SelectionReader* r = reader();
    if (!r) return {.unreachable = "cannot open the X display"};
    const xcb_window_t window = r->owner();
    if (window == XCB_WINDOW_NONE) return {};
    char name[32];
    std::snprintf(name, sizeof name, "window 0x%x", static_cast<unsigned>(window));
    const std::optional<uint32_t> process =
        x11ClientProcess(r->connection(), window, r->deadline());
    return {.name = name,
            .processId =
                process ? std::optional<int32_t>(static_cast<int32_t>(*process)) : std::nullopt};
  }

  std::optional<std::string> text() override {
    for (std::string_view target : {kUtf8String, kLatin1String, kPlainUtf8}) {
      auto data = fetch(target);
      if (!data || data->format != 8) continue;
      // The answer's type names its encoding; a type we do not know keeps
      // the one of the target asked for.
      bool latin1 = target == kLatin1String;
      if (data->type == XCB_ATOM_STRING) latin1 = true;
      if (data->type == atom(kUtf8String) || data->type == atom(kPlainUtf8)) latin1 = false;
      return latin1 ? latin1ToUtf8(data->bytes) : validUtf8(std::move(data->bytes));
    }
    return std::nullopt;
  }

  void prepareToWrite() override {
    if (!standby_) standby_ = X11SelectionOwnerProcess::spawn();
  }

  bool setText(std::string_view text) override {
    takeOwnership();
    X11SelectionOwnerProcess::Offer utf8{{std::string(kUtf8String), std::string(kPlainUtf8)}, text};
    // ASCII text is its own Latin-1: one copy serves all three.
    if (isAscii(text)) {
      utf8.targets.emplace_back(kLatin1String);
      return offer({utf8});
    }
    if (auto latin1 = utf8ToLatin1(text))
      return offer({utf8, {{std::string(kLatin1String)}, *latin1}});
    return offer({utf8});
  }

  std::optional<std::vector<std::optional<std::string>>> fileNames() override {
    auto data = fetch(kGnomeCopiedFiles);
    auto uris = data ? gnomeCopiedFilesEntries(data->bytes) : std::nullopt;
    if (!uris) return std::nullopt;
    // Every element is a path string; URIs that name no local path are left out.
    std::vector<std::optional<std::string>> paths;
    for (const auto& uri : *uris) {
      PasteboardUrl url = urlFromUri(uri, hostName());
      if (url.isFileURL && !url.path.empty()) paths.emplace_back(std::move(url.path));
    }
    return paths;
  }

  std::optional<std::vector<std::optional<PasteboardUrl>>> fileUrls() override {
    auto data = fetch(kUriList);
    if (!data) return std::nullopt;
    std::vector<std::optional<PasteboardUrl>> urls;
    for (const auto& uri : uriListEntries(data->bytes))
      urls.emplace_back(urlFromUri(uri, hostName()));
    return urls;
  }

  // The URI list, and GNOME's list of copied files that file managers read.
  void setFileList(const std::vector<std::string>& paths) override {
    takeOwnership();
    const std::vector<std::string> absolute = absolutePaths(paths);
    offer({{{std::string(kUriList)}, uriListText(absolute)},
           {{std::string(kGnomeCopiedFiles)}, gnomeCopiedFilesText(absolute)}});
  }

 private:
  // The selection becomes a new serving child's, with nothing offered yet.
  void takeOwnership() {
    owner_.reset();  // ours no longer: the new owner ends the old child
    auto process = standby_ ? std::move(standby_) : X11SelectionOwnerProcess::spawn();
    if (process && process->acquire(kSelection)) owner_ = std::move(process);
  }

  // File URIs of this machine may name it.
  const std::string& hostName() {
    if (!hostName_) hostName_ = localHostName();
    return *hostName_;
  }

  X11SelectionReader* reader() {
    if (!readerOpened_) {
      readerOpened_ = true;
      reader_ = X11SelectionReader::open(kSelection);
    }
    return reader_.get();
  }

  xcb_atom_t atom(std::string_view name) {
    X11SelectionReader* r = reader();
    return r ? r->atom(name) : kNoAtom;
  }

  // The contents as `target` when the owner offers it (or does not say what
  // it offers).
  std::optional<X11SelectionData> fetch(std::string_view target) {
    X11SelectionReader* r = reader();
    if (!r) return std::nullopt;
    if (!targetsAsked_) {
      targetsAsked_ = true;
      targets_ = r->targets();
    }
    const xcb_atom_t atom = r->atom(target);
    if (targets_ && std::find(targets_->begin(), targets_->end(), atom) == targets_->end())
      return std::nullopt;
    return r->convert(atom);
  }

  bool offer(const X11SelectionOwnerProcess::Offers& offers) {
    return owner_ && owner_->offer(offers);
  }

  std::optional<std::string> hostName_;
  bool readerOpened_ = false;
  std::unique_ptr<X11SelectionReader> reader_;
  bool targetsAsked_ = false;
  std::optional<std::vector<xcb_atom_t>> targets_;
  std::unique_ptr<X11SelectionOwnerProcess> standby_;  // spawned, not yet the owner
  std::unique_ptr<X11SelectionOwnerProcess> owner_;
};

}  // namespace

std::unique_ptr<Pasteboard> makeX11Pasteboard() { return std::make_unique<X11Pasteboard>(); }

}  // namespace sky
