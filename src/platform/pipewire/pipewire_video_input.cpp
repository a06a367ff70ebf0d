/*
 * Offers the node one raw video format, with choices of layout, size and rate, and connects the
 * stream to it. The result only says that the request was accepted; the agreed format arrives
 * later through the stream's param_changed event.
 */
#include "platform/pipewire/pipewire_video_input.h"

#include <spa/param/video/format-utils.h>

namespace sky {

bool connectVideoInput(pw_stream* stream, uint32_t node, Size preferredSize, uint32_t maxFps) {
  uint8_t bytes[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(bytes, sizeof bytes);
  spa_rectangle defaultSize{uint32_t(preferredSize.width), uint32_t(preferredSize.height)};
  spa_rectangle minSize{1, 1};
  spa_rectangle maxSize{16384, 16384};
  // A rate of 0/1 means variable: frames come when the picture changes, and the limit is given by
  // maxFramerate.
  spa_fraction variable{0, 1};
  spa_fraction maxRate{maxFps, 1};
  spa_fraction minRate{1, 1};
  const spa_pod* params[1];
  // The enum count is 5 for four layouts because the first entry is the default and is then listed
  // again.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&variable), SPA_FORMAT_VIDEO_maxFramerate,
      SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minRate, &maxRate)));
  // DONT_RECONNECT keeps the stream from moving to another node when its own goes.
  const auto flags = static_cast<pw_stream_flags>(
      PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT);
  return pw_stream_connect(stream, PW_DIRECTION_INPUT, node, flags, params, 1) >= 0;
}

}  // namespace sky
