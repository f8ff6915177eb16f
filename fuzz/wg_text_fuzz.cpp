// Arbitrary bytes as a pasted WireGuard configuration and as the output of wg show: the readers
// never crash, answer pieces of the input, and a refused key is one of the four that run
// commands.
#include <cstdlib>
#include <string_view>

#include "commands/remote_access_parts.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velkor::commands::remote_access;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto hook = command_hook(in)) {
    bool known = false;
    for (const char* k : {"PreUp", "PostUp", "PreDown", "PostDown"})
      known |= velkor::text::equals_ascii_nocase(*hook, k);
    if (!known) std::abort();
  }
  if (auto addr = interface_address(in)) {
    if (addr->empty() || addr->size() > size || addr->find_first_of(",/\n#") != std::string::npos) std::abort();
  }
  if (auto addr = first_address(in)) {
    if (addr->empty() || addr->size() > size || addr->find_first_of(",/") != std::string::npos) std::abort();
  }
  auto st = parse_wg_show(in);
  if (st.running == st.interface.empty()) std::abort();
  for (const auto* f : {&st.public_key, &st.endpoint, &st.allowed_ips, &st.latest_handshake, &st.transfer}) {
    if (*f && ((*f)->size() > size || (*f)->find('\n') != std::string::npos)) std::abort();
  }
  if (st.interface.size() > size && st.interface != "wg0") std::abort();
  return 0;
}
