// The one place where the machine's devices and services are created and wired.
#include "platform/core/machine.h"

#include <chrono>
#include <thread>

#include "platform/core/card_device.h"
#include "platform/core/faults.h"
#include "platform/devices/kbc.h"
#include "platform/devices/pci_bus.h"
#include "platform/devices/pit.h"
#include "platform/devices/vga.h"
#include "platform/services/bios.h"
#include "platform/services/dos21.h"
#include "platform/services/dpmi.h"
#include "platform/services/pci_bios.h"
#include "platform/devices/dma.h"
#include "platform/devices/game_port.h"
#include "platform/devices/mouse_hw.h"
#include "platform/devices/pic.h"
#include "platform/kvx/kvx_card.h"
#include "platform/dos/capture.h"
#include "platform/dos/console.h"
#include "platform/dos/dos_runtime.h"
#include "platform/dos/script.h"
#include "platform/services/mouse_driver.h"
#include "platform/devices/audio_sink.h"
#include "platform/devices/sb16.h"
#include "platform/drivers/driver_host.h"

namespace pc {

// Defined here, where every device type is complete (a throwing constructor destroys the members).
Machine::Machine(const Config& cfg) : cfg_(cfg) {
  stepped_ = cfg_.pace() != "realtime";
  quick_entries_ = stepped_;
  stall_ticks_ = cfg_.duration_ticks("watchdog.stall");
  poll_limit_ = uint64_t(cfg_.integer("watchdog.polls"));
  if (cfg_.has("limit") && !cfg_.get("limit").empty()) limit_ticks_ = cfg_.duration_ticks("limit");
  set_host_clock({[] {
                    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
                  },
                  [](uint64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }});
  configure_log();
  build_memory();
  install_vectors();
  Scope scope(*this);
  wire_devices();
  power_on_vectors_ = pm_vectors_;
}

Machine::~Machine() {
  // The devices that feed the audio sink go first, as the members would, but each is let go here, so that
  // the sink's last mix, made as it goes, finds them gone (sb16() null) rather than destroyed in place.
  cards_.clear();
  drivers_.reset();
  sb16_.reset();
}

void Machine::attach_card(std::unique_ptr<CardDevice> card) {
  if (card->pci_device() >= 0) pci_->add_function(card->pci_device(), card.get());
  if (!display_.source()) display_.set_source(card.get());
  cards_.push_back(std::move(card));
}

void Machine::wire_devices() {
  faults_ = std::make_unique<Faults>(*this);
  pic_ = std::make_unique<Pic>(*this);
  dma_ = std::make_unique<Dma>(*this);
  game_port_ = std::make_unique<GamePort>(*this);
  mouse_hw_ = std::make_unique<MouseHw>(*this);
  mouse_driver_ = std::make_unique<MouseDriver>(*this);
  pci_ = std::make_unique<PciBus>(*this);
  pit_ = std::make_unique<Pit>(*this);
  kbc_ = std::make_unique<Kbc>(*this);
  vga_ = std::make_unique<Vga>(*this);
  bios_ = std::make_unique<Bios>(*this);
  pci_bios_ = std::make_unique<PciBios>(*this);
  dpmi_ = std::make_unique<Dpmi>(*this);
  dos21_ = std::make_unique<Dos21>(*this);
  audio_ = std::make_unique<AudioSink>(*this);
  if (auto sb = SbSettings::parse(cfg_.get("sb"))) sb16_ = std::make_unique<Sb16>(*this, *sb);
  drivers_ = std::make_unique<DriverHost>(*this);
  if (auto card = kvx::make_configured_card(*this)) attach_card(std::move(card));
  add_leak_check([this, imr = pic_->imr()](Leaks& l) {
    if (pic_->imr() != imr) l.items.push_back("interrupt mask changed");
  });
  con_ = std::make_unique<Console>(*this);
  dos_ = std::make_unique<DosRuntime>(*this);
  capture_ = std::make_unique<Capture>(*this);
  script_ = script_from_config(*this);
}

}  // namespace pc
