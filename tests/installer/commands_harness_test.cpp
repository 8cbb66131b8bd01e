// The tool commands through the headless harness: runtime_status on the
// main thread, install_agent against a fake Node.js distribution named with
// --node-dist-url, and pick_folder with and without --pick-folder.
#include <gtest/gtest.h>

#include "support/fake_service.hpp"
#include "support/harness.hpp"
#include "tool_machine.hpp"

namespace kelvara::installer {
namespace {

using test::HarnessOptions;
using test::request;
using test::run_harness;

class ToolCommands : public ToolMachine {
protected:
    // Each run finds only the fake tools in home's sys folder on PATH, and keeps its temporary
    // files and macOS root inside the fixture's own folders.
    HarnessOptions options() {
        HarnessOptions o;
        o.args = {"--macos-root", root.path().string()};
        o.env = {{"HOME", home.path().string()},
                 {"TMPDIR", tmp().string()},
                 {"PATH", (home.path() / "sys").string()}};
        return o;
    }
};

TEST_F(ToolCommands, RuntimeStatusAndPickFolder) {
    fake_node("20.0.0");
    auto run = run_harness({request(1, "runtime_status")}, options());
    EXPECT_NE(run.stdout_text.find(
                  R"({"id":1,"ok":{"nodeVersion":"20.0.0","npmVersion":"10.2.4","ok":true}})"),
              std::string::npos)
        << run.stdout_text << run.stderr_text;

    // Without --pick-folder the harness has no folder to give, so the answer is null.
    run = run_harness({request(2, "pick_folder", {{"title", "Choose"}})}, options());
    EXPECT_NE(run.stdout_text.find(R"({"id":2,"ok":null})"), std::string::npos) << run.stdout_text;

    HarnessOptions picking = options();
    // The path after --pick-folder is what the command answers, spaces included, even with
    // defaultPath null.
    picking.args.insert(picking.args.end(), {"--pick-folder", "/work/some folder"});
    run = run_harness({request(3, "pick_folder", {{"defaultPath", nullptr}})}, picking);
    EXPECT_NE(run.stdout_text.find(R"({"id":3,"ok":"/work/some folder"})"), std::string::npos)
        << run.stdout_text;
}

TEST_F(ToolCommands, InstallAgentUsesTheNodeDistributionItIsGiven) {
    test::FakeService service;
    service.on("GET", "/dist/index.json",
               test::Reply::text(200, R"([{"version":"v22.11.0","lts":"Jod"}])"));
    service.on("GET", "/dist/v22.11.0/node-v22.11.0.pkg", test::Reply::text(200, "package"));
    // The index offers v22.11.0 and its package but no checksum list, so the install must stop
    // with the checksum error.
    service.on("GET", "/dist/v22.11.0/SHASUMS256.txt", test::Reply::text(404, "Not Found"));
    fake_node("18.19.0");
    HarnessOptions o = options();
    o.args.insert(o.args.end(), {"--node-dist-url", service.base_url() + "/dist/"});
    auto run = run_harness({request(1, "install_agent", {{"agentId", "gemini-cli"}})}, o);
    EXPECT_EQ(run.answer(1)["err"], "Node.js checksum is missing") << run.stdout_text;
    // The checksum list is requested exactly once.
    EXPECT_EQ(service.requests_to("GET", "/dist/v22.11.0/SHASUMS256.txt").size(), 1u);

    // A request with no agentId still gets an error string rather than no answer.
    run = run_harness({request(2, "install_agent", Json::object())}, o);
    EXPECT_TRUE(run.answer(2)["err"].is_string()) << run.stdout_text;
}

TEST_F(ToolCommands, LinuxHasNoNodePackageInstall) {
    test::FakeService service;
    fake_node("18.19.0");
    HarnessOptions o = options();
    // Replacing args drops --macos-root. On Linux the install fails with no request ever reaching
    // the fake service.
    o.args = {"--platform", "linux", "--node-dist-url", service.base_url()};
    auto run = run_harness({request(1, "install_agent", {{"agentId", "pi"}})}, o);
    std::string error = run.answer(1)["err"].get<std::string>();
    EXPECT_NE(error.find("cannot be installed automatically"), std::string::npos) << error;
    EXPECT_EQ(service.request_count(), 0u);
}

}  // namespace
}  // namespace kelvara::installer
