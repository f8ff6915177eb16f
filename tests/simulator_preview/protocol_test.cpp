// The preview's byte formats: the helper's video socket, H.264 Annex B into access units and
// avcC, the frame envelope, control messages and the input mapping.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "h264_writer.h"
#include "simulator_preview/protocol.h"

namespace velkor::simulator_preview::protocol {
namespace {

using namespace std::string_literals;

// Gives the low n bytes of v, most significant first, so be(1080, 4) is 00 00 04 38. Bytes above
// the nth are dropped without notice, so n has to be wide enough for the value.
std::string be(std::uint64_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
// The loop variable is an unsigned char on purpose: a byte such as 0xff held in a signed char
// would give a negative index into d.
std::string hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    if (!s.empty()) s += ' ';
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}
// The name field has a fixed width of 64 bytes, filled up with NULs. A longer name would be cut to
// 64 here, so a test that wants a full field passes exactly 64 characters.
std::string name_field(std::string_view name) {
  std::string f(name);
  f.resize(64, '\0');
  return f;
}
// A 12-byte header, then the payload. The head carries flags in its top bits (62 for
// configuration, 61 for a key frame) and the pts below them; the four bytes after it hold the
// payload's size.
std::string packet(std::uint64_t head, std::string_view payload) {
  return be(head, 8) + be(payload.size(), 4) + std::string(payload);
}

// Bytes 1 to 250 over and over: no zero, so no start code, and every byte out of place shows.
std::string patterned(std::size_t size) {
  std::string s(size, '\0');
  // Index 249 gives 250 and index 250 gives 1 again, so the value 0 cannot occur at any size.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(1 + i % 250);
  return s;
}

// Feeds one Demuxer the stream in pieces whose sizes are taken from the list in turn, starting
// over at its end. An empty list means one push of everything. A listed size of 0 is raised to 1,
// as otherwise the loop would not advance.
std::vector<Event> demux_in_pieces(std::string_view stream, const std::vector<std::size_t>& sizes, bool dummy = true) {
  Demuxer d(dummy);
  std::vector<Event> events;
  std::size_t at = 0, k = 0;
  while (at < stream.size()) {
    std::size_t n = sizes.empty() ? stream.size() : std::max<std::size_t>(1, sizes[k++ % sizes.size()]);
    d.push(stream.substr(at, n), events);
    at += n;
  }
  return events;
}

// Written field by field in the order the demuxer reads them: dummy byte, name, codec id, session
// header, packets. recorded_events is its counterpart, so a change to one needs the matching
// change in the other.
std::string recorded_stream() {
  std::string s = "\x00"s + name_field("  Pixel 7 Pro  ") + "h264";
  s += "\x80\x00\x00\x00"s + be(1080, 4) + be(2400, 4);  // session
  // Bit 62 marks configuration. The 12345 in the lower bits has no counterpart in the expected
  // ConfigEvent, which carries only the payload.
  s += packet(1ull << 62 | 12345, "\x00\x00\x00\x01\x67\x42\xe0\x1e\x00\x00\x00\x01\x68\xce"s);
  // The head is spelled out byte by byte as a check on the shifts used elsewhere: 0x20 in the top
  // byte is bit 61, and 0x0f4240 is 1,000,000.
  s += "\x20\x00\x00\x00\x00\x0f\x42\x40"s + be(3, 4) + "abc";  // key frame, pts 1,000,000
  // A size of zero is still a packet and has to give an event with an empty payload.
  s += packet(2000000, "");
  s += packet(0x60ull << 56, "cfg");  // bits 62 and 61: configuration, not a key frame
  // 70,000 bytes is more than the largest fixed chunk of 65,536, so this payload spans several
  // pushes in every run but the one that pushes the whole stream at once.
  s += packet(3000000, patterned(70000));
  return s;
}

std::vector<Event> recorded_events() {
  // The spaces around the name in the stream are gone here along with the NUL padding, while the
  // spaces inside it stay.
  return {DeviceNameEvent{"Pixel 7 Pro"},
          CodecEvent{VideoCodec::H264},
          SessionEvent{1080, 2400},
          ConfigEvent{"\x00\x00\x00\x01\x67\x42\xe0\x1e\x00\x00\x00\x01\x68\xce"s},
          PacketEvent{"abc", 1000000, true},
          PacketEvent{"", 2000000, false},
          ConfigEvent{"cfg"},
          PacketEvent{patterned(70000), 3000000, false}};
}

TEST(Demuxer, ARecordedStreamGivesTheSameEventsAtAnyChunking) {
  const auto stream = recorded_stream();
  const auto want = recorded_events();
  EXPECT_EQ(demux_in_pieces(stream, {}), want);
  EXPECT_EQ(demux_in_pieces(stream, {1}), want);
  EXPECT_EQ(demux_in_pieces(stream, {1024}), want);
  EXPECT_EQ(demux_in_pieces(stream, {65536}), want);
  // A fixed seed gives the same sizes on each run, so the round named in a failure can be
  // repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> sizes(50);
    // Sizes from 1 to 300 cut the headers and the short payloads at changing places. Zero is left
    // out, since a push has to carry something.
    for (auto& s : sizes) s = 1 + rng() % 300;
    EXPECT_EQ(demux_in_pieces(stream, sizes), want) << "round " << round;
  }
}

// Each case is one push into a fresh demuxer, checked both by its events and by codec(). The two
// are compared apart because an unknown id leaves codec() empty without stopping the packets that
// follow.
TEST(Demuxer, PreambleCases) {
  struct Case {
    const char* what;
    std::string stream;
    bool dummy;
    std::vector<Event> want;
    std::optional<VideoCodec> codec;
  };
  const std::string full_name(64, 'N');
  // Codec ids take four bytes, so the three-letter ones start with a NUL. In the av1 case the
  // literal is split after \x00 because a hex escape runs on through further hex digits and would
  // swallow the a.
  const Case cases[] = {
      {"a name of 64 bytes uses them all",
       "\x01"s + full_name + "h265",
       true,
       {DeviceNameEvent{full_name}, CodecEvent{VideoCodec::H265}},
       VideoCodec::H265},
      {"only NULs: no name, the codec still read",
       "\x01"s + name_field("") +
           "\x00"
           "av1"s,
       true,
       {CodecEvent{VideoCodec::Av1}},
       VideoCodec::Av1},
      {"only spaces: no name",
       "\x01"s + name_field("    ") +
           "\x00"
           "vp8"s,
       true,
       {CodecEvent{VideoCodec::Vp8}},
       VideoCodec::Vp8},
      {"unknown id: no event, packets still read",
       "\x01"s + name_field("a") + "xxxx" + packet(5, "p"),
       true,
       {DeviceNameEvent{"a"}, PacketEvent{"p", 5, false}},
       std::nullopt},
      {"no dummy byte: the first byte begins the name",
       name_field("dev") + "\x00"
                           "vp9"s,
       false,
       {DeviceNameEvent{"dev"}, CodecEvent{VideoCodec::Vp9}},
       VideoCodec::Vp9},
      {"undecodable name bytes become U+FFFD",
       "\x01"s + name_field("a\xff") + "h264",
       true,
       {DeviceNameEvent{"a\xEF\xBF\xBD"}, CodecEvent{VideoCodec::H264}},
       VideoCodec::H264},
      // The session's size field is its height, so it is announced before any "payload".
      {"a session header comes at once",
       "\x01"s + name_field("") + "h264" + "\x80\x00\x00\x00"s + be(720, 4) + be(1280, 4),
       true,
       {CodecEvent{VideoCodec::H264}, SessionEvent{720, 1280}},
       VideoCodec::H264},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Demuxer d(c.dummy);
    std::vector<Event> events;
    d.push(c.stream, events);
    EXPECT_EQ(events, c.want);
    EXPECT_EQ(d.codec(), c.codec);
  }
}

TEST(Demuxer, APartialPayloadWaitsWithoutDelayingWhatCameBefore) {
  Demuxer d(true);
  std::vector<Event> events;
  // Everything in this part is complete: name, codec, session and a one-byte configuration, which
  // makes four events.
  const auto head =
      "\x00"s + name_field("x") + "h264" + "\x80\x00\x00\x00"s + be(10, 4) + be(20, 4) + packet(1ull << 62, "C");
  const auto media = packet(7, "0123456789");
  // 15 bytes are the 12 of the header and the first 3 of the payload's 10. The size is therefore
  // known while the packet is still unfinished, and no event may be made for it yet.
  d.push(head + media.substr(0, 15), events);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], Event(SessionEvent{10, 20}));
  EXPECT_EQ(events[3], Event(ConfigEvent{"C"}));
  // The remaining 7 payload bytes complete the packet, which must come out as one event joined
  // from both pushes.
  d.push(media.substr(15), events);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[4], Event(PacketEvent{"0123456789", 7, false}));
}

