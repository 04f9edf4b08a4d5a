/*
 * Walks a JSON value recursively and builds a masked copy: the name test picks members by their
 * key, and the string masker shortens their text. Nothing is shared between calls and the input
 * stays unchanged.
 */
#include "common/mask.hpp"

#include "common/strings.hpp"

namespace brontal {

namespace {

bool continues_a_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string mask_secret(std::string_view secret) {
  if (secret.empty()) return "";
  // From 16 bytes on, the two ends show at most 8, so at least half stays hidden.
  if (secret.size() < 16) return "****";
  // At most four bytes each side, never part of a character: the log stays valid UTF-8.
  std::size_t head = 4;
  while (head > 0 && continues_a_character(secret[head])) --head;
  // Moves forward, so a split character is dropped whole; at worst tail equals the size and substr
  // gives an empty string.
  std::size_t tail = secret.size() - 4;
  while (tail < secret.size() && continues_a_character(secret[tail])) ++tail;
  return std::string(secret.substr(0, head)) + "****" + std::string(secret.substr(tail));
}

bool is_secret_key_name(std::string_view name) {
  std::string n = ascii_lower(name);
  for (std::string_view word : {"token", "secret", "password", "passwd", "apikey", "api_key", "privatekey",
                                "private_key", "signature"}) {
    if (n.find(word) != std::string::npos) return true;
  }
  // "appKey" matches by its ending; the exceptions are compared whole, so "myPublicKey" still
  // counts as secret.
  return n == "key" || (n.size() > 3 && n.ends_with("key") && n != "publickey" && n != "public_key" &&
                        n != "sessionkey" && n != "skillkey" && n != "idempotencykey");
}

json mask_json_secrets(const json& value) {
  if (value.is_object()) {
    json out = json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (is_secret_key_name(it.key()) && it.value().is_string())
        out[it.key()] = mask_secret(it.value().get<std::string>());
      else
        out[it.key()] = mask_json_secrets(it.value());
    }
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& item : value) out.push_back(mask_json_secrets(item));
    return out;
  }
  return value;
}

}  // namespace brontal
