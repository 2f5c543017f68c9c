// The audio sink: what the machine sounds. DSP streams (as consumed, converted from their own rate by a
// band-limited converter), the speaker and a synthesiser are mixed in floating point on the virtual clock
// and brought to 44.1 kHz 16-bit stereo by a limiter; captures go to files, live output to the window.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/clock.h"
#include "platform/devices/mix_limiter.h"
#include "platform/devices/resampler.h"
#include "platform/devices/wav_writer.h"

namespace pc {

class Machine;

// The mix frame an output asked to render up to `frame` goes to. An output renders on the virtual clock,
// up to now, and in the real-time pace the clock never passes the host's time since the start: asked to go
// past that, the output has been handed a clock gone wrong (one that reads hours into a run of seconds).
// It goes no further than the host's time: the span past it is cut, with a warning in the machine's log
// naming `output`, so no capture outgrows the run. In the stepped pace the clock is the run's time.
uint64_t frame_within_run(Machine& m, std::string_view output, uint64_t frame);

class AudioSink {
 public:
  static constexpr uint32_t kMixRate = 44100;

  explicit AudioSink(Machine& m);
  ~AudioSink();

  // ---- DSP streams ------------------------------------------------------------------------------
  // A new capture stream (after a DSP reset or a change of rate or format): dsp-<n>.wav. Returns n.
  int dsp_begin(uint32_t rate, int channels, int bits, bool is_signed);
  // Bytes the DSP consumed, whose first frame sounded at clock time t. `audible` is false while the
  // DSP speaker is off: the capture keeps the bytes, the mix hears silence.
  void dsp_data(uint64_t t, const uint8_t* data, size_t bytes, bool audible);
  // The DSP stopped pulling: the mix may run ahead of its data again.
  void dsp_idle();
  int dsp_streams() const { return streams_; }
  uint64_t dsp_bytes() const { return dsp_bytes_; }

  // ---- Synthesiser slot -------------------------------------------------------------------------
  // Adds the next `frames` stereo frames at 44.1 kHz into `mix` (interleaved L R, in 16-bit units and
  // unbounded: the sink's limiter keeps the sum within range).
  using SynthRender = std::function<void(float* mix, size_t frames)>;
  // `done` runs once the sink's finish() has taken the last frames: the synthesiser completes its own
  // capture there, so finish() completes every capture of the run.
  void set_synth(SynthRender r, std::function<void()> done = nullptr) {
    synth_ = std::move(r);
    synth_done_ = std::move(done);
  }

  // ---- Output -----------------------------------------------------------------------------------
  // Live output (the window): every 10 ms of virtual time the mix up to now is handed over (less the
  // limiter's look-ahead, which follows with the next).
  using Live = std::function<void(const int16_t* stereo, size_t frames)>;
  void set_live(Live out);
  // Mixes everything up to clock time t (captures, the end of a run).
  void render_to(uint64_t t);
  // The captures as the run goes: every quarter second of virtual time, the mix up to now (short of a frame
  // the DSP has yet to hand over) goes to audio.wav, whose header then counts it, so the file grows with
  // the run, a long run holds no span of sound in memory and its end has little left to mix. The timer
  // calls this at each of its ticks: the captures put no event of their own on the clock, which would move
  // where a stepped run's idles land and so make a run with captures differ from one without.
  void keep_up();
  // The timer's channel 0 stands stopped (a control word waits for its count): its ticks no longer come.
  // While the captures are written, the keep-ups those ticks would have made (from `next`, where the next
  // tick was due, at the channel's `period` in clock ticks) are made on the host's side as the clock gets to
  // the times they were due, however it moves there (catch_up), when the count arrives and at the end: the
  // captures hold what a ticking timer would have given them, a stepped idle with nothing scheduled keeps
  // audio.wav up as well as one with other events, and nothing the program can see moves.
  void timer_stopped(uint64_t next, uint64_t period);
  // The keep-ups due by now while channel 0 stands stopped; the machine calls it once its clock is at or
  // past the next one's time (Machine::audio_due_at).
  void catch_up();
  // The timer ticks again (its count arrived): the keep-ups due by now are made, and from here its ticks
  // alone keep the captures up.
  void timer_started();
  // Renders up to now and completes and closes the capture files (also done when the machine goes away);
  // what a stop on a signal calls too.
  void finish();
  uint64_t mixed_frames() const { return mixed_; }
  // Frames of the mix written out (captures, the window): mixed_frames() less the limiter's look-ahead,
  // all of them once finish() has run.
  uint64_t output_frames() const { return output_; }
  // Peak absolute sample value of the mix so far (tests: silence or not).
  int peak() const { return peak_; }
  // Something hears the mix: a capture or the window.
  bool active() const { return capture_ || live_; }
  // Frames the mix buffer has room for: the longest span mixed at once so far (tests: memory stays flat).
  size_t mix_buffer_frames() const { return acc_.capacity() / 2; }

