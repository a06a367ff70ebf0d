/*
 * Turns the buffers of one PipeWire node into frames posted to a task queue. start() builds the
 * connection, assembler, timer and stream, then sleeps until a callback moves link_ on from
 * kWaiting. After that the loop thread drives everything: onParamChanged() fixes the picture's
 * size and pixel order, and onProcess() passes each buffer through take() to the assembler.
 * Failures meet in end(), which hands them to start() before the link and to the observer after
 * it. State touched by callbacks is guarded by the connection's loop lock, while posted tasks look
 * only at the shared Delivery flag.
 */
#include "platform/pipewire/pipewire_screen_stream.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <optional>
#include <utility>

#include "platform/pipewire/pipewire_buffer_rules.h"
#include "platform/pipewire/pipewire_connection.h"
#include "platform/pipewire/pipewire_link_rules.h"
#include "platform/pipewire/pipewire_video_input.h"
#include "platform/yuv/frame_assembler.h"
#include "runtime/clock.h"

namespace sky {
namespace {

// The timeout message in start() spells this value out as text, so change both together.
constexpr auto kStartLimit = std::chrono::seconds(5);
constexpr uint32_t kDamageRegions = 32;  // newer mutter sends up to 32
// Buffers asked of the compositor: one it draws into, one on its way, one we
// read (each is given back as soon as it is converted), and one to spare.
// Each costs a whole picture of shared memory; mutter would give 16.
constexpr int32_t kFewestBuffers = 3;
constexpr int32_t kMostBuffers = 4;

// Shared by the stream and the tasks it posts: a task that runs after the
// stream stopped delivers nothing.
struct Delivery {
  // Goes from true to false once, by tearDown() or by the task that reports the end, whichever
  // comes first.
  std::atomic<bool> open{true};
};

// Collects what planBuffer() needs to decide. Only the first data block is read, and a buffer
// without blocks gives the default facts.
BufferFacts factsOf(const spa_buffer& buffer) {
  BufferFacts f;
  if (buffer.n_datas < 1) return f;
  const spa_data& d = buffer.datas[0];
  // Memory of another type counts as unmapped even if it has a pointer, in line with the two types
  // asked for in onParamChanged().
  f.mapped = d.data != nullptr && (d.type == SPA_DATA_MemFd || d.type == SPA_DATA_MemPtr);
  f.maxSize = d.maxsize;
  if (d.chunk) {
    f.chunkOffset = d.chunk->offset;
    f.chunkSize = d.chunk->size;
    f.chunkStride = d.chunk->stride;
    f.corrupted = (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) != 0;
  }
  // Corruption can be flagged on the chunk or in the header metadata, and either is enough. The
  // header is null when the buffer carries none.
  auto* header = static_cast<spa_meta_header*>(
      spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)));
  if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) f.corrupted = true;
  return f;
}

// Where the buffer's damage metadata says its picture changed, in picture
// pixels (empty: nowhere); no value when the buffer carries none.
std::optional<ChangedArea> damageOf(const spa_buffer& buffer) {
  spa_meta* damage = spa_buffer_find_meta(&buffer, SPA_META_VideoDamage);
  if (!damage) return std::nullopt;
  ChangedArea area;
  spa_meta_region* region;
  spa_meta_for_each(region, damage) {
    // A region of zero width or height is an unused slot. The loop skips it and goes on to the end
    // of the metadata.
    if (!spa_meta_region_is_valid(region)) continue;
    const spa_region& r = region->region;
    // SPA sizes are unsigned and Rect's are signed: a width of 4294967295 becomes 2147483647 here,
    // where a plain cast would make it -1.
    area.add(Rect{r.position.x, r.position.y, int32_t(std::min<uint32_t>(r.size.width, INT32_MAX)),
                  int32_t(std::min<uint32_t>(r.size.height, INT32_MAX))});
  }
  return area;
}