// Every header, and the payloads about the size where a push counts as small, cut between two
// pushes at every position of the stream.
TEST(Demuxer, AStreamCutInTwoAtEveryPosition) {
  std::string s = "\x00"s + name_field("cut") + "h264" + "\x80\x00\x00\x00"s + be(640, 4) + be(480, 4);
  // A configuration, a key frame and an empty packet, so that cuts also fall next to a header with
  // no payload behind it.
  s += packet(1ull << 62, "cfg") + packet(1ull << 61 | 5, "k") + packet(6, "");
  // 16,383, 16,384 and 16,385 bytes: one below, at and one above the size in question.
  const std::size_t sizes[] = {(16u << 10) - 1, 16u << 10, (16u << 10) + 1};
  for (std::size_t k = 0; k < 3; ++k) s += packet(7 + k, patterned(sizes[k]));
  std::vector<Event> want{DeviceNameEvent{"cut"}, CodecEvent{VideoCodec::H264}, SessionEvent{640, 480},
                          ConfigEvent{"cfg"},     PacketEvent{"k", 5, true},    PacketEvent{"", 6, false}};
  // The pts rises with k in the same way as in the stream, so swapped or lost packets show even
  // where their payloads begin alike.
  for (std::size_t k = 0; k < 3; ++k) want.push_back(PacketEvent{patterned(sizes[k]), 7 + k, false});
  const std::string_view v(s);
  // The first and last cuts, 0 and s.size(), make one of the two pushes empty, and an empty push
  // must change nothing.
  for (std::size_t cut = 0; cut <= s.size(); ++cut) {
    Demuxer d(true);
    std::vector<Event> events;
    d.push(v.substr(0, cut), events);
    d.push(v.substr(cut), events);
    // ASSERT stops at the first bad position. The stream has about 49,000 of them, and a single
    // fault could otherwise fail at nearly all.
    ASSERT_EQ(events, want) << "cut at " << cut;
  }
}

