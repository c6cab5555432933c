// The libcurl functions this code base calls, forwarding to libcurl opened on
// first use (see curl_on_demand.h). Each definition keeps the declaration of
// <curl/curl.h>, so callers compile and link exactly as against libcurl.
#include "core/llm/curl_on_demand.h"

// The real functions, not the type-checking macros GCC builds get.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace quorvane::llm {
namespace {

struct Curl {
  void* library = nullptr;
  std::string error;  // why `library` is null
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

template <class F>
bool bind(void* library, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(library, name));
  return fn != nullptr;
}

const Curl& curl() {
  static Curl c;
  static std::once_flag once;
  std::call_once(once, [] {
    // RTLD_LOCAL: the library's symbols stay out of the global namespace,
    // where they would meet the forwarding functions below.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = dlerror();
      c.error = why != nullptr ? why : "libcurl.so.4 cannot be loaded";
      return;
    }
    bool ok = bind(library, "curl_global_init", c.global_init) && bind(library, "curl_easy_init", c.easy_init) &&
              bind(library, "curl_easy_cleanup", c.easy_cleanup) && bind(library, "curl_easy_reset", c.easy_reset) &&
              bind(library, "curl_easy_perform", c.easy_perform) &&
              bind(library, "curl_easy_setopt", c.easy_setopt) &&
              bind(library, "curl_easy_getinfo", c.easy_getinfo) &&
              bind(library, "curl_easy_strerror", c.easy_strerror) &&
              bind(library, "curl_slist_append", c.slist_append) &&
              bind(library, "curl_slist_free_all", c.slist_free_all);
    if (!ok) {
      const char* why = dlerror();
      c.error = why != nullptr ? why : "libcurl.so.4 lacks a function";
      dlclose(library);
      return;
    }
    // Global set-up, once and before any handle exists, so callers never
    // race to do it.
    if (CURLcode rc = c.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      c.error = std::string("libcurl cannot be initialised: ") + c.easy_strerror(rc);
      dlclose(library);
      return;
    }
    c.library = library;
  });
  return c;
}

}  // namespace

std::optional<std::string> curl_unavailable() {
  const Curl& c = curl();
  if (c.library != nullptr) return std::nullopt;
  return c.error;
}

}  // namespace quorvane::llm

using quorvane::llm::curl;

extern "C" {

CURL* curl_easy_init(void) { return curl().library != nullptr ? curl().easy_init() : nullptr; }

// Below, a handle or list exists only when the library is loaded.
void curl_easy_cleanup(CURL* handle) {
  if (handle != nullptr) curl().easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) { curl().easy_reset(handle); }

CURLcode curl_easy_perform(CURL* handle) { return curl().easy_perform(handle); }

// The option's number tells the type of its one argument.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = curl().easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = curl().easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    rc = curl().easy_setopt(handle, option, va_arg(args, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    rc = curl().easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

// Every piece of information is written through the one pointer argument.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  CURLcode rc = curl().easy_getinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return rc;
}

const char* curl_easy_strerror(CURLcode code) {
  const auto& c = curl();
  return c.library != nullptr ? c.easy_strerror(code) : c.error.c_str();
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return curl().library != nullptr ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list != nullptr) curl().slist_free_all(list);
}

}  // extern "C"
