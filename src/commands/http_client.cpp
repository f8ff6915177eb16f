/*
 * Answers the interface's HTTP request without blocking: the handler returns a Later whose
 * function, once run, starts the request and passes on the callback for the answer.
 */
#include "commands/http_client.h"

#include "bridge/command_table.h"

namespace velkor::commands::http_client {

bridge::Later<HttpResponse> http_request(HttpRequest request) {
  // The default settings are read when this function runs, not when the command arrives.
  return bridge::Later<HttpResponse>(
      [request = std::move(request)](Done answer) { start(request, default_settings(), std::move(answer)); });
}

void register_commands(bridge::CommandTable& table) {
  table.add<&http_request>("http_request", bridge::Lane::Async, bridge::keys("request"));
}

}  // namespace velkor::commands::http_client
