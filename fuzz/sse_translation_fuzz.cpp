// libFuzzer target: the event cutter and the Gemini stream translation fed
// the way the stream task feeds them, from pieces cut at fuzzer-chosen
// places. Every frame must be "data: " + one JSON object + "\n\n".
//
// dictionary: sse.dict
// source: proxy/sse_cutter.cpp
// source: proxy/stream_translation.cpp
// source: lib/utf8.cpp
// source: formats/strict_json.cpp
// source: proxy/gemini_convert.cpp
// source: proxy/chunk_reader.cpp
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "proxy/stream_translation.hpp"

namespace {

using kelvara::Json;

void check_frame(const std::string& frame) {
    if (!frame.starts_with("data: ") || !frame.ends_with("\n\n")) std::abort();
    std::string_view json(frame);
    json.remove_prefix(6);
    json.remove_suffix(2);
    Json value = Json::parse(json, nullptr, false);
    if (value.is_discarded() || !value.is_object()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the piece length, so separators fall across pieces.
    std::size_t piece = 1 + data[0] % 64;
    std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    kelvara::proxy::GeminiStreamTranslation translation;
    while (!stream.empty()) {
        std::string_view next = stream.substr(0, piece);
        stream.remove_prefix(next.size());
        if (!translation.append(next)) return 0;
        while (auto frames = translation.next_event_frames()) {
            if (!*frames) return 0;
            for (const auto& f : **frames) check_frame(f);
        }
    }
    auto closing = translation.finish();
    if (closing) {
        if (closing->empty()) std::abort();  // at least the final or whole-answer frame
        for (const auto& f : *closing) check_frame(f);
    }
    return 0;
}
