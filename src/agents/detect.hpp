// Agent detection: for each of the thirteen agents, whether it is installed,
// where its main configuration file lives and whether that file already
// points at the service (or, for Claude Desktop and Gemini CLI, at the local
// gateway).
//
// Detection never fails and never writes: a probe that cannot be carried out
// answers false, a location that cannot be resolved a null configPath.
#pragma once

#include <string_view>
#include <vector>

#include "agents/agent_info.hpp"
#include "platform/environment.hpp"

namespace kelvara::agents {

// Whether the text contains the service host as a case-sensitive byte
// substring anywhere (comments and unrelated values included).
bool mentions_service_host(std::string_view text, std::string_view service_host);

// All thirteen agents in registry order. Rewrites PATH once at its start so
// that every lookup sees the tools' own folders.
std::vector<AgentInfo> detect_all(const Environment& env);

}  // namespace kelvara::agents
