/*
 * Implements the C interface over the DeckLink provider. zvdl_input_count walks the devices that
 * offer an input and keeps their names in a locked list, which zvdl_input_name reads.
 * zvdl_input_open walks again to the device at that position among input devices. Opening builds a
 * ZVDeckLinkInput record holding the device, its input and an InputCallback. It enables 1080p
 * 23.98 in 8-bit YUV, with format detection when the input accepts it, and starts the streams.
 * Each failure closes the partial record through zvdl_input_close and writes a sentence; the
 * status line is read from the fields the callback updates.
 */
#include "zv_decklink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/host_time.h"
#include "sources/capture_device_texts.h"
#include "sources/decklink/decklink_provider.h"
#include "sources/decklink/zv_decklink_input.h"

using namespace quillon;

namespace {

constexpr size_t kNameBytes = 256;  // 255 bytes of name and a zero

std::mutex gListLock;  // guards gInputNames
std::vector<std::string> gInputNames;

// At most size - 1 bytes are copied and the result is always terminated, e.g. size 4 and "Studio"
// give "Stu"; a missing buffer or non-positive size writes nothing.
void write(char* buffer, int32_t size, const std::string& text) {
    if (!buffer || size <= 0) return;
    const size_t count = std::min(text.size(), size_t(size) - 1);
    std::memcpy(buffer, text.data(), count);
    buffer[count] = 0;
}

// Only whether the input interface exists matters, so the reference obtained is released at once.
bool offersInput(decklink::Device& device) {
    void* input = nullptr;
    if (device.queryInterface(decklink::InterfaceID::input, &input) != decklink::kOk || !input) {
        return false;
    }
    static_cast<decklink::Input*>(input)->release();
    return true;
}

// If the display name fails, the buffer is cleared of any partial output and the model name is
// used instead; the last byte is forced to zero either way.
std::string nameOf(decklink::Device& device) {
    char name[kNameBytes] = {};
    if (device.displayName(name, sizeof name) != decklink::kOk) {
        std::memset(name, 0, sizeof name);
        device.modelName(name, sizeof name);
    }
    name[kNameBytes - 1] = 0;
    return name;
}

// Walks the devices that offer an input. With `wanted` >= 0, keeps and returns that one and
// releases the rest; otherwise appends every name to `names`.
decklink::Device* walk(int32_t wanted, std::vector<std::string>* names) {
    const DeckLinkProvider& provider = deckLinkProvider();
    if (!provider) return nullptr;
    decklink::Iterator* iterator = provider.createIterator();
    if (!iterator) return nullptr;
    decklink::Device* found = nullptr;
    int32_t position = 0;
    decklink::Device* device = nullptr;
    // position counts only devices that offer an input, e.g. wanted 1 stops at the second such
    // device. The found device skips the release, so the caller holds its reference. With wanted
    // -1 no position matches, so every device is released and every name collected.
    while (!found && iterator->next(&device) == decklink::kOk && device) {
        if (offersInput(*device)) {
            if (names) names->push_back(nameOf(*device));
            if (position++ == wanted) {
                found = device;
                continue;
            }
        }
        device->release();
    }
    iterator->release();
    return found;
}

void keepModeName(ZVDeckLinkInput& record, decklink::DisplayMode& mode) {
    char name[sizeof record.modeName] = {};
    mode.name(name, sizeof name);
    name[sizeof name - 1] = 0;
    std::lock_guard guard(record.lock);
    std::memcpy(record.modeName, name, sizeof name);
}

// Closing releases whatever the record has acquired so far; fields still null are skipped by
// zvdl_input_close.
ZVDeckLinkInput* fail(ZVDeckLinkInput* record, const char* sentence, char* errorBuffer,
                      int32_t errorSize) {
    zvdl_input_close(record);
    write(errorBuffer, errorSize, sentence);
    return nullptr;
}

}  // namespace

