// Opening and closing the library: device choice, the device slot record, the option protocol and the
// module order; library information, gamma, the trace setting and the device pass-through calls.
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "orvane/camera.h"
#include "orvane/geometry.h"
#include "orvane/library_state.h"
#include "platform/dos/dos.h"

using orvane::state;

namespace {

struct NamedDevice {
  const char* name;
  OvDeviceOpenFn open;
};

// Devices the library knows by name before it asks the device table.
constexpr std::array kLibraryDevices = {NamedDevice{"NullDevice", OvNullDeviceOpen},
                                        NamedDevice{"MetaDevice", OvMetaDeviceOpen}};

}  // namespace

// The KVX device is built apart from the library, once for each build of it; a program that links
// neither has no KVX device, and the table's entry finds none.
[[gnu::weak]] int32_t OvKvxDeviceOpen(OvDevice* record, void* mode, int32_t count, OvOpenOption* options);

namespace {

// The device table OvFindDevice searches.
const std::array kDeviceTable = {NamedDevice{"KVX", OvKvxDeviceOpen}};

struct Module {
  int32_t (*open)();
  void (*close)();
};

void closeVectors() { OvCloseVectorModule(); }
void closeTextures() { OvCloseTextureModule(); }

// The library's modules in their opening order; they close in the reverse order.
constexpr std::array kModules = {
    Module{OvOpenVectorModule, closeVectors},
    Module{OvOpenMatrixStacks, OvCloseMatrixStacks},
    Module{OvOpenLightModule, OvCloseLightModule},
    Module{OvOpenMaterialModule, OvCloseMaterialModule},
    Module{OvOpenTextureModule, closeTextures},
    Module{OvOpenCameraModule, OvCloseCameraModule},
    Module{OvOpenSceneModule, OvCloseSceneModule},
    Module{OvOpenModelModule, OvCloseModelModule},
    Module{OvOpenSplitModule, OvCloseSplitModule},
};

// What every slot holds before the device open writes its own: safe routines of the library, so a
// slot a device leaves alone never runs a routine of an earlier device or an empty address.
int32_t refuseCameraBuffer(OvCamera*, int32_t, int32_t) { return 0; }
void cameraNothing(OvCamera*) {}
void clearNothing(OvCamera*, const OvScreenRect*) {}
void backdropNothing(OvCamera*, const OvScreenRect*, int32_t, int32_t) {}
void depthNothing(const OvScreenRect*) {}
OvRaster* refuseConversion(OvRaster*, int32_t) { return nullptr; }
int32_t refuseImport(void*, int32_t, OvRaster*) { return 0; }
OvRaster* refuseCameraImage(OvCamera*, OvRaster*) { return nullptr; }
void showNothing(OvCamera*, const OvScreenRect*, void*) {}
void closeNothing() {}
int32_t answerNothing(int32_t, int32_t*) { return 0; }
int32_t refuseControl(int32_t, int32_t, void*) {
  OvSetError(OvErrControlNotSupported);
  return 0;
}

void resetSlots(OvDevice& d) {
  d.rasterDepth = 8;
  d.shadeLevels = 255;
  d.maxPolygonVertices = 4;
  d.createCameraBuffer = refuseCameraBuffer;
  d.destroyCameraBuffer = cameraNothing;
  d.beginUpdate = cameraNothing;
  d.clearRect = clearNothing;
  d.drawBackdropRect = backdropNothing;
  d.clearDepthRect = depthNothing;
  d.clumpHook = nullptr;
  d.convertRaster = refuseConversion;
  d.importImage = refuseImport;
  d.readCameraImage = refuseCameraImage;
  for (size_t i = 0; i < OvDrawPairCount; ++i) d.drawPair(i) = {OvDeviceStub, OvDeviceStub};
  d.frontFacing = OvIntegerFrontFacing;
  d.endUpdate = cameraNothing;
  d.showCamera = showNothing;
  d.close = closeNothing;
  d.packColor = OvNullPackColor;
  d.unpackColor = OvNullUnpackColor;
  d.shadeColor = OvNullShadeColor;
  d.info = answerNothing;
  d.control = refuseControl;
}

OvDeviceOpenFn chooseDevice(const char* name) {
  for (const NamedDevice& d : kLibraryDevices)
    if (std::strcmp(d.name, name) == 0) return d.open;  // exact, case-sensitive
  return OvFindDevice(name);
}

}  // namespace

// ---- Device record ----------------------------------------------------------------------------------------

OvDevice* OvGetDevice() { return &state().device; }

void OvDeviceStub(OvPolygon*) { ++state().stubDraws; }

int32_t OvIntegerFrontFacing(OvVertex* const* v) { return orvane::integerFrontFacing(v); }

