/*
 * Runs a private pipewire process and drives one video output stream on it by hand. start() spawns
 * the daemon, waits for its socket, connects to it and registers listeners whose callbacks run on
 * the connection's loop thread. Those callbacks note ports and the stream's node id in State,
 * create links, and give each buffer its memory. send() then fills one dequeued buffer and
 * triggers one graph cycle for it. The test's thread and the loop thread share State, so calls
 * lock the loop first and wait on it until a callback signals a change.
 */
#include "platform_pipewire/pipewire_test_producer.h"

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/pipewire/pipewire_connection.h"
#include "runtime/clock.h"
#include "support/child_process.h"

namespace sky::test {
namespace {

// Upper end and default of the damage size offered in onParamChanged(); fill() writes only as many
// regions as the agreed size holds.
constexpr uint32_t kDamageRegions = 16;
constexpr uint32_t kLargestCursor = 64;
// Room for the cursor header, the bitmap header and 64 x 64 RGBA pixels (16384 bytes), in the
// order fill() lays them out.
constexpr int32_t kCursorMetaMax =
    sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + kLargestCursor * kLargestCursor * 4;

// A port as the registry announced it: `id` is its own global id, `node` that of the node it
// belongs to.
struct Port {
  uint32_t id = 0;
  uint32_t node = 0;
  bool output = false;
};

}  // namespace

// The listeners hold a raw pointer to this object as their `data`, so it has to stay at one
// address while they are registered; the producer therefore keeps it behind a unique_ptr.
struct PipeWireTestProducer::State {
  ProducerOptions options;
  std::filesystem::path dir;
  std::optional<ChildProcess> daemon;
  std::unique_ptr<PipeWireConnection> connection;
  // The rest with the connection's loop locked.
  pw_registry* registry = nullptr;
  spa_hook registryListener{};
  pw_stream* stream = nullptr;
  spa_hook streamListener{};
  // SPA_ID_INVALID until a state change finds the id. start() waits for it, and linkInputs() does
  // nothing before.
  uint32_t node = SPA_ID_INVALID;
  std::vector<Port> ports;
  // Input ports a link was already requested for, so that repeated linkInputs() calls do not link
  // one twice.
  std::set<uint32_t> linkedPorts;
  std::vector<pw_proxy*> links;
  bool streaming = false;
  // Buffers that onAddBuffer() gave memory and onRemoveBuffer() has not yet taken back.
  size_t buffers = 0;
  uint64_t sequence = 0;
  bool cycleDone = false;  // the graph cycle a send started has run

