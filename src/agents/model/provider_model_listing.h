#pragma once

#include <string>
#include <vector>

#include "agents/domain/provider.h"

namespace agents::model {

// The id by which every listing answer is recognised.
inline constexpr char kListingRequestId[] = "brisquel-models";

// What each provider's tool is given on standard input, byte for byte.
inline constexpr char kClaudeListingRequest[] =
    "{\"type\":\"control_request\",\"request_id\":\"brisquel-models\","
    "\"request\":{\"subtype\":\"initialize\"}}\n";
inline constexpr char kCopilotListingRequest[] =
    "Content-Length: 75\r\n\r\n"
    "{\"jsonrpc\":\"2.0\",\"id\":\"brisquel-models\",\"method\":\"models.list\",\"params\":{}}";
inline constexpr char kMuseInitializeRequest[] =
    "{\"jsonrpc\":\"2.0\",\"id\":\"brisquel-init\",\"method\":\"initialize\","
    "\"params\":{\"clientInfo\":{\"name\":\"brisquel\",\"version\":\"1\"}}}\n";
inline constexpr char kMuseListingRequest[] =
    "{\"jsonrpc\":\"2.0\",\"method\":\"initialized\",\"params\":{}}\n"
    "{\"jsonrpc\":\"2.0\",\"id\":\"brisquel-models\",\"method\":\"model/list\",\"params\":{}}\n";
inline constexpr char kMuseInitializeId[] = "brisquel-init";
// `codex app-server` speaks the same start-up and model/list requests.
inline constexpr char kPiListingRequest[] =
    "{\"id\":\"brisquel-models\",\"type\":\"get_available_models\"}\n";

// The arguments after the tool's name that put it in listing mode, for the
// provider that names a query (openai, anthropic, opencode, copilot, meta or
// pi).
std::vector<std::string> ListingArguments(domain::Provider provider);

// Whether the provider's tool keeps running after its answer (read while it
// runs, then stopped).
bool IsServerModeListing(domain::Provider provider);

}  // namespace agents::model
