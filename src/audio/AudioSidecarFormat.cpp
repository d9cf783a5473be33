#include "audio/AudioSidecarFormat.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "plugin/Logger.h"

namespace sidecar {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

uint32_t crc32Of(const uint8_t* data, size_t size) {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt; feed large payloads in pieces.
    while (size > 0) {
        const uInt chunk = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
        crc = ::crc32(crc, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

} // namespace

SidecarKey resolveSidecarKey(const char* overrideValue, std::string* warning) {
    if (warning) warning->clear();
    if (!overrideValue || !*overrideValue) return kDefaultSidecarKey;
    SidecarKey key{};
    const size_t length = std::strlen(overrideValue);
    bool ok = length == key.size() * 2;
    for (size_t i = 0; ok && i < key.size(); ++i) {
        const int hi = hexDigit(overrideValue[2 * i]);
        const int lo = hexDigit(overrideValue[2 * i + 1]);
        if (hi < 0 || lo < 0) ok = false;
        else key[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    if (ok) return key;
    if (warning)
        *warning = std::string(kSidecarKeyEnvVar) + " is not 32 hexadecimal digits; using the built-in sidecar key";
    return kDefaultSidecarKey;
}

SidecarKey sidecarKey() {
    std::string warning;
    const SidecarKey key = resolveSidecarKey(std::getenv(kSidecarKeyEnvVar), &warning);
    if (!warning.empty()) Logger::getInstance().logMessage(LogLevel::Error, "%s", warning.c_str());
    return key;
}

uint16_t readU16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t readU32LE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void writeU16LE(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value & 0xFF);
    p[1] = static_cast<uint8_t>(value >> 8);
}

void writeU32LE(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
}

bool isTajMagic(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= kTajMagic.size() && std::memcmp(bytes.data(), kTajMagic.data(), kTajMagic.size()) == 0;
}

void xorInPlace(uint8_t* data, size_t size, const SidecarKey& key) {
    for (size_t i = 0; i < size; ++i) data[i] ^= key[i % key.size()];
}

bool readEntireFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block the host
    if (fd < 0) {
        error = "could not open sidecar: " + path;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int saved = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        error = "read error on sidecar: " + path;
        errno = saved;
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxSidecarFileBytes) {
        ::close(fd);
        error = "sidecar too large: " + std::to_string(st.st_size) + " bytes (limit " +
                std::to_string(kMaxSidecarFileBytes) + "): " + path;
        errno = EFBIG;
        return false;
    }
    // Read until end of file rather than trusting the size: the file may change under us.
    bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            bytes.clear();
            error = "read error on sidecar: " + path;
            errno = saved;
            return false;
        }
        if (bytes.size() + static_cast<size_t>(n) > kMaxSidecarFileBytes) {
            ::close(fd);
            bytes.clear();
            error = "sidecar too large: more than " + std::to_string(kMaxSidecarFileBytes) + " bytes: " + path;
            errno = EFBIG;
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return true;
}

bool decodeTajPayload(const std::vector<uint8_t>& bytes, const SidecarKey& key, std::string& json,
                      std::string& error) {
    json.clear();
    if (bytes.size() < kTajHeaderSize) {
        error = "sidecar too small to contain TAJ1 header";
        return false;
    }
    const uint8_t* header = bytes.data();
    const uint16_t version = readU16LE(header + kTajOffsetVersion);
    if (version != kTajFormatVersion) {
        error = "unsupported TAJ format_version " + std::to_string(version);
        return false;
    }
    const uint32_t payloadLength = readU32LE(header + kTajOffsetPayloadLength);
    const uint64_t needed = static_cast<uint64_t>(payloadLength) + kTajHeaderSize;
    if (bytes.size() < needed) {
        error = "sidecar truncated: expected at least " + std::to_string(needed) + " bytes, got " +
                std::to_string(bytes.size());
        return false;
    }
    const uint8_t* payload = header + kTajHeaderSize;
    if (crc32Of(payload, payloadLength) != readU32LE(header + kTajOffsetCrc32)) {
        error = "sidecar CRC32 mismatch (file corrupted or tampered)";
        return false;
    }
    const uint8_t mode = header[kTajOffsetMode];
    if (mode == kTajModeStored) {
        json.assign(reinterpret_cast<const char*>(payload), payloadLength);
        return true;
    }
    if (mode != kTajModeScrambledCompressed) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(mode));
        error = std::string("unsupported TAJ mode 0x") + hex;
        return false;
    }

    // The declared length is untrusted: refuse what no honest zlib stream of this payload
    // could inflate to before allocating anything.
    const uint32_t declared = readU32LE(header + kTajOffsetUncompressedLength);
    if (declared > kMaxUncompressedBytes) {
        error = "sidecar declares " + std::to_string(declared) + " bytes of JSON, more than the limit of " +
                std::to_string(kMaxUncompressedBytes);
        return false;
    }
    if (static_cast<uint64_t>(declared) > kMaxCompressionRatio * payloadLength) {
        error = "sidecar declares " + std::to_string(declared) + " bytes of JSON from a payload of " +
                std::to_string(payloadLength) + " bytes, more than zlib can produce";
        return false;
    }
    std::vector<uint8_t> scrambled(payload, payload + payloadLength);
    xorInPlace(scrambled.data(), scrambled.size(), key);
    std::string text(declared, '\0');
    uLongf inflated = declared;
    // uncompress wants a valid buffer even for an empty result.
    Bytef dummy = 0;
    Bytef* out = declared ? reinterpret_cast<Bytef*>(text.data()) : &dummy;
    const int rc = ::uncompress(out, &inflated, scrambled.data(), static_cast<uLong>(scrambled.size()));
    if (rc != Z_OK) {
        error = "mz_uncompress failed (rc=" + std::to_string(rc) + ")";
        return false;
    }
    if (inflated != declared) {
        error = "inflate length mismatch: expected " + std::to_string(declared) + ", got " + std::to_string(inflated);
        return false;
    }
    json = std::move(text);
    return true;
}

std::vector<uint8_t> encodeTajContainer(const std::string& json, uint8_t mode, const SidecarKey& key, int level) {
    if (json.size() > kMaxUncompressedBytes) return {};
    std::vector<uint8_t> payload;
    if (mode == kTajModeScrambledCompressed) {
        uLongf size = ::compressBound(static_cast<uLong>(json.size()));
        payload.resize(size);
        if (::compress2(payload.data(), &size, reinterpret_cast<const Bytef*>(json.data()),
                        static_cast<uLong>(json.size()), level) != Z_OK)
            return {};
        payload.resize(size);
        xorInPlace(payload.data(), payload.size(), key);
    } else {
        payload.assign(json.begin(), json.end());
    }
    std::vector<uint8_t> out(kTajHeaderSize, 0);
    std::memcpy(out.data() + kTajOffsetMagic, kTajMagic.data(), kTajMagic.size());
    writeU16LE(out.data() + kTajOffsetVersion, kTajFormatVersion);
    out[kTajOffsetMode] = mode;
    writeU32LE(out.data() + kTajOffsetPayloadLength, static_cast<uint32_t>(payload.size()));
    writeU32LE(out.data() + kTajOffsetUncompressedLength,
               mode == kTajModeScrambledCompressed ? static_cast<uint32_t>(json.size()) : 0u);
    writeU32LE(out.data() + kTajOffsetCrc32, crc32Of(payload.data(), payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

bool decodeSidecarToJsonString(const std::string& path, std::string& json, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!readEntireFile(path, bytes, error)) return false;
    if (isTajMagic(bytes)) return decodeTajPayload(bytes, sidecarKey(), json, error);
    json.assign(bytes.begin(), bytes.end());
    return true;
}

std::string companionPath(const std::string& audioPath) {
    const size_t dot = audioPath.find_last_of('.');
    if (dot == std::string::npos) return audioPath + kSidecarExtension;
    return audioPath.substr(0, dot) + kSidecarExtension;
}

} // namespace sidecar
