// libcurl, loaded on first use.
//
// libcurl and the two dozen libraries it pulls in (TLS, SSH, LDAP, Kerberos,
// IDN...) take the dynamic loader longer to map and relocate than the rest of
// the program together, yet most runs never send a request: `quorvane` over
// stdio, `stats`, `commit`, a local `push`. So the program is not linked
// against libcurl. Instead curl_on_demand.cc defines the libcurl functions
// this code base calls (`curl_easy_*`, `curl_slist_*`, `curl_global_init`),
// with the declarations of <curl/curl.h>, and each forwards to the real one
// in "libcurl.so.4", opened with dlopen the first time any of them is called.
// Callers include <curl/curl.h> and use libcurl as usual.
//
// When the library cannot be opened, `curl_easy_init` returns null,
// `curl_global_init` returns CURLE_FAILED_INIT and `curl_easy_strerror`
// names the loader's error; the other functions are never reached without a
// handle. Thread-safe: the library is opened once (std::call_once).
#pragma once

#include <optional>
#include <string>

namespace quorvane::llm {

// Why libcurl cannot be used ("libcurl.so.4: cannot open shared object
// file..."), or nothing when it is loaded. Loads it when not yet tried.
std::optional<std::string> curl_unavailable();

}  // namespace quorvane::llm
