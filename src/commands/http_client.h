#pragma once
// The interface's HTTP request, on the http module (http/requests.h).
#include "bridge/result.h"
#include "http/requests.h"

namespace velkor::bridge {
class CommandTable;
template <class T>
class Later;
}  // namespace velkor::bridge

namespace velkor::commands::http_client {

using velkor::http::ClientSettings;
using velkor::http::default_settings;
using velkor::http::Done;
using velkor::http::execute;
using velkor::http::HttpRequest;
using velkor::http::HttpResponse;
using velkor::http::set_default_settings;
using velkor::http::start;
using velkor::http::status_text;

// Holds no thread while the server takes its time.
bridge::Later<HttpResponse> http_request(HttpRequest request);

void register_commands(bridge::CommandTable& table);

}  // namespace velkor::commands::http_client
