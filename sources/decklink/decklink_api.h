#pragma once

// The DeckLink operations the program uses, as an interface of its own. A provider library
// loaded at run time implements it: the bridge to the card maker's driver, or the simulated
// provider of the tests. Objects are reference counted: whoever is handed one (as a result or
// through queryInterface) releases it.

#include <cstddef>
#include <cstdint>

#include "base/pixel_buffer.h"

namespace quillon::decklink {

// Raised whenever a method below changes; a provider built against another version is refused.
inline constexpr uint32_t kInterfaceVersion = 1;

// The two functions a provider library exports.
inline constexpr const char* kVersionSymbol = "quillon_decklink_interface_version";
inline constexpr const char* kCreateIteratorSymbol = "quillon_decklink_create_iterator";

using Result = int32_t;
inline constexpr Result kOk = 0;
inline constexpr Result kFalse = 1;  // succeeded, nothing more (the iterator's end)
inline constexpr Result kFailed = int32_t(0x80004005);
inline constexpr Result kNoInterface = int32_t(0x80000004);

constexpr uint32_t fourcc(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

inline constexpr uint32_t kDisplayMode1080p2398 = fourcc("23ps");
inline constexpr uint32_t kPixelFormat8BitYUV = fourcc("2vuy");
inline constexpr uint32_t kEnableFormatDetection = 1;
inline constexpr uint32_t kFrameHasNoInputSource = 0x80000000;
inline constexpr uint32_t kDisplayModeChanged = 1;

enum class InterfaceID : uint32_t {
    input = 1,          // Input, asked of a Device
    videoBuffer = 2,    // VideoBuffer, asked of a VideoInputFrame
    inputCallback = 3,  // InputCallback
};

class Unknown {
  public:
    virtual Result queryInterface(InterfaceID id, void** object) = 0;
    virtual uint32_t addRef() = 0;
    virtual uint32_t release() = 0;

  protected:
    virtual ~Unknown() = default;
};

class DisplayMode : public Unknown {
  public:
    // Zero-terminated UTF-8, cut to `size`.
    virtual Result name(char* buffer, size_t size) = 0;
    virtual uint32_t displayMode() = 0;
};

class VideoBuffer : public Unknown {
  public:
    virtual Result startAccess() = 0;
    virtual Result bytes(const void** bytes) = 0;
    virtual Result endAccess() = 0;
};

class VideoInputFrame : public Unknown {
  public:
    virtual uint32_t flags() = 0;
    virtual int32_t width() = 0;
    virtual int32_t height() = 0;
    virtual int32_t rowBytes() = 0;
    virtual uint32_t pixelFormat() = 0;
    // The frame as a pixel buffer of the program's, without a copy; kNoInterface when the
    // provider cannot hand one out.
    virtual Result pixelBuffer(PixelBufferRef* buffer) = 0;
};

class InputCallback : public Unknown {
  public:
    virtual Result videoInputFormatChanged(uint32_t events, DisplayMode* mode,
                                           uint32_t detectedSignalFlags) = 0;
    // `audio` is an audio packet the program does not take.
    virtual Result videoInputFrameArrived(VideoInputFrame* frame, void* audio) = 0;
};

class Input : public Unknown {
  public:
    virtual Result setCallback(InputCallback* callback) = 0;
    virtual Result enableVideoInput(uint32_t displayMode, uint32_t pixelFormat, uint32_t flags) = 0;
    virtual Result displayMode(uint32_t displayMode, DisplayMode** mode) = 0;
    virtual Result startStreams() = 0;
    virtual Result pauseStreams() = 0;
    virtual Result flushStreams() = 0;
    virtual Result stopStreams() = 0;
    virtual Result disableVideoInput() = 0;
};

class Device : public Unknown {
  public:
    virtual Result displayName(char* buffer, size_t size) = 0;
    virtual Result modelName(char* buffer, size_t size) = 0;
};

class Iterator : public Unknown {
  public:
    // kOk with the next device, kFalse after the last.
    virtual Result next(Device** device) = 0;
};

using VersionFunction = uint32_t (*)();
using CreateIteratorFunction = Iterator* (*)();

}  // namespace quillon::decklink
