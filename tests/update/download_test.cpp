// The downloads' libcurl callbacks: what goes wrong inside them stops the
// transfer and comes back as its failure, never as an exception through C.
#include "update/download.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/fake_service.hpp"

namespace kelvara::update {
namespace {

TEST(Download, AFailureInsideTheBodyCallbackIsTheTransfersFailure) {
    test::FakeService service(false);
    service.on("GET", "/installer",
               test::Reply::text(200, std::string(100000, 'a'), "application/octet-stream"));
    FetchOptions options;
    options.total_timeout = std::chrono::seconds(10);
    FileDownload result =
        download_to_file(service.base_url() + "/installer", options, 1 << 20,
                         []() -> Result<int> { throw std::runtime_error("no room for the file"); });
    EXPECT_EQ(result.failure, FetchFailure::Read);
    EXPECT_EQ(result.error, "no room for the file");
    EXPECT_EQ(result.status, 200);
    EXPECT_TRUE(result.sha256.empty());
}

}  // namespace
}  // namespace kelvara::update