// The owner calls start() and the destructor; the callbacks come on the connection's loop thread.
// The loop lock is what keeps the two sides apart.
class PipeWireScreenStream final : public ScreenStream {
 public:
  PipeWireScreenStream(int fd, uint32_t node, const StreamConfig& config,
                       ScreenStreamObserver& observer, TaskQueue& queue)
      : fd_(fd), node_(node), config_(config), observer_(observer), queue_(queue) {}

  // fd_ is still open here only if start() never reached the connection, for instance because it
  // refused the configuration.
  ~PipeWireScreenStream() override {
    tearDown();
    if (fd_ >= 0) close(fd_);
  }

  // Once, before the stream is handed out: connects and waits for the link.
  Result<> start();

 private:
  // Leaves kWaiting once, for kLinked or kFailed, and then stays. The first outcome decides what
  // start() returns.
  enum class Link { kWaiting, kLinked, kFailed };

  void tearDown();
  bool connectStream() REQUIRES(*connection_);
  // Loop thread, loop locked: the stream is over.
  void end(Error error) REQUIRES(*connection_);
  void onStateChanged(pw_stream_state state, const char* error) REQUIRES(*connection_);
  // Loop thread: arms or disarms the relink timer as the link watch says.
  void watchLink(LinkWatch::State state) REQUIRES(*connection_);
  void onRelinkTimer() REQUIRES(*connection_);
  void onParamChanged(uint32_t id, const spa_pod* param) REQUIRES(*connection_);
  void onProcess() REQUIRES(*connection_);
  void take(pw_buffer* buffer) REQUIRES(*connection_);
  // The callbacks' `data`; PipeWire holds the loop's lock around them.
  static PipeWireScreenStream* of(void* data) { return static_cast<PipeWireScreenStream*>(data); }

  static const pw_stream_events kEvents;

  int fd_;
  const uint32_t node_;
  const StreamConfig config_;
  ScreenStreamObserver& observer_;
  TaskQueue& queue_;
  const std::shared_ptr<Delivery> delivery_ = std::make_shared<Delivery>();

  std::unique_ptr<PipeWireConnection> connection_;
  // Destroyed before connection_.
  pw_stream* stream_ GUARDED_BY(*connection_) = nullptr;
  spa_hook streamListener_{};
  // On the connection's loop, destroyed with the stream.
  spa_source* relinkTimer_ GUARDED_BY(*connection_) = nullptr;

  Link link_ GUARDED_BY(*connection_) = Link::kWaiting;
  // Set together with Link::kFailed, for start() to return.
  std::optional<Error> linkError_ GUARDED_BY(*connection_);
  // Once true, take() converts nothing more and end() posts nothing more; buffers are still given
  // back.
  bool ended_ GUARDED_BY(*connection_) = false;
  LinkWatch linkWatch_ GUARDED_BY(*connection_);
  std::unique_ptr<FrameAssembler> assembler_ GUARDED_BY(*connection_);
  // The size agreed with the node, which may differ from config_.size, the size the assembler was
  // made for.
  Size picture_ GUARDED_BY(*connection_);
  PixelOrder order_ GUARDED_BY(*connection_) = PixelOrder::kBgrx;
  // A buffer's picture was not read: the damage of the next one does not
  // say all that changed since the last one read, so the assembler is not
  // given it (and, keeping no row hashes beside damage, makes that frame whole).
  bool damageGap_ GUARDED_BY(*connection_) = false;
};

// A listener keeps a pointer to this table and no copy, hence the static. The entries are plain C
// function pointers, so the lambdas capture nothing and find their stream through `data`.
const pw_stream_events PipeWireScreenStream::kEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
    of(data)->connection_->assertLoopHeld();
    of(data)->onStateChanged(state, error);
  };
  e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
    of(data)->connection_->assertLoopHeld();
    of(data)->onParamChanged(id, param);
  };
  e.process = [](void* data) {
    of(data)->connection_->assertLoopHeld();
    of(data)->onProcess();
  };
  return e;
}();

