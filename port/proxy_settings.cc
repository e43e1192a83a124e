#include "port/proxy_settings.h"

#include <cstdlib>
#include <string_view>

namespace vexa::port {

namespace {

const ProxyEnvironment* g_test_environment = nullptr;

std::string EnvironmentValue(const char* lower, const char* upper) {
  const char* v = std::getenv(lower);
  if (v == nullptr || *v == '\0') v = std::getenv(upper);
  return v == nullptr ? std::string() : std::string(v);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Strip(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Splits "scheme://user:pass@host:port/..." into a lower-case scheme (empty
// when none), host and port (0 when none). False, with the fault in
// `*problem`, when the host or the port cannot be used.
bool SplitProxyUrl(std::string_view url, std::string* scheme, std::string* host, int* port,
                   std::string* problem) {
  scheme->clear();
  size_t sep = url.find("://");
  if (sep != std::string_view::npos) {
    *scheme = Lower(url.substr(0, sep));
    url.remove_prefix(sep + 3);
  }
  size_t slash = url.find('/');
  if (slash != std::string_view::npos) url = url.substr(0, slash);
  size_t at = url.rfind('@');
  if (at != std::string_view::npos) url.remove_prefix(at + 1);
  if (!url.empty() && url[0] == '[') {
    *problem = "IPv6 proxy addresses are not supported";
    return false;
  }
  *port = 0;
  size_t colon = url.find(':');
  if (colon != std::string_view::npos) {
    std::string_view digits = url.substr(colon + 1);
    int p = 0;
    for (char c : digits) {
      if (c < '0' || c > '9' || p > 65535) {
        p = 0;
        break;
      }
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) {
      *problem = "the port \"" + std::string(digits) + "\" is not a number in 1..65535";
      return false;
    }
    *port = p;
    url = url.substr(0, colon);
  }
  *host = std::string(url);
  if (host->empty()) {
    *problem = "no proxy host";
    return false;
  }
  // A host name or dotted address; anything else cannot be a proxy to us and
  // would not survive the "scheme=host:port" form.
  for (char c : *host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.' || c == '_';
    if (!ok) {
      *problem = "\"" + *host + "\" is not a host name or IPv4 address";
      return false;
    }
  }
  return true;
}

// The kind of proxy-string entry for a proxy URL's scheme; null for a scheme
// we cannot speak.
const char* KindOfScheme(const std::string& scheme) {
  if (scheme.empty() || scheme == "http") return "http";
  if (scheme == "socks4" || scheme == "socks4a") return "socks";
  if (scheme == "socks5" || scheme == "socks5h" || scheme == "socks") return "socks5";
  return nullptr;
}

bool Bypassed(const std::string& no_proxy, const std::string& target_host) {
  if (target_host.empty()) return false;
  std::string host = Lower(target_host);
  std::string_view list(no_proxy);
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string entry = Lower(Strip(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    size_t colon = entry.find(':');  // "host:port" entries match the host
    if (colon != std::string::npos) entry.resize(colon);
    if (entry[0] == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (host == entry) return true;
    if (host.size() > entry.size() &&
        host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
        host[host.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

ProxyEnvironment ReadProxyEnvironment() {
  ProxyEnvironment env;
  env.http_proxy = EnvironmentValue("http_proxy", "HTTP_PROXY");
  env.all_proxy = EnvironmentValue("all_proxy", "ALL_PROXY");
  env.no_proxy = EnvironmentValue("no_proxy", "NO_PROXY");
  return env;
}

ProxyLookup ManualProxyString(const ProxyEnvironment& env, const std::string& target_host,
                              std::string* out) {
  out->clear();
  if (Bypassed(env.no_proxy, target_host)) return ProxyLookup::kNone;
  std::string variable = "http_proxy";
  std::string value = Strip(env.http_proxy);
  if (value.empty()) {
    variable = "all_proxy";
    value = Strip(env.all_proxy);
  }
  if (value.empty()) return ProxyLookup::kNone;
  std::string scheme, host, problem;
  int port = 0;
  const char* kind = nullptr;
  if (SplitProxyUrl(value, &scheme, &host, &port, &problem)) {
    kind = KindOfScheme(scheme);
    if (kind == nullptr) {
      problem = "the scheme \"" + scheme +
                "\" is not one of http, socks4, socks4a, socks5, socks5h, socks";
    }
  }
  if (kind == nullptr) {
    *out = variable + ": " + problem;
    return ProxyLookup::kUnusable;
  }
  if (port == 0) port = 1080;
  *out = std::string(kind) + "=" + host + ":" + std::to_string(port);
  return ProxyLookup::kFound;
}

ProxyLookup CurrentUserProxyString(const std::string& target_host, std::string* out) {
  if (g_test_environment != nullptr)
    return ManualProxyString(*g_test_environment, target_host, out);
  return SystemProxyString(target_host, out);
}

void TEST_SetProxyEnvironment(const ProxyEnvironment* env) { g_test_environment = env; }

}  // namespace vexa::port
