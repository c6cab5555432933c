// libcurl, loaded on first use.
//
// libcurl and the two dozen libraries it pulls in (TLS, SSH, LDAP, Kerberos,
// IDN...) take the dynamic loader longer to map and relocate than the rest of
// the program together, yet most runs never send a request: `quorvane` over
// stdio, `stats`, `commit`, a local `push`. So the program is not linked
// against libcurl. Instead curl_on_demand.cc defines the libcurl functions
// this code base calls (`curl_easy_*`, `curl_slist_*`), with the
// declarations of <curl/curl.h>, and each forwards to the real one in
// "libcurl.so.4", opened with dlopen (and globally initialised) the first time
// any of them is called. Callers include <curl/curl.h> and use libcurl as
// usual, without calling curl_global_init themselves.
//
// When the library cannot be opened or initialised, `curl_easy_init` and
// `curl_slist_append` return null and `curl_easy_strerror` names the
// loader's error; the other functions are never reached without a handle.
// Thread-safe: the library is opened once (std::call_once).
#pragma once

#include <optional>
#include <string>

namespace quorvane::llm {

// Why libcurl cannot be used ("libcurl.so.4: cannot open shared object
// file..."), or nothing when it is loaded. Loads it when not yet tried.
std::optional<std::string> curl_unavailable();

}  // namespace quorvane::llm
