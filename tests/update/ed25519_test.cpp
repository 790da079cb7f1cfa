/*
 * Tests parse_verifying_key on fixed and hand-built 32-byte point encodings, and verify_ed25519 on
 * a fixed signature and on pairs that TestSigner generates. encoded_y builds an encoding from a
 * small y and an x sign bit. Each case checks only whether a value is accepted.
 */
#include "update/ed25519.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "update/base64.h"
#include "update/manifest_signer.h"

namespace velumora::update {
namespace {

// Reads two hex digits per byte, high digit first. A trailing odd digit is dropped and digits are
// not validated.
std::vector<uint8_t> hex_bytes(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(hex_digit_value(hex[i]) * 16 + hex_digit_value(hex[i + 1])));
  }
  return out;
}

// y as 32 little-endian bytes, with the sign bit of x on top.
std::vector<uint8_t> encoded_y(uint8_t y, bool x_sign) {
  // Only the lowest byte of y is set, so y runs from 0 to 255.
  std::vector<uint8_t> out(32, 0);
  out[0] = y;
  if (x_sign) out[31] |= 0x80;
  return out;
}

TEST(VerifyingKey, PointsOfTheCurve) {
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    bool valid;
  };
  // y of p − 1 and of p: the largest canonical y and the smallest one that
  // is not (RFC 8032 §5.1.3 step 1).
  const auto p_minus_1 = hex_bytes("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // p differs from p − 1 only in the first byte, and both have the sign bit clear.
  const auto p = hex_bytes("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  // For y = p − 1 ≡ −1, y² = 1 and so x = 0. A set sign bit on that point must be refused.
  auto p_minus_1_negative = p_minus_1;
  p_minus_1_negative[31] |= 0x80;
  const Case cases[] = {
      {"RFC 8032 test 1", hex_bytes("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), true},
      {"RFC 8032 test 2", hex_bytes("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"), true},
      // The neutral point (0, 1): x = 0, so only the clear sign bit.
      {"y = 1", encoded_y(1, false), true},
      {"y = 1, negative x = 0", encoded_y(1, true), false},
      {"y = 0 (x² = −1, a square)", encoded_y(0, false), true},
      {"y = 0, negative", encoded_y(0, true), true},
      // x² = (y² − 1) / (d·y² + 1) is not a square mod p for these.
      {"y = 2", encoded_y(2, false), false},
      {"y = 7", encoded_y(7, true), false},
      {"y = 11", encoded_y(11, false), false},
      {"y = p − 1", p_minus_1, true},
      {"y = p − 1, negative x = 0", p_minus_1_negative, false},
      {"y = p, not canonical", p, false},
      {"31 bytes", std::vector<uint8_t>(31, 0), false},
      {"33 bytes", std::vector<uint8_t>(33, 0), false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only whether a key came back is compared.
    EXPECT_EQ(parse_verifying_key(c.bytes).has_value(), c.valid);
  }
}

// Each of eight fresh key pairs must give a key that parses.
TEST(VerifyingKey, GeneratedKeysAreValid) {
  for (int i = 0; i < 8; ++i) {
    test::TestSigner signer;
    EXPECT_TRUE(parse_verifying_key(signer.key()));
  }
}

TEST(VerifyEd25519, KnownAnswer) {
  // RFC 8032 §7.1, test 1: the empty message.
  const auto key = parse_verifying_key(hex_bytes("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
  ASSERT_TRUE(key);
  auto signature = hex_bytes(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
      "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  // The known signature over the empty message verifies, and the same signature over "x" does not.
  EXPECT_TRUE(verify_ed25519(*key, "", signature));
  EXPECT_FALSE(verify_ed25519(*key, "x", signature));
  // Flips the lowest bit of the last signature byte.
  signature[63] ^= 0x01;
  EXPECT_FALSE(verify_ed25519(*key, "", signature));
  // A 63-byte signature is refused.
  signature.pop_back();
  EXPECT_FALSE(verify_ed25519(*key, "", signature));
}

TEST(VerifyEd25519, GeneratedPair) {
  test::TestSigner signer;
  test::TestSigner other;
  // Round trip through the signer's base64 and base64_decode.
  const auto signature = base64_decode(signer.sign_base64("velumora"));
  ASSERT_TRUE(signature);
  EXPECT_TRUE(verify_ed25519(signer.key(), "velumora", *signature));
  EXPECT_FALSE(verify_ed25519(other.key(), "velumora", *signature));
  // A trailing line feed makes a different message.
  EXPECT_FALSE(verify_ed25519(signer.key(), "velumora\n", *signature));
}

}  // namespace
}  // namespace velumora::update
