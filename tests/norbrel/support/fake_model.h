#pragma once
// The active model of a test: an OpenAI-compatible profile at a loopback
// FakeLlmProvider, with no tool filtering and no added tool rules, so the
// provider sees exactly the requests the code under test makes.

#include "norbrel/services/settings/llm_settings_service.h"
#include "tests/support/fake_llm_provider.h"

#include <nlohmann/json.hpp>

namespace norbrel_test {

inline void useFakeModel(const test_support::FakeLlmProvider& provider) {
    norbrel::LlmSettingsService::instance().applyRemoteState(
        mcp_core::Json{{"provider", "openai_compatible"},
                       {"model", "qwen2.5"},
                       {"api_key", "lk"},
                       {"base_url", provider.url("/v1").toStdString()},
                       {"enable_2nd_stage_tool_filtering", false},
                       {"inject_tool_calling_rules", false}});
}

} // namespace norbrel_test