// A payload of exactly kMaxUnit bytes, come in small and large pushes, is one whole packet.
TEST(Demuxer, APacketAtTheBoundIsWhole) {
  Demuxer d(false);
  std::vector<Event> events;
  // Only the header is sent here; the declared size is exactly kMaxUnit, the largest one accepted.
  d.push(name_field("x") + "h264" + be(9, 8) + be(kMaxUnit, 4), events);
  const std::string payload = patterned(kMaxUnit);
  std::size_t at = 0;
  // The sizes run 1, 4, 13, 40, 121 and so on, wrapping below 100,000. The added 1 keeps n from
  // becoming 0, which would loop forever.
  for (std::size_t n = 1; at < payload.size(); n = n * 3 % 100000 + 1) {
    d.push(std::string_view(payload).substr(at, n), events);
    at += n;
  }
  EXPECT_FALSE(d.broken());
  ASSERT_EQ(events.size(), 3u);
  const auto* p = std::get_if<PacketEvent>(&events[2]);
  // Has to be an ASSERT, as p is dereferenced in the lines below.
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->pts, 9u);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two payloads of kMaxUnit bytes.
  EXPECT_TRUE(p->payload == payload);
}

TEST(Demuxer, APacketDeclaredPastTheBoundBreaksTheStream) {
  Demuxer d(false);
  std::vector<Event> events;
  // No payload byte is sent: the declared size alone has to break the stream, before anything is
  // gathered for it.
  d.push(name_field("x") + "h264" + be(1, 8) + be(kMaxUnit + 1, 4), events);
  EXPECT_TRUE(d.broken());
  // A well-formed packet after the break must be ignored, since the demuxer can no longer tell
  // where a header begins.
  d.push(packet(1, "later"), events);
  EXPECT_EQ(events.size(), 2u);  // the name and the codec, nothing after
}

// ---- Annex B ------------------------------------------------------------------------------

std::vector<std::string> split_in_pieces(std::string_view stream, std::size_t piece, bool finish = true) {
  AnnexBSplitter s;
  std::vector<std::string> units;
  // Units are collected in the order the pushes return them. substr shortens the last piece by
  // itself when the stream's length is not a multiple of piece.
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    for (auto& u : s.push(stream.substr(at, piece))) units.push_back(std::move(u));
  }
  // finish gives the unit still open at the end of the stream. With finish set to false the caller
  // sees only the units that a later start code has closed.
  if (finish) {
    if (auto last = s.finish()) units.push_back(*last);
  }
  return units;
}

