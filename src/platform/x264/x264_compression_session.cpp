/*
 * Runs x264 on a thread of its own behind the CompressionSession interface. The caller's thread
 * checks properties and frames and puts jobs in a queue under a lock; the session's thread takes
 * them in order and runs them with the lock released, so rate changes apply between the frames
 * they were queued between. The encoder is opened on the first prepare or frame, and from then on
 * belongs to the worker on that thread. Output reaches the frame's handler on the session's
 * thread, matched by an id that travels through x264, because a call may return an earlier frame
 * than the one just given.
 */
#include "platform/x264/x264_compression_session.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "platform/x264/x264_parameters.h"

namespace sky {
namespace {

struct EncoderClose {
  void operator()(x264_t* h) const { x264_encoder_close(h); }
};
using X264Encoder = std::unique_ptr<x264_t, EncoderClose>;

struct FrameJob {
  PixelBufferRef frame;
  int64_t ptsUs = 0;
  bool forceKey = false;
  CompressionOutputHandler handler;
};
struct RateJob {
  X264SessionProperties props;
};
using Job = std::variant<FrameJob, RateJob>;

// Returns -1 for an invalid time, which encode() replaces with a time of its own. The product is
// formed in 128 bits so that it cannot overflow, and the division truncates: 1/60 s gives 16666.
int64_t microseconds(MediaTime t) {
  if (!t.isValid() || t.timescale <= 0) return -1;
  return static_cast<int64_t>(static_cast<__int128>(t.value) * 1'000'000 / t.timescale);
}

// The encoding thread's own state: x264 and what it needs between frames.
class X264Worker {
 public:
  X264Worker(X264Encoder encoder, bool lowLatency, int64_t keyIntervalUs)
      : encoder_(std::move(encoder)), lowLatency_(lowLatency), keyIntervalUs_(keyIntervalUs) {
    readParameterSets();
  }

  void run(const Job& job) {
    if (const auto* rate = std::get_if<RateJob>(&job)) return reconfigure(rate->props);
    encode(std::get<FrameJob>(job));
  }

 private:
  void readParameterSets() {
    x264_nal_t* nals = nullptr;
    int count = 0;
    // On failure the previous parameter sets stay, as they are cleared only after this call
    // succeeds.
    if (x264_encoder_headers(encoder_.get(), &nals, &count) < 0) return;
    sps_.clear();
    pps_.clear();
    for (int i = 0; i < count; ++i) {
      // Each unit carries its 4-byte length prefix; the description wants the bytes alone.
      const uint8_t* begin = nals[i].p_payload + 4;
      const uint8_t* end = nals[i].p_payload + nals[i].i_payload;
      if (nals[i].i_type == NAL_SPS) sps_.assign(begin, end);
      if (nals[i].i_type == NAL_PPS) pps_.assign(begin, end);
    }
  }

  // Starts from the encoder's current parameters so that only the rate settings change. The
  // parameter sets are read again after a successful change, since the descriptions sent with
  // later samples must match the stream.
  void reconfigure(const X264SessionProperties& props) {
    x264_param_t p;
    x264_encoder_parameters(encoder_.get(), &p);
    applyRateParameters(props, lowLatency_, p);
    if (x264_encoder_reconfig(encoder_.get(), &p) == 0) readParameterSets();
  }

