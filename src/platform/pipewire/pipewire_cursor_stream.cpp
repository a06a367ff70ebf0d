/*
 * Follows the cursor of one PipeWire node by reading buffer metadata and leaving the pixels alone.
 * open() connects and waits until a format is agreed; from then on the loop's thread takes each
 * buffer, notes when the pointer was placed and stores the newest bitmap. Other threads fetch that
 * bitmap through latest(), guarded by a mutex of its own, so they do not need the loop's lock.
 */
#include "platform/pipewire/pipewire_cursor_stream.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <chrono>

#include "platform/pipewire/pipewire_video_input.h"
#include "runtime/clock.h"

namespace sky {
namespace {

constexpr auto kLinkLimit = std::chrono::seconds(5);
// mutter draws the cursor into a bitmap of up to 384x384; a meta size range
// that does not admit it is silently not negotiated.
constexpr int32_t kLargestBitmap = 384;
// Room for both headers and a single 4-byte pixel.
constexpr int32_t kCursorMetaMin = sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 4;
// The pixels alone take 384 * 384 * 4 = 589824 bytes.
constexpr int32_t kCursorMetaMax =
    sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + kLargestBitmap * kLargestBitmap * 4;

}  // namespace

// The C callbacks PipeWire calls, as static functions nested in the class so that they reach its
// private members. `data` is the stream object given to pw_stream_add_listener.
struct PipeWireCursorStream::Loop {
  static void stateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* self = static_cast<PipeWireCursorStream*>(data);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) end(*self);
  }

  // Shared by a failed stream, a lost connection and a removed node. The signal wakes
  // connectAndLink() if it is still waiting, so open() fails at once instead of running to its
  // deadline.
  static void end(PipeWireCursorStream& self) {
    self.ended_.store(true);
    pw_thread_loop_signal(self.connection_->loop(), false);
  }

  // Runs when the format is settled and answers with the buffer types and metadata wanted. A null
  // `param` means the format was cleared, which needs no answer.
  static void paramChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<PipeWireCursorStream*>(data);
    self->connection_->assertLoopHeld();  // as around every stream callback
    if (!param || id != SPA_PARAM_Format) return;
    uint8_t bytes[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    // Asks for the largest size by preference and accepts anything down to one pixel.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(kCursorMetaMax, kCursorMetaMin, kCursorMetaMax)));
    pw_stream_update_params(self->stream_, params, 2);
    // Linked means the format is agreed; no buffer need have arrived, so latest() can still be
    // without a bitmap after open().
    self->linked_ = true;
    pw_thread_loop_signal(self->connection_->loop(), false);
  }

  // Empties the queue in one go, so the last bitmap in it wins. A buffer without a new bitmap
  // leaves `latest_` as it is, because the shape is sent only when it changes. Each buffer is
  // queued again, with or without metadata; otherwise the stream would run out of them.
  static void process(void* data) {
    auto* self = static_cast<PipeWireCursorStream*>(data);
    self->connection_->assertLoopHeld();
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_)) {
      if (spa_meta* meta = spa_buffer_find_meta(buffer->buffer, SPA_META_Cursor)) {
        if (cursorMetaPlacesPointer(meta->data, meta->size)) self->pointerPlacedAt_.store(nowNs());
        if (auto bitmap = cursorBitmapOfMeta(meta->data, meta->size)) {
          // Held just for the move, so a reader does not delay the loop's thread for long.
          MutexLock lock(self->mutex_);
          self->latest_ = std::move(bitmap);
        }
      }
      pw_stream_queue_buffer(self->stream_, buffer);
    }
  }

  static const pw_stream_events kEvents;
};

const pw_stream_events PipeWireCursorStream::Loop::kEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = &Loop::stateChanged;
  e.param_changed = &Loop::paramChanged;
  e.process = &Loop::process;
  return e;
}();

PipeWireCursorStream::PipeWireCursorStream(uint32_t node)
    : node_(node), listener_(std::make_unique<spa_hook>()) {}

// The callbacks hold a bare pointer to the new object. It stays valid because the object lives on
// the heap and its destructor ends the connection, and with it the callbacks, before the members
// go.
std::unique_ptr<PipeWireCursorStream> PipeWireCursorStream::open(uint32_t node, int fd) {
  auto self = std::make_unique<PipeWireCursorStream>(node);
  PipeWireCursorStream* raw = self.get();
  self->connection_ =
      PipeWireConnection::open(fd, {.onLost = [raw](std::string) { Loop::end(*raw); },
                                    .onGlobalRemoved =
                                        [raw](uint32_t id) {
                                          if (id == raw->node_) Loop::end(*raw);
                                        }});
  if (!self->connection_) return nullptr;
  bool linked = false;
  {
    PipeWireLoopLock lock(*self->connection_);
    linked = self->connectAndLink();
  }
  // A failed stream is destroyed with the loop unlocked.
  if (!linked) return nullptr;
  return self;
}

// The caller must hold the loop's lock, both for the pw_ calls and for the wait below.
bool PipeWireCursorStream::connectAndLink() {
  stream_ = pw_stream_new(connection_->core(), "skylantern-cursor",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!stream_) return false;
  pw_stream_add_listener(stream_, listener_.get(), &Loop::kEvents, this);

  // Any size and rate: only the metadata is read.
  if (!connectVideoInput(stream_, node_, {1280, 720}, 60)) return false;
  const auto deadline = std::chrono::steady_clock::now() + kLinkLimit;
  while (!linked_ && !ended_.load() && std::chrono::steady_clock::now() < deadline) {
    // Waiting gives up the lock, which lets the callbacks run and set the flags; they are tested
    // again after each wake. The wait is in steps of one second, so the five-second limit can be
    // passed by up to about a second.
    pw_thread_loop_timed_wait(connection_->loop(), 1);
  }
  return linked_;
}

// The hook is removed before the stream is destroyed, so the state change this causes does not
// reach an object being torn down. The stream belongs to the connection's core and goes first. The
// lock's scope closes before the reset, because that stops the thread and frees the loop the lock
// points to.
PipeWireCursorStream::~PipeWireCursorStream() {
  if (!connection_) return;
  {
    PipeWireLoopLock lock(*connection_);
    if (stream_) {
      spa_hook_remove(listener_.get());
      pw_stream_destroy(stream_);
      stream_ = nullptr;
    }
  }
  connection_.reset();
}

// Returns a copy and leaves the stored bitmap in place, so calls between two shape changes give
// equal results.
std::optional<CursorBitmap> PipeWireCursorStream::latest() {
  MutexLock lock(mutex_);
  return latest_;
}

}  // namespace sky
