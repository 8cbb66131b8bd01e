// Serving a packaged asset: its brotli stream decompressed into memory.
#include <brotli/decode.h>

#include "context/app_context.hpp"

namespace kelvara {

Result<std::string> decompress_asset(const PageAsset& asset) {
    // The decompressed size is known from packaging; one call fills it.
    std::string bytes(asset.size, '\0');
    std::size_t decoded_size = bytes.size();
    BrotliDecoderResult result =
        BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded_size,
                                reinterpret_cast<std::uint8_t*>(bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) {
        return err("the packaged asset " + std::string(asset.path) + " is damaged");
    }
    return bytes;
}

}  // namespace kelvara
