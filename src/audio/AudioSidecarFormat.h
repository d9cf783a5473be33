#pragma once
// The audio-analysis sidecar: the file the companion analysis tool writes next to an audio
// file and the plug-in reads back. Either plain JSON text or the "TAJ1" container around it.
// The analysis tool (tools/tolvane-audio) writes with these constants and the plug-in reads
// with the decoder below, so both sides always agree on the layout and the key.
//
// Container layout, all integers little-endian:
//
//   offset size field
//        0    4 magic "TAJ1"
//        4    2 format version (1)
//        6    1 mode: 0 = stored, 1 = scrambled and compressed
//        7    1 reserved
//        8    4 payload length (bytes stored after the header)
//       12    4 uncompressed length (mode 1)
//       16    4 CRC-32 (zlib polynomial, initial value 0) of the stored payload bytes
//       20   12 reserved
//       32    . payload
//
// Mode 1: every payload byte i is XORed with byte (i mod 16) of the key, and the result is a
// zlib stream that inflates to exactly the uncompressed length of JSON text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sidecar {

// ---- File naming ------------------------------------------------------------------------------
inline constexpr const char* kSidecarExtension = ".tolvane_audio";

// ---- Container header -------------------------------------------------------------------------
inline constexpr std::array<uint8_t, 4> kTajMagic = {'T', 'A', 'J', '1'};
inline constexpr uint16_t kTajFormatVersion = 1;
inline constexpr uint8_t kTajModeStored = 0;
inline constexpr uint8_t kTajModeScrambledCompressed = 1;

inline constexpr size_t kTajHeaderSize = 32;
inline constexpr size_t kTajOffsetMagic = 0;
inline constexpr size_t kTajOffsetVersion = 4;
inline constexpr size_t kTajOffsetMode = 6;
inline constexpr size_t kTajOffsetReserved = 7;
inline constexpr size_t kTajOffsetPayloadLength = 8;
inline constexpr size_t kTajOffsetUncompressedLength = 12;
inline constexpr size_t kTajOffsetCrc32 = 16;
inline constexpr size_t kTajOffsetReservedTail = 20;  // 12 bytes, written as zeros

// ---- Limits on untrusted sizes ----------------------------------------------------------------
// Largest sidecar file read, and largest JSON text a container may declare. A long analysis
// with many stems stays well below this.
inline constexpr uint64_t kMaxSidecarFileBytes = 256ull * 1024 * 1024 + kTajHeaderSize;
inline constexpr uint64_t kMaxUncompressedBytes = 256ull * 1024 * 1024;
// zlib's deflate cannot compress better than about 1032:1, so a declared length beyond this
// multiple of the payload cannot be honest.
inline constexpr uint64_t kMaxCompressionRatio = 1032;

// ---- Scrambling key ---------------------------------------------------------------------------
using SidecarKey = std::array<uint8_t, 16>;
inline constexpr SidecarKey kDefaultSidecarKey = {0x5A, 0x13, 0xC7, 0x9E, 0x42, 0x6B, 0xF1, 0x08,
                                                  0x3D, 0xA4, 0x77, 0xE2, 0x19, 0xB5, 0x60, 0xCE};
// Environment variable that overrides the key: 32 hexadecimal digits.
inline constexpr const char* kSidecarKeyEnvVar = "TOLVANE_AUDIO_KEY";

// The key for a value of the override variable (null or empty: not set). A malformed value
// gives the default key and a warning text in `warning` (empty otherwise); the warning never
// repeats the value.
SidecarKey resolveSidecarKey(const char* overrideValue, std::string* warning);
// The key in effect for this process: the override variable when it is well formed, else
// the default (a malformed override is logged once per call).
SidecarKey sidecarKey();

// ---- Helpers of the decoder (exposed for the tool's writer and for tests) -------------------
// Whole file as bytes. False with "could not open sidecar: PATH", "read error on sidecar: PATH"
// or a too-large message; errno is left as the failing call set it.
bool readEntireFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
uint16_t readU16LE(const uint8_t* p);
uint32_t readU32LE(const uint8_t* p);
void writeU16LE(uint8_t* p, uint16_t value);
void writeU32LE(uint8_t* p, uint32_t value);
bool isTajMagic(const std::vector<uint8_t>& bytes);
// XOR with the key, cycling from key byte 0 at data byte 0. Its own inverse.
void xorInPlace(uint8_t* data, size_t size, const SidecarKey& key);
// The JSON text inside a container (bytes start with the magic).
bool decodeTajPayload(const std::vector<uint8_t>& bytes, const SidecarKey& key, std::string& json,
                      std::string& error);

// A container holding `json` in the given mode (stored, or scrambled and compressed with
// zlib at `level`, 1 fastest to 9 smallest). Empty when zlib fails or the text is beyond the
// limits.
std::vector<uint8_t> encodeTajContainer(const std::string& json, uint8_t mode, const SidecarKey& key,
                                        int level = 9);

// The JSON text of a sidecar file, plain or in a container.
bool decodeSidecarToJsonString(const std::string& path, std::string& json, std::string& error);

// The sidecar of an audio file: the path up to its last "." (searched in the whole string)
// followed by ".tolvane_audio"; a path without "." gets the suffix appended whole.
std::string companionPath(const std::string& audioPath);

} // namespace sidecar