TEST(AnnexBSplitter, UnitsAtAnyChunking) {
  // The SPS and the IDR slice hold single zero bytes, which must stay in the unit and not be taken
  // for the beginning of a start code.
  const std::string sps = "\x67\x42\x00\x1e\xaa"s, pps = "\x68\xce\x3c\x80"s, idr = "\x65\x88\x84\x00\x33"s;
  const std::string stream = "\x00\x00\x00\x01"s + sps + "\x00\x00\x00\x01"s + pps + "\x00\x00\x01"s + idr;
  // The pieces of 1 to 5 bytes cut the three-byte and four-byte start codes at different places;
  // 1024 takes the whole stream in one push.
  for (std::size_t piece : {1, 2, 3, 4, 5, 7, 1024}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(split_in_pieces(stream, piece), (std::vector<std::string>{sps, pps, idr}));
    // The last unit only once the end (or the next start code) comes.
    EXPECT_EQ(split_in_pieces(stream, piece, false), (std::vector<std::string>{sps, pps}));
  }
}

TEST(AnnexBSplitter, EdgeCases) {
  // A fifth zero stays with the unit before the four-byte start code.
  EXPECT_EQ(split_in_pieces("\x00\x00\x01\x41\x00\x00\x00\x00\x01\x65"s, 1),
            (std::vector<std::string>{"\x41\x00"s, "\x65"s}));
  // Bytes before the first start code are lost.
  EXPECT_EQ(split_in_pieces("junk\x00\x00\x01\x41"s, 2), (std::vector<std::string>{"\x41"s}));

  AnnexBSplitter s;
  // A start code with nothing behind it opens a unit without bytes, and finish gives no result for
  // that.
  s.push("\x00\x00\x01"s);
  EXPECT_EQ(s.finish(), std::nullopt);
  // The start code of the push before must no longer count after finish, or these two bytes would
  // come out as a unit.
  s.push("\x01\x02"s);  // no start code: kept, yet nothing to finish
  EXPECT_EQ(s.finish(), std::nullopt);

  // Without a start code, 4,000,000 bytes are kept (a start code split across the pushes still
  // counts) and 5,000,000 are dropped.
  for (auto [size, kept] : {std::pair{std::size_t{4'000'000}, true}, std::pair{std::size_t{5'000'000}, false}}) {
    SCOPED_TRACE(size);
    AnnexBSplitter t;
    std::string filler(size - 2, '\x11');
    // The two zeros end the push at exactly size bytes. The 01 of the next push completes a start
    // code only if these zeros are still held.
    filler += "\x00\x00"s;
    EXPECT_TRUE(t.push(filler).empty());
    EXPECT_TRUE(t.push("\x01\xab"s).empty());
    auto last = t.finish();
    // When the bytes were dropped, the zeros went with them, so 01 ab is just more data before a
    // first start code and finish has no unit to give.
    if (kept) {
      EXPECT_EQ(last, "\xab"s);
    } else {
      EXPECT_EQ(last, std::nullopt);
    }
  }
}

// Small pushes inside a unit are gathered before they reach its buffer; a start code begun in
// what was gathered and ended by the next push, or cut anywhere else, still ends the unit.
TEST(AnnexBSplitter, StartCodesCutByPushesAfterGatheredBytes) {
  // The patterned parts hold no zero byte, so the start codes written below are the only ones. The
  // lengths differ widely, from 2 to 40,000, so that both gathered and directly appended bytes
  // come before a start code.
  const std::string a = patterned(40000), b = "\x41\x42"s, c = patterned(20000), d = "\x65"s + patterned(17000);
  // Three-byte and four-byte start codes alternate. The extra zero of the longer form must not be
  // left at the end of the unit before it.
  const std::string stream = "\x00\x00\x00\x01"s + a + "\x00\x00\x01"s + b + "\x00\x00\x00\x01"s + c + "\x00\x00\x01"s +
                             d + "\x00\x00\x00\x01"s + b;
  const std::vector<std::string> want{a, b, c, d, b};
  // Besides the tiny pieces, sizes just below or at 1000, 1024, 4096 and 16,384 move the point at
  // which the start codes are cut.
  for (std::size_t piece : {1, 2, 3, 5, 999, 1000, 1024, 4095, 16383, 16384, 65536}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(split_in_pieces(stream, piece), want);
  }
  // Every cut of each start code, between two small pushes.
  for (std::size_t code : {a.size() + 4, a.size() + 4 + 3 + b.size()}) {
    // The three-byte code starts at 40,004, behind the first start code and a; the four-byte one
    // at 40,009, after 3 more bytes of code and the 2 of b. The cuts run from just before a code
    // to at least its end.
    for (std::size_t cut = code; cut <= code + 4; ++cut) {
      SCOPED_TRACE(cut);
      AnnexBSplitter s;
      std::vector<std::string> units;
      const std::string_view v(stream);
      // One long push, then 100 bytes up to the cut, 50 after it, then the rest. The pushes on
      // both sides of the cut are small, which is the case under test.
      for (auto piece : {v.substr(0, cut - 100), v.substr(cut - 100, 100), v.substr(cut, 50), v.substr(cut + 50)}) {
        for (auto& u : s.push(piece)) units.push_back(std::move(u));
      }
      if (auto last = s.finish()) units.push_back(*last);
      EXPECT_EQ(units, want);
    }
  }
}

