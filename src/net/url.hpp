#pragma once
// Absolute web addresses parsed and serialised as browsers do, and form-encoded query pairs.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace brontal::net {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

class WebUrl {
 public:
  // Parses an absolute address. http, https, ws, wss and ftp get the browser's normalisation
  // (lower-case host, numeric IPv4 forms, default port dropped, "/" for an empty path, dot
  // segments resolved, unsafe characters percent-encoded); other schemes are taken as written.
  // Hosts outside ASCII are refused rather than converted.
  static Result<WebUrl> parse(std::string_view text);

  const std::string& href() const { return href_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }  // IPv6 in brackets, e.g. "[::1]"
  bool has_query() const { return has_query_; }
  const std::string& query() const { return query_; }  // without "?"

  QueryPairs query_pairs() const;
  // Replaces the query with the pairs form-encoded; no pairs removes the query.
  void set_query_pairs(const QueryPairs& pairs);

 private:
  void rebuild();

  std::string scheme_;
  std::string before_host_;  // "//" and the user part, when any
  std::string host_;
  std::string after_host_;  // ":port" and the path
  bool has_query_ = false;
  std::string query_;
  bool has_fragment_ = false;
  std::string fragment_;
  std::string href_;
};

// application/x-www-form-urlencoded, as browsers parse and serialise it.
QueryPairs parse_form_urlencoded(std::string_view text);
std::string serialize_form_urlencoded(const QueryPairs& pairs);

}  // namespace brontal::net