  // Both offered formats, RGBx and BGRx, take 4 bytes a pixel and rows have no padding: 320 x 180
  // gives a stride of 1280 and a picture of 230400 bytes.
  int32_t stride() const { return options.size.width * 4; }
  int32_t pictureBytes() const { return stride() * options.size.height; }
  // Wakes the calls blocked in pw_thread_loop_timed_wait(); false means the loop does not wait for
  // them to take notice.
  void signal() { pw_thread_loop_signal(connection->loop(), false); }
  void linkInputs();
  void onParamChanged(const spa_pod* param);
  void fill(spa_buffer& buffer, const ProducedPicture& picture);
};

namespace {

PipeWireTestProducer::State& stateOf(void* data) {
  return *static_cast<PipeWireTestProducer::State*>(data);
}

// The registry also announces globals that existed before the listener was added, so ports are
// found whichever side came first. Each new port may be the missing half of a link, hence the
// linkInputs() call.
void onGlobal(void* data, uint32_t id, uint32_t, const char* type, uint32_t,
              const spa_dict* props) {
  if (std::strcmp(type, PW_TYPE_INTERFACE_Port) != 0 || !props) return;
  const char* direction = spa_dict_lookup(props, PW_KEY_PORT_DIRECTION);
  const char* node = spa_dict_lookup(props, PW_KEY_NODE_ID);
  if (!direction || !node) return;
  auto& s = stateOf(data);
  s.ports.push_back(Port{.id = id,
                         .node = uint32_t(std::strtoul(node, nullptr, 10)),
                         .output = std::strcmp(direction, "out") == 0});
  s.linkInputs();
}

// `version` tells PipeWire which callbacks the struct has; those left null are skipped.
const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = &onGlobal;
  return e;
}();

// PW_STREAM_FLAG_ALLOC_BUFFERS leaves the memory of each buffer to this callback. An early return
// leaves the buffer uncounted.
void onAddBuffer(void* data, pw_buffer* buffer) {
  auto& s = stateOf(data);
  spa_data& d = buffer->buffer->datas[0];
  // On entry `type` is a mask of the memory types allowed; further down it is overwritten with the
  // one type chosen, as a plain value.
  if ((d.type & (1u << SPA_DATA_MemFd)) == 0) return;
  // The link may agree on no size (the consumer names none): a picture's.
  d.maxsize = std::max<uint32_t>(d.maxsize, uint32_t(s.pictureBytes()));
  const int fd = memfd_create("sky-test-producer", MFD_CLOEXEC);
  // A new memfd is empty, and touching mapped pages beyond its end would raise SIGBUS, so it gets
  // its length before it is mapped.
  if (fd < 0 || ftruncate(fd, off_t(d.maxsize)) < 0) {
    if (fd >= 0) close(fd);
    return;
  }
  // MAP_SHARED makes what fill() writes here visible to a consumer that maps the same descriptor.
  void* mapped = mmap(nullptr, d.maxsize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) {
    close(fd);
    return;
  }
  d.type = SPA_DATA_MemFd;
  d.flags = SPA_DATA_FLAG_READWRITE;
  d.fd = fd;
  d.mapoffset = 0;
  d.data = mapped;
  ++s.buffers;
}

// Undoes onAddBuffer(): `maxsize` is still the length that was mapped, after it was raised to at
// least one picture.
void onRemoveBuffer(void* data, pw_buffer* buffer) {
  auto& s = stateOf(data);
  spa_data& d = buffer->buffer->datas[0];
  if (d.type != SPA_DATA_MemFd || !d.data) return;
  munmap(d.data, d.maxsize);
  close(int(d.fd));
  d.data = nullptr;
  --s.buffers;
}

const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto& s = stateOf(data);
    // The id is not known when the stream has only begun to connect; while it is still invalid,
    // the next state change tries again. Ports may have arrived earlier, so linking is tried as
    // soon as the id is there.
    if (s.node == SPA_ID_INVALID && s.stream) {
      s.node = pw_stream_get_node_id(s.stream);
      s.linkInputs();
    }
    // Follows the latest state, so it falls back to false when the stream pauses or fails.
    s.streaming = state == PW_STREAM_STATE_STREAMING;
    s.signal();
  };
  e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
    // A null param means the format was cleared, which needs no answer.
    if (id == SPA_PARAM_Format && param) stateOf(data).onParamChanged(param);
  };
  e.add_buffer = &onAddBuffer;
  e.remove_buffer = &onRemoveBuffer;
  e.trigger_done = [](void* data) {
    stateOf(data).cycleDone = true;
    stateOf(data).signal();
  };
  return e;
}();

}  // namespace

