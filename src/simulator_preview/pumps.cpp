// The pumps of a running preview: the helper's video socket (Android), idb's Annex B stream
// (iOS), and the control queue written to the helper's control socket. Each runs on a thread of
// its own until its stream ends, its stop signal ends, or (video) no viewer is left.
#include <deque>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "platform/paths/paths.h"
#include "simulator_preview/session.h"
#include "text/base64.h"
#include "text/text.h"

namespace velkor::simulator_preview::session {

namespace {

using Clock = std::chrono::steady_clock;
using transport::ChunkKind;

// The page gets binary data inside JSON records, so the avcC bytes are turned into base64 text
// first.
std::string b64(std::string_view bytes) {
  return text::base64_encode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

enum class WaitKind { Chunk, End, Stopped };
// A default value reads as the end of the stream; the chunk means something only when kind is
// Chunk.
struct Waited {
  WaitKind kind = WaitKind::End;
  transport::Chunk chunk;
};

// The wait step: the stream and the stop signal, looked at in an order a coin draws at every
// wait, so that a busy stream never delays a stop and a stop never starves the stream. A stream
// that has nothing within `wake` answers an empty chunk: the next pass looks again.
Waited wait_step(transport::Stream& stream, const StopSignal& stop, std::chrono::milliseconds wake,
                 std::mt19937_64& rng) {
  // One random bit decides whether the stop signal is looked at before the stream in this wait.
  const bool stop_first = rng() & 1;
  if (stop_first && stop.ended()) return {WaitKind::Stopped, {}};
  auto c = stream.next_chunk(wake);
  // An end is reported without looking at the stop signal, so the pumps ask the signal themselves
  // before they report an error.
  if (c.kind == ChunkKind::End) return {WaitKind::End, {}};
  // Bytes already taken from the stream are handed on even when a stop has come meanwhile; the
  // caller's loop condition sees the stop on its next pass.
  if (!c.bytes.empty()) return {WaitKind::Chunk, std::move(c)};
  // After an empty wait the signal is looked at whatever the coin said, so a silent stream notices
  // a stop after about one wake.
  if (stop.ended()) return {WaitKind::Stopped, {}};
  return {WaitKind::Chunk, std::move(c)};
}

// Used when the avcC record yields no codec string of its own. An unknown codec counts as H.264:
// avc1.42E01E is constrained baseline at level 3.0 (0x1E is 30).
const char* fallback_codec_string(std::optional<protocol::VideoCodec> c) {
  if (!c) return "avc1.42E01E";
  switch (*c) {
    case protocol::VideoCodec::H264: return "avc1.42E01E";
    case protocol::VideoCodec::H265: return "hvc1.1.6.L93.B0";
    case protocol::VideoCodec::Av1: return "av01.0.04M.08";
    case protocol::VideoCodec::Vp8: return "vp8";
    case protocol::VideoCodec::Vp9: return "vp09.00.10.08";
  }
  // Reached only by a value outside the enumerators, which the switch lets through.
  return "avc1.42E01E";
}

}  // namespace

// A configuration event returns true without asking the viewers, so only an access unit can tell
// the pump that nobody is left.
bool forward_avc_event(const AppHandle& app, const PreviewViewers& viewers, SharedInfo& shared, SimPreviewInfo& info,
                       Clock::time_point start, std::uint64_t& last_ts, const protocol::AvcEvent& event) {
  if (auto* unit = std::get_if<protocol::AccessUnit>(&event)) {
    const auto us =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    // Timestamps come from the clock and must rise strictly, even for two units within one
    // microsecond: with last_ts at 5000 and a clock reading of 5000, the unit gets 5001. The first
    // unit gets at least 1.
    const std::uint64_t ts = std::max(us, last_ts + 1);
    last_ts = ts;
    return viewers.send(protocol::encode_frame_envelope(unit->key ? 1 : 0, ts, unit->sample));
  }
  // The event is one of two kinds, so whatever is not an access unit must be a configuration;
  // std::get would throw for a third kind.
  const auto& cfg = std::get<protocol::AvcConfig>(event);
  info.codec_string = cfg.codec_string;
  info.description = b64(cfg.avcc);
  info.width = cfg.width;
  info.height = cfg.height;
  publish_info(app, shared, info);
  return true;
}

// Turns chunks into demuxer events and keeps its own copy of the info, which reaches the page only
// through publish_info. It takes the stream over and closes it on each normal way out of the loop.
void run_video_pump(PumpContext ctx, transport::Stream stream) {
  std::mt19937_64 rng(ctx.seed);
  protocol::Demuxer demux(true);
  std::vector<protocol::Event> events;
  std::uint32_t dropped = 0;
  bool running = true;
  while (running && !ctx.stop->ended()) {
    auto w = wait_step(stream, *ctx.stop, ctx.wake, rng);
    if (w.kind == WaitKind::Stopped) break;
    // Error output is ignored here, unlike in the iOS pump, which keeps it for its closing
    // message.
    if (w.kind == WaitKind::Chunk && w.chunk.kind == ChunkKind::Err) continue;
    if (w.kind == WaitKind::Chunk && !w.chunk.bytes.empty()) {
      // The vector is reused from chunk to chunk; it is emptied so that no event is handled twice.
      events.clear();
      demux.push(w.chunk.bytes, events);
      for (auto& e : events) {
        if (auto* n = std::get_if<protocol::DeviceNameEvent>(&e)) {
          ctx.info.device_name = n->name;
        } else if (auto* c = std::get_if<protocol::CodecEvent>(&e)) {
          ctx.info.codec = protocol::codec_name(c->codec);
        } else if (auto* s = std::get_if<protocol::SessionEvent>(&e)) {
          ctx.info.width = s->width;
          ctx.info.height = s->height;
          // A size that comes before the first configuration is only stored, since the page has no
          // codec string yet; the configuration's own publish then carries it. Later size changes
          // go out at once.
          if (!ctx.info.codec_string.empty()) publish_info(ctx.app, *ctx.shared, ctx.info);
        } else if (auto* cfg = std::get_if<protocol::ConfigEvent>(&e)) {
          auto avcc = protocol::avcc_from_annexb(cfg->payload);
          if (!avcc) {
            emit_error(ctx.app,
                       fmt::format("codec configuration packet could not be parsed ({} bytes)", cfg->payload.size()));
            // Only this event is skipped: the codec string and description of the last good
            // configuration stay in place.
            continue;
          }
          auto cs = protocol::codec_string_from_avcc(*avcc);
          ctx.info.codec_string = cs ? *cs : fallback_codec_string(demux.codec());
          ctx.info.description = b64(*avcc);
          publish_info(ctx.app, *ctx.shared, ctx.info);
        } else if (auto* p = std::get_if<protocol::PacketEvent>(&e)) {
          auto sample = protocol::avcc_sample(p->payload);
          if (!sample) {
            // The counter lets only the first bad frame raise an error, so that a stream full of
            // them does not flood the page.
            if (dropped++ == 0) emit_error(ctx.app, "video frame carried no H.264 start code; dropped");
            continue;
          }
          // Unlike the iOS pump, this one passes on the packet's own timestamp.
          if (!ctx.viewers.send(protocol::encode_frame_envelope(p->key ? 1 : 0, p->pts, *sample))) {
            // The break leaves only the event loop. Clearing running ends the outer loop too, and
            // keeps the branch below from reporting a closed stream when it was the viewers who
            // left.
            running = false;
            break;
          }
        }
      }
      // A stream that declared more than any frame holds is over, as at its end.
      if (demux.broken()) w.kind = WaitKind::End;
    }
    if (w.kind == WaitKind::End && running) {
      // value() is true only for a stop that was sent, so an end that follows such a stop stays
      // silent.
      if (!ctx.stop->value()) emit_error(ctx.app, "video stream closed");
      running = false;
    }
  }
  stream.close();
}

// Video bytes go through the splitter to the assembler and on to the viewers, while error output
// is gathered line by line to explain an early end. Frames are stamped with the time since the
// pump started.
void run_ios_video_pump(PumpContext ctx, transport::Stream stream) {
  std::mt19937_64 rng(ctx.seed);
  protocol::AnnexBSplitter splitter;
  protocol::AvcAssembler assembler;
  const auto start = Clock::now();
  std::uint64_t last_ts = 0;
  std::string err_buf;
  std::deque<std::string> lines;
  bool running = true;
  auto forward = [&](const std::vector<protocol::AvcEvent>& evs) {
    for (const auto& ev : evs) {
      if (!forward_avc_event(ctx.app, ctx.viewers, *ctx.shared, ctx.info, start, last_ts, ev)) return false;
    }
    return true;
  };
  while (running && !ctx.stop->ended()) {
    auto w = wait_step(stream, *ctx.stop, ctx.wake, rng);
    if (w.kind == WaitKind::Stopped) break;
    if (w.kind == WaitKind::Chunk && w.chunk.kind == ChunkKind::Err) {
      err_buf += platform::utf8_lossy(w.chunk.bytes);
      // Takes out each complete line; a line cut by the chunk's end stays in err_buf until its
      // newline arrives.
      for (auto nl = err_buf.find('\n'); nl != std::string::npos; nl = err_buf.find('\n')) {
        auto line = std::string(text::trim(std::string_view(err_buf).substr(0, nl)));
        err_buf.erase(0, nl + 1);
        if (line.empty()) continue;
        lines.push_back(std::move(line));
        // Only the newest 20 non-empty lines are kept: the 21st pushes out the first.
        if (lines.size() > 20) lines.pop_front();
      }
      // A line that never ends is not kept past what any tool's message needs.
      if (err_buf.size() > 65536) err_buf.erase(0, err_buf.size() - 65536);
      continue;
    }
    if (w.kind == WaitKind::Chunk && !w.chunk.bytes.empty()) {
      for (auto& nal : splitter.push(w.chunk.bytes)) {
        // False means the last viewer has gone; the remaining units of this chunk are then
        // dropped.
        if (!forward(assembler.push(std::move(nal)))) {
          running = false;
          break;
        }
      }
      if (splitter.broken()) w.kind = WaitKind::End;
    }
    if (w.kind == WaitKind::End && running) {
      if (!ctx.stop->value()) {
        // The splitter may still hold a last unit that no further bytes will complete. It must
        // reach the assembler before finish() flushes the last frame. The results are ignored
        // because the pump ends either way.
        if (auto last = splitter.finish()) (void)forward(assembler.push(std::move(*last)));
        (void)forward(assembler.finish());
        if (lines.empty()) {
          emit_error(ctx.app, "video stream closed");
        } else {
          // The kept lines become one message, oldest first: "a" and "b" give "a | b".
          std::string joined;
          for (const auto& l : lines) {
            if (!joined.empty()) joined += " | ";
            joined += l;
          }
          emit_error(ctx.app, "idb video stream closed: " + joined);
        }
      }
      running = false;
    }
  }
  stream.close();
}

// Ends on a stop, on the end of the stream, on a failed write, or once no sender is left and the
// queue is empty.
void run_control_pump(transport::Stream stream, std::shared_ptr<ControlQueue> queue, std::shared_ptr<StopSignal> stop,
                      std::chrono::milliseconds wake, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  // The socket is looked at between waits on the queue, which wake at once for a message.
  const auto slice = std::min(wake, std::chrono::milliseconds(20));
  bool running = true;
  while (running) {
    // The three sources in a round that starts where a die says.
    const int first = static_cast<int>(rng() % 3);
    // All three sources get one look without waiting, in rotation: a start of 2 visits 2, 0, 1.
    // The loop stops early once one of them ends the pump.
    for (int k = 0; k < 3 && running; ++k) {
      switch ((first + k) % 3) {
        case 0:
          if (stop->ended()) running = false;
          break;
        case 1: {
          protocol::Bytes m;
          auto r = queue->pop(m, std::chrono::milliseconds(0));
          if (r == ControlQueue::Pop::Ended) running = false;
          // A message whose write fails is lost, and the pump ends with it.
          if (r == ControlQueue::Pop::Message && !stream.write(m)) running = false;
          break;
        }
        case 2: {
          // What the device sends back is not read by anyone.
          auto c = stream.next_chunk(std::chrono::milliseconds(0));
          if (c.kind == ChunkKind::End) running = false;
          break;
        }
      }
    }
    if (!running) break;
    protocol::Bytes m;
    // This is the loop's only wait; without it the zero-length looks above would spin. A wake of
    // 100 ms gives a slice of 20 ms, one of 5 ms stays 5 ms, so a stop waits about that long at
    // most while the queue is quiet.
    auto r = queue->pop(m, slice);
    if (r == ControlQueue::Pop::Ended) break;
    if (r == ControlQueue::Pop::Message && !stream.write(m)) break;
  }
  // From here on a push fails instead of piling up messages that nobody takes; those still queued
  // are discarded.
  queue->close_receiver();
  stream.close();
}

// The lambda is mutable so that it can move its captures on. The thread owns the context and the
// stream, so the caller may return at once.
void spawn_video_pump(PumpContext ctx, transport::Stream stream) {
  std::thread([c = std::move(ctx), s = std::move(stream)]() mutable {
    run_video_pump(std::move(c), std::move(s));
  }).detach();
}

void spawn_ios_video_pump(PumpContext ctx, transport::Stream stream) {
  std::thread([c = std::move(ctx), s = std::move(stream)]() mutable {
    run_ios_video_pump(std::move(c), std::move(s));
  }).detach();
}

// The thread's shared pointers keep the queue and the signal alive even after the session that
// made them has gone.
void spawn_control_pump(transport::Stream stream, std::shared_ptr<ControlQueue> queue, std::shared_ptr<StopSignal> stop,
                        std::chrono::milliseconds wake, std::uint64_t seed) {
  std::thread([s = std::move(stream), q = std::move(queue), st = std::move(stop), wake, seed]() mutable {
    run_control_pump(std::move(s), std::move(q), std::move(st), wake, seed);
  }).detach();
}

}  // namespace velkor::simulator_preview::session