  void encode(const FrameJob& job) {
    const PixelBuffer& f = *job.frame;
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    in.img.plane[0] = f.planeY;
    in.img.i_stride[0] = static_cast<int>(f.strideY);
    in.img.plane[1] = f.planeUV;
    in.img.i_stride[1] = static_cast<int>(f.strideUV);
    // x264 wants strictly increasing timestamps.
    in.i_pts = job.ptsUs > lastPtsUs_ ? job.ptsUs : lastPtsUs_ + 1;
    lastPtsUs_ = in.i_pts;
    // lastIdrUs_ is -1 until the first IDR comes out, so nothing is forced by time before that.
    // With an interval of 2,000,000 and an IDR at 500,000, the first frame at 2,500,000 or later
    // is forced.
    const bool keyByTime = keyIntervalUs_ > 0 && lastIdrUs_ >= 0 && in.i_pts - lastIdrUs_ >= keyIntervalUs_;
    if (job.forceKey || keyByTime) in.i_type = X264_TYPE_IDR;
    const uint64_t id = nextId_++;
    // Stored before the encode call, because the output for this frame may come from that very
    // call.
    handlers_.emplace(id, job.handler);
    in.opaque = reinterpret_cast<void*>(static_cast<uintptr_t>(id));

    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    const int bytes = x264_encoder_encode(encoder_.get(), &nals, &count, &in, &out);
    if (bytes < 0) {
      // The failure is reported to the frame just submitted, whose id is known here; out is not
      // read on this path.
      auto handler = take(id);
      if (handler) handler(kX264EncodeFailed, nullptr);
      return;
    }
    if (bytes == 0 || count == 0) return;  // held back by x264; comes with a later frame
    // x264 hands the opaque pointer of the input picture back with its output, so this id may be
    // that of an earlier frame.
    auto handler = take(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(out.opaque)));
    const bool idr = out.i_type == X264_TYPE_IDR;
    // Set from the output, so an IDR that x264 chose itself also restarts the interval.
    if (idr) lastIdrUs_ = out.i_pts;
    if (!handler) return;
    const CompressedSample sample{
        .attachments = SampleAttachments{.dictionaries = {{{kNotSyncKey, !idr}}}},
        .formatDescription =
            FormatDescription{.parameterSetCount = 2,
                              .parameterSets = {{0, std::span<const uint8_t>(sps_)},
                                                {0, std::span<const uint8_t>(pps_)}}},
        // A frame's units are contiguous from the first one.
        .dataBuffer = BlockBufferView{.bytes = {nals[0].p_payload, static_cast<size_t>(bytes)}}};
    // The sample is a local whose spans point into x264's buffer and into sps_ and pps_, so it
    // holds only during this call: a handler must copy what it wants to keep.
    handler(0, &sample);
  }

  // Removes the handler as it returns it, so each one is called at most once; an unknown id gives
  // an empty handler.
  CompressionOutputHandler take(uint64_t id) {
    auto it = handlers_.find(id);
    if (it == handlers_.end()) return nullptr;
    CompressionOutputHandler h = std::move(it->second);
    handlers_.erase(it);
    return h;
  }

  X264Encoder encoder_;
  const bool lowLatency_;
  const int64_t keyIntervalUs_;  // 0: no time bound on the key-frame interval
  std::vector<uint8_t> sps_;
  std::vector<uint8_t> pps_;
  // The last timestamp given to x264. After 5000, a frame at 5000 or with an invalid time gets
  // 5001; starting from -1, a first frame with an invalid time gets 0.
  int64_t lastPtsUs_ = -1;
  int64_t lastIdrUs_ = -1;
  uint64_t nextId_ = 0;
  // Frames submitted whose output has not come yet, by the id they carry.
  std::map<uint64_t, CompressionOutputHandler> handlers_;
};

class X264CompressionSession final : public CompressionSession {
 public:
  X264CompressionSession(int32_t width, int32_t height, bool lowLatency)
      : width_(width), height_(height), lowLatency_(lowLatency) {}

  ~X264CompressionSession() override {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    // The lock must be free by now, as the session's thread needs it to wake and see stopping_.
    // Joining here keeps the members alive for as long as that thread uses them. A session never
    // prepared has no thread to join.
    if (thread_.joinable()) thread_.join();
  }

  int32_t setProperty(PropertyKey key, const PropertyValue& value) override {
    if (prepared_ && !isRateProperty(key)) return kX264PropertyNotSupported;
    const int32_t status = applyProperty(props_, key, value);
    if (status != 0 || !prepared_) return status;
    std::lock_guard guard(lock_);
    // Queues a copy of all the properties, so the session's thread never reads props_ while the
    // caller changes it. Rate jobs do not count towards the pending frame limit.
    jobs_.push_back(RateJob{props_});
    wake_.notify_one();
    return 0;
  }

