// Where the assistant backend is and whether an address may carry the user's token:
// pure rules, no networking.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pellaro::backend {

/// The base address from `env_value` (nullopt: unset; a value that is not valid UTF-8
/// counts as unset), else `fallback`; every trailing "/" removed.
std::string base_url_from(std::optional<std::string_view> env_value, std::string_view fallback);
/// Same, from `VITE_API_BASE_URL` (read now) and the build's default address.
std::string base_url();

/// True for hosts that never leave the machine: 127.0.0.0/8, ::1 (also IPv4-mapped) and
/// "localhost" names.
bool is_loopback_host(std::string_view host);

/// Why a connection to `host` may not be made, or nullopt when it may: without TLS only
/// loopback hosts are allowed, so the bearer token never travels unencrypted off the machine.
std::optional<std::string> insecure_address_problem(bool tls, std::string_view host);

}  // namespace pellaro::backend
