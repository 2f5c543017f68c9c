// The host digital driver behind sblaster.dig: plays the two DMA halves named in the image's shared
// block on the SoundBlaster, through the DSP and DMA ports only, and keeps the shared word at the half
// now playing from the DSP's interrupt.
#pragma once

#include <cstdint>

#include "platform/drivers/driver_host.h"
#include "platform/drivers/driver_image.h"

namespace pc {

class HostDig : public HostDriver {
 public:
  HostDig(Machine& m, uint16_t seg);
  void call(RmRegs& r) override;
  void irq() override;

  uint64_t underruns() const { return underruns_; }
  uint64_t fills() const { return fills_; }
  uint64_t irqs() const { return irqs_; }

 private:
  uint32_t base() const { return uint32_t(seg_) * 16; }
  drivers::IoParams params() const;
  void set_params(const drivers::IoParams& p);
  int16_t shared_word() const;
  void set_shared_word(int16_t v);
  int parse_environment();
  int detect();
  void hook_irq();
  void unhook_irq();
  void start(uint16_t rate, uint16_t format);
  void stop();
  void dsp_write(uint16_t port, uint8_t v);
  int dsp_read(uint16_t port);  // -1 when nothing arrives within a millisecond
  void program_dma(int ch, uint32_t linear, uint32_t bytes);
  void mask_dma(int ch);

  Machine& m_;
  uint16_t seg_;
  bool hooked_ = false;
  int irq_ = -1;
  uint32_t saved_vector_ = 0;
  bool was_masked_ = true;
  bool playing_ = false;
  bool bits16_ = false;
  int dma_ch_ = -1;
  uint64_t underruns_ = 0, fills_ = 0, irqs_ = 0;
};

}  // namespace pc