  int32_t prepareToEncodeFrames() override {
    if (prepared_) return 0;
    auto params = x264Parameters(props_, X264Target{.width = width_,
                                                    .height = height_,
                                                    .lowLatency = lowLatency_,
                                                    .hardwareThreads = std::thread::hardware_concurrency()});
    if (!params) return kX264CannotOpen;
    // Opened on the caller's thread so that a failure can be returned at once; prepared_ then
    // stays false and a later call tries again.
    X264Encoder encoder(x264_encoder_open(&*params));
    if (!encoder) return kX264CannotOpen;
    const int64_t keyIntervalUs = props_.maxKeyFrameIntervalDuration * 1'000'000;
    thread_ = std::thread([this, worker = std::make_unique<X264Worker>(std::move(encoder), lowLatency_,
                                                                        keyIntervalUs)] {
      pthread_setname_np(pthread_self(), "x264 session");
      runJobs(*worker);
    });
    prepared_ = true;
    return 0;
  }

  int32_t encodeFrame(PixelBufferRef frame, MediaTime presentationTime, MediaTime,
                      std::optional<FrameProperties> properties,
                      CompressionOutputHandler handler) override {
    if (!frame || frame->width != width_ || frame->height != height_ ||
        !frame->planeY || !frame->planeUV) {
      return kX264BadFrame;
    }
    if (const int32_t status = prepareToEncodeFrames(); status != 0) return status;
    std::lock_guard guard(lock_);
    // On this and the earlier error returns nothing has been queued, and the handler will not be
    // called.
    if (pendingFrames_ >= kX264MaxPendingFrames) return kX264TooManyPending;
    ++pendingFrames_;
    jobs_.push_back(FrameJob{std::move(frame), microseconds(presentationTime),
                             properties && properties->forceKeyFrame, std::move(handler)});
    wake_.notify_one();
    return 0;
  }

 private:
  // On the session's thread.
  void runJobs(X264Worker& worker) {
    std::unique_lock guard(lock_);
    while (true) {
      wake_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
      // Checked before the queue is looked at, so stopping drops the jobs still waiting instead of
      // running them.
      if (stopping_) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      guard.unlock();
      worker.run(job);
      const bool wasFrame = std::holds_alternative<FrameJob>(job);
      job = RateJob{};  // the frame goes back to its pool before the count drops
      guard.lock();
      // Lowered only after the run, so the limit also covers the frame being encoded. A frame x264
      // holds back is no longer counted, though its handler is still waiting.
      if (wasFrame) --pendingFrames_;
    }
  }

  const int32_t width_;
  const int32_t height_;
  const bool lowLatency_;
  // The caller's thread only.
  X264SessionProperties props_;
  bool prepared_ = false;
  std::thread thread_;

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;   // guarded by lock_
  int pendingFrames_ = 0;  // guarded by lock_: frames queued or being encoded
  bool stopping_ = false;  // guarded by lock_
};

class X264CompressionSessionFactory final : public CompressionSessionFactory {
 public:
  CompressionSessionCreation create(int32_t width, int32_t height, uint32_t codecType,
                                    std::optional<EncoderSpecification> specification) override {
    // 4:2:0 needs even sizes; x264 takes at most 16384 either way.
    if (codecType != kCodecH264 || width < 2 || height < 2 || width % 2 != 0 ||
        height % 2 != 0 || width > 16384 || height > 16384) {
      return {kX264UnsupportedSession, nullptr};
    }
    // Without a specification the session is not low latency. No encoder is opened here, so a
    // failure to open shows only on prepare or on the first frame.
    const bool lowLatency = specification && specification->enableLowLatencyRateControl;
    return {0, std::make_unique<X264CompressionSession>(width, height, lowLatency)};
  }
};

}  // namespace

std::unique_ptr<CompressionSessionFactory> makeX264CompressionSessionFactory() {
  return std::make_unique<X264CompressionSessionFactory>();
}

}  // namespace sky
