// Benchmark support: a headless machine with the library open on the NullDevice and a 640x480 camera
// with its viewport over the whole raster, placed at (0.3, -0.2, z).
#pragma once

#include "orvane/library_state.h"
#include "orvane/orvane.h"
#include "platform/core/machine.h"

namespace orvane::bench {

struct NullDeviceCamera {
  pc::Machine machine{pc::Config::headless()};
  pc::Machine::Scope scope{machine};
  OvCamera* camera = nullptr;

  explicit NullDeviceCamera(double z) {
    resetState();
    OvOpen("NullDevice", nullptr, 0, nullptr);
    camera = OvCreateCamera(640, 480, nullptr);
    OvSetCameraViewport(camera, 0, 0, 640, 480);
    OvSetCameraPosition(camera, 0.3, -0.2, z);
  }
  ~NullDeviceCamera() {
    OvClose();
    resetState();
  }
  NullDeviceCamera(const NullDeviceCamera&) = delete;
  NullDeviceCamera& operator=(const NullDeviceCamera&) = delete;
};

}  // namespace orvane::bench