// A unit of exactly kMaxUnit bytes, come in small pushes, is whole; one byte more breaks the stream.
TEST(AnnexBSplitter, AUnitAtTheBoundIsKeptInSmallPushes) {
  // The first round ends exactly at the bound, the second one byte past it.
  for (std::size_t extra : {0, 1}) {
    SCOPED_TRACE(extra);
    AnnexBSplitter s;
    s.push("\x00\x00\x01"s);
    const std::string block = patterned(4000);
    std::size_t held = 0;
    while (held < kMaxUnit + extra) {
      // The last push is shortened so that the total lands on kMaxUnit + extra and does not
      // overshoot to a multiple of 4000.
      const std::size_t n = std::min(block.size(), kMaxUnit + extra - held);
      EXPECT_TRUE(s.push(std::string_view(block).substr(0, n)).empty());
      held += n;
    }
    // A new start code is needed to close the unit. In the second round the stream is broken by
    // this point, so nothing may come out.
    auto units = s.push("\x00\x00\x01\x41"s);
    if (extra == 0) {
      EXPECT_FALSE(s.broken());
      ASSERT_EQ(units.size(), 1u);
      EXPECT_EQ(units[0].size(), kMaxUnit);
      // The first two blocks are compared by content, which shows whether small pushes were joined
      // in order without loss or repetition.
      EXPECT_EQ(units[0].substr(0, 8000), block + block);
      // The byte after the closing start code already belongs to the next unit, so the splitter
      // goes on working after a unit at the bound.
      EXPECT_EQ(s.finish(), "\x41"s);
    } else {
      EXPECT_TRUE(s.broken());
      EXPECT_TRUE(units.empty());
    }
  }
}

TEST(AnnexBSplitter, AUnitPastTheBoundBreaksTheStream) {
  AnnexBSplitter s;
  s.push("\x00\x00\x01\x65"s);
  std::string block(1 << 20, '\x55');
  // The <= makes one block more than fit whole into kMaxUnit, so the total passes the bound
  // whether or not kMaxUnit is a multiple of 1 MiB.
  for (std::size_t i = 0; i <= kMaxUnit / block.size(); ++i) s.push(block);
  EXPECT_TRUE(s.broken());
  // Two good start codes with a unit between them would normally return that unit. After the break
  // they must not.
  EXPECT_TRUE(s.push("\x00\x00\x01\x41\x00\x00\x01\x41"s).empty());
}

// ---- access units and configuration ---------------------------------------------------------

std::vector<AvcEvent> assemble(const std::vector<std::string>& nals) {
  AvcAssembler a;
  std::vector<AvcEvent> events;
  for (const auto& n : nals) {
    for (auto& e : a.push(n)) events.push_back(std::move(e));
  }
  // The last access unit has no following picture to close it, so it comes out only through
  // finish.
  for (auto& e : a.finish()) events.push_back(std::move(e));
  return events;
}
// Builds the expected sample independently of the assembler: each NAL unit behind its length in
// four big-endian bytes, with no start codes.
std::string sample_of(const std::vector<std::string>& nals) {
  std::string s;
  for (const auto& n : nals) s += be(n.size(), 4) + n;
  return s;
}

