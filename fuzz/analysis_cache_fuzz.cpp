// The analysis cache on arbitrary sidecar files (plain JSON or a container), and the look-ups
// the audio modulation makes on whatever it loaded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "audio/AudioDataCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzz::writeScratch(data, size, ".tolvane_audio");
    AudioDataCache cache;
    if (!cache.loadFromJSON(path)) return 0;
    for (double t : {-1.0, 0.0, 0.013, 0.5, 1e9}) {
        for (int channel : {-1, 0, 1, 10, cache.getChannelCount()}) {
            cache.getValueAtTime(t, channel);
            cache.getSmoothedValueAtTime(t, channel, 0.05);
            for (int stem = -1; stem <= cache.getStemCount(); ++stem) {
                cache.getStemValueAtTime(stem, t, channel);
                cache.getSmoothedStemValueAtTime(stem, t, channel, 0.2);
                for (int frame : {-1, 0, 3, cache.getTotalFrames(), 1 << 30}) cache.getStemRawValue(stem, frame, channel);
            }
        }
        cache.getBeatCountAtTime(t);
    }
    cache.getStemIndex("mix");
    cache.getChannelIndex("rms_energy");
    return 0;
}