// Sizes must be even because NV12 halves its chroma in both directions: 1280x720 passes, 1281x720
// does not. It runs before anything is opened, so later casts to unsigned start from positive
// values.
bool validConfig(const StreamConfig& c) {
  const Size s = c.size;
  return s.width >= 2 && s.height >= 2 && s.width % 2 == 0 && s.height % 2 == 0 &&
         s.width <= 16384 && s.height <= 16384 && c.fps >= 1 && c.fps <= 240 && c.poolDepth >= 1 &&
         c.poolDepth <= 64;
}

Result<> PipeWireScreenStream::start() {
  if (!validConfig(config_)) return Error(PipeWireErrc::kInvalidConfiguration);
  // Ownership passes to the connection. Clearing fd_ first keeps the destructor from closing the
  // same number a second time.
  const int fd = fd_;
  fd_ = -1;
  connection_ = PipeWireConnection::open(
      fd, {.onLost =
               [this](std::string reason) {
                 connection_->assertLoopHeld();
                 end(Error(PipeWireErrc::kConnectionLost, std::move(reason)));
               },
           .onGlobalRemoved =
               [this](uint32_t id) {
                 connection_->assertLoopHeld();
                 // Removals of other objects on the server are reported here too, so the id must
                 // be compared.
                 if (id == node_) end(Error(PipeWireErrc::kStreamEnded, ": its node was removed"));
               }});
  if (!connection_) return Error(PipeWireErrc::kCannotConnect);

  std::optional<Error> result;
  {
    // Held through the whole setup, so no callback runs before the assembler exists;
    // onParamChanged() uses it without a check.
    PipeWireLoopLock lock(*connection_);
    assembler_ =
        std::make_unique<FrameAssembler>(config_.size, static_cast<size_t>(config_.poolDepth));
    // Created disarmed, and before the stream connects, so that watchLink() finds it at the first
    // state change.
    relinkTimer_ = pw_loop_add_timer(
        pw_thread_loop_get_loop(connection_->loop()),
        [](void* data, uint64_t) {
          of(data)->connection_->assertLoopHeld();
          of(data)->onRelinkTimer();
        },
        this);
    if (!connectStream()) {
      result = Error(PipeWireErrc::kStreamFailed, ": cannot connect to the node");
    } else {
      const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
      // The wait releases the loop lock, which lets the callbacks run and signal. A wake-up proves
      // nothing by itself, so link_ is tested again each round. Rounds last up to 1 s: one begun
      // at 4.9 s may end at 5.9 s.
      while (link_ == Link::kWaiting && std::chrono::steady_clock::now() < deadline) {
        pw_thread_loop_timed_wait(connection_->loop(), 1);
      }
      if (link_ == Link::kLinked) {
        // From now on the stream's end goes to the observer.
      } else if (linkError_) {
        result = linkError_;
      } else {
        result = Error(PipeWireErrc::kStreamFailed, ": no link within 5 s");
      }
    }
    // Set before the lock is released: a format agreed between here and tearDown() must neither
    // produce frames nor report an end to the observer.
    if (result) ended_ = true;
  }
  if (!result) return {};
  // Called outside the block above, since it takes the lock itself and then destroys the
  // connection the lock belongs to.
  tearDown();
  return std::move(*result);
}

