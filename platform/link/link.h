// The serial-port and network driver tables a program links, the network receive ring it hands its
// driver, and the empty drivers the tank game ships with (their open fails).
#pragma once

#include <cstdint>

#include "platform/core/types.h"

namespace pc::link {

// The serial-port driver. `ctx` is handed back to every call so one table can serve several ports.
struct SerialOps {
  void* ctx = nullptr;
  // Port index 0-3 (COM1-COM4) at a speed code: a handle, or a negative value when the port is unusable.
  int (*open)(void* ctx, int port, int speed) = nullptr;
  int (*set_speed)(void* ctx, int handle, int speed) = nullptr;
  int (*write)(void* ctx, int handle, const uint8_t* data, int count) = nullptr;
  // At most 16 bytes (fewer when `max` is smaller); the count read.
  int (*read)(void* ctx, int handle, uint8_t* buffer, int max) = nullptr;
  // Non-zero while a write is still going out.
  int (*busy)(void* ctx, int handle) = nullptr;
  int (*close)(void* ctx, int handle) = nullptr;
};

inline constexpr int kSerialReadMax = 16;

// The receive ring: 18 blocks of 512 bytes, each with a 24-byte control record, in guest memory. The
// driver fills the block its own write position names when that block's status is 0, sets the status
// to 1 and the length word, and then calls the program's receive routine; the program gives a block
// back by clearing its status once it has read it.
inline constexpr int kRingBlocks = 18;
inline constexpr int kRingBlockSize = 512;

struct NetControl {
  uint32_t status;  // 0 the driver's to fill, 1 filled and not yet read
  uint32_t length;  // bytes received into the block (what the sender sent; can exceed the block)
  uint32_t block;   // linear address of the block
  uint32_t size;    // the block's size
  uint32_t reserved[2];
};
static_assert(sizeof(NetControl) == 24);

struct NetRing {
  uint8_t blocks[kRingBlocks][kRingBlockSize];
  NetControl control[kRingBlocks];
};
static_assert(sizeof(NetRing) == kRingBlocks * (kRingBlockSize + 24));

// The program's receive routine: called by the driver after it has filled a block.
struct NetReceiver {
  void* arg = nullptr;
  void (*received)(void* arg) = nullptr;
};

// The network driver.
struct NetOps {
  void* ctx = nullptr;
  // A handle, or -1.
  int (*open)(void* ctx, const char* name) = nullptr;
  int (*send)(void* ctx, int handle, int length, const uint8_t* data) = nullptr;
  int (*close)(void* ctx, const char* name) = nullptr;
  // Hands the driver the ring (its address in guest memory, the block size) and the receive routine;
  // a ring address of 0 takes it back.
  int (*reset)(void* ctx, int handle, int block_size, uint32_t ring, NetReceiver receiver) = nullptr;
};

// The drivers the delivered game links: open -1 (no port, no network), set speed 1, network send -1,
// network close 1, everything else 0.
SerialOps serial_stub();
NetOps net_stub();

}  // namespace pc::link