TEST(AvcAssembler, SlicesBecomeAccessUnits) {
  // first_mb_in_slice 0 is the bit "1": the top bit of the byte after the header.
  const std::string idr_a = "\x65\x88\x01"s, idr_b = "\x65\x40\x02"s, p_a = "\x41\x9a\x03"s, p_b = "\x41\x40\x04"s;
  // None of these three shows up in the expected samples. The partition's second byte has its top
  // bit set, yet it must not open an access unit as a slice would.
  const std::string sei = "\x06\x05\x01"s, aud = "\x09\xf0"s, partition = "\x02\x80"s;
  // The second bytes 0x88 and 0x9a have the top bit set and open a picture; 0x40 has it clear and
  // continues one. So idr_a and idr_b join across the SEI, p_a and p_b join across the partition,
  // and the last p_a stands alone.
  auto events = assemble({idr_a, sei, idr_b, p_a, partition, p_b, aud, p_a});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], AvcEvent(AccessUnit{sample_of({idr_a, idr_b}), true}));
  EXPECT_EQ(events[1], AvcEvent(AccessUnit{sample_of({p_a, p_b}), false}));
  EXPECT_EQ(events[2], AvcEvent(AccessUnit{sample_of({p_a}), false}));
}

TEST(AvcAssembler, AConfigurationIsAnnouncedOnceAndAgainWhenItChanges) {
  test::SpsFields f720;
  const auto sps720 = test::make_sps(f720);
  test::SpsFields f1080 = f720;
  // 67 + 1 rows of 16 lines are 1088, and a bottom crop of 4 units of 2 lines takes off 8, leaving
  // 1080.
  f1080.height_units_minus1 = 67;
  f1080.crop_bottom = 4;
  const auto sps1080 = test::make_sps(f1080);
  const std::string pps = "\x68\xce\x3c\x80"s;
  // The repeated SPS before the PPS adds nothing, and the same pair after the slice is not
  // announced again. The changed SPS is announced at once with the PPS already held, without
  // waiting for a new one.
  auto events = assemble({sps720, sps720, pps, "\x65\x88"s, sps720, pps, sps1080});
  ASSERT_EQ(events.size(), 3u);
  auto avcc720 = build_avcc(sps720, pps).value();
  EXPECT_EQ(events[0], AvcEvent(AvcConfig{avcc720, "avc1.42E01E", 1280, 720}));
  // The slice's access unit comes before the new configuration, so a decoder is not reconfigured
  // ahead of a picture made for the old one.
  EXPECT_EQ(events[1], AvcEvent(AccessUnit{sample_of({"\x65\x88"s}), true}));
  // The codec string stays the same because the profile and level bytes do; the change shows in
  // the record and the height.
  EXPECT_EQ(events[2], AvcEvent(AvcConfig{build_avcc(sps1080, pps).value(), "avc1.42E01E", 1280, 1080}));
}

TEST(SpsDimensions, Table) {
  struct Case {
    const char* what;
    test::SpsFields f;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> want;
  };
  // Starts from the default fields and applies one change, so each case states only what differs
  // from the 1280 by 720 baseline.
  auto with = [](auto change) {
    test::SpsFields f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"baseline 720p", {}, std::pair{1280u, 720u}},
      {"bottom crop of 4", with([](auto& f) {
         f.height_units_minus1 = 67;
         f.crop_bottom = 4;
       }),
       std::pair{1280u, 1080u}},
      {"1080p as 68 rows less 8", with([](auto& f) {
         // 119 + 1 macroblocks of 16 give the width of 1920.
         f.width_mbs_minus1 = 119;
         f.height_units_minus1 = 67;
         f.crop_bottom = 4;
       }),
       std::pair{1920u, 1080u}},
      {"fields: twice the map units", with([](auto& f) {
         // 33 + 1 map units count twice for fields, so 68 rows or 1088 lines. The crop unit
         // doubles as well, to 4 lines, and 2 of them leave 1080.
         f.frame_mbs_only = false;
         f.height_units_minus1 = 33;
         f.crop_bottom = 2;
       }),
       std::pair{1280u, 1080u}},
      {"high 4:2:0 with scaling lists", with([](auto& f) {
         // This profile puts chroma, bit depth and scaling list fields ahead of the picture size.
         // A list stepped over wrongly would shift the reading of width and height.
         f.profile = 100;
         f.scaling_matrix = true;
       }),
       std::pair{1280u, 720u}},
      {"high 4:4:4, crop units of one", with([](auto& f) {
         // Without chroma subsampling a crop unit is a single column, so 3 units take 1280 down to
         // 1277.
         f.profile = 244;
         f.chroma = 3;
         f.scaling_matrix = true;
         f.crop_right = 3;
       }),
       std::pair{1277u, 720u}},
      {"POC type 1 with a cycle", with([](auto& f) {
         // The cycle's signed offsets also lie before the size fields and have to be read at their
         // full length, including the large negative one.
         f.poc_type = 1;
         f.poc_cycle = {-5000000, 40000, 1};
       }),
       std::pair{1280u, 720u}},
      {"POC type 0", with([](auto& f) { f.poc_type = 0; }), std::pair{1280u, 720u}},
      {"a crop past the picture", with([](auto& f) { f.crop_bottom = 400; }), std::nullopt},
      {"too many macroblocks", with([](auto& f) { f.width_mbs_minus1 = 1u << 28; }), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(sps_dimensions(test::make_sps(c.f)), c.want);
  }
  // The cycle's large offsets leave runs of zero bits an encoder escapes.
  auto escaped = test::make_sps(with([](auto& f) {
    f.poc_type = 1;
    f.poc_cycle = {-5000000, 40000, 1};
  }));
  // Makes sure that the escape bytes are really there; otherwise the case above would not show
  // that the parser removes them.
  EXPECT_NE(escaped.find("\x00\x00\x03"s), std::string::npos) << hex(escaped);
  // Cut short anywhere: no result, never a read past the end.
  for (std::size_t n = 0; n + 1 < escaped.size(); ++n)
    EXPECT_EQ(sps_dimensions(escaped.substr(0, n)), std::nullopt) << n;
}

