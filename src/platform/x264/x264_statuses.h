#pragma once
// Statuses of the x264 sessions: 0 success, negative failures. The Encoder
// shows them to the host as "ERR encoder <status>" or "ERR encode <status>".

#include <cstdint>

namespace sky {

inline constexpr int32_t kX264CannotOpen = -3;  // x264 refused the parameters
inline constexpr int32_t kX264BadFrame = -4;    // no frame, or not NV12 of the session's size
inline constexpr int32_t kX264UnsupportedSession = -7;  // a size 4:2:0 cannot hold (odd, below 2)
inline constexpr int32_t kX264SizeBeyondLevel = -8;     // larger than any H.264 level allows
inline constexpr int32_t kX264OutOfResources = -9;      // no memory, thread or descriptor for it

}  // namespace sky