OvDeviceOpenFn OvFindDevice(const char* name) {
  if (!name) return nullptr;
  for (const NamedDevice& d : kDeviceTable)
    if (d.open && std::strcmp(d.name, name) == 0) return d.open;
  return nullptr;
}

int32_t OvPrepareDevice(OvDevice* record, OvDeviceOpenFn open, void* mode, int32_t count,
                        OvOpenOption* options) {
  if (count < 0) {
    OvSetError(OvErrOutOfRange);
    return 0;
  }
  if (count > 0 && !options) {
    OvSetError(OvErrNullArgument);
    return 0;
  }
  resetSlots(*record);
  state().gamma = std::bit_cast<float>(OvDefaultGammaBits);
  return open(record, mode, count, options) ? 1 : 0;
}

void OvCloseDevice() {
  auto& s = state();
  if (!s.deviceOpen) return;
  s.deviceOpen = false;
  if (s.device.close) s.device.close();
}

// ---- Open and close ---------------------------------------------------------------------------------------

int32_t OvOpenLibrary(const char* deviceName, void* mode, int32_t count, OvOpenOption* options) {
  orvane::checkBinding();
  auto& s = state();
  // Opening again without a close: close first, so nothing of the earlier open is left behind.
  if (s.deviceOpen || s.modulesOpen > 0) OvClose();

  const char* name = deviceName ? deviceName : dos::getenv("OVDEVICE");
  if (!name) {
    OvSetError(OvErrNoDeviceName);
    return 0;
  }
  const OvDeviceOpenFn open = chooseDevice(name);
  if (!open) return 0;  // an unknown device records no error
  if (!OvPrepareDevice(&s.device, open, mode, count, options)) return 0;
  s.deviceOpen = true;

  // A failed step leaves the device and the modules opened so far open; OvClose closes them.
  for (const Module& m : kModules) {
    ++s.modulesOpen;  // counted before it runs: a module that failed half-way is closed too
    if (!m.open()) return 0;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (options[i].code != OvOptionAccepted) {
      OvSetError(OvErrOptionRefused);
      return 0;
    }
  }
  if (const char* path = dos::getenv("OVSHAPEPATH")) OvSetShapePath(path, 1);
  return 1;
}

int32_t OvOpen(const char* deviceName, void* mode, int32_t count, OvOpenOption* options) {
  if (count == 0) {
    OvOpenOption none{OvOptionAccepted, 0};  // stands for no option; no device needs to read it
    return OvOpenLibrary(deviceName, mode, 1, &none);
  }
  return OvOpenLibrary(deviceName, mode, count, options);
}

int32_t OvOpenNoOptions(const char* deviceName, void* mode) { return OvOpenLibrary(deviceName, mode, 0, nullptr); }

void OvClose() {
  orvane::checkBinding();
  auto& s = state();
  while (s.modulesOpen > 0) kModules[size_t(--s.modulesOpen)].close();
  OvCloseDevice();
}

// ---- Information, pass-through and settings ------------------------------------------------------------------

int32_t OvGetLibraryInfo(int32_t number, void* answer) {
  if (number < 1 || number > 6) {
    OvSetError(OvErrBadInfoType);
    return 0;
  }
  if (!answer) {
    OvSetError(OvErrNullArgument);
    return 0;
  }
  auto putInt = [answer](int32_t v) { std::memcpy(answer, &v, sizeof v); };
  switch (number) {
    case 1: {
      char text[32];
      const int n = std::snprintf(text, sizeof text, "%d.%d %s", OvLibraryMajorVersion, OvLibraryMinorVersion,
                                  OvLibraryVariant);
      std::memcpy(answer, text, size_t(n) + 1);
      break;
    }
    case 2:
      putInt(OvLibraryMajorVersion);
      break;
    case 3:
      putInt(OvLibraryMinorVersion);
      break;
    case 4:
      std::memcpy(answer, OvLibraryVariant, sizeof OvLibraryVariant);
      break;
    default:
      putInt(0);  // 5: not a fixed-point build; 6: not a debug build
      break;
  }
  return 1;
}

int32_t OvDeviceInfo(int32_t code, int32_t* out) {
  const OvDevice& d = state().device;
  return d.info ? d.info(code, out) : 0;
}

int32_t OvDeviceControl(int32_t code, int32_t argument, void* block) {
  const OvDevice& d = state().device;
  if (!d.control) {
    OvSetError(OvErrControlNotSupported);
    return 0;
  }
  return d.control(code, argument, block);
}

void OvSetGamma(double value) {
  if (!(value > 0.0)) {
    OvSetError(OvErrBadGamma);
    return;
  }
  state().gamma = float(value);
}

float OvGetGamma() { return state().gamma; }

int32_t OvSetTraceMode(int32_t value) { return state().traceMode = value; }

int32_t OvGetTraceMode() { return state().traceMode; }
