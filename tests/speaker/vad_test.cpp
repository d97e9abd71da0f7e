#include "speaker/vad.h"

#include <gtest/gtest.h>

#include "speaker/wav.h"

using namespace pellaro;

namespace {

// Hops of 4 samples: 'L' loud (0.5), '_' silent (0).
VadConfig small_config() {
  VadConfig c;
  c.hop_size = 4;
  c.pre_speech_chunks = 2;
  c.silence_chunks = 3;
  c.min_speech_chunks = 2;
  return c;
}

struct Run {
  std::string kinds;  // s start, f frame, a accepted, c cut, d discarded
  std::vector<VadEvent> events;
};

Run run(const VadConfig& config, std::uint32_t rate, const std::string& hops) {
  VadSegmenter seg(config, rate);
  Run r;
  for (char h : hops)
    for (std::uint64_t i = 0; i < config.hop_size; ++i) seg.push(h == 'L' ? 0.5f : 0.0f, r.events);
  for (const auto& e : r.events) r.kinds += "sfacd"[static_cast<int>(e.kind)];
  return r;
}

const VadEvent* find(const Run& r, VadEvent::Kind kind, int nth = 0) {
  for (const auto& e : r.events)
    if (e.kind == kind && nth-- == 0) return &e;
  return nullptr;
}

}  // namespace

TEST(VadSegmenter, Segments) {
  struct Case {
    const char* name;
    std::string hops;
    std::string kinds;
  } cases[] = {
      {"one loud hop is discarded", "__L___", "sffffd"},
      {"min speech hops accepted", "__LL___", "sfffffa"},
      {"a short pause stays one segment", "L__L___", "sfffffffa"},
      {"silence alone opens nothing", "________", ""},
      {"an open segment at the end gives nothing", "__LLL_", "sffff"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(small_config(), 100, c.hops).kinds, c.kinds) << c.name;
}

TEST(VadSegmenter, PreRollAndTrim) {
  // Pre-roll: the last two silent hops before speech.
  auto r = run(small_config(), 100, "____LL___");
  ASSERT_EQ(r.kinds, "sfffffa");
  EXPECT_EQ(find(r, VadEvent::Kind::speech_start)->samples.size(), 8u);
  // rate 100: 150 ms = 15 samples kept >= 12 trailing: nothing trimmed (8 + 5 hops).
  EXPECT_EQ(find(r, VadEvent::Kind::accepted)->samples.size(), 8u + 20u);
  // rate 10: keep 1 sample of the 12 trailing ones: 11 cut.
  auto trimmed = run(small_config(), 10, "____LL___");
  EXPECT_EQ(find(trimmed, VadEvent::Kind::accepted)->samples.size(), 8u + 20u - 11u);

  auto no_pre = small_config();
  no_pre.pre_speech_chunks = 0;
  auto r0 = run(no_pre, 100, "____LL___");
  EXPECT_TRUE(find(r0, VadEvent::Kind::speech_start)->samples.empty());
  EXPECT_EQ(find(r0, VadEvent::Kind::frame)->samples, std::vector<float>(4, 0.5f));  // the triggering hop first

  // Pre-roll is only what was heard after the previous segment closed.
  auto again = run(small_config(), 100, "____LL___L___");
  EXPECT_EQ(find(again, VadEvent::Kind::speech_start, 1)->samples.size(), 0u);
}

// The pre-roll holds the newest samples heard, oldest first, however many hops of silence
// came before (the oldest ones beyond its capacity are dropped together, hop by hop).
TEST(VadSegmenter, PreRollIsTheNewestSilenceInOrder) {
  const auto config = small_config();  // hops of 4, pre-roll of two hops
  for (int silent_hops : {1, 2, 3, 7}) {
    VadSegmenter seg(config, 100);
    std::vector<VadEvent> events;
    float quiet = 0.0f;  // distinct quiet samples, under every threshold and the gate's
    std::vector<float> heard;
    for (int i = 0; i < silent_hops * 4; ++i) {
      quiet += 1e-5f;
      heard.push_back(quiet);
      seg.push(quiet, events);
    }
    for (int i = 0; i < 4; ++i) seg.push(0.5f, events);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.front().kind, VadEvent::Kind::speech_start);
    std::vector<float> want(heard.end() - std::min<std::ptrdiff_t>(8, std::ssize(heard)), heard.end());
    auto gated = apply_noise_gate(want, config.noise_gate_threshold);
    EXPECT_EQ(events.front().samples, gated) << silent_hops << " silent hops";
  }
}

TEST(VadSegmenter, ZeroSilenceClosesAtFirstSilentHop) {
  auto c = small_config();
  c.silence_chunks = 0;
  EXPECT_EQ(run(c, 100, "LL_").kinds, "sfffa");
}

TEST(VadSegmenter, LengthCutOnSpeechHopsOnly) {
  auto c = small_config();
  c.pre_speech_chunks = 0;
  // rate 1: at most 30 samples; the 8th loud hop makes 32 and cuts without a trim, the 9th opens anew.
  auto r = run(c, 1, "LLLLLLLLL");
  EXPECT_EQ(r.kinds, "sffffffffcsf");
  EXPECT_EQ(find(r, VadEvent::Kind::cut)->samples.size(), 32u);
  // Growing through silence is not cut: the silence closes it.
  c.silence_chunks = 20;
  auto quiet = run(c, 1, "LL" + std::string(20, '_'));
  EXPECT_EQ(quiet.kinds.back(), 'a');
  EXPECT_EQ(quiet.kinds.find('c'), std::string::npos);
}

TEST(VadSegmenter, ThresholdsAreStrictAndGateApplies) {
  VadConfig c;
  c.hop_size = 2;
  c.noise_gate_threshold = 0.0f;
  c.sensitivity_rms = 0.5f;
  c.peak_threshold = 0.6f;
  VadSegmenter seg(c, 16000);
  std::vector<VadEvent> ev;
  seg.push_hop(std::vector<float>{0.5f, -0.5f}, ev);  // rms == threshold, peak below: silent
  EXPECT_TRUE(ev.empty());
  seg.push_hop(std::vector<float>{0.0f, 0.61f}, ev);  // peak above: speech
  EXPECT_TRUE(seg.is_speaking());

  // The default gate pulls a quiet hum under the thresholds; frames carry gated samples.
  VadConfig d;
  d.hop_size = 2;
  d.peak_threshold = 0.0019f;
  VadSegmenter gated(d, 16000);
  std::vector<VadEvent> ev2;
  gated.push_hop(std::vector<float>{0.002f, -0.002f}, ev2);  // 0.002 -> 0.002 * (2/3)^(1/3) = 0.00175
  EXPECT_FALSE(gated.is_speaking());
}

TEST(VadSegmenter, ZeroHopIsOneSample) {
  VadConfig c;
  c.hop_size = 0;
  VadSegmenter seg(c, 16000);
  EXPECT_EQ(seg.hop_size(), 1u);
  std::vector<VadEvent> ev;
  seg.push(0.5f, ev);
  EXPECT_TRUE(seg.is_speaking());
}