// On false, stream_ may already be set; tearDown() destroys it.
bool PipeWireScreenStream::connectStream() {
  stream_ = pw_stream_new(connection_->core(), "skylantern-screen",
                          pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                            "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!stream_) return false;
  // Added before connecting, so that no state change is missed.
  pw_stream_add_listener(stream_, &streamListener_, &kEvents, this);

  return connectVideoInput(stream_, node_, config_.size, uint32_t(config_.fps));
}

// Runs twice after a failed start(), the second time from the destructor, where it finds no
// connection and returns.
void PipeWireScreenStream::tearDown() {
  // Comes first, so that tasks already queued drop their frames while this thread still waits for
  // the lock.
  delivery_->open.store(false);
  if (!connection_) return;
  {
    PipeWireLoopLock lock(*connection_);
    ended_ = true;
    if (relinkTimer_) {
      pw_loop_destroy_source(pw_thread_loop_get_loop(connection_->loop()), relinkTimer_);
      relinkTimer_ = nullptr;
    }
    if (stream_) {
      // Unhooked before the destruction, whose own state changes would otherwise call back into
      // end().
      spa_hook_remove(&streamListener_);
      pw_stream_destroy(stream_);
      stream_ = nullptr;
    }
  }
  // Last, and after the lock's scope: the timer and the stream live on this connection's loop, and
  // the lock refers to it.
  connection_.reset();
}

// Before the link it stores the error and wakes start(). After it, the first call posts the stop
// and later ones return early.
void PipeWireScreenStream::end(Error error) {
  if (link_ == Link::kWaiting) {
    link_ = Link::kFailed;
    // Moving is fine although `error` is used again below: link_ is now kFailed, so the next check
    // returns.
    linkError_ = std::move(error);
    pw_thread_loop_signal(connection_->loop(), false);
  }
  // Before the link, start() reports the first failure itself.
  if (link_ != Link::kLinked || ended_) return;
  ended_ = true;
  // The task holds the flag and the observer, not `this`, because it may run after the stream is
  // destroyed.
  queue_.post([delivery = delivery_, &observer = observer_, error = std::move(error)] {
    // exchange() tests and closes in one step, so frames queued behind this task are dropped as
    // well.
    if (delivery->open.exchange(false)) observer.onStreamStopped(error);
  });
}

void PipeWireScreenStream::onStateChanged(pw_stream_state state, const char* error) {
  switch (state) {
    case PW_STREAM_STATE_PAUSED:  // also before any link: our own node exists
      watchLink(LinkWatch::State::kPaused);
      break;
    case PW_STREAM_STATE_STREAMING:
      watchLink(LinkWatch::State::kStreaming);
      break;
    case PW_STREAM_STATE_ERROR:
      end(Error(PipeWireErrc::kStreamFailed, error ? ": " + std::string(error) : ""));
      break;
    case PW_STREAM_STATE_UNCONNECTED:
      end(Error(PipeWireErrc::kStreamEnded));
      break;
    case PW_STREAM_STATE_CONNECTING:
      break;
  }
}

// Asks the watch on each change, as its answer depends on the changes before.
void PipeWireScreenStream::watchLink(LinkWatch::State state) {
  const LinkWatch::Timer action = linkWatch_.onState(state);
  if (action == LinkWatch::Timer::kLeave || !relinkTimer_) return;
  timespec value{};  // zero disarms
  if (action == LinkWatch::Timer::kArm) {
    // 3000 ms is 3,000,000,000 ns, giving tv_sec 3 and tv_nsec 0; 3500 ms would give 3 and
    // 500,000,000.
    const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(kRelinkLimit);
    value.tv_sec = time_t(limit.count() / 1'000'000'000);
    value.tv_nsec = long(limit.count() % 1'000'000'000);
  }
  // No interval and not absolute: it fires once, counted from now.
  pw_loop_update_timer(pw_thread_loop_get_loop(connection_->loop()), relinkTimer_, &value, nullptr,
                       false);
}

void PipeWireScreenStream::onRelinkTimer() {
  if (!linkWatch_.timerFired()) return;
  end(Error(
      PipeWireErrc::kStreamUnlinked,
      ": not linked again within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kRelinkLimit).count()) +
          " s"));
}

// Runs for each format agreed, not just the first, so size and order may change in mid-stream. A
// null param brings no new format, and the old values stay.
void PipeWireScreenStream::onParamChanged(uint32_t id, const spa_pod* param) {
  if (!param || id != SPA_PARAM_Format) return;
  uint32_t mediaType = 0;
  uint32_t mediaSubtype = 0;
  spa_video_info_raw info{};
  if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
      mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0) {
    return end(Error(PipeWireErrc::kStreamFailed, ": no raw video format"));
  }
  const std::optional<PixelOrder> order = pixelOrderOfSpaFormat(info.format);
  if (!order) return end(Error(PipeWireErrc::kStreamFailed, ": unsupported pixel format"));
  order_ = *order;
  picture_ = Size{int32_t(info.size.width), int32_t(info.size.height)};
  // Pictures in the earlier format are no base for finding changes in the new one.
  assembler_->restart();

  // The pods are built inside this array and `params` points into it, so it must live until
  // pw_stream_update_params() returns.
  uint8_t bytes[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
  const spa_pod* params[3];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(kMostBuffers, kFewestBuffers, kMostBuffers),
      SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * kDamageRegions, sizeof(spa_meta_region),
                               sizeof(spa_meta_region) * kDamageRegions)));
  pw_stream_update_params(stream_, params, 3);
  // A format is agreed only with a linked node: the start is over.
  if (link_ == Link::kWaiting) {
    link_ = Link::kLinked;
    pw_thread_loop_signal(connection_->loop(), false);
  }
}

