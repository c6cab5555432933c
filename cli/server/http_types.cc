/*
 * Implements the plain request and response values. It provides ASCII case-insensitive header
 * lookup and replacement, splits a request target at its first '?', and supplies response
 * constructors that set a content type.
 */
#include "cli/server/http_types.h"

namespace quorvane::server {
namespace {

// Only A–Z are folded. Every other byte, non-ASCII included, compares unchanged.
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A linear scan that returns the first match, so a repeated header yields its earliest value.
const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (iequals_ascii(n, name)) return &v;
  }
  return nullptr;
}

}  // namespace

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

const std::string* HttpRequest::header(std::string_view name) const { return find_header(headers, name); }

void HttpRequest::set_target(std::string t) {
  target = std::move(t);
  // Splits at the first '?'. "/a?b?c" gives path "/a" and query "b?c", and "/a?" gives an empty
  // query.
  const std::size_t q = target.find('?');
  if (q == std::string::npos) {
    path = target;
    // Cleared so that a reused request keeps no query from an earlier target.
    query.clear();
  } else {
    path = target.substr(0, q);
    query = target.substr(q + 1);
  }
}

HttpResponse HttpResponse::empty(int status) {
  HttpResponse r;
  r.status = status;
  return r;
}

HttpResponse HttpResponse::text(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("content-type", std::string(kTextPlainUtf8));
  r.body = std::move(body);
  return r;
}

HttpResponse HttpResponse::json(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("content-type", std::string(kApplicationJson));
  r.body = std::move(body);
  return r;
}

const std::string* HttpResponse::header(std::string_view name) const { return find_header(headers, name); }

// Replaces the value of the first header with that name and keeps that header's spelling;
// otherwise it appends a new header. Returns the response so calls can be chained.
HttpResponse& HttpResponse::set_header(std::string name, std::string value) {
  for (auto& [n, v] : headers) {
    if (iequals_ascii(n, name)) {
      v = std::move(value);
      return *this;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

}  // namespace quorvane::server