// Runs on each new port and once the node id is read, because their order is not fixed. If a
// consumer's input 40 appears before the producer's own output port, nothing happens; when the
// output arrives, the loop goes over all known ports again and links 40.
void PipeWireTestProducer::State::linkInputs() {
  if (node == SPA_ID_INVALID) return;
  auto out = std::find_if(ports.begin(), ports.end(),
                          [&](const Port& p) { return p.output && p.node == node; });
  if (out == ports.end()) return;
  for (const Port& in : ports) {
    if (in.output || in.node == node || linkedPorts.count(in.id)) continue;
    // Marked before the link is requested, so each input gets one attempt.
    linkedPorts.insert(in.id);
    // Named strings, because the c_str() pointers must stay valid until pw_properties_new() has
    // copied them.
    const std::string outNode = std::to_string(node), outPort = std::to_string(out->id),
                      inNode = std::to_string(in.node), inPort = std::to_string(in.id);
    pw_properties* props = pw_properties_new(
        PW_KEY_LINK_OUTPUT_NODE, outNode.c_str(), PW_KEY_LINK_OUTPUT_PORT, outPort.c_str(),
        PW_KEY_LINK_INPUT_NODE, inNode.c_str(), PW_KEY_LINK_INPUT_PORT, inPort.c_str(), nullptr);
    // The daemon's link factory makes the link; the proxy returned stands for it here and is kept
    // for the destructor to destroy.
    auto* link = static_cast<pw_proxy*>(pw_core_create_object(connection->core(), "link-factory",
                                                              PW_TYPE_INTERFACE_Link,
                                                              PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    if (link) links.push_back(link);
  }
}

// Answers the agreed format with the buffers and metadata the stream can supply. The format itself
// is not read, since start() offers a single size and pixel format.
void PipeWireTestProducer::State::onParamChanged(const spa_pod*) {
  // The pods are built one after another in `bytes` and `params` points into it, so both must last
  // until pw_stream_update_params() returns.
  uint8_t bytes[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
  std::vector<const spa_pod*> params;
  // A range lists default, least, most: with mostBuffers 16 it asks for 16 and accepts down to 2.
  // The data type is a mask with only the memfd bit, which onAddBuffer() checks for.
  params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(options.mostBuffers, 2, options.mostBuffers),
      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size, SPA_POD_Int(pictureBytes()),
      SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride()), SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd))));
  params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))));
  if (options.offerDamage) {
    params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_VideoDamage), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * kDamageRegions, sizeof(spa_meta_region),
                                 sizeof(spa_meta_region) * kDamageRegions))));
  }
  // Accepts down to the bare cursor header, for a consumer that wants positions without a bitmap.
  params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
      SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(kCursorMetaMax, int32_t(sizeof(spa_meta_cursor)), kCursorMetaMax))));
  pw_stream_update_params(stream, params.data(), uint32_t(params.size()));
}