extern "C" {

// The list is built outside the lock and swapped in under it, so zvdl_input_name sees either the
// whole old list or the whole new one.
int32_t zvdl_input_count(void) {
    std::vector<std::string> names;
    walk(-1, &names);
    std::lock_guard guard(gListLock);
    gInputNames = std::move(names);
    return int32_t(gInputNames.size());
}

int32_t zvdl_input_name(int32_t index, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return -1;
    std::lock_guard guard(gListLock);
    if (index < 0 || size_t(index) >= gInputNames.size()) {
        buffer[0] = 0;
        return -1;
    }
    write(buffer, size, gInputNames[size_t(index)]);
    return 0;
}

ZVDeckLinkInput* zvdl_input_open(int32_t index, ZVDeckLinkFrameFunction onFrame, void* context,
                                 char* errorBuffer, int32_t errorSize) {
    // A negative index reports the device as not connected without walking the devices.
    decklink::Device* device = index >= 0 ? walk(index, nullptr) : nullptr;
    if (!device) {
        write(errorBuffer, errorSize, CaptureDeviceTexts::kDeckLinkNotConnected);
        return nullptr;
    }
    auto* record = new ZVDeckLinkInput;
    record->device = device;
    record->onFrame = onFrame;
    record->context = context;
    void* input = nullptr;
    if (device->queryInterface(decklink::InterfaceID::input, &input) != decklink::kOk || !input) {
        return fail(record, CaptureDeviceTexts::kDeckLinkCannotCapture, errorBuffer, errorSize);
    }
    record->input = static_cast<decklink::Input*>(input);
    // The callback starts with one reference, held by the record and released in zvdl_input_close.
    record->callback = new InputCallback(record);
    record->input->setCallback(record->callback);

    // Detection is tried first; whether it was accepted is kept so that format changes re-enable
    // the input the same way.
    record->formatDetection =
        record->input->enableVideoInput(decklink::kDisplayMode1080p2398,
                                        decklink::kPixelFormat8BitYUV,
                                        decklink::kEnableFormatDetection) == decklink::kOk;
    if (!record->formatDetection &&
        record->input->enableVideoInput(decklink::kDisplayMode1080p2398,
                                        decklink::kPixelFormat8BitYUV, 0) != decklink::kOk) {
        return fail(record, CaptureDeviceTexts::kDeckLinkBusy, errorBuffer, errorSize);
    }
    decklink::DisplayMode* mode = nullptr;
    if (record->input->displayMode(decklink::kDisplayMode1080p2398, &mode) == decklink::kOk &&
        mode) {
        keepModeName(*record, *mode);
        mode->release();
    }
    // The streams start only once the input is enabled and the callback is set.
    if (record->input->startStreams() != decklink::kOk) {
        return fail(record, CaptureDeviceTexts::kDeckLinkCannotStart, errorBuffer, errorSize);
    }
    return record;
}

void zvdl_input_close(ZVDeckLinkInput* input) {
    if (!input) return;
    if (input->input) {
        input->input->stopStreams();
        input->input->disableVideoInput();
        // The callback is detached before the record is deleted, since its methods reach this
        // record through record_.
        input->input->setCallback(nullptr);
        input->input->release();
    }
    if (input->callback) input->callback->release();
    if (input->device) input->device->release();
    delete input;
}

int32_t zvdl_input_status(ZVDeckLinkInput* input, char* buffer, int32_t size) {
    return zvdlInputStatusAt(input, HostTime::now(), buffer, size);
}

}  // extern "C"

namespace quillon {

int32_t zvdlInputStatusAt(ZVDeckLinkInput* input, uint64_t now, char* buffer, int32_t size) {
    if (!input || !buffer || size <= 0) return -1;
    const uint64_t last = input->lastFrameHost.load();
    std::lock_guard guard(input->lock);
    // A signal is reported when a frame arrived no more than 0.5 s ago, e.g. 0.4 s gives the mode
    // line and 0.6 s gives the no-signal text. The now >= last test keeps the unsigned subtraction
    // from wrapping.
    if (last != 0 && now >= last && HostTime::seconds(now - last) <= kSignalTimeoutSeconds) {
        std::snprintf(buffer, size_t(size), "%s \u00b7 %d dropouts \u00b7 %d format changes",
                      input->modeName, int(input->dropouts.load()),
                      int(input->formatChanges.load()));
    } else {
        write(buffer, size, CaptureDeviceTexts::kNoSignal);
    }
    return 0;
}

}  // namespace quillon