// One call may find several buffers waiting, so it drains them until the dequeue returns null.
void PipeWireScreenStream::onProcess() {
  // In order: a picture is never given up for a later buffer that has none.
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) take(buffer);
}

// Each buffer is given back once, whether or not it was read.
void PipeWireScreenStream::take(pw_buffer* buffer) {
  const spa_buffer& spa = *buffer->buffer;
  const BufferFacts facts = factsOf(spa);
  const BufferPlan plan = planBuffer(facts, picture_);
  std::optional<AssembledFrame> frame;
  if (plan.convert && !ended_) {
    const uint8_t* pixels = static_cast<const uint8_t*>(spa.datas[0].data) + plan.offset;
    std::optional<ChangedArea> damage = damageOf(spa);
    // Applies to one frame: if buffer 5 was skipped, buffer 6 goes in without damage and buffer 7
    // with its own again.
    if (std::exchange(damageGap_, false)) damage.reset();
    frame = assembler_->assemble(
        SourceImage{pixels, picture_.width, picture_.height, plan.stride, order_}, damage);
  } else if (facts.chunkSize != 0) {
    // A chunk size of 0 means there was no picture to miss, so it opens no gap.
    damageGap_ = true;
  }
  auto* header = static_cast<spa_meta_header*>(
      spa_buffer_find_meta_data(&spa, SPA_META_Header, sizeof(spa_meta_header)));
  // A missing header, or a pts of 0 or less, falls back to the current time.
  const uint64_t timeNs = header && header->pts > 0 ? uint64_t(header->pts) : nowNs();
  // Must follow the last read of the pixels and header: once returned, the compositor may draw
  // into the buffer again.
  pw_stream_queue_buffer(stream_, buffer);
  if (!frame) return;
  queue_.post([delivery = delivery_, &observer = observer_,
               f = ScreenFrame{.buffer = std::move(frame->buffer),
                               .timeNs = timeNs,
                               .changed = std::move(frame->changed)}]() mutable {
    // Only tests the flag, since further frames may follow.
    if (delivery->open.load()) observer.onFrame(std::move(f));
  });
}

}  // namespace

// When start() fails, the stream is destroyed on return, along with a descriptor it still holds.
Result<std::unique_ptr<ScreenStream>> openPipeWireScreenStream(int remoteFd, uint32_t node,
                                                               const StreamConfig& config,
                                                               ScreenStreamObserver& observer,
                                                               TaskQueue& queue) {
  auto stream = std::make_unique<PipeWireScreenStream>(remoteFd, node, config, observer, queue);
  if (Result<> started = stream->start(); !started) return started.error();
  return std::unique_ptr<ScreenStream>(std::move(stream));
}

}  // namespace sky