TEST(AvcRecords, ByteVectors) {
  const std::string sps = "\x67\x42\xe0\x1e\xab"s, pps = "\x68\xce"s;
  // 42 e0 1e are copied from the SPS's bytes 1 to 3. Then e1 announces one SPS with its length 00
  // 05, and 01 announces one PPS with its length 00 02.
  EXPECT_EQ(hex(build_avcc(sps, pps).value()), "01 42 e0 1e ff e1 00 05 67 42 e0 1e ab 01 00 02 68 ce");
  // An SPS without its fourth byte lacks the level that the record has to copy.
  EXPECT_EQ(build_avcc("\x67\x42\xe0"s, pps), std::nullopt);
  EXPECT_EQ(build_avcc(sps, ""), std::nullopt);
  // The length field has 16 bits. This SPS is 65,536 bytes with its header and does not fit; the
  // next one, at 65,535, just does.
  EXPECT_EQ(build_avcc("\x67" + std::string(65535, 'a'), pps), std::nullopt);
  EXPECT_TRUE(build_avcc("\x67" + std::string(65534, 'a'), pps));
  EXPECT_EQ(codec_string_from_avcc("\x01\x42\xe0\x1e\xff"s), "avc1.42E01E");
  // Four bytes are the least that hold the version, profile, compatibility and level.
  EXPECT_EQ(codec_string_from_avcc("\x01\x42\xe0"s), std::nullopt);
  EXPECT_EQ(avcc_from_annexb("\x00\x00\x01"s + sps + "\x00\x00\x00\x01"s + pps), build_avcc(sps, pps));
  EXPECT_EQ(avcc_from_annexb("\x00\x00\x01"s + sps), std::nullopt);
  // Each start code, whether of three bytes or four, gives way to a four-byte length, here 2 for
  // both units.
  EXPECT_EQ(avcc_sample("\x00\x00\x01\x65\x01\x00\x00\x01\x06\x02"s),
            "\x00\x00\x00\x02\x65\x01\x00\x00\x00\x02\x06\x02"s);
  EXPECT_EQ(avcc_sample("\x65\x01"s), std::nullopt);
  // A flag byte, a 64-bit number and a 32-bit payload length make a header of 13 bytes, all
  // big-endian.
  EXPECT_EQ(hex(encode_frame_envelope(1, 1, "\xaa"s)), "01 00 00 00 00 00 00 00 01 00 00 00 01 aa");
  EXPECT_EQ(hex(encode_frame_envelope(0, 0x0102030405060708ull, "")), "00 01 02 03 04 05 06 07 08 00 00 00 00");
}

// ---- control -------------------------------------------------------------------------------

