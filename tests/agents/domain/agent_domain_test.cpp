/*
 * Pins down the agent record and its text forms: provider names, default values, the session id
 * rules and the one-line encoding of the local inference settings. Most tests run a table of
 * inputs through one function and print the failing input. The expected texts and ranges are
 * exact, so a changed default or a changed number format shows up here.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "agents/domain/agent.h"
#include "agents/domain/session_id.h"

namespace agents::domain {
namespace {

TEST(ProviderText, IdsAndLabelsIncludingOutOfRange) {
    struct Case {
        // Kept as int so that values outside the enumeration can be tried. 11, 255 and -1 all get
        // the OpenCode texts, the same as 5.
        int value;
        const char* id;
        const char* label;
    } cases[] = {
        {0, "openai", "OpenAI"},     {1, "anthropic", "Anthropic"}, {2, "deepseek", "DeepSeek"},
        {3, "minimax", "MiniMax"},   {4, "google", "Gemini"},       {5, "opencode", "OpenCode"},
        {6, "copilot", "GitHub Copilot"}, {7, "local", "Local"},    {8, "ollama", "Local models"},
        {9, "meta", "Meta"},         {10, "pi", "Pi"},              {11, "opencode", "OpenCode"},
        {255, "opencode", "OpenCode"}, {-1, "opencode", "OpenCode"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ProviderId(static_cast<Provider>(c.value)), c.id) << c.value;
        EXPECT_EQ(ProviderLabel(static_cast<Provider>(c.value)), c.label) << c.value;
    }
}

TEST(AgentRecord, DefaultValues) {
    Agent agent;
    EXPECT_EQ(agent.provider, Provider::openai);
    EXPECT_TRUE(agent.configured);
    EXPECT_EQ(agent.ssh_port, 22);
    EXPECT_FALSE(agent.ssh_password);
    EXPECT_FALSE(agent.updated_at.has_value());
    EXPECT_EQ(agent.local_inference, LocalInference{});
    EXPECT_EQ(Pipeline{}.tail_lines, 50);
    EXPECT_FALSE(AgentDefaults{}.valid);
}

TEST(SessionId, RulesPerProvider) {
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    const std::string mixed = "0f8FAD5b-d9cb-469F-a165-70867728950E";
    std::string dash_moved = uuid;
    // Swaps the first dash with the "d" after it. Length and characters stay the same, so only a
    // check of the dash positions can refuse it.
    std::swap(dash_moved[8], dash_moved[9]);
    struct Case {
        // Value 12 is outside the enumeration and follows the UUID rule here, although the name
        // functions treat unknown values as OpenCode.
        int provider;
        std::string text;
        bool valid;
    } cases[] = {
        // Empty is valid for every provider, remote and local ones included.
        {0, "", true}, {5, "", true}, {7, "", true}, {8, "", true},
        // Local and Ollama take no session at all.
        {7, uuid, false}, {8, uuid, false}, {8, "ses_abc", false},
        // OpenCode family.
        {5, "ses_aB3", true}, {2, "ses_x", true}, {4, "ses_0", true},
        {5, "ses_", false}, {5, "SES_abc", false}, {5, "-ses_abc", false},
        {5, "ses_a b", false}, {5, "ses_a-b", false}, {5, "ses_a_b", false},
        {5, uuid, false},
        // UUID family, including values outside the enumeration.
        {1, uuid, true}, {1, upper, true}, {1, mixed, true}, {12, uuid, true},
        {1, uuid.substr(1), false}, {1, "{" + uuid + "}", false}, {1, dash_moved, false},
        {12, dash_moved, false}, {0, "ses_abc", false}, {1, "-" + uuid.substr(1), false},
        {1, uuid.substr(0, 35) + "\t", false}, {1, uuid.substr(0, 35) + "g", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValidSessionId(static_cast<Provider>(c.provider), c.text), c.valid)
            << "provider " << c.provider << " text '" << c.text << "'";
}

TEST(SessionId, ProviderIndependentPart) {
    // Without a provider only the common rules apply: no leading dash and no control characters.
    // Prefix and UUID form are not checked.
    EXPECT_TRUE(ValidSessionId(""));
    EXPECT_TRUE(ValidSessionId("anything-goes_here"));
    EXPECT_FALSE(ValidSessionId("-x"));
    EXPECT_FALSE(ValidSessionId("a\x7f"));
    EXPECT_FALSE(ValidSessionId("a\nb"));
    // U+00A0 NO-BREAK SPACE and U+0085 NEXT LINE under the UTF-8 locale of the test.
    EXPECT_FALSE(ValidSessionId("a\xc2\x85"));
    // The bytes C3 A9 are one letter, so the text is judged by characters and non-ASCII letters
    // pass.
    EXPECT_TRUE(ValidSessionId("caf\xc3\xa9"));
}

TEST(LocalInferenceText, DefaultsEncodeExactly) {
    // After the version come context size, temperature, top_p, top_k, output limit, seed and
    // thinking. Doubles are written with 17 significant digits, so 0.7 appears as
    // 0.69999999999999996 and reads back as the same double.
    EXPECT_EQ(LocalInference{}.Encode(), "v1 8192 0.69999999999999996 0.90000000000000002 40 2048 0 1");
}

TEST(LocalInferenceText, RoundTripsValidValues) {
    // Several fields sit on the edge of their range, and the output limit equals the context size,
    // which is still allowed.
    LocalInference bounds{2048, 0.0, 1.0, 1, 2048, 0, false};
    LocalInference odd{262144, 1.2345678901234567, 1e-9, 1000, 262144, 2147483647, true};
    // 2/3 and 1/3 have no finite binary or decimal form, so they compare equal only if no digit is
    // lost.
    LocalInference thirds{4096, 2.0 / 3.0, 1.0 / 3.0, 7, 1, 42, true};
    for (const auto& x : {LocalInference{}, bounds, odd, thirds}) {
        // Decode gives the defaults for settings that are not valid, so an invalid sample could
        // not round trip.
        ASSERT_TRUE(x.Valid());
        EXPECT_EQ(LocalInference::Decode(x.Encode()), x) << x.Encode();
    }
}

TEST(LocalInferenceText, DecodeAcceptsOnlyCompleteValidLines) {
    // Differs from the defaults, so a decoded line can be told from the fallback.
    const LocalInference bounds{2048, 0.0, 1.0, 1, 2048, 0, false};
    struct Case {
        const char* text;
        bool gives_bounds;
    } cases[] = {
        {"v1 2048 0 1 1 2048 0 0", true},
        {"v1 2048 0 1 1 2048 0 0 \n", true},
        {"  v1 2048 0 1 1 2048 0 0", true},
        {"v1 2048 0 1 1 2049 0 0", false},   // output limit above context
        {"v1 2048 0 1 1 2048 0 2", false},   // thinking must be 0 or 1
        {"v1 2048 0 1 1 2048 0 0 x", false},
        {"v1 2048 0 1 1 2048 0 0x", false},
        {"v2 2048 0 1 1 2048 0 0", false},
        {"v1 2048 0 1 1 2048 0", false},
        {"", false},
        {"v1 2048 nan 1 1 2048 0 0", false},
    };
    for (const auto& c : cases) {
        // A refused line gives a complete default object, never a mix of decoded and default
        // fields. White space around the line is accepted.
        LocalInference got = LocalInference::Decode(c.text);
        EXPECT_EQ(got, c.gives_bounds ? bounds : LocalInference{}) << '"' << c.text << '"';
    }
}

TEST(LocalInferenceText, ValidityRanges) {
    // Each case changes one field of settings that start out valid.
    auto with = [](auto change) {
        LocalInference x;
        change(x);
        return x.Valid();
    };
    EXPECT_TRUE(LocalInference{}.Valid());
    // Every ordered comparison with NaN is false, so a test such as "below 0 or above 2" would let
    // it pass.
    EXPECT_FALSE(with([](auto& x) { x.temperature = std::nan(""); }));
    EXPECT_FALSE(with([](auto& x) { x.temperature = std::numeric_limits<double>::infinity(); }));
    EXPECT_FALSE(with([](auto& x) { x.temperature = 2.0000001; }));
    EXPECT_FALSE(with([](auto& x) { x.top_p = 0; }));
    EXPECT_FALSE(with([](auto& x) { x.num_predict = 0; }));
    EXPECT_FALSE(with([](auto& x) { x.seed = -1; }));
    EXPECT_FALSE(with([](auto& x) { x.num_ctx = 2047; }));
    // The round trip above accepts 1000, so this is the first value past the range.
    EXPECT_FALSE(with([](auto& x) { x.top_k = 1001; }));
}

}  // namespace
}  // namespace agents::domain