// Runs with the loop locked, on a buffer send() has dequeued. Buffers are reused, so chunk and
// metadata are rewritten each time; metadata the link did not agree on is not found and is
// skipped.
void PipeWireTestProducer::State::fill(spa_buffer& buffer, const ProducedPicture& picture) {
  spa_data& d = buffer.datas[0];
  // A picture without pixels gives a chunk of size 0 and leaves the old bytes in memory untouched.
  const size_t bytes = std::min<size_t>(picture.pixels.size(), d.maxsize);
  if (bytes > 0) std::memcpy(d.data, picture.pixels.data(), bytes);
  d.chunk->offset = 0;
  d.chunk->size = uint32_t(bytes);
  d.chunk->stride = stride();
  d.chunk->flags = 0;
  if (auto* header = static_cast<spa_meta_header*>(
          spa_buffer_find_meta_data(&buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
    *header = spa_meta_header{
        .flags = 0, .offset = 0, .pts = int64_t(nowNs()), .dts_offset = 0, .seq = ++sequence};
  }
  if (spa_meta* damage = spa_buffer_find_meta(&buffer, SPA_META_VideoDamage)) {
    auto* regions = static_cast<spa_meta_region*>(damage->data);
    const size_t room = damage->size / sizeof(spa_meta_region);
    // No value means the whole picture, while an empty list means no damage at all.
    const std::vector<Rect> rects =
        picture.damage.value_or(std::vector<Rect>{{0, 0, options.size.width, options.size.height}});
    // Goes over all the room, not just the rectangles: with 2 rectangles in room for 16, entries 2
    // to 15 become empty regions, which end the list and wipe what an earlier picture left.
    for (size_t i = 0; i < room; ++i) {
      regions[i] = spa_meta_region{};
      if (i < rects.size()) {
        const Rect& r = rects[i];
        regions[i].region = SPA_REGION(r.x, r.y, uint32_t(r.width), uint32_t(r.height));
      }
    }
  }
  if (auto* cursor = static_cast<spa_meta_cursor*>(
          spa_buffer_find_meta_data(&buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
    *cursor = spa_meta_cursor{};
    if (picture.cursor) {
      const CursorUpdate& c = *picture.cursor;
      // Any id but 0 marks the cursor data as valid; without a cursor update the cleared struct
      // keeps 0.
      cursor->id = 1;
      cursor->position = SPA_POINT(c.x, c.y);
      cursor->hotspot = SPA_POINT(c.hotX, c.hotY);
      // Without pixels, or with a side above 64, only position and hotspot go out, and
      // bitmap_offset stays 0 for "no bitmap".
      if (c.rgba && c.width <= kLargestCursor && c.height <= kLargestCursor) {
        // This offset counts from the cursor header, while bitmap->offset below counts from the
        // bitmap header.
        cursor->bitmap_offset = sizeof(spa_meta_cursor);
        auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
        bitmap->format = SPA_VIDEO_FORMAT_RGBA;
        bitmap->size = SPA_RECTANGLE(c.width, c.height);
        bitmap->stride = int32_t(c.width * 4);
        bitmap->offset = sizeof(spa_meta_bitmap);
        std::memcpy(SPA_PTROFF(bitmap, bitmap->offset, void), c.rgba->data(),
                    std::min<size_t>(c.rgba->size(), size_t(c.width) * c.height * 4));
      }
    }
  }
}

std::unique_ptr<PipeWireTestProducer> PipeWireTestProducer::start(ProducerOptions options) {
  auto s = std::make_unique<State>();
  s->options = options;
  // An array, not a literal pointer, because mkdtemp() writes the final name over the X's.
  char dir[] = "/tmp/sky-pipewire.XXXXXX";
  if (!mkdtemp(dir)) {
    ADD_FAILURE() << "no directory for the PipeWire daemon";
    return nullptr;
  }
  s->dir = dir;
  // No session bus: the daemon's portal and real-time modules are optional.
  ChildOptions daemon = ChildOptions::silent();
  daemon.extraEnv = {"PIPEWIRE_RUNTIME_DIR=" + s->dir.string(),
                     "XDG_RUNTIME_DIR=" + s->dir.string(), "HOME=" + s->dir.string()};
  daemon.removeEnv = {"DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_REMOTE"};
  try {
    // Ended with the test's process even when that dies (a sanitizer's abort).
    s->daemon.emplace(std::vector<std::string>{"setpriv", "--pdeathsig", "TERM", "pipewire"},
                      daemon);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "pipewire: " << e.what();
    return nullptr;
  }
  const auto socket = s->dir / "pipewire-0";
  // One deadline for both waits: the time spent on the socket is taken from what is left for the
  // node id.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!std::filesystem::exists(socket)) {
    ADD_FAILURE() << "the PipeWire daemon made no socket within 5 s";
    return nullptr;
  }
  // Has to come before open(-1, {}), which looks up the default remote through the environment.
  setenv("PIPEWIRE_RUNTIME_DIR", s->dir.c_str(), 1);
  unsetenv("PIPEWIRE_REMOTE");
  s->connection = PipeWireConnection::open(-1, {});
  if (!s->connection) {
    ADD_FAILURE() << "cannot connect to the private PipeWire daemon";
    return nullptr;
  }
  // From here an early return runs the producer's destructor. `lock` is declared later and so
  // released first, and the destructor can take the lock itself.
  auto producer = std::make_unique<PipeWireTestProducer>(std::move(s));
  State& st = *producer->state_;
  PipeWireLoopLock lock(*st.connection);
  st.registry = pw_core_get_registry(st.connection->core(), PW_VERSION_REGISTRY, 0);
  if (st.registry)
    pw_registry_add_listener(st.registry, &st.registryListener, &kRegistryEvents, &st);
  st.stream =
      pw_stream_new(st.connection->core(), "sky-test-producer",
                    pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Source",
                                      PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
  if (!st.stream) {
    ADD_FAILURE() << "no producer stream";
    return nullptr;
  }
  pw_stream_add_listener(st.stream, &st.streamListener, &kStreamEvents, &st);
  uint8_t bytes[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
  spa_rectangle size{uint32_t(options.size.width), uint32_t(options.size.height)};
  // A rate of 0/1 means variable, as pictures come only when a test sends them; the maximum is a
  // range from 1 to 60 a second.
  spa_fraction variable{0, 1}, most{60, 1}, least{1, 1};
  const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(options.rgbx ? SPA_VIDEO_FORMAT_RGBx : SPA_VIDEO_FORMAT_BGRx),
      SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_Fraction(&variable), SPA_FORMAT_VIDEO_maxFramerate,
      SPA_POD_CHOICE_RANGE_Fraction(&most, &least, &most)));
  // DRIVER lets send() start graph cycles itself; ALLOC_BUFFERS makes onAddBuffer() provide the
  // memory.
  const auto flags =
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS);
  if (pw_stream_connect(st.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, &format, 1) < 0) {
    ADD_FAILURE() << "the producer stream does not connect";
    return nullptr;
  }
  // The timed wait gives up the lock while it sleeps, which lets the callbacks run and set the id.
  while (st.node == SPA_ID_INVALID && std::chrono::steady_clock::now() < deadline) {
    pw_thread_loop_timed_wait(st.connection->loop(), 1);
  }
  if (st.node == SPA_ID_INVALID) {
    ADD_FAILURE() << "the producer stream has no node";
    return nullptr;
  }
  return producer;
}

PipeWireTestProducer::PipeWireTestProducer(std::unique_ptr<State> state)
    : state_(std::move(state)) {}

// Takes things down in reverse order of use: links, stream and registry under the lock, then the
// connection, the daemon and its directory. The lock has its own scope because it must be released
// before the connection it refers to is gone.
PipeWireTestProducer::~PipeWireTestProducer() {
  State& s = *state_;
  if (s.connection) {
    {
      PipeWireLoopLock lock(*s.connection);
      for (pw_proxy* link : s.links) pw_proxy_destroy(link);
      if (s.stream) {
        spa_hook_remove(&s.streamListener);
        pw_stream_destroy(s.stream);
      }
      if (s.registry) {
        spa_hook_remove(&s.registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
      }
    }
    s.connection.reset();
  }
  s.daemon.reset();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(s.dir, ignored);
}

uint32_t PipeWireTestProducer::node() const {
  PipeWireLoopLock lock(*state_->connection);
  return state_->node;
}

size_t PipeWireTestProducer::bufferCount() const {
  PipeWireLoopLock lock(*state_->connection);
  return state_->buffers;
}

// Returns at once if the stream already streams. A wait lasts up to 1 s before the deadline is
// looked at again, so a limit of 100 ms can take about a second.
bool PipeWireTestProducer::waitStreaming(std::chrono::milliseconds limit) {
  State& s = *state_;
  PipeWireLoopLock lock(*s.connection);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!s.streaming && std::chrono::steady_clock::now() < deadline) {
    pw_thread_loop_timed_wait(s.connection->loop(), 1);
  }
  return s.streaming;
}

bool PipeWireTestProducer::send(ProducedPicture picture) {
  State& s = *state_;
  PipeWireLoopLock lock(*s.connection);
  if (!s.streaming) return false;
  // Queued first, so that the cycle the trigger starts takes it.
  pw_buffer* buffer = pw_stream_dequeue_buffer(s.stream);
  if (!buffer) return false;
  s.fill(*buffer->buffer, picture);
  pw_stream_queue_buffer(s.stream, buffer);
  // Cleared before the trigger so that an earlier cycle's end is not taken for this one; the held
  // lock keeps trigger_done from running in between.
  s.cycleDone = false;
  if (pw_stream_trigger_process(s.stream) < 0) return false;
  // Until the cycle has run: a buffer queued while one runs would wait for a
  // cycle no one starts.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!s.cycleDone && std::chrono::steady_clock::now() < deadline) {
    pw_thread_loop_timed_wait(s.connection->loop(), 1);
  }
  // False here means the cycle did not end within 5 s, although the picture was queued.
  return s.cycleDone;
}

}  // namespace sky::test
