/*
 * Shifts packet timestamps by one offset shared by all streams, so a jump found in one stream
 * moves the later packets of the others too. Each stream's clock holds where its next packet
 * should start.
 */
#include "tools/stereoconv/timestamp_mender.h"

#include <algorithm>

namespace stereoconv {
namespace {

constexpr std::int64_t kFarJump = 10 * AV_TIME_BASE;
constexpr std::int64_t kBackJump = AV_TIME_BASE / 10;

} // namespace

TimestampMender::TimestampMender(const AVFormatContext& input)
    : input_(input), enabled_((input.iformat->flags & AVFMT_TS_DISCONT) != 0), clocks_(input.nb_streams) {}

void TimestampMender::mend(AVPacket& packet) {
  if (!enabled_ || packet.stream_index < 0) return;
  const std::size_t index = static_cast<std::size_t>(packet.stream_index);
  // Streams can appear after the input was opened.
  if (index >= clocks_.size()) clocks_.resize(index + 1);
  StreamClock& clock = clocks_[index];
  const AVRational timeBase = input_.streams[index]->time_base;
  // dts comes first, since pts can step back between packets in decode order.
  const std::int64_t stamp = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
  if (stamp == AV_NOPTS_VALUE) return;
  const std::int64_t stampUs = av_rescale_q(stamp, timeBase, AV_TIME_BASE_Q) + offset_;
  if (clock.next != AV_NOPTS_VALUE) {
    const std::int64_t delta = stampUs - clock.next;
    // Expected at 5 s but arriving at 100 s, delta is 95 s: the offset drops by 95 s and the
    // packet lands on 5 s.
    if (delta < -kFarJump || delta > kFarJump || stampUs + kBackJump < clock.last) offset_ -= delta;
  }
  const std::int64_t shift = av_rescale_q(offset_, AV_TIME_BASE_Q, timeBase);
  if (packet.dts != AV_NOPTS_VALUE) packet.dts += shift;
  if (packet.pts != AV_NOPTS_VALUE) packet.pts += shift;
  const std::int64_t mended = av_rescale_q(stamp + shift, timeBase, AV_TIME_BASE_Q);
  clock.last = std::max(clock.last == AV_NOPTS_VALUE ? mended : clock.last, mended);
  clock.next = mended + av_rescale_q(packet.duration, timeBase, AV_TIME_BASE_Q);
}

} // namespace stereoconv