TEST(ControlMessages, ByteVectors) {
  EXPECT_EQ(hex(keycode_message(0, 3, 0, 0)), "00 00 00 00 00 03 00 00 00 00 00 00 00 00");
  // The type byte and the action are followed by three 32-bit fields in argument order: 66 is
  // 0x42, then 2, then 0x1000.
  EXPECT_EQ(hex(keycode_message(1, 66, 2, 0x1000)), "00 01 00 00 00 42 00 00 00 02 00 00 10 00");
  EXPECT_EQ(hex(text_message("")), "01 00 00 00 00");
  // The text is held to 300 bytes, and the length field (0x012c) states the cut size, not the
  // original one.
  EXPECT_EQ(text_message(std::string(301, 'a')), "\x01\x00\x00\x01\x2c"s + std::string(300, 'a'));
  // The last character takes two bytes and would end at 301. It is dropped whole, leaving 299
  // (0x012b), because a cut at 300 would leave half a UTF-8 sequence.
  EXPECT_EQ(text_message(std::string(299, 'a') + "\xc3\xa9"), "\x01\x00\x00\x01\x2b"s + std::string(299, 'a'));
  EXPECT_EQ(text_message(std::string(298, 'a') + "\xc3\xa9"),
            "\x01\x00\x00\x01\x2c"s + std::string(298, 'a') + "\xc3\xa9");
  struct Touch {
    float pressure;
    // Pressure becomes 16 bits: 0.5 gives 0x8000, and 1.0 is held at ffff because 0x10000 would
    // wrap to zero. Values outside 0 to 1 are clamped, and NaN, which compares false with
    // everything, has to end as 0.
    const char* bytes;
  } touches[] = {{1.0f, "ff ff"}, {2.0f, "ff ff"}, {-1.0f, "00 00"}, {0.5f, "80 00"}, {NAN, "00 00"}};
  for (auto t : touches) {
    SCOPED_TRACE(t.pressure);
    auto m = touch_message(0, static_cast<std::uint64_t>(-2), 10, 20, 1080, 2400, t.pressure, 0, 0);
    ASSERT_EQ(m.size(), 32u);
    // The offset 22 is the sum of the fields before: 1 type, 1 action, 8 pointer id, 4 and 4 for
    // the point, 2 and 2 for the screen size.
    EXPECT_EQ(hex(m.substr(22, 2)), t.bytes);
  }
  EXPECT_EQ(hex(touch_message(2, static_cast<std::uint64_t>(-2), 10, 20, 1080, 2400, 1.0f, 1, 2)),
            "02 02 ff ff ff ff ff ff ff fe 00 00 00 0a 00 00 00 14 04 38 09 60 ff ff 00 00 00 01 00 00 00 02");
}

TEST(InputMapping, HidCodesAndScreenPoints) {
  // The names are matched exactly, so the lower-case arrowright has no code, nor has a plain
  // letter.
  const std::pair<const char*, std::optional<std::uint8_t>> keys[] = {
      {" ", 44},         {"Tab", 43},        {"End", 77},         {"Home", 74},
      {"Enter", 40},     {"Escape", 41},     {"Delete", 76},      {"PageUp", 75},
      {"ArrowUp", 82},   {"PageDown", 78},   {"Backspace", 42},   {"ArrowLeft", 80},
      {"ArrowDown", 81}, {"ArrowRight", 79}, {"a", std::nullopt}, {"arrowright", std::nullopt},
      {"", std::nullopt}};
  for (auto [k, code] : keys) EXPECT_EQ(ios_hid_keycode(k), code) << k;
  // The point scales from the view to the screen: 195 * 1170 / 390 = 585.
  EXPECT_EQ(to_screen_point(195, 0, 390, 844, 1170, 2532), (std::pair{585u, 0u}));
  // A point on the far edge would scale to 1170 and 2532, one past the last pixel, so it is
  // clamped to size - 1.
  EXPECT_EQ(to_screen_point(390, 844, 390, 844, 1170, 2532), (std::pair{1169u, 2531u}));
  // A view width of 0 gives 0 instead of a division by zero, and the other axis is still scaled:
  // 10 * 2532 / 844 = 30.
  EXPECT_EQ(to_screen_point(10, 10, 0, 844, 1170, 2532), (std::pair{0u, 30u}));
  // With an empty screen, size - 1 would wrap around in unsigned arithmetic, so the result must be
  // 0.
  EXPECT_EQ(to_screen_point(10, 10, 390, 844, 0, 0), (std::pair{0u, 0u}));
  // The product of the two largest 32-bit values needs 64 bits. The quotient 0xFFFFFFFF is then
  // clamped to 0xFFFFFFFE.
  EXPECT_EQ(to_screen_point(0xFFFFFFFFu, 1, 0xFFFFFFFFu, 3, 0xFFFFFFFFu, 3), (std::pair{0xFFFFFFFEu, 1u}));
}

}  // namespace
}  // namespace velkor::simulator_preview::protocol
