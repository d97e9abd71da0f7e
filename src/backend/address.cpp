#include "backend/address.h"

#include <glib.h>

#include <boost/asio/ip/address.hpp>
#include <cstdlib>

#ifndef PELLARO_DEFAULT_API_BASE_URL
#define PELLARO_DEFAULT_API_BASE_URL "http://127.0.0.1:8787"
#endif

namespace pellaro::backend {

std::string base_url_from(std::optional<std::string_view> env_value, std::string_view fallback) {
  const bool usable = env_value && g_utf8_validate(env_value->data(), static_cast<gssize>(env_value->size()), nullptr);
  std::string base(usable ? *env_value : fallback);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string base_url() {
  const char* value = std::getenv("VITE_API_BASE_URL");
  return base_url_from(value ? std::optional<std::string_view>(value) : std::nullopt, PELLARO_DEFAULT_API_BASE_URL);
}

namespace {

// Only text is lowered, so suffix must be given in lower case.
bool iends_with(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  text.remove_prefix(text.size() - suffix.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (g_ascii_tolower(text[i]) != suffix[i]) return false;
  return true;
}

}  // namespace

// IPv6 literals are expected without brackets. Among names, app.localhost passes because index 13
// - 10 = 3 holds a dot, while notlocalhost fails with a t at index 2.
bool is_loopback_host(std::string_view host) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(host), ec);
  if (!ec) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
      return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).is_loopback();
    return address.is_loopback();
  }
  // "localhost" and its subdomains are reserved for the loopback interface.
  return iends_with(host, "localhost") && (host.size() == 9 || host[host.size() - 10] == '.');
}

std::optional<std::string> insecure_address_problem(bool tls, std::string_view host) {
  if (tls || is_loopback_host(host)) return std::nullopt;
  return "an unencrypted address is allowed only for this machine (loopback); " + std::string(host) + " needs TLS";
}

}  // namespace pellaro::backend
