// The audio-analysis sidecar decoder: plain JSON text or the container around it. Built twice:
// as is, and with LUMIVANE_FUZZ_FIX_CRC, where a container's payload length and CRC are set to
// match its bytes before decoding, so that mutations of the payload reach the inflater instead
// of stopping at the checksum.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "audio/AudioSidecarFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    std::string json, error;
    if (sidecar::isTajMagic(bytes)) {
#ifdef LUMIVANE_FUZZ_FIX_CRC
        if (bytes.size() >= sidecar::kTajHeaderSize) {
            const size_t payload = bytes.size() - sidecar::kTajHeaderSize;
            sidecar::writeU32LE(&bytes[sidecar::kTajOffsetPayloadLength], static_cast<uint32_t>(payload));
            const uLong crc = ::crc32(0L, bytes.data() + sidecar::kTajHeaderSize, static_cast<uInt>(payload));
            sidecar::writeU32LE(&bytes[sidecar::kTajOffsetCrc32], static_cast<uint32_t>(crc));
        }
#endif
        if (!sidecar::decodeTajPayload(bytes, sidecar::kDefaultSidecarKey, json, error)) return 0;
    } else {
        json.assign(bytes.begin(), bytes.end());
    }
    // What the reader does next with the text.
    const nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    (void)doc.is_discarded();
    return 0;
}