 private:
  // The DSP data of one run (one rate, frames back to back) on its way through the converter.
  struct DspRun {
    uint32_t rate = 0;
    uint64_t t0 = 0;        // clock time of input frame 0
    uint64_t out0 = 0;      // mix frame of output frame 0 (the nearest to t0)
    int16_t last[2] = {0, 0};  // the last input frame, held through a short gap
    std::unique_ptr<Resampler> src;
    // Clock time at which the frame after the last one sounds.
    uint64_t next_t() const;
  };
  // Converted frames waiting for the mix, from mix frame `first` on (interleaved L R).
  struct Converted {
    uint64_t first;
    std::vector<int32_t> frames;
  };
  void open_captures();
  void schedule_live();
  void keep_up_at(uint64_t t);     // keep_up() at clock time t (not past now)
  uint64_t next_keep_up() const;   // while channel 0 stands stopped: the next tick due that keeps up
  void mix_to(uint64_t target);          // mixes the frames from mixed_ up to mix frame `target`
  int16_t speaker_at(uint64_t t_num);   // t_num = time * kMixRate
  void speaker_log(uint64_t t, bool on, uint32_t count);
  void end_run();
  void push_run(const std::vector<int16_t>& frames);
  void take_converted(uint64_t first);
  void emit();  // hands the limiter's output (out_) to the captures and the window
  void report(const std::string& message);

  Machine& m_;
  bool capture_ = false;
  std::string dir_;
  Live live_;
  SynthRender synth_;
  std::function<void()> synth_done_;
  // DSP capture.
  std::unique_ptr<WavWriter> dsp_wav_;
  int streams_ = 0;
  int channels_ = 1, bits_ = 8;
  bool signed_ = false;
  uint32_t rate_ = 0;
  uint64_t dsp_bytes_ = 0;
  bool dsp_busy_ = false;
  DspRun run_;
  bool run_failed_ = false;           // the run's converter failure is reported
  std::vector<int16_t> in_;           // a piece of DSP data as 16-bit stereo
  std::vector<int32_t> converted_;    // what one converter call gave
  std::deque<Converted> ready_;
  // Mix.
  std::unique_ptr<WavWriter> mix_wav_;
  std::FILE* speaker_log_ = nullptr;
  uint64_t mixed_ = 0;  // output frames rendered
  uint64_t kept_up_at_ = 0;  // clock time of the last keep_up() that rendered
  // While the timer's channel 0 stands stopped: its next tick as due, and its period.
  bool stopped_ = false;
  uint64_t tick_at_ = 0, tick_period_ = 1;
  int peak_ = 0;
  bool tone_on_ = false;
  uint32_t tone_count_ = 0;
  uint64_t tone_start_ = 0;
  uint64_t output_ = 0;  // frames the limiter let out
  MixLimiter limiter_{kMixRate};
  std::vector<float> acc_;
  std::vector<int16_t> out_;
  std::vector<int16_t> hold_;  // held frames bridging a gap
  bool finished_ = false;
};

}  // namespace pc
